// The last blocks of a running scan, kept in a ring so that the sizes of the
// files found in them can be walked without reading the device again.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "storage/block_buffers.h"
#include "storage/storage_device.h"

// One block of the ring: its bytes (shared, never written once pushed) and
// how many of its sectors came from the device.
struct RingBlock {
  SharedBlock bytes;
  uint32_t readSectors = 0;
};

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

  void Init(uint64_t firstSector, uint32_t blockSectors, uint32_t blockCount);
  BOOL IsFull() const { return m_bInitialised && m_llHeldSectors == m_dwCapacity; }
  uint64_t GetFirstBufferedSector() const { return m_llFirstBufferedSector; }
  uint64_t GetHeldSectors() const { return m_llHeldSectors; }
  // Appends the block (block-sectors sectors) that starts at firstSector, of
  // which the first readSectors came from the device (0 when its read
  // failed). A block that does not follow the last one restarts the ring.
  // A null block takes its place without its bytes: its sectors are refused.
  void PushBlock(const uint8_t* block, uint64_t firstSector, uint32_t readSectors);
  // The same with a buffer the ring keeps as it is instead of copying it;
  // nobody may write to it any more.
  void PushHeldBlock(SharedBlock block, uint64_t firstSector, uint32_t readSectors);
  // The same as pushing null blocks one after the other, blocks of them from
  // the one at firstSector on.
  void PushEmptyBlocks(uint64_t firstSector, uint64_t blocks);
  // Reads refused so far.
  uint64_t GetRefusedReads() const { return m_llRefusedReads; }
  // Unique to this filling of the ring (changes with every Init, across all
  // rings of the process): what was learnt about the bytes of one filling
  // holds for its sector numbers until the next.
  uint64_t GetGeneration() const { return m_llGeneration; }
  // The held blocks, oldest first.
  std::vector<RingBlock> HeldBlocks() const;

 private:
  BOOL Refuse() {
    ++m_llRefusedReads;
    return FALSE;
  }
  RingBlock& Slot(uint64_t blockFirstSector) {
    return m_blocks[size_t(((blockFirstSector - m_llRunStart) / m_dwBlockSectors) % m_blocks.size())];
  }
  const RingBlock& Slot(uint64_t blockFirstSector) const {
    return m_blocks[size_t(((blockFirstSector - m_llRunStart) / m_dwBlockSectors) % m_blocks.size())];
  }

  uint64_t m_llFirstBufferedSector;
  uint64_t m_llHeldSectors;
  uint64_t m_llRunStart;  // the first sector of the blocks pushed one after the other
  uint32_t m_dwBlockSectors;
  uint32_t m_dwCapacity;  // sectors held
  BOOL m_bInitialised;
  std::vector<RingBlock> m_blocks;  // per ring slot
  std::unique_ptr<CBlockBuffers> m_buffers;  // for the blocks pushed as copies
  uint64_t m_llRefusedReads;
  uint64_t m_llGeneration = 0;
};

// What the ring held at one moment, readable (from any thread) as the ring
// itself was then, whatever is pushed later: it keeps those blocks. Counts its
// own refused reads.
class CBufferRingView : public IStorageDevice {
 public:
  explicit CBufferRingView(const CBufferStorageDevice* ring);
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override;
  uint64_t GetTotalSectors() override { return m_first + m_held; }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }
  uint64_t GetFirstSector() const { return m_first; }
  uint64_t GetHeldSectors() const { return m_held; }
  uint64_t GetRefusedReads() const { return m_refused; }
  // Whether a read of count sectors from first would succeed; counts nothing.
  bool Holds(uint64_t first, uint64_t count) const;

 private:
  std::vector<RingBlock> m_blocks;
  uint64_t m_first, m_held;
  uint32_t m_blockSectors;
  uint64_t m_refused = 0;
};
