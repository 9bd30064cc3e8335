/*
 * Opens an ext2/ext3 volume on a sector device and serves block reads, inode positions and bitmap
 * answers from it. Opening goes from superblock to geometry to size check to descriptor table,
 * because each step uses values the one before it established. Short reads pass through a small
 * cache of sector windows and fall back to the device. The windows, scratch block and kept bitmap
 * have no lock, so one object must not be read by two threads at once. A guard for this work turns
 * processor faults into C++ exceptions on Windows, and the collector is set up here for the tables
 * and inode objects.
 */
#include "filesystem/ext2/ext2_fs.h"

#include <gc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <typeinfo>

#ifdef _WIN32
#include <setjmp.h>
#endif

#include "filesystem/ext2/ext2_inode.h"

CExt2Exception::~CExt2Exception() {}

// ---------------------------------------------------------------- faults

CStructuredException::CStructuredException(uint32_t code, const void* record, size_t recordSize,
                                           const void* context, size_t contextSize)
    : m_code(code), m_record(nullptr), m_recordSize(0), m_context(nullptr), m_contextSize(0) {
  // The copies are best effort: when an allocation fails the exception still carries its code,
  // with a null pointer and size 0, instead of throwing again while being built.
  if (record && recordSize) {
    m_record = new (std::nothrow) uint8_t[recordSize];
    if (m_record) {
      std::memcpy(m_record, record, recordSize);
      m_recordSize = recordSize;
    }
  }
  if (context && contextSize) {
    m_context = new (std::nothrow) uint8_t[contextSize];
    if (m_context) {
      std::memcpy(m_context, context, contextSize);
      m_contextSize = contextSize;
    }
  }
}

// Copies both buffers, because every object deletes its own in the destructor; shared pointers
// would be freed twice when a caught copy and the original go away.
CStructuredException::CStructuredException(const CStructuredException& o)
    : CStructuredException(o.m_code, o.m_record, o.m_recordSize, o.m_context, o.m_contextSize) {}

CStructuredException::~CStructuredException() {
  delete[] m_record;
  delete[] m_context;
}

const char* CStructuredException::what() const noexcept { return CodeName(m_code); }

// Returns string literals, so the pointer outlives the exception that asked for it. The table has
// a second use: IsProcessorFault takes a code as a fault when it has a name here, so a new case
// also widens what the guard catches.
const char* CStructuredException::CodeName(uint32_t code) {
  switch (code) {
    case 0x80000001: return "EXCEPTION_GUARD_PAGE";
    case 0x80000002: return "EXCEPTION_DATATYPE_MISALIGNMENT";
    case 0x80000003: return "EXCEPTION_BREAKPOINT";
    case 0x80000004: return "EXCEPTION_SINGLE_STEP";
    case 0xC0000005: return "EXCEPTION_ACCESS_VIOLATION";
    case 0xC0000006: return "EXCEPTION_IN_PAGE_ERROR";
    case 0xC0000008: return "EXCEPTION_INVALID_HANDLE";
    case 0xC000001D: return "EXCEPTION_ILLEGAL_INSTRUCTION";
    case 0xC0000025: return "EXCEPTION_NONCONTINUABLE_EXCEPTION";
    case 0xC0000026: return "EXCEPTION_INVALID_DISPOSITION";
    case 0xC000008C: return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
    case 0xC000008D: return "EXCEPTION_FLT_DENORMAL_OPERAND";
    case 0xC000008E: return "EXCEPTION_FLT_DIVIDE_BY_ZERO";
    case 0xC000008F: return "EXCEPTION_FLT_INEXACT_RESULT";
    case 0xC0000090: return "EXCEPTION_FLT_INVALID_OPERATION";
    case 0xC0000091: return "EXCEPTION_FLT_OVERFLOW";
    case 0xC0000092: return "EXCEPTION_FLT_STACK_CHECK";
    case 0xC0000093: return "EXCEPTION_FLT_UNDERFLOW";
    case 0xC0000094: return "EXCEPTION_INT_DIVIDE_BY_ZERO";
    case 0xC0000095: return "EXCEPTION_INT_OVERFLOW";
    case 0xC0000096: return "EXCEPTION_PRIV_INSTRUCTION";
    case 0xC00000FD: return "EXCEPTION_STACK_OVERFLOW";
    default: return "EXCEPTION_UNKNOWN";
  }
}

void TranslateStructuredException(uint32_t code, const void* record, size_t recordSize, const void* context,
                                  size_t contextSize) {
  throw CStructuredException(code, record, recordSize, context, contextSize);
}

#ifdef _WIN32
namespace {

// A guarded call on this thread: where a fault returns to, and what it was.
struct Ext2FaultFrame {
  jmp_buf jump;
  EXCEPTION_RECORD record;
  CONTEXT context;
  // The guard that was active when this one was entered, which lets guarded calls nest on one
  // thread.
  Ext2FaultFrame* previous;
};
thread_local Ext2FaultFrame* t_faultFrame = nullptr;

bool IsProcessorFault(DWORD code) {
  // Breakpoints and single steps belong to a debugger; software exceptions
  // (0xE0000001, debugger output) pass on.
  if (code == 0x80000003 || code == 0x80000004) return false;
  return std::strcmp(CStructuredException::CodeName(code), "EXCEPTION_UNKNOWN") != 0;
}

// Runs on the thread that faulted, so the thread-local pointer finds that thread's innermost
// guard. Without one, the search goes on and the fault behaves as if this handler did not exist.
LONG CALLBACK Ext2FaultHandler(EXCEPTION_POINTERS* ep) {
  Ext2FaultFrame* f = t_faultFrame;
  if (!f || !ep || !ep->ExceptionRecord || !IsProcessorFault(ep->ExceptionRecord->ExceptionCode))
    return EXCEPTION_CONTINUE_SEARCH;
  // Copied by value, since the system's record and context last only as long as the handler runs
  // and are needed after the jump.
  f->record = *ep->ExceptionRecord;
  if (ep->ContextRecord) f->context = *ep->ContextRecord;
  // Resumes in RunExt2Guarded as if setjmp had returned 1; the faulting instruction is not
  // retried.
  longjmp(f->jump, 1);
}

}  // namespace

void InstallStructuredExceptionTranslator() {
  static std::once_flag once;
  // The 1 puts the handler ahead of vectored handlers already registered. Both opening a file
  // system and every guarded call come here, hence the once flag.
  std::call_once(once, [] { AddVectoredExceptionHandler(1, Ext2FaultHandler); });
}

void RunExt2Guarded(void (*fn)(void*), void* arg) {
  InstallStructuredExceptionTranslator();
  Ext2FaultFrame frame;
  // The handler may find no context to copy; zeros then stand in for it instead of stack
  // leftovers.
  std::memset(&frame.record, 0, sizeof(frame.record));
  std::memset(&frame.context, 0, sizeof(frame.context));
  frame.previous = t_faultFrame;
  if (setjmp(frame.jump) != 0) {
    // Unlinked before the throw, because the frame dies with this call and a later fault would
    // otherwise jump into a stack frame that is gone.
    t_faultFrame = frame.previous;
    TranslateStructuredException(frame.record.ExceptionCode, &frame.record, sizeof(frame.record), &frame.context,
                                 sizeof(frame.context));
  }
  // Armed only after setjmp has filled the jump buffer; a fault any earlier would jump through an
  // unset one.
  t_faultFrame = &frame;
  try {
    fn(arg);
  } catch (...) {
    // An ordinary C++ exception from fn leaves this function too, so the chain must be restored on
    // this path as well.
    t_faultFrame = frame.previous;
    throw;
  }
  t_faultFrame = frame.previous;
}
#else
void InstallStructuredExceptionTranslator() {}
void RunExt2Guarded(void (*fn)(void*), void* arg) { fn(arg); }
#endif

// ---------------------------------------------------------------- log

void AppendExt2ErrorLog(const char* text) {
  if (!text) return;
  // Binary mode keeps the explicit line end as it is; text mode on Windows would write a second
  // carriage return. Opening and closing for each line puts it in the file before the next step
  // runs.
  FILE* f = std::fopen("Ext2Error.log", "ab");
  if (!f) return;
  std::fputs(text, f);
  std::fputs("\r\n", f);
  std::fclose(f);
}

void LogExt2Exception(const std::exception& e) {
  AppendExt2ErrorLog(typeid(e).name());
  AppendExt2ErrorLog(e.what());
}

// ---------------------------------------------------------------- collector

void Ext2GcInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    GC_INIT();
    // Needed after GC_INIT and before another thread can register itself, which Ext2GcThreadScope
    // does.
    GC_allow_register_threads();
    // The inode walk leaves an object per inode to the collector: a heap that
    // starts this large collects a few times per volume instead of hundreds.
    GC_expand_hp(16u << 20);
  });
}

Ext2GcThreadScope::Ext2GcThreadScope() : m_registered(false) {
  Ext2GcInit();
  // A thread that is already registered is left as it is and m_registered stays false, so an inner
  // scope does not end the registration of an outer one.
  if (!GC_thread_is_registered()) {
    struct GC_stack_base sb;
    if (GC_get_stack_base(&sb) == GC_SUCCESS && GC_register_my_thread(&sb) == GC_SUCCESS) m_registered = true;
  }
}

Ext2GcThreadScope::~Ext2GcThreadScope() {
  if (m_registered) GC_unregister_my_thread();
}

// ---------------------------------------------------------------- file system

CExt2FileSystem::CExt2FileSystem()
    : m_descriptors(nullptr), m_device(nullptr), m_superBlockSector(0), m_groupCount(0), m_blockSize(0),
      m_inodeSize(128), m_descSize(kExt2GroupDescSize) {}

CExt2FileSystem::CExt2FileSystem(IStorageDevice* device, uint64_t superBlockSector)
    : CExt2FileSystem(device, superBlockSector, false) {}

// The search yields only the sector of a valid copy; the constructor reads that sector again and
// runs its own checks. The caller owns the returned object.
CExt2FileSystem* CExt2FileSystem::OpenWithBackups(IStorageDevice* device, uint64_t partitionStart) {
  CExt2SuperBlock sb;
  const Ext2SuperBlockSource source = FindExt2SuperBlock(device, partitionStart, &sb);
  if (!source.found) throw CExt2BadSuperBlock();
  return new CExt2FileSystem(device, source.sector, true);
}

// Delegating to the default constructor gives every member a defined value first, and makes the
// destructor run if a later check throws.
CExt2FileSystem::CExt2FileSystem(IStorageDevice* device, uint64_t superBlockSector, bool mayBeCut)
    : CExt2FileSystem() {
  InstallStructuredExceptionTranslator();
  m_mayBeCut = mayBeCut;
  uint8_t buf[kExt2SuperBlockSize];
  std::memset(buf, 0, sizeof buf);
  // Opened from a copy already found valid: an unreadable sector of it reads as zeros.
  if (!device || (!device->ReadSectors(buf, superBlockSector, 2) && !mayBeCut)) throw CExt2ReadSectorError();
  m_sb.Assign(buf);
  m_device = device;
  m_superBlockSector = superBlockSector;
  m_sb.Normalize();
  ValidateAndLoad();
}

void CExt2FileSystem::SetGeometry() {
  m_groupCount = m_sb.GroupCount();
  m_blockSize = m_sb.BlockSize();
  m_inodeSize = m_sb.InodeSize();
  // A superblock that gives no descriptor size falls back to the classic one; a stride of 0 would
  // make every group read the first descriptor.
  m_descSize = m_sb.GroupDescSize() ? m_sb.GroupDescSize() : kExt2GroupDescSize;
}

void CExt2FileSystem::ValidateAndLoad() {
  if (!m_sb.IsValid()) throw CExt2BadSuperBlock();
  SetGeometry();
  const uint64_t total = m_device->GetTotalSectors();
  // A volume that may be cut short only has to start on the device; otherwise all of it has to
  // fit.
  if (!(m_mayBeCut ? Ext2FileSystemStartsOnDevice(m_sb, GetSuperBlockSector(), total)
                   : Ext2FileSystemFitsDevice(m_sb, GetSuperBlockSector(), total)))
    throw CExt2BadSuperBlock();
  m_descriptors = LoadGroupDescriptors();
  if (!m_descriptors) throw CExt2BadGroupDescriptor();
}

// Takes both structures from memory and reads nothing from the device. The table is copied, so the
// caller keeps its buffer, and the caller owns the result. Each failure deletes the half-built
// object before throwing, since no one else holds it yet.
CExt2FileSystem* CExt2FileSystem::InitFromSuperBlock(IStorageDevice* device, uint64_t partitionStart,
                                                     const uint8_t* superBlock, const uint8_t* table) {
  InstallStructuredExceptionTranslator();
  CExt2FileSystem* fs = new CExt2FileSystem();
  fs->m_device = device;
  fs->m_sb.Assign(superBlock);
  fs->m_sb.Normalize();
  if (!fs->m_sb.IsValid()) {
    delete fs;
    throw CExt2BadSuperBlock();
  }
  fs->m_superBlockSector = partitionStart + 2;
  // The bytes may come from a backup copy, but the sector set above is the primary's, so the group
  // number has to agree with it.
  fs->m_sb.SetBlockGroupNr(0);
  fs->SetGeometry();
  if (!table || !IsValidGroupDescriptorTable(table, fs->m_sb)) {
    delete fs;
    throw CExt2BadGroupDescriptor();
  }
  size_t n = static_cast<size_t>(fs->m_groupCount) * fs->m_descSize;
  fs->m_descriptors = new uint8_t[n ? n : 1];
  std::memcpy(fs->m_descriptors, table, n);
  return fs;
}

CExt2FileSystem::~CExt2FileSystem() { delete[] m_descriptors; }

uint64_t CExt2FileSystem::GetSuperBlockSector() const {
  // The stored sector may be a backup's; partition start and thus all block addresses depend on
  // converting it to the primary's.
  return ComputePrimarySuperBlockSector(m_sb, m_superBlockSector);
}

// Serves a request that lies within one aligned run of 128 sectors. With the partition at 2048,
// sectors 2200 to 2207 fall in the window starting at 2176, while 2300 to 2307 cross its end at
// 2304 and are refused. The caller must have checked the request against total, which the size of
// a new window is computed from.
bool CExt2FileSystem::ReadThroughWindow(uint8_t* out, uint64_t first, uint64_t count, uint64_t total) {
  const uint64_t base = GetPartitionStart();
  if (first < base || count > kWindowSectors) return false;
  const uint64_t start = base + (first - base) / kWindowSectors * kWindowSectors;
  if (first + count > start + kWindowSectors) return false;
  ReadWindow* w = nullptr;
  for (ReadWindow& c : m_windows)
    if (c.first == start) w = &c;
  if (!w) {
    if (m_windows.size() < kWindowCount) {
      m_windows.emplace_back();
      w = &m_windows.back();
    } else {
      // All slots are taken: the window with the smallest use stamp is the one unused for longest
      // and is overwritten.
      w = &m_windows[0];
      for (ReadWindow& c : m_windows)
        if (c.lastUse < w->lastUse) w = &c;
    }
    // The last window of a device can be shorter than the others.
    const uint64_t n = std::min<uint64_t>(kWindowSectors, total - start);
    w->first = start;
    w->bytes.resize(static_cast<size_t>(n) * kSectorSize);
    // A sector that does not read costs only the requests that touch it.
    ReadSectorsKeepingGood(m_device, w->bytes.data(), start, n, &w->bad);
  }
  w->lastUse = ++m_useClock;
  // Overlap of two half-open ranges, both counted from the window's start. A request for sectors
  // 24 to 31 meets a bad range of 30 and 31 and is refused, which sends the caller to the device
  // for another try.
  for (const SectorRange& r : w->bad.Ranges())
    if (r.first < first - start + count && first - start < r.first + r.count) return false;
  std::memcpy(out, w->bytes.data() + (first - start) * kSectorSize, static_cast<size_t>(count) * kSectorSize);
  return true;
}

void CExt2FileSystem::ReadBlocks(void* buffer, uint32_t firstBlock, uint32_t count) {
  uint64_t spb = GetSectorsPerBlock();
  // The product is formed in 64 bits because spb is; block 600000000 at 8 sectors each is already
  // past 32 bits.
  uint64_t f = GetPartitionStart() + firstBlock * spb;
  uint64_t total = m_device->GetTotalSectors();
  // Has to come before the window, which relies on the request ending within the device.
  if (f >= total || f + count * spb > total) throw std::out_of_range("CExt2FileSystem::ReadBlocks");
  if (ReadThroughWindow(static_cast<uint8_t*>(buffer), f, count * spb, total)) return;
  if (!m_device->ReadSectors(static_cast<uint8_t*>(buffer), f, count * spb)) {
    // Zeroed so that a caller that catches the exception does not find a partly filled buffer.
    std::memset(buffer, 0, static_cast<size_t>(count) * m_blockSize);
    throw CExt2ReadSectorError();
  }
}

void CExt2FileSystem::ReadBlocksKeepingGood(void* buffer, uint32_t firstBlock, uint32_t count,
                                            CSectorRangeList* bad) {
  uint64_t spb = GetSectorsPerBlock();
  uint64_t f = GetPartitionStart() + firstBlock * spb;
  uint64_t total = m_device->GetTotalSectors();
  if (f >= total || f + count * spb > total) throw std::out_of_range("CExt2FileSystem::ReadBlocksKeepingGood");
  // Goes around the windows, so reading a long inode table does not push out the directory and
  // indirect blocks held there.
  ReadSectorsKeepingGood(m_device, static_cast<uint8_t*>(buffer), f, count * spb, bad);
}

void CExt2FileSystem::ReadBlockBytes(uint8_t* out, uint32_t block, uint32_t offset, uint32_t n) {
  // Compared by subtraction, as offset + n could wrap around in 32 bits.
  if (offset > m_blockSize || n > m_blockSize - offset) throw std::out_of_range("CExt2FileSystem::ReadBlockBytes");
  const uint64_t spb = GetSectorsPerBlock();
  const uint64_t first = GetPartitionStart() + block * spb + offset / kSectorSize;
  // Counts every sector the bytes touch. With 512-byte sectors, 128 bytes at offset 640 start 128
  // bytes into the second sector: (128 + 128 + 511) / 512 gives 1.
  const uint64_t count = (offset % kSectorSize + n + kSectorSize - 1) / kSectorSize;
  const uint64_t total = m_device->GetTotalSectors();
  uint8_t sectors[2 * kSectorSize];
  if (count <= 2 && first < total && count <= total - first && ReadThroughWindow(sectors, first, count, total)) {
    std::memcpy(out, sectors + offset % kSectorSize, n);
    return;
  }
  // Spans of more than two sectors, and requests the window refuses, read the whole block; its
  // errors reach the caller from ReadBlocks.
  m_blockScratch.resize(m_blockSize);
  ReadBlocks(m_blockScratch.data(), block, 1);
  std::memcpy(out, m_blockScratch.data() + offset, n);
}

uint32_t CExt2FileSystem::GetFirstInodeNumber() const {
  uint32_t fi = m_sb.FirstIno();
  return fi < 12 ? fi : 11;
}

uint32_t CExt2FileSystem::GetBlockBitmapBlock(uint32_t group) const {
  if (group >= m_groupCount || !m_descriptors) return 0;
  return Ext2Le32(m_descriptors + static_cast<size_t>(group) * m_descSize);
}

uint32_t CExt2FileSystem::GetInodeTableBlock(uint32_t group) const {
  if (group >= m_groupCount || !m_descriptors) return 0;
  return Ext2Le32(m_descriptors + static_cast<size_t>(group) * m_descSize + 8);
}

bool CExt2FileSystem::GroupFlagCounts(uint32_t group, uint32_t flag) const {
  if (group >= m_groupCount || !m_descriptors) return false;
  // A flag counts only where the descriptors carry a checksum that vouches for it.
  if (!(m_sb.FeatureRoCompat() & (kExt2RoCompatGdtCsum | kExt2RoCompatMetadataCsum))) return false;
  return (Ext2Le16(m_descriptors + static_cast<size_t>(group) * m_descSize + 18) & flag) != 0;
}

int CExt2FileSystem::IsBlockMarkedInUse(uint32_t block) {
  const uint32_t first = m_sb.FirstDataBlock(), bpg = m_sb.BlocksPerGroup();
  if (!m_descriptors || bpg == 0 || block < first || !IsBlockInRange(block)) return -1;
  // Groups count from the first data block, not from block 0. With first 1 and 8192 blocks per
  // group, block 8200 is bit 7 of group 1.
  const uint32_t group = (block - first) / bpg, bit = (block - first) % bpg;
  if (group >= m_groupCount || bit >= 8ull * m_blockSize) return -1;
  // A bitmap never written marks only the group's own metadata, which no file holds.
  if (GroupFlagCounts(group, kExt2BgBlockUninit)) return 0;
  if (group != m_bitmapGroup) {
    // Recorded before the read, so a bitmap that fails is not read again for each block of the
    // group; the empty vector then means unknown.
    m_bitmapGroup = group;
    m_bitmap.clear();
    const uint32_t at = GetBlockBitmapBlock(group);
    if (at != 0 && IsBlockInRange(at)) {
      std::vector<uint8_t> bytes(m_blockSize);
      try {
        ReadBlocks(bytes.data(), at, 1);
        // Swapped in only after a complete read, which keeps m_bitmap empty on failure.
        m_bitmap.swap(bytes);
      } catch (const std::exception&) {
        // Unknown: the caller decides without it.
      }
    }
  }
  if (m_bitmap.empty()) return -1;
  return (m_bitmap[bit / 8] >> (bit % 8)) & 1;
}

uint32_t CExt2FileSystem::GetInodeTableBlocks() const {
  uint64_t bytes = static_cast<uint64_t>(m_sb.InodesPerGroup()) * m_inodeSize;
  // Rounded up to whole blocks: 2000 inodes of 128 bytes take 62.5 blocks of 4096 bytes, so 63.
  return static_cast<uint32_t>((bytes + m_blockSize - 1) / m_blockSize);
}

// Inode numbers start at 1. With 2000 inodes per group, 128 bytes each and 4096-byte blocks, inode
// 2035 is index 34 of group 1: byte 4352 of the table, so its second block at offset 256. The
// outputs are left untouched when the result is FALSE.
BOOL CExt2FileSystem::LocateInode(uint32_t n, uint32_t* block, uint32_t* byteOffset) const {
  uint32_t ipg = m_sb.InodesPerGroup();
  if (n == 0 || ipg == 0) return FALSE;
  uint32_t group = (n - 1) / ipg;
  if (group >= m_groupCount) return FALSE;
  uint64_t byte = static_cast<uint64_t>((n - 1) % ipg) * m_inodeSize;
  *block = GetInodeTableBlock(group) + static_cast<uint32_t>(byte / m_blockSize);
  *byteOffset = static_cast<uint32_t>(byte % m_blockSize);
  return TRUE;
}

namespace {

// Allocated as pointer-free memory, so the collector does not scan the descriptor bytes for
// addresses.
uint8_t* CollectedTable(size_t bytes, void*) { return static_cast<uint8_t*>(GC_MALLOC_ATOMIC(bytes)); }

}  // namespace

uint8_t* CExt2FileSystem::LoadGroupDescriptors() {
  // The candidates come from the collector and are left to it.
  const uint8_t* chosen = ChooseExt2GroupDescriptors(m_device, GetPartitionStart(), m_sb, CollectedTable, nullptr);
  if (!chosen) return nullptr;
  const size_t tableBytes = static_cast<size_t>(m_groupCount) * m_descSize;
  // Copied out of collected memory because the destructor releases the table with delete[]; a
  // direct caller owns the array it gets.
  uint8_t* own = new uint8_t[tableBytes];
  std::memcpy(own, chosen, tableBytes);
  return own;
}

// ---------------------------------------------------------------- volume

CExt2Volume::CExt2Volume(IStorageDevice* device, uint64_t partitionStart) : m_type(FS_UNKNOWN), m_size(0) {
  std::memset(m_label, 0, sizeof(m_label));
  try {
    // The file system lives only for this constructor; type, label and size are copied out, and a
    // failure to open leaves the volume as unknown instead of throwing.
    CExt2FileSystem fs(device, partitionStart + 2);
    const CExt2SuperBlock& sb = fs.GetSuperBlock();
    // The name field has no terminator when all 16 bytes are used; the zeroed, larger m_label
    // supplies one.
    size_t len = 0;
    while (len < 16 && sb.VolumeName()[len]) ++len;
    std::memcpy(m_label, sb.VolumeName(), len);
    m_size = static_cast<uint64_t>(sb.BlocksCount()) * fs.GetBlockSize() / kSectorSize;
    m_type = Ext2FileSystemType(sb);
  } catch (const std::exception&) {
    m_type = FS_UNKNOWN;
    std::memset(m_label, 0, sizeof(m_label));
    m_size = 0;
  }
}

void CExt2Volume::GetVolumeLabel(char* buffer, int size) {
  if (size < 1 || !buffer) return;
  // Counts the terminator. A longer label is cut: "backup" into 4 bytes copies "back", then the
  // last byte becomes the terminator and leaves "bac".
  size_t n = std::strlen(m_label) + 1;
  if (n > static_cast<size_t>(size)) n = static_cast<size_t>(size);
  std::memcpy(buffer, m_label, n);
  buffer[size - 1] = 0;
}
