#include "scan/buffer_storage_device.h"

#include <atomic>
#include <cstring>

CBufferStorageDevice::CBufferStorageDevice()
    : m_pRing(nullptr),
      m_llFirstBufferedSector(0),
      m_llHeldSectors(0),
      m_dwWritePosition(0),
      m_dwBlockSectors(0),
      m_dwBlockCount(0),
      m_dwCapacity(0),
      m_bInitialised(FALSE),
      m_llRefusedReads(0) {}

CBufferStorageDevice::~CBufferStorageDevice() { delete[] m_pRing; }

BOOL CBufferStorageDevice::Close() {
  delete[] m_pRing;
  m_pRing = nullptr;
  m_bInitialised = FALSE;
  return TRUE;
}

void CBufferStorageDevice::Init(uint64_t firstSector, uint32_t blockSectors, uint32_t blockCount) {
  delete[] m_pRing;
  m_pRing = nullptr;
  m_llFirstBufferedSector = firstSector;
  m_llHeldSectors = 0;
  m_dwWritePosition = 0;
  m_dwBlockSectors = blockSectors;
  m_dwBlockCount = blockCount;
  m_dwCapacity = blockSectors * blockCount;
  m_readSectors.assign(blockCount, 0);
  static std::atomic<uint64_t> fillings{0};
  m_llGeneration = ++fillings;
  m_bInitialised = FALSE;
  if (m_dwCapacity == 0) return;
  m_pRing = new uint8_t[size_t(m_dwCapacity) * 512]();
  m_bInitialised = TRUE;
}

void CBufferStorageDevice::PushBlock(const uint8_t* block, uint64_t firstSector, uint32_t readSectors) {
  if (!m_bInitialised) return;
  // A block that is not the next one (an earlier collector kept it from us):
  // what the ring holds no longer runs on from it.
  if (m_llHeldSectors == 0 || firstSector != m_llFirstBufferedSector + m_llHeldSectors) {
    m_llFirstBufferedSector = firstSector;
    m_llHeldSectors = 0;
    m_dwWritePosition = 0;
  }
  if (block) std::memcpy(m_pRing + size_t(m_dwWritePosition) * 512, block, size_t(m_dwBlockSectors) * 512);
  else readSectors = 0;
  m_readSectors[m_dwWritePosition / m_dwBlockSectors] = readSectors < m_dwBlockSectors ? readSectors : m_dwBlockSectors;
  m_dwWritePosition = (m_dwWritePosition + m_dwBlockSectors) % m_dwCapacity;
  if (!IsFull()) m_llHeldSectors += m_dwBlockSectors;
  else m_llFirstBufferedSector += m_dwBlockSectors;
}

BOOL CBufferStorageDevice::ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) {
  if (!m_bInitialised || count == 0 || m_llHeldSectors == 0) return Refuse();
  uint64_t last = m_llFirstBufferedSector + m_llHeldSectors - 1;
  if (first < m_llFirstBufferedSector || first > last || count - 1 > last - first) return Refuse();
  uint64_t oldest = IsFull() ? m_dwWritePosition : 0;
  uint64_t position = (oldest + (first - m_llFirstBufferedSector)) % m_dwCapacity;
  // Sectors of a block whose read failed (or that lie past the device's end)
  // hold zeros, not file data.
  for (uint64_t s = position, left = count; left > 0;) {
    uint32_t slot = uint32_t(s / m_dwBlockSectors);
    uint64_t within = s % m_dwBlockSectors;
    uint64_t here = m_dwBlockSectors - within < left ? m_dwBlockSectors - within : left;
    if (within + here > m_readSectors[slot]) return Refuse();
    left -= here;
    s = (s + here) % m_dwCapacity;
  }
  if (position + count <= m_dwCapacity) {
    std::memcpy(buffer, m_pRing + position * 512, size_t(count) * 512);
  } else {
    uint64_t head = m_dwCapacity - position;
    std::memcpy(buffer, m_pRing + position * 512, size_t(head) * 512);
    std::memcpy(buffer + head * 512, m_pRing, size_t(count - head) * 512);
  }
  return TRUE;
}
