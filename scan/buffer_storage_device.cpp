/*
 * Keeps a sliding window of consecutive scan blocks in memory and answers sector reads from it,
 * counting the reads it refuses. Init sizes the ring and must come before pushes, which are
 * ignored without it. PushBlock copies its input and PushEmptyBlocks passes null blocks, both
 * ending in PushHeldBlock, which alone fills slots. The ring and its view share the same range
 * check and copy loop, differing only in how a block is looked up.
 */
#include "scan/buffer_storage_device.h"

#include <atomic>
#include <cstring>

namespace {

// Copies sectors first .. first + count - 1 out of blocks, the block of
// sector s being block(s - s % blockSectors); false when any lies outside
// [viewFirst, viewFirst + viewHeld) or was not read.
template <class BlockOf>
bool HoldsSectors(uint64_t first, uint64_t count, uint64_t viewFirst, uint64_t viewHeld, uint32_t blockSectors,
                  BlockOf block) {
  if (count == 0 || viewHeld == 0 || blockSectors == 0) return false;
  const uint64_t last = viewFirst + viewHeld - 1;
  // Comparing count - 1 with the distance to last avoids computing first + count, which could wrap
  // for a huge request.
  if (first < viewFirst || first > last || count - 1 > last - first) return false;
  // Sectors of a block whose read failed (or that lie past the device's end)
  // hold zeros, not file data.
  for (uint64_t s = first, left = count; left > 0;) {
    const uint64_t within = (s - viewFirst) % blockSectors;
    // The part of the request inside this block. With blocks of 8 from sector 100, a read of 5
    // sectors at 106 takes 2 (within is 6), then 3 from the block at 108.
    const uint64_t here = blockSectors - within < left ? blockSectors - within : left;
    const RingBlock& b = block(s - within);
    if (!b.bytes || within + here > b.readSectors) return false;
    left -= here;
    s += here;
  }
  return true;
}

// The whole range is checked before the first byte is copied, so a refused read leaves the buffer
// untouched.
template <class BlockOf>
bool CopySectors(uint8_t* buffer, uint64_t first, uint64_t count, uint64_t viewFirst, uint64_t viewHeld,
                 uint32_t blockSectors, BlockOf block) {
  if (!HoldsSectors(first, count, viewFirst, viewHeld, blockSectors, block)) return false;
  for (uint64_t s = first, left = count; left > 0;) {
    const uint64_t within = (s - viewFirst) % blockSectors;
    const uint64_t here = blockSectors - within < left ? blockSectors - within : left;
    std::memcpy(buffer + (s - first) * 512, block(s - within).bytes.get() + within * 512, size_t(here) * 512);
    left -= here;
    s += here;
  }
  return true;
}

}  // namespace

CBufferStorageDevice::CBufferStorageDevice()
    : m_llFirstBufferedSector(0),
      m_llHeldSectors(0),
      m_llRunStart(0),
      m_dwBlockSectors(0),
      m_dwCapacity(0),
      m_bInitialised(FALSE),
      m_llRefusedReads(0) {}

CBufferStorageDevice::~CBufferStorageDevice() {}

BOOL CBufferStorageDevice::Close() {
  // Views taken earlier share ownership of their blocks and stay readable.
  m_blocks.clear();
  m_bInitialised = FALSE;
  return TRUE;
}

void CBufferStorageDevice::Init(uint64_t firstSector, uint32_t blockSectors, uint32_t blockCount) {
  m_llFirstBufferedSector = firstSector;
  m_llHeldSectors = 0;
  m_llRunStart = firstSector;
  m_dwBlockSectors = blockSectors;
  m_dwCapacity = blockSectors * blockCount;
  m_blocks.assign(m_dwCapacity ? blockCount : 0, RingBlock());
  m_buffers.reset(new CBlockBuffers(size_t(blockSectors) * 512));
  // One counter for all rings, starting at 1, so 0 marks a ring that was never initialised.
  static std::atomic<uint64_t> fillings{0};
  m_llGeneration = ++fillings;
  m_bInitialised = m_dwCapacity != 0 ? TRUE : FALSE;
}

void CBufferStorageDevice::PushHeldBlock(SharedBlock block, uint64_t firstSector, uint32_t readSectors) {
  if (!m_bInitialised) return;
  // A block that is not the next one (an earlier collector kept it from us):
  // what the ring holds no longer runs on from it.
  if (m_llHeldSectors == 0 || firstSector != m_llFirstBufferedSector + m_llHeldSectors) {
    // Moving the run start puts this block in slot 0; older slots keep their bytes but lie outside
    // the held range.
    m_llFirstBufferedSector = firstSector;
    m_llHeldSectors = 0;
    m_llRunStart = firstSector;
  }
  // Slots are counted from the run start, so in a full ring the next block lands on the oldest
  // one. With 3 blocks of 8 from sector 0, sector 24 maps to slot 0 again, and the window then
  // moves to 8..31.
  RingBlock& slot = Slot(firstSector);
  slot.readSectors = block ? (readSectors < m_dwBlockSectors ? readSectors : m_dwBlockSectors) : 0;
  slot.bytes = std::move(block);
  if (!IsFull()) m_llHeldSectors += m_dwBlockSectors;
  else m_llFirstBufferedSector += m_dwBlockSectors;
}

void CBufferStorageDevice::PushBlock(const uint8_t* block, uint64_t firstSector, uint32_t readSectors) {
  if (!m_bInitialised) return;
  SharedBlock copy;
  if (block) {
    std::shared_ptr<uint8_t> b = m_buffers->Get();
    // The source must span a full block even when readSectors is smaller.
    std::memcpy(b.get(), block, size_t(m_dwBlockSectors) * 512);
    copy = std::move(b);
  }
  PushHeldBlock(std::move(copy), firstSector, readSectors);
}

void CBufferStorageDevice::PushEmptyBlocks(uint64_t firstSector, uint64_t blocks) {
  if (!m_bInitialised) return;
  // Once every slot was pushed empty in a row the ring is full and only its
  // first sector moves on.
  uint64_t k = 0;
  for (; k < blocks && k < m_blocks.size(); ++k) PushHeldBlock(nullptr, firstSector + k * m_dwBlockSectors, 0);
  // Every slot is empty by now, so none needs rewriting. With 3 slots of 8 sectors, 10 empty
  // blocks from 0 move the window's start by 7 * 8 to 56, and it ends at 79.
  if (k < blocks) m_llFirstBufferedSector += (blocks - k) * m_dwBlockSectors;
}

BOOL CBufferStorageDevice::ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) {
  // Close empties the slots but leaves the held count, so without the first test Slot would divide
  // by a slot count of zero.
  if (!m_bInitialised || m_llHeldSectors == 0) return Refuse();
  const bool ok = CopySectors(buffer, first, count, m_llFirstBufferedSector, m_llHeldSectors, m_dwBlockSectors,
                              [this](uint64_t s) -> const RingBlock& { return Slot(s); });
  return ok ? TRUE : Refuse();
}

std::vector<RingBlock> CBufferStorageDevice::HeldBlocks() const {
  std::vector<RingBlock> v;
  if (!m_bInitialised) return v;
  for (uint64_t s = m_llFirstBufferedSector; s < m_llFirstBufferedSector + m_llHeldSectors; s += m_dwBlockSectors)
    v.push_back(Slot(s));
  return v;
}

// The block size is worked out from the copied blocks; with none it is 0, which makes every read
// refused. The ring must not change while the view is being built.
CBufferRingView::CBufferRingView(const CBufferStorageDevice* ring)
    : m_blocks(ring->HeldBlocks()),
      m_first(ring->GetFirstBufferedSector()),
      m_held(ring->GetHeldSectors()),
      m_blockSectors(m_blocks.empty() ? 0 : uint32_t(m_held / m_blocks.size())) {}

bool CBufferRingView::Holds(uint64_t first, uint64_t count) const {
  return HoldsSectors(first, count, m_first, m_held, m_blockSectors, [this](uint64_t s) -> const RingBlock& {
    // The copied blocks run oldest first from m_first, so the index needs no wrapping.
    return m_blocks[size_t((s - m_first) / m_blockSectors)];
  });
}

BOOL CBufferRingView::ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) {
  const bool ok = CopySectors(buffer, first, count, m_first, m_held, m_blockSectors,
                              [this](uint64_t s) -> const RingBlock& {
                                return m_blocks[size_t((s - m_first) / m_blockSectors)];
                              });
  if (ok) return TRUE;
  ++m_refused;
  return FALSE;
}
