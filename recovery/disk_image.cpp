/*
 * Copies a range of sectors from a storage device into a disk image and presents such an image as
 * a readable device again. An image is an index (a header, then one 32-bit end offset per block),
 * numbered part files holding the blocks, and a text list naming the parts. The writer fetches a
 * block, compresses it, appends it to the current part and then adds its index entry; the header's
 * counts follow when a part is finished or the run ends. The reader checks these files against
 * each other when constructed, then decodes block by block through a one-block cache. Sectors the
 * source could not read become zeros and are listed in a side file, which makes the reader fail
 * them too.
 */
#include "recovery/disk_image.h"

#include <algorithm>
#include <cstdio>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <new>
#ifndef _WIN32
#include <climits>
#include <unistd.h>
#endif

#include "platform/kelmtrace/kelmtrace.h"
#include "platform/memory_use.h"
#include "platform/name_text.h"
#include "storage/block_read_ahead.h"
#include "storage/file_handle.h"
#include "storage/partition_device.h"

namespace {

// Assembled byte by byte, so the result depends neither on the machine's byte order nor on
// alignment: the bytes 00 02 00 00 give 512.
uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

bool Seek(HANDLE h, uint64_t offset) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(h, at, nullptr, FILE_BEGIN) != FALSE;
}
// A short read counts as a failure, so true means the whole buffer is filled. The seek moves the
// handle's own file position, so two threads must not use one handle here at the same time.
bool ReadAt(HANDLE h, uint64_t offset, void* buffer, uint32_t length) {
  if (h == INVALID_HANDLE_VALUE || !Seek(h, offset)) return false;
  DWORD got = 0;
  return ReadFile(h, buffer, length, &got, nullptr) && got == length;
}
// The hook lives in a function-local static, so it is constructed on first use, whatever the order
// in which other static objects start. The reference lets SetImageWriteHook replace it in place.
IMAGE_WRITE_HOOK& WriteHook() {
  static IMAGE_WRITE_HOOK hook;
  return hook;
}

// With a hook set, it takes the place of WriteFile after the seek is done, so it sees the handle
// already at the right offset. A write that puts fewer bytes than asked is a failure, as for the
// reads.
bool WriteAt(HANDLE h, uint64_t offset, const void* buffer, uint32_t length) {
  if (h == INVALID_HANDLE_VALUE || !Seek(h, offset)) return false;
  DWORD put = 0;
  const BOOL ok = WriteHook() ? WriteHook()(h, buffer, length, &put) : WriteFile(h, buffer, length, &put, nullptr);
  return ok && put == length;
}

bool FileExists(const char* path) { return !FindFilesByName(NameOfAnsiPath(path).c_str()).empty(); }

// The whole part list, at most 64 KiB (59 lines of 259 characters fit).
bool ReadPartList(const char* indexPath, std::vector<uint8_t>* out) {
  const std::string name = MakePartListName(indexPath);
  if (name.empty()) return false;
  HANDLE h = INVALID_HANDLE_VALUE;
  if (!OpenFileHandle(&h, FILE_HANDLE_READ, name.c_str())) return false;
  LARGE_INTEGER size;
  // The size is bounded before the resize, so a huge or wrong file cannot ask for a huge buffer,
  // and the casts below cannot lose bits.
  bool ok = GetFileSizeEx(h, &size) && size.QuadPart >= 0 && size.QuadPart <= 65536;
  if (ok) {
    out->resize(static_cast<size_t>(size.QuadPart));
    // An empty list is a success with no lines; OpenPart and CheckIndex then fail when they look
    // for a line that is not there.
    ok = out->empty() || ReadAt(h, 0, out->data(), static_cast<uint32_t>(out->size()));
  }
  CloseFileHandle(&h);
  return ok;
}

// Where the last path component starts (after the last '\' or '/').
size_t LastComponent(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? 0 : slash + 1;
}

std::string FileNameOf(const std::string& path) { return path.substr(LastComponent(path)); }

// The folder a file lives in, ending in a separator, as a full path: a name
// given relative to the working folder (a bare file name has no folder part)
// is taken from there, since parts only open by a full path.
std::string FullFolderOf(const std::string& path) {
  const std::string folder = path.substr(0, LastComponent(path));
  if (IsStoredFilePath(path.c_str())) return folder;
#ifdef _WIN32
  const WideText wide = NameToWide(folder.empty() ? std::string(".") : folder);
  // The first call asks for the length with the terminator included; the second returns the length
  // without it. A second result of n or more means the path grew in between, and the folder is
  // then returned as it was given.
  const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return folder;
  WideText full(n, 0);
  const DWORD got = GetFullPathNameW(wide.c_str(), n, &full[0], nullptr);
  if (got == 0 || got >= n) return folder;
  full.resize(got);
  std::string out = NameFromWide(full);
  if (out.empty() || (out.back() != '\\' && out.back() != '/')) out += '\\';
  return out;
#else
  char cwd[PATH_MAX];
  // With the working folder /data and the folder "img/", the result is "/data/img/"; a bare file
  // name gives "/data/".
  if (!getcwd(cwd, sizeof cwd)) return folder;
  std::string out(cwd);
  if (out.empty() || out.back() != '/') out += '/';
  return out + folder;
#endif
}

// Replaces the extension of the last path component, or adds one if it has none. For
// "D:\img.v2\disk" the dot lies before the last separator, so "kqp" gives "D:\img.v2\disk.kqp". An
// empty result means a null path or a name that does not fit in kImagePathSize with its
// terminator, and callers have to test for it.
std::string WithSuffix(const char* basePath, const std::string& suffix) {
  if (!basePath) return std::string();
  std::string base(basePath);
  size_t dot = base.find_last_of('.');
  std::string name;
  if (dot != std::string::npos && dot >= LastComponent(base))
    name = base.substr(0, dot + 1) + suffix;
  else
    name = base + "." + suffix;
  return name.size() < kImagePathSize ? name : std::string();
}

}  // namespace

// One hook serves the whole process, not one image. The previous hook is returned so that the
// caller can put it back, and a hook that tests false brings WriteFile back.
IMAGE_WRITE_HOOK SetImageWriteHook(IMAGE_WRITE_HOOK hook) {
  IMAGE_WRITE_HOOK old = WriteHook();
  WriteHook() = std::move(hook);
  return old;
}

// The number goes in front of the extension: "D:\a\disk.idx" with n = 3 gives
// "D:\a\disk.part3.kqf".
std::string MakePartFileName(const char* basePath, uint32_t n) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "part%u.kqf", n);
  return WithSuffix(basePath, suffix);
}

std::string MakePartListName(const char* indexPath) { return WithSuffix(indexPath, "kqp"); }

// Tries the path recorded in the list first, then the same file name in the index's own folder, so
// an image moved as a whole to another folder still opens. The file is opened just to test it and
// closed again; the caller opens the returned path itself. An empty string means neither place had
// it.
std::string FindImagePart(const char* indexPath, const std::string& line) {
  HANDLE h = INVALID_HANDLE_VALUE;
  if (OpenStoredFileForReading(&h, line.c_str(), nullptr)) {
    CloseFileHandle(&h);
    return line;
  }
  const std::string index = indexPath ? indexPath : "";
  const std::string name = FileNameOf(line);
  const std::string beside = FullFolderOf(index) + name;
  // A line ending in a separator has no file name, and "." or ".." would name a folder instead of
  // a part.
  if (name.empty() || name == "." || name == ".." || beside.size() >= kImagePathSize) return std::string();
  if (!OpenStoredFileForReading(&h, beside.c_str(), nullptr)) return std::string();
  CloseFileHandle(&h);
  return beside;
}

std::string MissingImagePartText(const char* indexPath, const std::string& line) {
  return "The part '" + FileNameOf(line) + "' of this image was not found beside '" +
         FileNameOf(indexPath ? indexPath : "") + "'.";
}

std::string MakeUnreadableListName(const char* indexPath) { return WithSuffix(indexPath, "unreadable.txt"); }

std::string MakeRescueImageName(const char* indexPath) { return WithSuffix(indexPath, "rescue.img"); }

// Splits at line feeds and drops one carriage return before each: "ab\r\n" gives the line "ab" and
// stops, as the next start equals the size. A last line without a line end is accepted. One empty
// or overlong line fails the whole list instead of being skipped, because a line's position is its
// part number and skipping would shift the parts after it.
bool SplitPartList(const std::vector<uint8_t>& list, std::vector<std::string>* lines) {
  lines->clear();
  size_t at = 0;
  while (at < list.size()) {
    size_t end = at;
    while (end < list.size() && list[end] != '\n') ++end;
    size_t stop = end;
    if (stop > at && list[stop - 1] == '\r') --stop;
    if (stop == at || stop - at >= kImagePathSize) return false;
    lines->emplace_back(reinterpret_cast<const char*>(list.data()) + at, stop - at);
    at = end + 1;
  }
  return true;
}

// ---------------------------------------------------------------- CImageFile

CImageFile::CImageFile()
    : m_part(INVALID_HANDLE_VALUE), m_index(INVALID_HANDLE_VALUE), m_partList(INVALID_HANDLE_VALUE), m_openPart(-1) {
  m_indexPath[0] = 0;
}

CImageFile::~CImageFile() {
  CloseFileHandle(&m_partList);
  CloseFileHandle(&m_index);
  CloseFileHandle(&m_part);
}

// Reading bypasses OpenFileHandle to choose the sharing mode itself. False leaves m_indexPath
// already changed unless the path was null or too long.
BOOL CImageFile::OpenIndex(const char* indexPath, int mode) {
  if (!indexPath || std::strlen(indexPath) >= kImagePathSize) return FALSE;
  std::snprintf(m_indexPath, sizeof m_indexPath, "%s", indexPath);
  if (mode == FILE_HANDLE_READ) {
    // Others may hold the index open (the wizard that wrote it).
    CloseFileHandle(&m_index);
    m_index = CreateFileByName(NameOfAnsiPath(indexPath).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    return m_index != INVALID_HANDLE_VALUE;
  }
  if (!OpenFileHandle(&m_index, mode, indexPath)) return FALSE;
  if (mode == FILE_HANDLE_CREATE) {
    // The zeroed header makes the part and block counts start at 0, which AddPartBlockCount relies
    // on since it adds to what it finds, and it reserves the space in front of the block entries.
    uint8_t zeros[kImageHeaderSize] = {};
    return WriteAt(m_index, 0, zeros, sizeof zeros);
  }
  return TRUE;
}

// Rewrites just the first 268 bytes, for the name, method and heads; the rest of the header stays
// as OpenIndex left it. A longer source name is cut so that it still ends in a zero byte.
BOOL CImageFile::WriteHeader(const char* sourceName, int method, uint32_t heads) {
  uint8_t head[268] = {};
  std::snprintf(reinterpret_cast<char*>(head), kImagePathSize, "%s", sourceName ? sourceName : "");
  PutLe32(head + kImageHeaderMethod, static_cast<uint32_t>(method));
  PutLe32(head + kImageHeaderHeads, heads);
  return WriteAt(m_index, 0, head, sizeof head);
}

BOOL CImageFile::OpenPartList(const char* indexPath, int mode) {
  const std::string name = MakePartListName(indexPath);
  return !name.empty() && OpenFileHandle(&m_partList, mode, name.c_str());
}

// The number is reset together with the handle; otherwise OpenPart could take a closed part for
// the one it wants.
void CImageFile::ClosePart() {
  CloseFileHandle(&m_part);
  m_openPart = -1;
}

// Creating makes a new part file and appends its name to the part list, so parts have to be
// created in the order 0, 1, 2: the line's position is what later identifies the part. Reading
// goes the other way, from the number to a line of the list to a file. The list must be open
// before the first create.
BOOL CImageFile::OpenPart(const char* basePath, uint32_t n, int mode) {
  if (mode == FILE_HANDLE_CREATE) {
    ClosePart();
    const std::string name = MakePartFileName(basePath, n);
    if (name.empty() || !OpenFileHandle(&m_part, FILE_HANDLE_CREATE, name.c_str())) return FALSE;
    // The name is flushed to disk before the part receives a block. The header counts a part later
    // still, so a run that stops in between can leave a line too many but not a counted part
    // without a name.
    if (!WriteFileLine(&m_partList, static_cast<uint32_t>(name.size()), name.c_str()) ||
        !FlushFileBuffers(m_partList)) {
      ClosePart();
      return FALSE;
    }
    m_openPart = static_cast<int>(n);
    return TRUE;
  }
  // Neighbouring blocks mostly lie in the same part, so this keeps sequential reads from loading
  // the list and opening the file again for each block.
  if (m_openPart == static_cast<int>(n) && m_part != INVALID_HANDLE_VALUE) return TRUE;
  ClosePart();
  std::vector<uint8_t> list;
  std::vector<std::string> lines;
  if (!ReadPartList(basePath, &list) || !SplitPartList(list, &lines) || n >= lines.size()) return FALSE;
  // A line of the list is a stored path: only a full path to a regular file opens.
  if (mode != FILE_HANDLE_READ) return FALSE;
  const std::string path = FindImagePart(basePath, lines[n]);
  if (path.empty() || !OpenStoredFileForReading(&m_part, path.c_str(), nullptr)) return FALSE;
  m_openPart = static_cast<int>(n);
  return TRUE;
}

BOOL CImageFile::ReadHeader(uint8_t header[kImageHeaderSize]) { return ReadAt(m_index, 0, header, kImageHeaderSize); }

// Closes the books on one part. The header's old part count doubles as the slot for the finished
// part. After 10 blocks in part 0 a call with (10, 1) finds count 0, stores 10 in slot 0 and sets
// the count to 1; a later call with (5, 2) stores 5 in slot 1 and the total becomes 15.
BOOL CImageFile::AddPartBlockCount(uint32_t blocks, uint32_t newPartCount) {
  uint8_t h[kImageHeaderSize];
  if (!ReadHeader(h)) return FALSE;
  const uint32_t part = Le32(h + kImageHeaderPartCount);
  // Part 59's count would land on block 0's index entry.
  if (part >= kImageMaxParts || newPartCount > kImageMaxParts) return FALSE;
  PutLe32(h + kImageHeaderPartBlocks + 4 * part, blocks);
  PutLe32(h + kImageHeaderBlockCount, Le32(h + kImageHeaderBlockCount) + blocks);
  PutLe32(h + kImageHeaderPartCount, newPartCount);
  // The header goes out in one write, so the slot, the total and the part count change together,
  // and the flush puts them on disk before the writer moves on to another part.
  return WriteAt(m_index, 0, h, sizeof h) && FlushFileBuffers(m_index);
}

// The offset counts from the start of the part file, so callers add kImageHeaderSize to a block's
// position themselves.
BOOL CImageFile::ReadPartBytes(void* buffer, uint64_t offset, uint32_t length) {
  return ReadAt(m_part, offset, buffer, length);
}
BOOL CImageFile::WritePartBytes(const void* buffer, uint64_t offset, uint32_t length) {
  return WriteAt(m_part, offset, buffer, length);
}
// An entry holds where the block ends within its part's data, without the header space. Blocks of
// 1000 and 700 bytes give the entries 1000 and 1700, so the second one starts at 1000. Numbering
// restarts at 0 with each part, while the entries themselves run on through the whole image.
BOOL CImageFile::WriteIndexEntry(uint64_t block, uint32_t endOffset) {
  uint8_t b[4];
  PutLe32(b, endOffset);
  return WriteAt(m_index, kImageHeaderSize + 4 * block, b, 4);
}
BOOL CImageFile::ReadIndexEntry(uint64_t block, uint32_t* endOffset) {
  uint8_t b[4];
  if (!ReadAt(m_index, kImageHeaderSize + 4 * block, b, 4)) return FALSE;
  *endOffset = Le32(b);
  return TRUE;
}

int CImageFile::GetCompressionMethod() {
  uint8_t h[kImageHeaderSize];
  return ReadHeader(h) ? static_cast<int>(Le32(h + kImageHeaderMethod)) : 0;
}
// An unreadable header gives 255, the same value the writer starts with when no source was set.
uint32_t CImageFile::GetSourceHeads() {
  uint8_t h[kImageHeaderSize];
  return ReadHeader(h) ? Le32(h + kImageHeaderHeads) : 255;
}

// ---------------------------------------------------------------- writer

CCompressController::CCompressController()
    : m_files(nullptr), m_blocksInPart(0), m_partsCreated(0), m_bytesInPart(0), m_nextBlock(0), m_source(nullptr),
      m_heads(255), m_firstSector(~0ull), m_sectorCount(~0ull), m_compressor(nullptr), m_method(0),
      m_partSectors(0), m_level(1), m_newPart(false) {
  m_indexPath[0] = 0;
  m_sourceName[0] = 0;
}

CCompressController::~CCompressController() {
  delete m_compressor;
  delete m_files;
}

// The source is kept by pointer and not deleted here, so it has to outlive WriteImage. The range
// is stored as given, even where it runs past the end of the source; WriteImage works out what
// lies inside.
void CCompressController::SetSource(IStorageDevice* source, const char* sourceName, uint64_t firstSector,
                                    uint64_t sectorCount, int heads) {
  m_source = source;
  std::snprintf(m_sourceName, sizeof m_sourceName, "%s", sourceName ? sourceName : "");
  m_firstSector = firstSector;
  m_sectorCount = sectorCount;
  m_heads = static_cast<uint32_t>(heads);
}

// Takes ownership and deletes the compressor set before. With a null compressor CompressBlock
// stores the blocks as they are.
void CCompressController::SetCompressor(ICompressor* compressor) {
  delete m_compressor;
  m_compressor = compressor;
}

void CCompressController::SetIndexPath(const char* path) {
  std::snprintf(m_indexPath, sizeof m_indexPath, "%s", path ? path : "");
}

uint64_t CCompressController::PartBytes(uint32_t partSectors) {
  // Part offsets are stored in 32 bits: a part never passes what they can say.
  const uint64_t limit = 0xFFFFFFFFull - kImageStoredBlockRoom - kImageHeaderSize;
  // Widened to 64 bits before the multiplication, so a large sector count cannot wrap. Zero means
  // that no part size was chosen and gives the limit.
  uint64_t bytes = uint64_t(partSectors) * kSectorSize;
  return bytes == 0 || bytes > limit ? limit : bytes;
}

// Works out the parts an uncompressed image would take. If 10 blocks fit in a part, 25 full blocks
// need (25 + 9) / 10 = 3 parts with 5 blocks in the last. Change it together with the test in
// WriteBlock, whose rule it repeats.
uint64_t CCompressController::StoredPartCount(uint64_t sectorCount, uint32_t partSectors) {
  // An image without blocks still gets part 0, because CreateImageFiles makes that part before the
  // first block is read.
  if (sectorCount == 0) return 1;
  // WriteBlock's rule: a part takes a further block while its bytes, the
  // block and the header stay below the part size; a part takes one block at least.
  const uint64_t part = PartBytes(partSectors);
  // The minus one mirrors the "stay below" of the rule: a block that would bring the part exactly
  // to its size already belongs in the next one.
  const uint64_t perPart = std::max<uint64_t>(1, (part - kImageHeaderSize - 1) / kImageBlockBytes);
  const uint64_t full = sectorCount / kImageBlockSectors;
  const uint64_t tail = (sectorCount % kImageBlockSectors) * kSectorSize;
  if (full == 0) return 1;
  uint64_t parts = (full + perPart - 1) / perPart;
  const uint64_t inLast = full - (parts - 1) * perPart;
  // The short last block joins the last part unless it would bring that part to its size; then it
  // needs a part of its own.
  if (tail && inLast * kImageBlockBytes + tail + kImageHeaderSize >= part) ++parts;
  return parts;
}

// The order matters: the header needs the open index, and creating part 0 writes its name into the
// part list. On failure the files made so far stay on disk.
BOOL CCompressController::CreateImageFiles() {
  // The part list names the parts by the index's path: a relative one would
  // name parts nobody can find again.
  if (!IsStoredFilePath(m_indexPath)) {
    ReleaseTrace("Disk image %s: not a full path with a drive letter", m_indexPath);
    return FALSE;
  }
  delete m_files;
  // Cleared before the new object is made: should that allocation throw, the destructor must not
  // delete the old object a second time.
  m_files = nullptr;
  m_files = new CImageFile;
  if (!m_files->OpenIndex(m_indexPath, FILE_HANDLE_CREATE)) return FALSE;
  if (!m_files->WriteHeader(m_sourceName, m_method, m_heads)) return FALSE;
  if (!m_files->OpenPartList(m_indexPath, FILE_HANDLE_CREATE)) return FALSE;
  if (!m_files->OpenPart(m_indexPath, 0, FILE_HANDLE_CREATE)) return FALSE;
  m_partsCreated = 1;
  m_blocksInPart = 0;
  m_bytesInPart = 0;
  m_nextBlock = 0;
  return TRUE;
}

// Returns 1 when the loop ended and the counts were written, which includes a run the user
// cancelled, and 0 on a failure. A range value of ~0 means that SetSource was not given a real
// one.
int CCompressController::WriteImage(ICompressCallBack* callback) {
  m_unreadable.Clear();
  m_unreadableListWritten = false;
  m_outOfMemory = false;
  if (!m_source || m_sectorCount == ~0ull || m_firstSector == ~0ull) return 0;
  const uint64_t total = m_source->GetTotalSectors();
  // The subtraction happens only when the start lies inside the source, so it cannot wrap. With
  // 1000 sectors in total, a start of 900 and a count of 300, inside is 100.
  const uint64_t inside = m_firstSector < total ? std::min(m_sectorCount, total - m_firstSector) : 0;
  CBasicPartitionDevice region(m_source, m_firstSector, inside);
  // Declared outside the try block so that the handler can free it, and after region so that it is
  // destroyed before the device it reads from.
  std::unique_ptr<CBlockReadAhead> reads;
  bool created = false;
  try {
    if (!CreateImageFiles()) return 0;
    created = true;
    return WriteBlocks(callback, &region, inside, &reads);
  } catch (const std::bad_alloc&) {
    // As at a failed write: the blocks written completely stay a valid,
    // shorter image.
    m_outOfMemory = true;
    reads.reset();
    // Swapping with an empty vector really gives the memory back, which clear() need not do. The
    // log, the header update and the list below may need some of it.
    std::vector<uint8_t>().swap(m_block);
    std::vector<uint8_t>().swap(m_stored);
    lmx::MemoryUseScope cleanup(lmx::MemoryUse::kNone);  // what the run held is given back by now
    LogInfo("Not enough memory to write the whole disk image: it holds the blocks written before.");
    if (created) {
      m_files->AddPartBlockCount(m_blocksInPart, m_partsCreated);
      WriteUnreadableList();
    }
    return 0;
  }
}

// The read-ahead object belongs to WriteImage, whose handler has to release it when an allocation
// fails in here.
int CCompressController::WriteBlocks(ICompressCallBack* callback, IStorageDevice* region, uint64_t inside,
                                     std::unique_ptr<CBlockReadAhead>* readsOwner) {
  m_block.assign(kImageBlockBytes, 0);
  m_stored.assign(kImageStoredBlockRoom, 0);
  // Rounded up, so a range of two and a half blocks makes three, the last of them short.
  const uint64_t blocks = (m_sectorCount + kImageBlockSectors - 1) / kImageBlockSectors;
  // The part of the region inside the source is read a few blocks ahead,
  // several blocks at once where the source allows (as the scan reads);
  // blocks past the source's end are asked of it one by one, as before.
  std::unique_ptr<CBlockReadAhead>& reads = *readsOwner;
  if (inside > 0) {
    const unsigned readers = CBlockReadAhead::ReadersFor(region);
    reads.reset(new CBlockReadAhead(region, kImageBlockSectors, 0, 2 * readers + 2, readers));
  }
  // Also rounded up: a block that lies partly inside the source still comes from the read-ahead,
  // with fewer sectors than asked, and ProcessBlock leaves the rest zero.
  const uint64_t blocksAhead = (inside + kImageBlockSectors - 1) / kImageBlockSectors;
  if (callback) callback->OnStart(0, blocks);
  uint64_t sector = m_firstSector, remaining = m_sectorCount;
  for (uint64_t i = 0; i < blocks; ++i) {
    if (callback && callback->IsCancelled()) break;
    // Taken once per block and used by WriteBlock, which decides on a new part after the block is
    // compressed.
    m_newPart = callback && callback->IsNewPartRequested();
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kImageBlockSectors, remaining));
    uint32_t stored = 0;
    if (!ProcessBlock(i, sector, n, &stored, i < blocksAhead ? reads.get() : nullptr)) {
      // What was written completely stays a valid, shorter image.
      m_files->AddPartBlockCount(m_blocksInPart, m_partsCreated);
      WriteUnreadableList();
      return 0;
    }
    sector += n;
    remaining -= n;
    // Advanced only after the block and its entry are written, since WriteIndexEntry uses it as
    // the entry's position.
    ++m_nextBlock;
    if (callback) {
      callback->ClearNewPartRequest(stored);
      callback->OnBlockDone(i);
      callback->PumpMessages();
    }
  }
  // WriteBlock records a part when it starts the next one, so the last part is still uncounted
  // here, also after a cancel. Without this call its blocks would be invisible to a reader.
  const BOOL counted = m_files->AddPartBlockCount(m_blocksInPart, m_partsCreated);
  WriteUnreadableList();
  return counted ? 1 : 0;
}

// A list that cannot be written does not fail the image; m_unreadableListWritten tells whether it
// is there. The numbers in it count from the start of the image, not of the source.
void CCompressController::WriteUnreadableList() {
  const std::string name = MakeUnreadableListName(m_indexPath);
  if (name.empty()) return;
  if (m_unreadable.SectorCount() == 0) {
    // A list left by an earlier image of the same name would be wrong now.
    DeleteFileByName(NameOfAnsiPath(name.c_str()).c_str());
    return;
  }
  HANDLE h = INVALID_HANDLE_VALUE;
  if (!OpenFileHandle(&h, FILE_HANDLE_CREATE, name.c_str())) return;
  const std::string text = m_unreadable.ToText();
  m_unreadableListWritten = WriteFileExact(&h, static_cast<uint32_t>(text.size()), text.data()) != FALSE;
  CloseFileHandle(&h);
}

// Fetches one block, notes its unreadable sectors, compresses it and hands it to WriteBlock. A bad
// source sector is no failure here: false comes only from writing. Here index is the block within
// the region, while first is the sector on the source.
BOOL CCompressController::ProcessBlock(uint64_t index, uint64_t first, uint32_t count, uint32_t* storedSize,
                                       CBlockReadAhead* reads) {
  std::fill(m_block.begin(), m_block.end(), 0);
  // Every readable sector is stored as it is; unreadable ones as zeros, and
  // listed. A request the source refuses whole (past its end) stays zeros.
  bool ok = false;
  uint64_t got = 0;
  const CSectorRangeList* noted = nullptr;
  const uint8_t* bytes = reads ? reads->Take(index, &ok, &got, &noted) : nullptr;
  if (bytes) {
    // A read refused whole left its buffer as it was: zeros instead.
    if ((ok || noted->SectorCount() > 0) && got <= count)
      std::memcpy(m_block.data(), bytes, size_t(got) * kSectorSize);
    // Notes count from the start of the block and are turned into image sectors: with a region
    // starting at 2048, a block at 4096 and a bad sector 5, the list gets 4096 - 2048 + 5 = 2053.
    for (const SectorRange& r : noted->Ranges()) m_unreadable.Add(first - m_firstSector + r.first, r.count);
  } else {
    // Reset before the read so that notes of earlier reads are not taken for this block, and again
    // afterwards so that these are not left for the next reader. The read's own result is not
    // needed: the notes and the zeroed buffer carry it.
    UnreadableNotes::Reset();
    m_source->ReadSectors(m_block.data(), first, count);
    const CSectorRangeList unreadable = UnreadableNotes::InBuffer(m_block.data(), count);
    for (const SectorRange& r : unreadable.Ranges()) m_unreadable.Add(first - m_firstSector + r.first, r.count);
    UnreadableNotes::Reset();
  }
  std::fill(m_stored.begin(), m_stored.end(), 0);
  // The short last block is compressed at its true length, which is how the reader learns the
  // image's exact size later.
  const uint32_t size = CompressBlock(m_block.data(), count * kSectorSize, m_stored.data());
  *storedSize = size;
  return WriteBlock(m_stored.data(), size);
}

// Fills out with one complete compressed stream and returns its size. If there is no compressor,
// or it fails at any step, the plain bytes are copied instead.
uint32_t CCompressController::CompressBlock(const uint8_t* data, uint32_t length, uint8_t* out) {
  if (m_compressor && m_compressor->Init(m_level, 0x800000) == 0) {
    m_compressor->SetInput(data, length);
    uint8_t* next = out;
    unsigned room = kImageStoredBlockRoom;
    bool failed = false;
    int guard = 0;
    // The guard bounds the loop in case the compressor stops taking input. The output position and
    // the room left carry over from one call to the next, so the pieces lie end to end.
    while (m_compressor->GetAvailIn() != 0 && ++guard < 1000000) {
      m_compressor->SetOutput(next, room);
      if (m_compressor->Compress(false) < 0) {
        failed = true;
        break;
      }
      next = static_cast<uint8_t*>(m_compressor->GetNextOut());
      room = m_compressor->GetAvailOut();
    }
    if (!failed) {
      // The final call finishes the stream in the room the loop left over; leaving it out would
      // cut the end of the compressed data.
      m_compressor->SetOutput(next, room);
      failed = m_compressor->Compress(true) < 0;
    }
    const uint32_t size = kImageStoredBlockRoom - m_compressor->GetAvailOut();
    m_compressor->End();
    if (!failed && size > 0) return size;
  }
  // Copied from the start of out, over anything a failed compressor left there.
  std::memcpy(out, data, length);
  return length;
}

BOOL CCompressController::WriteBlock(const uint8_t* stored, uint32_t size) {
  // A new part once this one is full or the user asked for one; a part always
  // takes at least one block, so a part size below a block cannot loop.
  if (m_blocksInPart > 0 && (uint64_t(m_bytesInPart) + size + kImageHeaderSize >= PartBytes(m_partSectors) || m_newPart)) {
    if (m_partsCreated >= kImageMaxParts) return FALSE;  // the header records 59 parts
    // The finished part is counted before the next one is made, so a failure from here on leaves a
    // header that covers the blocks of the finished parts.
    if (!m_files->AddPartBlockCount(m_blocksInPart, m_partsCreated)) return FALSE;
    m_files->ClosePart();
    if (!m_files->OpenPart(m_indexPath, m_partsCreated, FILE_HANDLE_CREATE)) {
      // The part that could not be made is not counted: the part list names
      // only the parts written, so the header must not count one more.
      m_blocksInPart = 0;
      return FALSE;
    }
    ++m_partsCreated;
    m_blocksInPart = 0;
    m_bytesInPart = 0;
  }
  // The block first, then its index entry: an entry never names missing data.
  if (!m_files->WritePartBytes(stored, kImageHeaderSize + uint64_t(m_bytesInPart), size)) return FALSE;
  if (!m_files->WriteIndexEntry(m_nextBlock, m_bytesInPart + size)) return FALSE;
  // The counters move only after both writes succeeded, so what AddPartBlockCount later records
  // covers complete blocks with an entry.
  ++m_blocksInPart;
  m_bytesInPart += size;
  return TRUE;
}

// ---------------------------------------------------------------- reader

CImageFileDeviceWithDecompress::CImageFileDeviceWithDecompress(const char* indexPath)
    : m_files(nullptr), m_decompressor(nullptr), m_totalSectors(0), m_partCount(0), m_blockCount(0), m_method(0),
      m_headerValid(false), m_lastBlockSectors(0), m_cachedBlock(~0ull), m_cachedLength(0) {
  std::snprintf(m_indexPath, sizeof m_indexPath, "%s", indexPath ? indexPath : "");
  // A failure to open is not thrown: it leaves its text in m_problem and m_headerValid false, and
  // the device then has no sectors.
  OpenIndex();
}

CImageFileDeviceWithDecompress::~CImageFileDeviceWithDecompress() {
  delete m_decompressor;
  delete m_files;
}

namespace {

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
  char text[600];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// Gives 0 for a failed query as well as for an empty file; the callers treat both as too short to
// hold anything.
uint64_t FileSize(HANDLE h) {
  LARGE_INTEGER size;
  return GetFileSizeEx(h, &size) && size.QuadPart > 0 ? uint64_t(size.QuadPart) : 0;
}

}  // namespace

void CImageFileDeviceWithDecompress::OpenIndex() {
  m_files = new CImageFile;
  m_block.assign(kImageStoredBlockRoom, 0);
  m_stored.assign(kImageStoredBlockRoom, 0);
  m_problem = CheckIndex();
  if (!m_problem.empty()) return;
  // Set before the probes below, because DecodeBlock refuses to work without it; it is taken back
  // if nothing decodes.
  m_headerValid = true;
  if (m_blockCount == 0) return;
  // The last block may be short: its own length gives the image's exact size.
  m_lastBlockSectors = 0;  // unknown while the last block is probed
  const uint32_t n = ReadBlock(m_blockCount - 1);
  // If the last block does not decode, its length is unknown and a full block is assumed, so the
  // blocks before it keep their place and remain readable.
  m_lastBlockSectors = n > 0 ? n / kSectorSize : kImageBlockSectors;
  m_totalSectors = (m_blockCount - 1) * kImageBlockSectors + m_lastBlockSectors;
  // A header whose method is not the one the blocks were written with (or
  // parts that hold other bytes) decodes no block at all: such an image does
  // not open. One damaged block among good ones is a failed read instead.
  bool decodes = n > 0;
  // Runs only when the last block failed, and stops at the first block that decodes.
  for (uint64_t b = 0; !decodes && b < std::min<uint64_t>(m_blockCount, kProbedBlocks); ++b) decodes = ReadBlock(b) > 0;
  if (!decodes) {
    m_problem = Printf("%s: no block decodes with compression method %d (the first %llu and the last tried)",
                       m_indexPath, m_method, (unsigned long long)std::min<uint64_t>(m_blockCount, kProbedBlocks));
    m_headerValid = false;
    m_totalSectors = 0;
  }
  m_failedBlocks.clear();  // the probes are no reads of the image
  if (m_headerValid) LoadUnreadableList();
}

// The list is optional: if it is missing or cannot be read, the image opens without marked
// sectors.
void CImageFileDeviceWithDecompress::LoadUnreadableList() {
  m_unreadable.Clear();
  const std::string name = MakeUnreadableListName(m_indexPath);
  HANDLE h = INVALID_HANDLE_VALUE;
  if (name.empty() || GetFileAttributesByName(NameOfAnsiPath(name.c_str()).c_str()) == INVALID_FILE_ATTRIBUTES)
    return;
  if (!OpenFileHandle(&h, FILE_HANDLE_READ, name.c_str())) return;
  // A list of every sector of a 2 TiB disk, one a line, is far below this.
  const uint64_t size = GetFileType(h) == FILE_TYPE_DISK ? FileSize(h) : 0;
  // A list above 64 MiB is ignored as a whole rather than cut, and so is anything that is not a
  // disk file, whose size was taken as 0.
  std::string text(size <= (64u << 20) ? static_cast<size_t>(size) : 0, '\0');
  if (!text.empty() && !ReadAt(h, 0, &text[0], static_cast<uint32_t>(text.size()))) text.clear();
  CloseFileHandle(&h);
  // "first" or "first-last" a line; anything else is passed over.
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    unsigned long long a = 0, b = 0;
    char dash = 0, extra = 0;
    // The number of fields tells the forms apart: "100" gives 1, "100\r" gives 2, "100-120" gives
    // 3 and "100-120\r" gives 4. "120-100" is passed over because it runs backwards.
    const int got = std::sscanf(line.c_str(), "%llu%c%llu%c", &a, &dash, &b, &extra);
    if (got == 1 || (got == 2 && (dash == '\r' || dash == '\n'))) b = a;
    else if (!((got == 3 || (got == 4 && (extra == '\r' || extra == '\n'))) && dash == '-' && b >= a)) continue;
    if (a >= m_totalSectors) continue;
    // Clipped to the image before the count is formed, so b - a + 1 cannot overflow even with the
    // largest numbers in the file.
    if (b >= m_totalSectors) b = m_totalSectors - 1;
    m_unreadable.Add(a, b - a + 1);
  }
}

// Returns an empty string when the image can be used, otherwise the text to show. The members read
// from the header are filled on the way, so they may hold refused values after a failure. Sizes
// and counts are checked before anything is allocated or read by them.
std::string CImageFileDeviceWithDecompress::CheckIndex() {
  const char* index = m_indexPath;
  if (!m_indexPath[0]) return "no disk image named";
  if (!m_files->OpenIndex(m_indexPath, FILE_HANDLE_READ)) return Printf("%s: cannot be opened", index);
  uint8_t h[kImageHeaderSize];
  HANDLE indexFile = m_files->IndexHandle();
  // A pipe or a device would make every read of the index wait or lie.
  if (GetFileType(indexFile) != FILE_TYPE_DISK) return Printf("%s: not a regular file", index);
  const uint64_t indexSize = FileSize(indexFile);
  if (indexSize < kImageHeaderSize || !m_files->ReadHeader(h))
    return Printf("%s: %llu bytes, shorter than the 512-byte index header", index, (unsigned long long)indexSize);
  m_method = static_cast<int>(Le32(h + kImageHeaderMethod));
  m_partCount = Le32(h + kImageHeaderPartCount);
  m_blockCount = Le32(h + kImageHeaderBlockCount);
  // A stored value above the int range turns negative in the cast, hence the test below 0; the
  // message prints the unsigned value.
  if (m_method < 0 || m_method > 3)
    return Printf("%s: unknown compression method %u", index, Le32(h + kImageHeaderMethod));
  if (m_partCount > kImageMaxParts) return Printf("%s: %u parts, more than 59", index, m_partCount);
  m_partBlocks.assign(m_partCount, 0);
  // Summed in 64 bits, so at most 59 counts of 32 bits cannot wrap round to a matching total.
  uint64_t sum = 0;
  for (uint32_t i = 0; i < m_partCount; ++i) {
    m_partBlocks[i] = Le32(h + kImageHeaderPartBlocks + 4 * i);
    sum += m_partBlocks[i];
  }
  if (sum != m_blockCount)
    return Printf("%s: the parts hold %llu blocks, the header counts %llu", index, (unsigned long long)sum,
                  (unsigned long long)m_blockCount);
  // More entries than counted blocks are accepted: the writer adds an entry with each block but
  // updates the header later, so an interrupted run leaves extra ones.
  const uint64_t entries = (indexSize - kImageHeaderSize) / 4;
  if (entries < m_blockCount)
    return Printf("%s: %llu block entries, the header counts %llu blocks", index, (unsigned long long)entries,
                  (unsigned long long)m_blockCount);
  if (m_blockCount > 0 && m_partCount == 0) return Printf("%s: blocks without parts", index);
  // Every part named by a full path to a regular file, every entry inside its
  // part: an image that could only read as zeros does not open.
  std::vector<uint8_t> list;
  std::vector<std::string> lines;
  const std::string listName = MakePartListName(m_indexPath);
  if (listName.empty() || !ReadPartList(m_indexPath, &list))
    return Printf("%s: the part list cannot be read", listName.empty() ? index : listName.c_str());
  if (!SplitPartList(list, &lines)) return Printf("%s: a line is empty or too long", listName.c_str());
  // Extra lines are fine, since a part is named in the list before the header counts it.
  if (lines.size() < m_partCount)
    return Printf("%s: names %u of the %u parts", listName.c_str(), unsigned(lines.size()), m_partCount);
  std::vector<uint8_t> ends;
  uint64_t block = 0;
  for (uint32_t p = 0; p < m_partCount; ++p) {
    const std::string found = FindImagePart(m_indexPath, lines[p]);
    if (found.empty()) {
      m_partMissing = true;
      return MissingImagePartText(m_indexPath, lines[p]);
    }
    const char* partName = found.c_str();
    HANDLE part = INVALID_HANDLE_VALUE;
    const char* why = nullptr;
    if (!OpenStoredFileForReading(&part, partName, &why))
      return Printf("%s: part %u (line %u of the part list): %s", partName, p, p + 1, why);
    const uint64_t partSize = FileSize(part);
    CloseFileHandle(&part);
    // The part's entries, read a piece at a time.
    uint32_t prev = 0;
    // Offsets restart in each part, so prev begins at 0 here, while block runs on through the
    // whole index. A piece is at most 16384 entries, or 64 KiB.
    for (uint32_t left = m_partBlocks[p]; left > 0;) {
      const uint32_t n = std::min<uint32_t>(left, 16384);
      ends.resize(size_t(n) * 4);
      if (!ReadAt(indexFile, kImageHeaderSize + 4 * block, ends.data(), n * 4))
        return Printf("%s: the block entries cannot be read", index);
      for (uint32_t i = 0; i < n; ++i, ++block) {
        const uint32_t e = Le32(ends.data() + 4 * i);
        // Ends must rise strictly: 1000 then 1700 is a block of 700 bytes, 1700 twice is refused.
        // Testing e <= prev first keeps e - prev from wrapping, and the upper bound is the size of
        // the buffer DecodeBlock reads into.
        if (e <= prev || e - prev > kImageStoredBlockRoom)
          return Printf("%s: block %llu ends at %u, after the previous end %u", index, (unsigned long long)block, e,
                        prev);
        prev = e;
      }
      left -= n;
    }
    // Only a part that is too short is refused; bytes after the last counted block may come from a
    // run that stopped early.
    if (m_partBlocks[p] > 0 && kImageHeaderSize + uint64_t(prev) > partSize)
      return Printf("%s: part %u holds %llu bytes, its blocks end at %llu", partName, p,
                    (unsigned long long)partSize, (unsigned long long)(kImageHeaderSize + uint64_t(prev)));
  }
  // For stored images m_decompressor stays null, which sends DecodeBlock straight to its plain
  // copy.
  if (m_method != COMPRESS_METHOD_STORED) {
    m_decompressor = CreateDecompressor(m_method);
    if (!m_decompressor) return Printf("%s: no decoder for compression method %d", index, m_method);
  }
  return std::string();
}

// Looks again only for the index file; the parts were checked when the image was opened and are
// not visited here.
bool CImageFileDeviceWithDecompress::CheckParts() {
  if (!m_headerValid) return false;
  if (!FileExists(m_indexPath)) {
    m_problem = Printf("%s: cannot be found", m_indexPath);
    return false;
  }
  return true;
}

// The buffer is cleared and one byte less than its size is copied, so the name ends in a zero
// whatever the header holds. The lock is needed because reading the header moves the file position
// that block reads use as well.
void CImageFileDeviceWithDecompress::GetSourceName(char buffer[kImagePathSize]) {
  std::memset(buffer, 0, kImagePathSize);
  uint8_t h[kImageHeaderSize];
  std::lock_guard<std::mutex> hold(m_readLock);
  if (m_files && m_files->ReadHeader(h)) std::memcpy(buffer, h, kImagePathSize - 1);
}

uint32_t CImageFileDeviceWithDecompress::GetSourceHeads() {
  std::lock_guard<std::mutex> hold(m_readLock);
  return m_files ? m_files->GetSourceHeads() : 255;
}

// While m_lastBlockSectors is still 0, during the probe in OpenIndex, the last block counts as a
// full one.
uint32_t CImageFileDeviceWithDecompress::BlockLength(uint64_t block) const {
  const uint32_t sectors = block + 1 == m_blockCount && m_lastBlockSectors ? m_lastBlockSectors : kImageBlockSectors;
  return sectors * kSectorSize;
}

bool CImageFileDeviceWithDecompress::LocateBlock(uint64_t block, uint32_t* part, uint64_t* offset,
                                                 uint32_t* length) {
  // The part and the part's first block come from the per-part counts.
  uint64_t firstOfPart = 0;
  // With 10 and 5 blocks in two parts, block 12 skips part 0 and lands in part 1, whose first
  // block is 10. Its start is the entry of block 11; block 10 itself starts at 0, because the
  // entry before it belongs to another part.
  uint32_t p = 0;
  while (p < m_partCount && block >= firstOfPart + m_partBlocks[p]) firstOfPart += m_partBlocks[p++];
  if (p >= m_partCount) return false;
  uint32_t e = 0, prev = 0;
  if (!m_files->ReadIndexEntry(block, &e)) return false;
  if (block > firstOfPart && !m_files->ReadIndexEntry(block - 1, &prev)) return false;
  // Checked again on every lookup, since the entry is read fresh from the file and length must not
  // exceed the room in m_stored.
  if (e <= prev || e - prev > kImageStoredBlockRoom) return false;
  *part = p;
  *offset = kImageHeaderSize + uint64_t(prev);
  *length = e - prev;
  return true;
}

// The set of failed blocks stops growing at kMaxFailedBlocksKept, so for a badly damaged image
// this is a lower bound.
uint64_t CImageFileDeviceWithDecompress::GetUndecodedSectors() {
  std::lock_guard<std::mutex> hold(m_readLock);
  uint64_t sectors = 0;
  for (uint64_t b : m_failedBlocks) sectors += BlockLength(b) / kSectorSize;
  return sectors;
}

// Callers hold m_readLock, except OpenIndex, which runs in the constructor: the cache, the buffers
// and the open part are shared by all reads.
uint32_t CImageFileDeviceWithDecompress::ReadBlock(uint64_t block) {
  const uint32_t n = DecodeBlock(block);
  if (n == 0 && m_failedBlocks.size() < kMaxFailedBlocksKept) m_failedBlocks.insert(block);
  return n;
}

// Leaves the block in m_block and returns its length in bytes, or 0 if it cannot be had.
uint32_t CImageFileDeviceWithDecompress::DecodeBlock(uint64_t block) {
  if (block == m_cachedBlock) return m_cachedLength;
  // The block is marked as cached with length 0 before any work. Each early return below thus
  // remembers the failure, and a half overwritten m_block cannot pass for the block that was there
  // before. A failed block is tried again only after another one has been asked for.
  m_cachedBlock = block;
  m_cachedLength = 0;
  uint32_t part = 0, length = 0;
  uint64_t offset = 0;
  if (!m_headerValid || !LocateBlock(block, &part, &offset, &length)) return 0;
  if (!m_files->OpenPart(m_indexPath, part, FILE_HANDLE_READ)) return 0;
  if (!m_files->ReadPartBytes(m_stored.data(), offset, length)) return 0;
  uint32_t decoded = 0;
  if (m_decompressor) {
    m_decompressor->Init();
    m_decompressor->SetInput(m_stored.data(), length);
    m_decompressor->SetOutput(m_block.data(), kImageBlockBytes);
    // A negative result leaves decoded at 0, which also opens the way to the plain copy below.
    if (m_decompressor->Decompress() >= 0) decoded = kImageBlockBytes - m_decompressor->GetAvailOut();
    m_decompressor->End();
  }
  // Stored as it is (no compressor, or the compressor failed on it) only
  // when it has a block's length: anything else is damage.
  const bool last = block + 1 == m_blockCount;
  if (decoded == 0 && length % kSectorSize == 0 &&
      (length == kImageBlockBytes || (last && length < kImageBlockBytes && (m_lastBlockSectors == 0 ||
                                                                           length == BlockLength(block))))) {
    std::memcpy(m_block.data(), m_stored.data(), length);
    decoded = length;
  }
  if (decoded == 0 || decoded % kSectorSize != 0) return 0;
  // Once the image's size is known, a block of another length would shift or miss sectors, so it
  // counts as damaged. The probe of the last block skips this test, as its length is what is being
  // found out.
  if (m_lastBlockSectors && decoded != BlockLength(block)) return 0;
  m_cachedLength = decoded;
  return decoded;
}

// Fills the buffer even when it returns false for bad sectors: good ones hold data, bad ones
// zeros. Sectors past the end read as zeros without failing. A start past the end, or a count
// larger than the whole image, is refused with the buffer untouched. Comparing the two separately
// avoids a sum that could overflow.
BOOL CImageFileDeviceWithDecompress::ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) {
  if (first > m_totalSectors || count > m_totalSectors) return FALSE;
  const uint64_t clipped = std::min<uint64_t>(count, m_totalSectors - first);
  std::lock_guard<std::mutex> hold(m_readLock);
  BOOL ok = TRUE;
  uint64_t done = 0;
  while (done < clipped) {
    const uint64_t sector = first + done;
    const uint64_t block = sector / kImageBlockSectors;
    const uint32_t within = static_cast<uint32_t>(sector % kImageBlockSectors);
    // If a block had 128 sectors, sector 300 would be sector 44 of block 2, and at most 84 sectors
    // would come from it before the next turn.
    const uint64_t n = std::min<uint64_t>(kImageBlockSectors - within, clipped - done);
    uint8_t* out = buffer + done * kSectorSize;
    const uint32_t length = ReadBlock(block);
    if (length >= (within + n) * kSectorSize) {
      std::memcpy(out, m_block.data() + uint64_t(within) * kSectorSize, static_cast<size_t>(n) * kSectorSize);
    } else {
      // A block that does not decode is unreadable like a bad sector.
      std::memset(out, 0, static_cast<size_t>(n) * kSectorSize);
      UnreadableNotes::Note(out, n);
      ok = FALSE;
    }
    done += n;
  }
  if (count > clipped) std::memset(buffer + clipped * kSectorSize, 0, static_cast<size_t>(count - clipped) * kSectorSize);
  // Sectors the writer could not read from its source are as unreadable here
  // as there: zeros, noted, and the read fails.
  const std::vector<SectorRange>& bad = m_unreadable.Ranges();
  // Finds the first range that ends after first, which needs the ranges sorted and apart. With
  // ranges 10-19 and 30-39 and a read from 20, the first is passed over and the search stops at
  // 30.
  auto it = std::lower_bound(bad.begin(), bad.end(), first,
                             [](const SectorRange& r, uint64_t s) { return r.first + r.count <= s; });
  for (; it != bad.end() && it->first < first + clipped; ++it) {
    // Each range is cut to the request: a read of sectors 15 to 34 over the ranges 10-19 and 30-39
    // marks 15-19 and 30-34.
    const uint64_t from = std::max(it->first, first), to = std::min(it->first + it->count, first + clipped);
    std::memset(buffer + (from - first) * kSectorSize, 0, static_cast<size_t>(to - from) * kSectorSize);
    UnreadableNotes::Note(buffer + (from - first) * kSectorSize, to - from);
    ok = FALSE;
  }
  return ok;
}
