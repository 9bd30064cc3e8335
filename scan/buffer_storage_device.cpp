#include "scan/buffer_storage_device.h"

#include <atomic>
#include <cstring>

CBufferStorageDevice::CBufferStorageDevice()
    : m_pRing(nullptr),
      m_llFirstBufferedSector(0),
      m_llHeldSectors(0),
      m_llRunStart(0),
      m_dwBlockSectors(0),
      m_dwCapacity(0),
      m_dwStore(0),
      m_bInitialised(FALSE),
      m_llRefusedReads(0) {}

CBufferStorageDevice::~CBufferStorageDevice() { delete[] m_pRing; }

BOOL CBufferStorageDevice::Close() {
  delete[] m_pRing;
  m_pRing = nullptr;
  m_bInitialised = FALSE;
  return TRUE;
}

void CBufferStorageDevice::Init(uint64_t firstSector, uint32_t blockSectors, uint32_t blockCount,
                                uint32_t spareBlocks) {
  delete[] m_pRing;
  m_pRing = nullptr;
  m_llFirstBufferedSector = firstSector;
  m_llHeldSectors = 0;
  m_llRunStart = firstSector;
  m_dwBlockSectors = blockSectors;
  m_dwCapacity = blockSectors * blockCount;
  m_dwStore = blockCount ? blockSectors * (blockCount + spareBlocks) : 0;
  m_readSectors.assign(blockCount ? blockCount + spareBlocks : 0, 0);
  static std::atomic<uint64_t> fillings{0};
  m_llGeneration = ++fillings;
  m_bInitialised = FALSE;
  if (m_dwCapacity == 0) return;
  m_pRing = new uint8_t[size_t(m_dwStore) * 512]();
  m_bInitialised = TRUE;
}

bool CBufferStorageDevice::PushWouldOverwrite(uint64_t firstSector, uint64_t viewFirst, uint64_t viewHeld) const {
  if (!m_bInitialised || viewHeld == 0) return false;
  // A block that restarts the ring lays its blocks out afresh.
  if (m_llHeldSectors == 0 || firstSector != m_llFirstBufferedSector + m_llHeldSectors) return true;
  // The block takes the place of the one m_dwStore sectors before it.
  const uint64_t gone = firstSector - m_llRunStart >= m_dwStore ? firstSector - m_dwStore : ~0ULL;
  return gone != ~0ULL && gone < viewFirst + viewHeld && gone + m_dwBlockSectors > viewFirst;
}

void CBufferStorageDevice::PushBlock(const uint8_t* block, uint64_t firstSector, uint32_t readSectors) {
  if (!m_bInitialised) return;
  // A block that is not the next one (an earlier collector kept it from us):
  // what the ring holds no longer runs on from it.
  if (m_llHeldSectors == 0 || firstSector != m_llFirstBufferedSector + m_llHeldSectors) {
    m_llFirstBufferedSector = firstSector;
    m_llHeldSectors = 0;
    m_llRunStart = firstSector;
  }
  const uint64_t position = (firstSector - m_llRunStart) % m_dwStore;
  if (block) std::memcpy(m_pRing + size_t(position) * 512, block, size_t(m_dwBlockSectors) * 512);
  else readSectors = 0;
  m_readSectors[size_t(position / m_dwBlockSectors)] = readSectors < m_dwBlockSectors ? readSectors : m_dwBlockSectors;
  if (!IsFull()) m_llHeldSectors += m_dwBlockSectors;
  else m_llFirstBufferedSector += m_dwBlockSectors;
}

bool CBufferStorageDevice::CopyHeld(uint8_t* buffer, uint64_t first, uint64_t count, uint64_t viewFirst,
                                    uint64_t viewHeld) const {
  if (!m_bInitialised || count == 0 || viewHeld == 0) return false;
  uint64_t last = viewFirst + viewHeld - 1;
  if (first < viewFirst || first > last || count - 1 > last - first) return false;
  const uint64_t position = (first - m_llRunStart) % m_dwStore;
  // Sectors of a block whose read failed (or that lie past the device's end)
  // hold zeros, not file data.
  for (uint64_t s = position, left = count; left > 0;) {
    uint32_t slot = uint32_t(s / m_dwBlockSectors);
    uint64_t within = s % m_dwBlockSectors;
    uint64_t here = m_dwBlockSectors - within < left ? m_dwBlockSectors - within : left;
    if (within + here > m_readSectors[slot]) return false;
    left -= here;
    s = (s + here) % m_dwStore;
  }
  if (position + count <= m_dwStore) {
    std::memcpy(buffer, m_pRing + position * 512, size_t(count) * 512);
  } else {
    uint64_t head = m_dwStore - position;
    std::memcpy(buffer, m_pRing + position * 512, size_t(head) * 512);
    std::memcpy(buffer + head * 512, m_pRing, size_t(count - head) * 512);
  }
  return true;
}

BOOL CBufferStorageDevice::ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) {
  if (m_llHeldSectors == 0) return Refuse();
  return CopyHeld(buffer, first, count, m_llFirstBufferedSector, m_llHeldSectors) ? TRUE : Refuse();
}
