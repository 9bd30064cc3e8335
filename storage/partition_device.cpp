/*
 * Passes sector reads down a stack of devices. CBasicPartitionDevice shifts a request by its start
 * and clips it to its length. CStorageDeviceWithCache answers from one window that LoadBlock,
 * ShowWindow or ShowZeros put in place, and sends the rest to the inner device; with no window
 * loaded, ReadSectors goes straight there. The window's bytes can lie in the cache's own buffer,
 * in a read-ahead buffer or in a shared block, so m_pBuffer, m_shown, the block index and the
 * sector count must change together.
 */
#include "storage/partition_device.h"

#include <cstring>

#include "platform/kelmtrace/kelmtrace.h"
#include "storage/block_read_ahead.h"
#include "storage/unreadable_sectors.h"

namespace {
// A null inner device is a caller's bug: stop in the debugger when there is one.
void NullInnerDevice() {
  OutputDebugStringA("NULL == m_pStorageDevice!\n");
#ifdef _WIN32
  if (IsDebuggerPresent()) DebugBreak();
#endif
}
}  // namespace

// ---- CBasicPartitionDevice

CBasicPartitionDevice::CBasicPartitionDevice(IStorageDevice* parent, uint64_t start, uint64_t sectorCount)
    : m_pParent(parent), m_llStart(start), m_llSectorCount(sectorCount) {}

BOOL CBasicPartitionDevice::ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) {
  if (first >= m_llSectorCount || count > m_llSectorCount) return FALSE;
  if (m_pParent == nullptr) return FALSE;
  // A window from a damaged record may lie past what 64 bits can address.
  if (first > ~0ULL - m_llStart) return FALSE;
  // In a window of 100 sectors, a request for 20 from sector 90 reads 10 from the parent and
  // zeroes the other 10; the answer is still the parent's.
  uint64_t n = count > m_llSectorCount - first ? m_llSectorCount - first : count;
  BOOL ok = m_pParent->ReadSectors(buffer, m_llStart + first, n);
  if (n < count) std::memset(buffer + n * kSectorSize, 0, static_cast<size_t>((count - n) * kSectorSize));
  return ok;
}

int CBasicPartitionDevice::TryReadBeside(uint8_t* buffer, uint64_t first, uint64_t count) {
  // Nothing is clipped here, unlike in ReadSectors. Testing first against the length before
  // subtracting keeps the subtraction from wrapping.
  if (!m_pParent || first >= m_llSectorCount || count > m_llSectorCount - first || first > ~0ULL - m_llStart)
    return kTriedNot;
  return m_pParent->TryReadBeside(buffer, m_llStart + first, count);
}

// ---- CStorageDeviceWithCache

CStorageDeviceWithCache::CStorageDeviceWithCache(IStorageDevice* inner)
    : m_pInner(inner), m_pBuffer(nullptr), m_nBlockSize(kDefaultBlockSize), m_llLoadedBlock(kNoBlock),
      m_llLoadedSectors(0) {
  if (!m_pInner) NullInnerDevice();
  m_pBuffer = m_pOwnBuffer = new uint8_t[size_t(m_nBlockSize) * kSectorSize];
  std::memset(m_pBuffer, 0, size_t(m_nBlockSize) * kSectorSize);
}

CStorageDeviceWithCache::~CStorageDeviceWithCache() {
  if (!m_pInner) NullInnerDevice();
  StopReadAhead();
  delete[] m_pOwnBuffer;
}

// Leaves m_llLoadedBlock alone although m_pBuffer goes back to the own buffer, which need not hold
// that window. A caller that goes on using the cache must set kNoBlock itself, as StartReadAhead
// and SetBlockSize do.
void CStorageDeviceWithCache::StopReadAhead() {
  m_llZeroWindows = 0;
  m_beforeZeros = Loaded();
  m_shown.reset();
  delete m_pAhead;
  m_pAhead = nullptr;
  m_nAheadDepth = 0;
  m_pBuffer = m_pOwnBuffer;
}

void CStorageDeviceWithCache::StartReadAhead(uint32_t depth, bool zerosAsHoles) {
  StopReadAhead();
  m_llLoadedBlock = kNoBlock;
  m_aheadZerosAsHoles = zerosAsHoles;
  // Only records the depth, at least 2; the reader itself is created by the first TakeReadAhead,
  // at whatever window is asked for then.
  if (m_pInner && m_nBlockSize > 0) m_nAheadDepth = depth < 2 ? 2 : depth;
}

BOOL CStorageDeviceWithCache::SetBlockSize(uint32_t sectors) {
  if (sectors > 0xFFFFFFFFU / kSectorSize) return FALSE;
  StopReadAhead();
  delete[] m_pOwnBuffer;
  // Null while no buffer exists, so that the destructor does not free the old one again if the
  // allocation below throws.
  m_pBuffer = m_pOwnBuffer = nullptr;
  m_nBlockSize = sectors;
  size_t bytes = size_t(sectors) * kSectorSize;
  m_pBuffer = m_pOwnBuffer = new uint8_t[bytes ? bytes : 1];
  std::memset(m_pBuffer, 0, bytes);
  m_llLoadedBlock = kNoBlock;
  return TRUE;
}

BOOL CStorageDeviceWithCache::IsValidBlock(uint32_t n) {
  if (m_nBlockSize == 0 || !m_pInner) return FALSE;
  uint64_t total = m_pInner->GetTotalSectors();
  // A partial window at the end counts: 2500 sectors in windows of 1000 make 3 blocks, and
  // LoadBlock(2) then reads 500 sectors.
  uint64_t blocks = total / m_nBlockSize + (total % m_nBlockSize ? 1 : 0);
  return n < blocks;
}

BOOL CStorageDeviceWithCache::LoadBlock(uint32_t n) {
  if (!m_pInner) {
    OutputDebugStringA("NULL == m_pStorageDevice!\n");
    return FALSE;
  }
  if (!IsValidBlock(n)) return FALSE;
  uint64_t s = uint64_t(n) * m_nBlockSize;
  uint64_t total = m_pInner->GetTotalSectors();
  uint64_t m = total - s < m_nBlockSize ? total - s : m_nBlockSize;
  // The buffer is about to be overwritten: whatever was loaded is gone.
  m_llLoadedBlock = kNoBlock;
  m_llZeroWindows = 0;
  m_beforeZeros = Loaded();
  // A shown block is shared with other holders, so the read below must go into the own buffer and
  // not into it.
  if (m_shown) {
    m_shown.reset();
    m_pBuffer = m_pOwnBuffer;
  }
  const uint64_t notedBefore = UnreadableNotes::Count();
  BOOL read = FALSE;
  if (!TakeReadAhead(n, m, &read)) read = m_pInner->ReadSectors(m_pBuffer, s, m);
  if (!read) {
    // A window of which only some sectors could not be read keeps the others
    // (the unreadable ones are zeros): its readers must not try them again.
    if (UnreadableNotes::Count() == notedBefore || UnreadableNotes::InBuffer(m_pBuffer, m).SectorCount() == 0)
      return FALSE;
    // The window counts as loaded although the answer is FALSE; GetLoadedBlock tells this case
    // from a window that failed altogether.
    m_llLoadedBlock = n;
    m_llLoadedSectors = m;
    return FALSE;
  }
  m_llLoadedBlock = n;
  m_llLoadedSectors = m;
  return TRUE;
}

bool CStorageDeviceWithCache::TakeReadAhead(uint32_t n, uint64_t sectors, BOOL* read) {
  if (m_nAheadDepth == 0) return false;
  bool ok = false;
  uint64_t asked = 0;
  const CSectorRangeList* unreadable = nullptr;
  const uint8_t* ahead = m_pAhead ? m_pAhead->Take(n, &ok, &asked, &unreadable) : nullptr;
  if (!ahead) {  // the first window, or one out of order: read on from here
    const uint32_t depth = m_nAheadDepth;
    delete m_pAhead;
    m_pAhead = new CBlockReadAhead(m_pInner, m_nBlockSize, n, depth, 0, m_aheadZerosAsHoles);
    ahead = m_pAhead->Take(n, &ok, &asked, &unreadable);
  }
  if (!ahead || asked != sectors) {
    // The device changed its length under the reading: read this one here.
    m_pBuffer = m_pOwnBuffer;
    return false;
  }
  // Borrowed from the reader, not copied. When a later take fails, m_pBuffer is switched back to
  // the own buffer before LoadBlock reads into it.
  m_pBuffer = const_cast<uint8_t*>(ahead);
  // What the reading thread found unreadable is noted for this one, as its
  // own read would have noted it.
  if (unreadable)
    for (const SectorRange& r : unreadable->Ranges())
      UnreadableNotes::NoteAgain(m_pBuffer + r.first * kSectorSize, r.count);
  *read = ok ? TRUE : FALSE;
  // True says only that the window was delivered; whether its sectors could be read is in *read.
  return true;
}

BOOL CStorageDeviceWithCache::ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) {
  if (!m_pInner) return FALSE;
  if (m_llLoadedBlock == kNoBlock) return m_pInner->ReadSectors(buffer, first, count);
  // The window holds exactly the sectors it loaded, whatever the inner size says now.
  uint64_t s = m_llLoadedBlock * m_nBlockSize;
  uint64_t e = s + m_llLoadedSectors;
  if (m_llZeroWindows) {
    // Shown zeros: the part of the request inside them is zeros.
    e = s + m_llZeroWindows * m_nBlockSize;
    if (first >= s && first < e) {
      const uint64_t k = count < e - first ? count : e - first;
      std::memset(buffer, 0, static_cast<size_t>(k * kSectorSize));
      return k == count || m_pInner->ReadSectors(buffer + k * kSectorSize, first + k, count - k);
    }
    if (first < s) {
      const uint64_t k = s - first < count ? s - first : count;
      BOOL ok = m_pInner->ReadSectors(buffer, first, k);
      // This second part starts exactly at s, so the call ends in the branch above and goes no
      // deeper.
      if (k < count && !ReadSectors(buffer + k * kSectorSize, first + k, count - k)) ok = FALSE;
      return ok;
    }
    return m_pInner->ReadSectors(buffer, first, count);
  }
  BOOL ok = TRUE;
  // A request that starts before the window is read from the inner device throughout, even where
  // it overlaps the window.
  if (first < s) {
    uint64_t k = s - first < count ? s - first : count;
    if (!m_pInner->ReadSectors(buffer, first, k)) ok = FALSE;
    if (k < count && !m_pInner->ReadSectors(buffer + k * kSectorSize, first + k, count - k)) ok = FALSE;
  } else if (first < e) {
    // With sectors 2000 to 2999 loaded, a request for 300 from 2900 copies 100 from memory and
    // reads 200 from the inner device.
    uint64_t k = (count < e - first ? first + count : e) - first;
    std::memcpy(buffer, m_pBuffer + (first - s) * kSectorSize, static_cast<size_t>(k * kSectorSize));
    if (k < count && !m_pInner->ReadSectors(buffer + k * kSectorSize, first + k, count - k)) ok = FALSE;
  } else {
    ok = m_pInner->ReadSectors(buffer, first, count);
  }
  return ok;
}

const uint8_t* CStorageDeviceWithCache::PeekLoadedSectors(uint64_t first, uint64_t count) const {
  if (m_llLoadedBlock == kNoBlock || !m_pBuffer) return nullptr;
  uint64_t s = m_llLoadedBlock * m_nBlockSize;
  if (m_llZeroWindows) {
    // Any run of sectors of the shown zeros that one window of them holds.
    if (first < s || (first - s) / m_nBlockSize >= m_llZeroWindows) return nullptr;
    // One buffer stands for all the zero windows, so a run may not cross from one to the next.
    // With windows of 1000 shown from sector 5000, sector 6200 has within = 200 and at most 800
    // sectors can be peeked.
    const uint64_t within = (first - s) % m_nBlockSize;
    if (count > m_nBlockSize - within) return nullptr;
    return m_pBuffer + within * kSectorSize;
  }
  // Compares by subtraction, since first + count could wrap.
  if (first < s || first - s > m_llLoadedSectors || count > m_llLoadedSectors - (first - s)) return nullptr;
  return m_pBuffer + (first - s) * kSectorSize;
}

void CStorageDeviceWithCache::ShowWindow(uint64_t n, SharedBlock bytes, uint64_t sectors) {
  m_llZeroWindows = 0;
  m_beforeZeros = Loaded();
  m_shown = std::move(bytes);
  m_pBuffer = m_shown ? const_cast<uint8_t*>(m_shown.get()) : m_pOwnBuffer;
  m_llLoadedBlock = m_shown ? n : kNoBlock;
  m_llLoadedSectors = m_shown ? (sectors < m_nBlockSize ? sectors : m_nBlockSize) : 0;
}

bool CStorageDeviceWithCache::LoadedWindowIsHole() const {
  // Comparing the reader's taken buffer with m_pBuffer makes sure that its hole flag speaks of the
  // window loaded now.
  return m_llLoadedBlock != kNoBlock && !m_llZeroWindows && !m_shown && m_pAhead && m_pBuffer != m_pOwnBuffer &&
         m_pAhead->TakenIsHole() && m_pAhead->HoldTaken().get() == m_pBuffer;
}

void CStorageDeviceWithCache::ShowZeros(uint64_t n, uint64_t windows, SharedBlock zeros) {
  if (!zeros || windows == 0) return;
  // Only the first of several calls in a row saves the loaded window; saving again would make
  // EndZeros put back zeros.
  if (!m_llZeroWindows) {
    m_beforeZeros.buffer = m_pBuffer;
    m_beforeZeros.shown = m_shown;
    m_beforeZeros.block = m_llLoadedBlock;
    m_beforeZeros.sectors = m_llLoadedSectors;
  }
  m_shown = std::move(zeros);
  m_pBuffer = const_cast<uint8_t*>(m_shown.get());
  m_llLoadedBlock = n;
  m_llLoadedSectors = m_nBlockSize;
  m_llZeroWindows = windows;
}

void CStorageDeviceWithCache::EndZeros() {
  if (!m_llZeroWindows) return;
  m_llZeroWindows = 0;
  // The saved pointer is still good: LoadBlock, ShowWindow and StopReadAhead clear the zero
  // windows and the saved state, so this point is not reached after them.
  m_pBuffer = m_beforeZeros.buffer;
  m_shown = std::move(m_beforeZeros.shown);
  m_llLoadedBlock = m_beforeZeros.block;
  m_llLoadedSectors = m_beforeZeros.sectors;
  m_beforeZeros = Loaded();
}

SharedBlock CStorageDeviceWithCache::HoldLoadedWindow() const {
  if (m_shown) return m_llLoadedBlock != kNoBlock ? m_shown : nullptr;
  // The own buffer is never handed out, because the next load may overwrite it under the holder.
  if (m_llLoadedBlock == kNoBlock || !m_pAhead || m_pBuffer == m_pOwnBuffer) return nullptr;
  SharedBlock held = m_pAhead->HoldTaken();
  return held.get() == m_pBuffer ? held : nullptr;
}

uint64_t CStorageDeviceWithCache::GetTotalSectors() { return m_pInner ? m_pInner->GetTotalSectors() : 0; }

BOOL CStorageDeviceWithCache::Open() {
  if (!m_pInner) {
    NullInnerDevice();
    return FALSE;
  }
  return TRUE;
}

BOOL CStorageDeviceWithCache::Close() {
  if (!m_pInner) {
    NullInnerDevice();
    return FALSE;
  }
  return TRUE;
}

std::string TableSourceOf(IStorageDevice* device) {
  const CBasicPartitionDevice* window = dynamic_cast<const CBasicPartitionDevice*>(device);
  return window ? window->GetTableSource() : std::string();
}
