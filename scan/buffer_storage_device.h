// The last blocks of a running scan, kept in a ring so that the sizes of the
// files found in them can be walked without reading the device again.
#pragma once
#include <cstdint>
#include <vector>

#include "storage/storage_device.h"

class CBufferStorageDevice : public IStorageDevice {
 public:
  CBufferStorageDevice();
  ~CBufferStorageDevice() override;
  CBufferStorageDevice(const CBufferStorageDevice&) = delete;
  CBufferStorageDevice& operator=(const CBufferStorageDevice&) = delete;

  // Serves only held sectors of blocks that were read; every other request
  // is refused and counted.
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override;
  // One past the last held sector: sectors are numbered as on the scanned
  // device, so this is where the ring's content ends.
  uint64_t GetTotalSectors() override { return m_llFirstBufferedSector + m_llHeldSectors; }
  BOOL Open() override { return TRUE; }
  BOOL Close() override;

  // Holds blockCount blocks; spareBlocks more are kept behind the held ones,
  // so that a view taken of the held sectors stays readable while that many
  // more blocks are pushed.
  void Init(uint64_t firstSector, uint32_t blockSectors, uint32_t blockCount, uint32_t spareBlocks = 0);
  BOOL IsFull() const { return m_bInitialised && m_llHeldSectors == m_dwCapacity; }
  uint64_t GetFirstBufferedSector() const { return m_llFirstBufferedSector; }
  uint64_t GetHeldSectors() const { return m_llHeldSectors; }
  // Appends the block (block-sectors sectors) that starts at firstSector, of
  // which the first readSectors came from the device (0 when its read
  // failed). A block that does not follow the last one restarts the ring.
  // A null block takes its place without its bytes: its sectors are refused.
  void PushBlock(const uint8_t* block, uint64_t firstSector, uint32_t readSectors);
  // Whether pushing the block at firstSector next would overwrite sectors of
  // a view of [viewFirst, viewFirst + viewHeld) taken in this run.
  bool PushWouldOverwrite(uint64_t firstSector, uint64_t viewFirst, uint64_t viewHeld) const;
  // Reads refused so far.
  uint64_t GetRefusedReads() const { return m_llRefusedReads; }
  // Unique to this filling of the ring (changes with every Init, across all
  // rings of the process): what was learnt about the bytes of one filling
  // holds for its sector numbers until the next.
  uint64_t GetGeneration() const { return m_llGeneration; }

 private:
  friend class CBufferRingView;
  BOOL Refuse() {
    ++m_llRefusedReads;
    return FALSE;
  }
  // Copies sectors of [viewFirst, viewFirst + viewHeld); false when any of
  // them lies outside it or was not read.
  bool CopyHeld(uint8_t* buffer, uint64_t first, uint64_t count, uint64_t viewFirst, uint64_t viewHeld) const;

  uint8_t* m_pRing;
  uint64_t m_llFirstBufferedSector;
  uint64_t m_llHeldSectors;
  uint64_t m_llRunStart;  // the first sector of the blocks pushed one after the other
  uint32_t m_dwBlockSectors;
  uint32_t m_dwCapacity;  // sectors held
  uint32_t m_dwStore;     // sectors kept: the held ones and the spare blocks
  BOOL m_bInitialised;
  std::vector<uint32_t> m_readSectors;  // per stored block: sectors that came from the device
  uint64_t m_llRefusedReads;
  uint64_t m_llGeneration = 0;
};

// What the ring held at one moment, readable (from any thread) as the ring
// itself was then, while the ring keeps the blocks (see PushWouldOverwrite).
// Counts its own refused reads.
class CBufferRingView : public IStorageDevice {
 public:
  explicit CBufferRingView(const CBufferStorageDevice* ring)
      : m_ring(ring), m_first(ring->GetFirstBufferedSector()), m_held(ring->GetHeldSectors()) {}
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override {
    if (m_ring->CopyHeld(buffer, first, count, m_first, m_held)) return TRUE;
    ++m_refused;
    return FALSE;
  }
  uint64_t GetTotalSectors() override { return m_first + m_held; }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }
  uint64_t GetFirstSector() const { return m_first; }
  uint64_t GetHeldSectors() const { return m_held; }
  uint64_t GetRefusedReads() const { return m_refused; }

 private:
  const CBufferStorageDevice* m_ring;
  uint64_t m_first, m_held;
  uint64_t m_refused = 0;
};
