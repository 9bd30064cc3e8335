#include "recovery/file_saver.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_set>
#include <cstdio>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "filesystem/data_run_list.h"
#include "filesystem/file_node.h"
#include "filesystem/file_properties.h"
#include "filesystem/ntfs/ntfs_file_reader.h"
#include "platform/kelmtrace/kelmtrace.h"
#include "platform/memory_use.h"
#include "platform/name_text.h"
#include "platform/thread_owned.h"
#include "recovery/ntfs_special_data.h"
#include "storage/block_read_ahead.h"
#include "storage/storage_device.h"
#include "storage/unreadable_sectors.h"

#ifndef ERROR_FILENAME_EXCED_RANGE
#define ERROR_FILENAME_EXCED_RANGE 206
#endif
#ifndef ERROR_INVALID_NAME
#define ERROR_INVALID_NAME 123
#endif

namespace {

const uint32_t kPieceSectors = 128;  // 64 KiB per read
const size_t kPieceBytes = kPieceSectors * kSectorSize;

// snprintf that reports a cut-off path as too long instead of using it.
bool FormatPath(char* out, size_t size, const char* fmt, const char* a, const char* b) {
  int n = std::snprintf(out, size, fmt, a, b);
  return n >= 0 && static_cast<size_t>(n) < size;
}

// The destination root without its closing separator, as a folder to name files in.
std::string RootFolder(const char* root) {
  std::string r(root);
  if (!r.empty() && (r.back() == '\\' || r.back() == '/')) r.pop_back();
  return r;
}

bool EndsWithSeparator(const char* s) {
  size_t n = std::strlen(s);
  return n > 0 && (s[n - 1] == '\\' || s[n - 1] == '/');
}

HANDLE CreateNewFile(const char* path) {
  return CreateFileByName(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL);
}

// The file the last reservation of this thread made, kept open while a
// folder save asks for it: the save that follows writes through the handle
// that created the file instead of opening it again.
struct ReservedFile {
  bool keep = false;
  std::string path;
  HANDLE handle = INVALID_HANDLE_VALUE;
};
ReservedFile& Reserved() { return ThreadOwned<ReservedFile>(); }

void ReleaseReservedFile() {
  if (Reserved().handle != INVALID_HANDLE_VALUE) CloseHandle(Reserved().handle);
  Reserved().handle = INVALID_HANDLE_VALUE;
  Reserved().path.clear();
}

// Creates path as a new empty file: 0, or the error code.
DWORD ReservePath(const char* path) {
  HANDLE h = CreateNewFile(path);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    // A name past 255 characters is too long on every destination, whatever
    // the long form answers (Windows: invalid name, Wine: not found).
    const char* base = std::strrchr(path, '\\');
    if ((e == ERROR_INVALID_NAME || e == ERROR_FILE_NOT_FOUND) && NameToWide(base ? base + 1 : path).size() > 255)
      return ERROR_FILENAME_EXCED_RANGE;
    return e;
  }
  ReleaseReservedFile();
  if (Reserved().keep) {
    try {
      Reserved().path = path;
    } catch (const std::bad_alloc&) {
      lmx::MemoryUseScope cleanup(lmx::MemoryUse::kNone);  // what the operation held is given back by now
      CloseHandle(h);
      DeleteFileByName(path);
      throw;
    }
    Reserved().handle = h;
  } else {
    CloseHandle(h);
  }
  return 0;
}

// The output file opened for writing from its start: the reserved handle
// when path is the file reserved last, else the file created afresh (one
// that cannot be is made writable and deleted first).
HANDLE OpenOutputFile(const char* path) {
  if (Reserved().handle != INVALID_HANDLE_VALUE && Reserved().path == path) {
    HANDLE h = Reserved().handle;
    Reserved().handle = INVALID_HANDLE_VALUE;
    Reserved().path.clear();
    return h;
  }
  ReleaseReservedFile();
  HANDLE out = CreateFileByName(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL);
  if (out != INVALID_HANDLE_VALUE) return out;
  SetFileAttributesByName(path, FILE_ATTRIBUTE_NORMAL);
  DeleteFileByName(path);
  return CreateFileByName(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL);
}

LARGE_INTEGER TimeValue(const FILETIME& t) {
  LARGE_INTEGER v;
  v.QuadPart = static_cast<LONGLONG>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
  return v;
}

// The times the node knows and the attributes a copy carries, set through
// the open handle in one call.
void SetTimesAndAttributes(HANDLE h, int valid, const FILETIME& c, const FILETIME& a, const FILETIME& w,
                           DWORD attributes) {
  FILE_BASIC_INFO info;
  std::memset(&info, 0, sizeof info);
  if (valid & VALID_CREATION_TIME) info.CreationTime = TimeValue(c);
  if (valid & VALID_LAST_ACCESS_TIME) info.LastAccessTime = TimeValue(a);
  if (valid & VALID_LAST_WRITE_TIME) info.LastWriteTime = TimeValue(w);
  info.FileAttributes = attributes;
  if (!SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info))
    ReleaseTrace("Failed to set file time");
}

bool IsReservedDeviceName(const WideText& name) {
  WideText stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  std::string upper;
  for (WCHAR c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<WCHAR>(c - 32);
    // The superscript digits count as port numbers too.
    upper += c < 0x80 ? static_cast<char>(c) : c == 0xB9 ? '1' : c == 0xB2 ? '2' : c == 0xB3 ? '3' : '\x7F';
  }
  static const char* const kNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
  for (const char* n : kNames)
    if (upper == n) return true;
  const char digit = upper.size() == 4 ? upper[3] : 0;
  return upper.size() == 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) && digit >= '0' &&
         digit <= '9';
}

// Win32 file attributes that a copy can carry: hidden is dropped on purpose,
// the program's own encrypted bit and the NTFS layout bits are no Win32 input.
DWORD RestorableAttributes(uint16_t attributes) {
  DWORD a = attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
  return a ? a : FILE_ATTRIBUTE_NORMAL;
}

void LogFailed(const char* name) { LogInfo("Failed to recover file: %s", name); }

const char kNoRoom[] = "not enough free space on the destination";
const char kAccessDenied[] = "access denied";

// One ticked file that was not saved: counted, logged and told with its reason.
void FileFailed(FILE_SAVE_CONTEXT* ctx, const char* name, const char* reason) {
  LogFailed(name);
  if (!reason) reason = "it could not be saved";
  LogInfo("Reason: %s", reason);
  ++ctx->failedFiles;
  if (ctx->failures) ctx->failures->FileFailed(name, reason);
}

bool RealSpaceQuery(const char* folder, uint64_t* available) {
  ULARGE_INTEGER free, total, totalFree;
  if (!GetDiskFreeSpaceByName(folder, &free, &total, &totalFree)) return false;
  *available = free.QuadPart;
  return true;
}
SaveSpaceQuery g_spaceQuery = nullptr;
std::atomic<unsigned> g_spaceQueryGeneration{0};

// A saving thread's last answer for one folder, less what it let through
// since: a file well inside that needs no query of its own (one per file was
// a file-system call for every small file).
struct SpaceMemo {
  std::string folder;
  uint64_t remaining = 0;
  unsigned generation = 0;
  bool valid = false;
};
SpaceMemo& SpaceMemoOfThread() { return ThreadOwned<SpaceMemo>(); }

// Whether bytes more fit where path is to be written (the folder that holds
// it); when the space cannot be asked the write goes ahead.
bool RoomFor(const char* path, uint64_t bytes) {
  if (bytes == 0) return true;
  std::string folder(path ? path : "");
  size_t sep = folder.find_last_of("\\/");
  folder = sep == std::string::npos ? std::string(".\\") : folder.substr(0, sep + 1);
  SpaceMemo& memo = SpaceMemoOfThread();
  const unsigned generation = g_spaceQueryGeneration.load();
  // Half of what was left, so that other writers to the same drive cannot
  // turn a remembered yes into a full destination.
  if (memo.valid && memo.generation == generation && memo.folder == folder && bytes <= memo.remaining / 2) {
    memo.remaining -= bytes;
    return true;
  }
  uint64_t available = 0;
  if (!(g_spaceQuery ? g_spaceQuery : RealSpaceQuery)(folder.c_str(), &available)) {
    memo.valid = false;
    return true;
  }
  memo.folder = folder;
  memo.generation = generation;
  memo.valid = bytes <= available;
  memo.remaining = memo.valid ? available - bytes : 0;
  return bytes <= available;
}

// Lengthens the file by bytes of zeros without writing them: sparse where the
// destination supports it, else the file system fills them in.
bool ExtendWithZeros(HANDLE out, uint64_t bytes) {
  DWORD returned = 0;
  DeviceIoControl(out, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);  // may be unsupported
  LARGE_INTEGER zero, at, d;
  zero.QuadPart = 0;
  d.QuadPart = static_cast<LONGLONG>(bytes);
  if (!SetFilePointerEx(out, zero, &at, FILE_CURRENT)) return false;
  if (SetFilePointerEx(out, d, nullptr, FILE_CURRENT) && SetEndOfFile(out)) return true;
  SetFilePointerEx(out, at, nullptr, FILE_BEGIN);  // the zeros are then written out
  return false;
}

void RecoverFileThread(RecoverFileParams* p) {
  {
    lmx::MemoryUseScope use(lmx::MemoryUse::kSave);
    p->threadResult = RecoverFileLocked(p);
  }
  p->done.Set();
}

void RecoverFolderThread(RecoverFolderParams* p) {
  {
    lmx::MemoryUseScope use(lmx::MemoryUse::kSave);
    try {
      p->threadResult = RecoverFolderTree(p);
    } catch (const std::bad_alloc&) {
      // Before the walk began: nothing of this folder was saved.
      p->outOfMemory = true;
      p->result = SAVE_CANCELLED;
      p->threadResult = FALSE;
    }
  }
  p->done.Set();
}

template <class Params, class Fn>
bool StartWorker(Params* p, Fn fn) {
  try {
    std::thread(fn, p).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

const char kSaveOutOfMemoryLine[] = "Not enough memory to save further: the save stopped.";

std::string SaveOutOfMemoryText(int saved) {
  char text[320];
  std::snprintf(text, sizeof text,
                "Not enough memory to save every ticked file: the save stopped after %d %s. The files saved are in "
                "the destination folder; the files listed can still be recovered.",
                saved, FilesNoun(saved < 0 ? 0 : static_cast<uint64_t>(saved)));
  return text;
}
const char kPartUnreadable[] = "unreadable data saved as zeros";
const char kPartMissing[] = "its data runs end before its size";
const char kPartOutside[] = "its data runs reach outside the volume";

void MarkFilePartial(FILE_SAVE_CONTEXT* ctx, const char* reason) {
  ctx->filePartial = true;
  if (!ctx->partialReason || reason == kPartUnreadable) ctx->partialReason = reason;
}

const char* WriteFailureReason(DWORD error, const char* otherwise) {
  switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return kNoRoom;
    case ERROR_ACCESS_DENIED: return kAccessDenied;
    default: return otherwise;
  }
}

std::string CleanNameComponent(const char* name) {
  // Mended on its characters: a byte of an ext name that is no UTF-8 comes
  // as the text \xNN, whose backslash is mended like any other.
  WideText out = NameToWide(name);
  for (WCHAR& c : out)
    if (c < 0x20 || (c < 0x80 && std::strchr("\\/:*?\"<>|", static_cast<char>(c)))) c = '_';
  // Windows drops trailing dots and blanks, which could turn a name into its
  // folder or into another file's name.
  for (size_t i = out.size(); i > 0 && (out[i - 1] == '.' || out[i - 1] == ' '); --i) out[i - 1] = '_';
  if (out.empty()) out += static_cast<WCHAR>('_');
  if (IsReservedDeviceName(out)) out.insert(out.begin(), static_cast<WCHAR>('_'));
  return NameFromWide(out);
}

BOOL EnsureFolderPath(const char* path) {
  std::string p(path ? path : "");
  for (size_t i = 1; i < p.size(); ++i) {
    if (p[i] != '\\' && p[i] != '/') continue;
    std::string part = p.substr(0, i);
    if (part.size() == 2 && part[1] == ':') continue;  // a drive
    DWORD a = GetFileAttributesByName(part.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) continue;
    if (!CreateDirectoryByName(part.c_str()) && GetLastError() != ERROR_ALREADY_EXISTS) return FALSE;
  }
  return TRUE;
}

bool PathLeadsThroughLink(const char* path) {
  std::string p(path ? path : "");
  for (size_t i = 1; i <= p.size(); ++i) {
    if (i < p.size() && p[i] != '\\' && p[i] != '/') continue;
    std::string part = p.substr(0, i);
    if (part.size() == 2 && part[1] == ':') continue;  // a drive
    const DWORD a = GetFileAttributesByName(part.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
  }
  return false;
}

BOOL CreateFreshFolder(char* path, size_t size) {
  return CreateDirectoryByName(path) || MakeUniqueFolder(path, size);
}

BOOL MakeUniqueFolder(char* path, size_t size) {
  std::string base(path);
  for (unsigned i = 0; GetLastError() == ERROR_ALREADY_EXISTS; ++i) {
    char candidate[kSavePathSize];
    int n = std::snprintf(candidate, sizeof candidate, "%s_%03u", base.c_str(), i);
    if (n < 0 || static_cast<size_t>(n) >= sizeof candidate || static_cast<size_t>(n) >= size) return FALSE;
    if (CreateDirectoryByName(candidate)) {
      std::memcpy(path, candidate, static_cast<size_t>(n) + 1);
      return TRUE;
    }
  }
  return FALSE;
}

DWORD ReserveFlatFile(char* outPath, const char* name, const char* root) {
  if (!FormatPath(outPath, kSavePathSize, "%s%s", root, name)) return ERROR_FILENAME_EXCED_RANGE;
  return ReservePath(outPath);
}

DWORD MakeNumberedFileName(char* outPath, const char* name, const char* folder) {
  char path[kSavePathSize];
  if (!FormatPath(path, sizeof path, "%s\\%s", folder, name)) return ERROR_FILENAME_EXCED_RANGE;
  char* slash = std::strrchr(path, '\\');
  if (!slash) return ERROR_PATH_NOT_FOUND;
  char* dot = std::strrchr(slash, '.');
  std::string stem = dot ? std::string(path, dot) : std::string(path);
  std::string ext = dot ? std::string(dot) : std::string();
  for (int i = 0; i < 1000; ++i) {
    int n = std::snprintf(outPath, kSavePathSize, "%s_%03d%s", stem.c_str(), i, ext.c_str());
    if (n < 0 || static_cast<size_t>(n) >= kSavePathSize) return ERROR_FILENAME_EXCED_RANGE;
    DWORD e = ReservePath(outPath);
    if (e != ERROR_FILE_EXISTS) return e;
  }
  return ERROR_FILE_EXISTS;
}

namespace {

// Last resort for a name too long for any folder (a Windows path holds
// MAX_PATH - 1 characters): its start and its extension, cut to what the
// destination root leaves, with room for a number. Answers `error` when
// cutting would not help.
DWORD ReserveShortenedFlatFile(char* outPath, const char* name, const char* root, DWORD error) {
  const size_t rootLen = std::strlen(root), nameLen = std::strlen(name);
  const size_t room = MAX_PATH - 1 - 4;  // the numbered form adds "_NNN"
  if (rootLen + 1 >= room) return error;
  const size_t keep = std::min<size_t>(room - rootLen, 250);
  if (nameLen <= keep) return error;
  const char* dot = std::strrchr(name, '.');
  std::string ext = dot && dot != name && std::strlen(dot) <= 16 ? std::string(dot) : std::string();
  if (ext.size() >= keep) ext.clear();
  size_t stemBytes = keep - ext.size();
  // Never inside a character's bytes.
  while (stemBytes > 0 && (static_cast<unsigned char>(name[stemBytes]) & 0xC0) == 0x80) --stemBytes;
  if (stemBytes == 0) return error;
  std::string cut(name, stemBytes);
  // Windows would drop a cut stem's trailing dots and blanks.
  for (size_t i = cut.size(); i > 0 && (cut[i - 1] == '.' || cut[i - 1] == ' '); --i) cut[i - 1] = '_';
  cut += ext;
  DWORD e = ReserveFlatFile(outPath, cut.c_str(), root);
  if (e == ERROR_FILE_EXISTS) e = MakeNumberedFileName(outPath, cut.c_str(), RootFolder(root).c_str());
  return e;
}

}  // namespace

BOOL ReserveOutputFile(char* outPath, const char* name, const char* root, const char* folder) {
  DWORD e = FormatPath(outPath, kSavePathSize, "%s\\%s", folder, name) ? ReservePath(outPath)
                                                                       : ERROR_FILENAME_EXCED_RANGE;
  if (e == 0) return TRUE;
  bool flat = false;
  if (e == ERROR_FILE_EXISTS) e = MakeNumberedFileName(outPath, name, folder);
  if (e == ERROR_PATH_NOT_FOUND || e == ERROR_FILENAME_EXCED_RANGE) {
    flat = true;
    e = ReserveFlatFile(outPath, name, root);
    if (e == ERROR_FILE_EXISTS) e = MakeNumberedFileName(outPath, name, RootFolder(root).c_str());
  }
  if (e == ERROR_PATH_NOT_FOUND || e == ERROR_FILENAME_EXCED_RANGE) e = ReserveShortenedFlatFile(outPath, name, root, e);
  if (e == 0) {
    if (flat) LogInfo("Saved in the destination's root, as the destination could not hold its folder: %s", outPath);
    return TRUE;
  }
  ReleaseTrace("Error code:%d", static_cast<int>(e));
  SetLastError(e);
  return FALSE;
}

namespace {

// The steps of copying runs, in order: a stretch of hole bytes, or a piece
// of at most kPieceSectors sectors to read and the bytes of it to write.
struct CopyStep {
  bool hole;
  uint64_t first;  // the piece's first sector on the device
  uint32_t piece;  // its sectors
  uint64_t bytes;  // hole bytes, or the bytes of the piece written
};

class CopySteps {
 public:
  CopySteps(FILE_SAVE_CONTEXT* ctx, IDataRunList* runs, uint64_t bytes, bool holes)
      : m_runs(runs),
        m_bytes(bytes),
        m_holes(holes),
        m_start(ctx->startSector),
        m_spc(ctx->sectorsPerCluster > 0 ? static_cast<uint64_t>(ctx->sectorsPerCluster) : 1) {
    m_run = runs ? runs->GetFirstRun() : nullptr;
  }
  bool Next(CopyStep* step) {
    while (m_run && m_bytes > 0) {
      if (!m_begun) {
        m_hole = m_run->start == kSparseRunStart || (m_holes && m_run->start == 0);
        // A run longer than what is left is only read as far as the file goes.
        m_sectors = m_run->count > UINT64_MAX / m_spc ? UINT64_MAX : m_run->count * m_spc;
        const uint64_t sectorsLeft = (m_bytes + kSectorSize - 1) / kSectorSize;
        if (m_sectors > sectorsLeft) m_sectors = sectorsLeft;
        m_done = 0;
        m_begun = true;
        if (m_hole) {
          const uint64_t n = m_sectors * kSectorSize < m_bytes ? m_sectors * kSectorSize : m_bytes;
          m_bytes -= n;
          NextRun();
          *step = {true, 0, 0, n};
          return true;
        }
      }
      if (m_done < m_sectors && m_bytes > 0) {
        const uint32_t piece =
            static_cast<uint32_t>(m_sectors - m_done < kPieceSectors ? m_sectors - m_done : kPieceSectors);
        const uint64_t first = m_start + m_run->start * m_spc + m_done;
        const uint64_t n64 = static_cast<uint64_t>(piece) * kSectorSize;
        const uint64_t n = n64 < m_bytes ? n64 : m_bytes;
        m_bytes -= n;
        m_done += piece;
        *step = {false, first, piece, n};
        return true;
      }
      NextRun();
    }
    return false;
  }
  uint64_t BytesLeft() const { return m_bytes; }

 private:
  void NextRun() {
    m_run = m_runs->GetNextRun();
    m_begun = false;
  }
  IDataRunList* m_runs;
  uint64_t m_bytes;
  bool m_holes;
  uint64_t m_start, m_spc;
  DATA_RUN* m_run = nullptr;
  bool m_begun = false, m_hole = false;
  uint64_t m_sectors = 0, m_done = 0;
};

// Pieces read ahead a batch at a time, so that a long file keeps no more
// than a batch of steps in memory.
const size_t kStepsAtOnce = 1024;

}  // namespace

int CopyRunsToFile(FILE_SAVE_CONTEXT* ctx, HANDLE out, IDataRunList* runs, uint64_t bytes, bool holes) {
  if (bytes == 0) return SAVE_OK;
  if (out == INVALID_HANDLE_VALUE || out == nullptr) return SAVE_FAILED;
  // One piece buffer per saving thread: every byte written is read into it
  // or zeroed first.
  struct Piece {
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t>& buffer = ThreadOwned<Piece>().bytes;
  if (buffer.size() < kPieceBytes) buffer.resize(kPieceBytes);
  // Hole bytes not yet written: written as zeros before the next data, and
  // left sparse when nothing follows them.
  uint64_t zeros = 0;
  auto writeZeros = [&]() -> int {
    if (zeros == 0) return SAVE_OK;
    std::memset(buffer.data(), 0, buffer.size());
    while (zeros > 0) {
      DWORD n = static_cast<DWORD>(zeros < kPieceBytes ? zeros : kPieceBytes);
      DWORD written = 0;
      if (!WriteFile(out, buffer.data(), n, &written, nullptr) || written != n) return SAVE_FAILED;
      if (ctx->callback && ctx->callback->AddBytes(n) == -1) return SAVE_CANCELLED;
      zeros -= n;
    }
    return SAVE_OK;
  };
  // A device that reads beside (an image file, a fast disk) has the pieces
  // of a file of more than one piece read ahead, several at once; each piece
  // then is what reading it here would have given.
  const bool ahead = ctx->device && ctx->device->ReadsBeside();
  CopySteps walk(ctx, runs, bytes, holes);
  std::vector<CopyStep> steps;
  std::vector<CBlockReadAhead::Span> spans;
  for (;;) {
    steps.clear();
    spans.clear();
    CopyStep step;
    while (steps.size() < kStepsAtOnce && walk.Next(&step)) {
      steps.push_back(step);
      if (!step.hole) spans.push_back({step.first, step.piece});
    }
    if (steps.empty()) break;
    std::unique_ptr<CBlockReadAhead> reads;
    if (ahead && spans.size() >= 2) reads.reset(new CBlockReadAhead(ctx->device, kPieceSectors, spans, 0));
    uint64_t taken = 0;
    for (const CopyStep& s : steps) {
      if (s.hole) {
        zeros += s.bytes;
        continue;
      }
      if (int r = writeZeros()) return r;
      const uint8_t* data = buffer.data();
      bool ok = false;
      uint64_t unreadable = 0;
      if (reads) {
        uint64_t got = 0;
        const CSectorRangeList* noted = nullptr;
        const uint8_t* read = reads->Take(taken++, &ok, &got, &noted);
        if (read) {
          data = read;
          unreadable = ok ? 0 : noted->SectorCount();
        }
      } else {
        UnreadableNotes::Reset();
        ok = ctx->device && ctx->device->ReadSectors(buffer.data(), s.first, s.piece);
        if (!ok && ctx->device) unreadable = UnreadableNotes::InBuffer(buffer.data(), s.piece).SectorCount();
      }
      if (!ok) {
        // A device that could read some of it kept those sectors and zeroed
        // the others; a read refused whole is saved as zeros.
        if (unreadable == 0) {
          std::memset(buffer.data(), 0, buffer.size());
          data = buffer.data();
        }
        ctx->fileUnreadableSectors += unreadable;
        MarkFilePartial(ctx, kPartUnreadable);
      }
      DWORD n = static_cast<DWORD>(s.bytes);
      DWORD written = 0;
      if (!WriteFile(out, data, n, &written, nullptr) || written != n) return SAVE_FAILED;
      if (ctx->callback && ctx->callback->AddBytes(n) == -1) return SAVE_CANCELLED;
    }
  }
  // Holes past the last data: a long stretch is left sparse.
  if (zeros >= kPieceBytes && ExtendWithZeros(out, zeros)) {
    if (ctx->callback && ctx->callback->AddBytes(zeros) == -1) return SAVE_CANCELLED;
    zeros = 0;
  }
  if (int r = writeZeros()) return r;
  if (walk.BytesLeft() > 0) MarkFilePartial(ctx, kPartMissing);  // the runs end before the size
  return SAVE_OK;
}

namespace {

// The bytes saving the file writes: its size, or less when its runs (or the
// bytes an ext inode holds) end before it.
uint64_t BytesToWrite(CFileNode* node, IFileProperties* props, bool compressed) {
  const uint64_t size = props->GetSize();
  const uint16_t attributes = props->GetAttributes();
  if (props->GetPropertiesType() == FILE_PROPERTIES_EXT2) {
    const CExt2FileProperties* ext2 = static_cast<CExt2FileProperties*>(props);
    if (ext2->GetHeldBytes()) return std::min<uint64_t>(size, ext2->GetHeldLength());
  }
  if (compressed || (attributes & FILE_ATTR_ENCRYPTED)) return size;
  uint64_t start = 0;
  int spc = 0;
  if (!node->GetFileSystemInfo(&start, &spc) || spc <= 0) return size;
  IDataRunList* runs = props->GetDataRunList();
  if (!runs) return size;
  uint64_t clusters = 0;
  bool resident = runs->IsResident();
  for (DATA_RUN* r = resident ? nullptr : runs->GetFirstRun(); r; r = runs->GetNextRun())
    clusters = r->count > UINT64_MAX - clusters ? UINT64_MAX : clusters + r->count;
  delete runs;
  if (resident) return size;
  const uint64_t clusterBytes = static_cast<uint64_t>(spc) * kSectorSize;
  return clusters > size / clusterBytes ? size : std::min(size, clusters * clusterBytes);
}

// Whether the node is a file that can be saved at outputPath: in a file
// system with a geometry (kept in ctx for the copy), not a folder, not
// compressed in clusters larger than the decompressor takes, and with room
// for its size.
int CheckFileToSave(FILE_SAVE_CONTEXT* ctx, CFileNode* node, const char* outputPath, uint16_t* attributesOut) {
  ctx->failReason = "it is not in the tree";
  if (!node) return SAVE_FAILED;
  if (!node->GetFileSystemInfo(&ctx->startSector, &ctx->sectorsPerCluster)) {
    ReleaseTrace("Failed to get file system info.");
    ctx->failReason = "its file system has no geometry";
    return SAVE_FAILED;
  }
  IFileProperties* props = node->m_properties;
  if (!props) return SAVE_FAILED;
  const uint16_t attributes = props->GetAttributes();
  *attributesOut = attributes;
  if (attributes & FILE_ATTR_DIRECTORY) {
    LogInfo("It is a directory.Not valid!");
    ctx->failReason = "it is a folder";
    return SAVE_FAILED;
  }
  if (ctx->callback && ctx->callback->SetFileName(props->GetName()) == -1) return SAVE_CANCELLED;
  const bool compressed = (attributes & FILE_ATTR_COMPRESSED) != 0;
  if (compressed && ctx->sectorsPerCluster > 8) {
    ctx->failReason = "compressed with clusters larger than 4 KiB";
    return SAVE_FAILED;
  }
  // One size field can claim gigabytes: a file that cannot fit is not begun.
  // What is written is at most what its runs hold.
  const uint64_t bytes = BytesToWrite(node, props, compressed);
  if (!RoomFor(outputPath, bytes)) {
    LogInfo("Not enough free space for %llu bytes: %s", static_cast<unsigned long long>(bytes), outputPath);
    ctx->failReason = kNoRoom;
    return SAVE_FAILED;
  }
  return SAVE_OK;
}

// How the contents went into the output file.
struct ContentsCopy {
  int error = SAVE_OK;
  uint64_t toCopy = 0;            // the bytes taken from the runs
  bool efsHeaderWritten = false;  // the copy is the raw encrypted form, still to be restored
  bool noRuns = false;            // no data runs are known for it
};

// The contents an ext2 inode holds itself (a link's target, inline data).
int CopyHeldBytes(FILE_SAVE_CONTEXT* ctx, HANDLE out, const CExt2FileProperties* ext2, uint64_t size) {
  const DWORD length = static_cast<DWORD>(std::min<uint64_t>(ext2->GetHeldLength(), size));
  DWORD n = 0;
  if (!WriteFile(out, ext2->GetHeldBytes(), length, &n, nullptr) || n != length) return SAVE_FAILED;
  if (length < size) MarkFilePartial(ctx, kPartMissing);  // the inode holds less than its size
  if (ctx->callback && ctx->callback->AddBytes(length) == -1) return SAVE_CANCELLED;
  return SAVE_OK;
}

// An ext2 file whose runs at block 0 are holes.
int CopyRunsWithZeroHoles(FILE_SAVE_CONTEXT* ctx, HANDLE out, IFileProperties* props, uint64_t size,
                          ContentsCopy* copy) {
  std::unique_ptr<IDataRunList> runs(props->GetDataRunList());
  copy->noRuns = runs == nullptr;
  return runs ? CopyRunsToFile(ctx, out, runs.get(), size, true) : size ? SAVE_FAILED : SAVE_OK;
}

// An encrypted file is saved in its raw form first: its $EFS stream behind
// the raw header, then its runs in whole sectors. Without a readable stream
// the runs are copied as they are.
int WriteEncryptedHeader(FILE_SAVE_CONTEXT* ctx, CFileNode* node, HANDLE out, uint64_t size, ContentsCopy* copy) {
  std::vector<uint8_t> efs(kNtfsEfsStreamBuffer);
  uint64_t efsLength = 0;
  if (!ReadNtfsEfsStream(efs.data(), node, ctx->device, &efsLength) || efsLength > efs.size()) return SAVE_OK;
  DWORD n = 0;
  if (!WriteEfsRawHeader(out, static_cast<uint32_t>(efsLength)) ||
      !WriteFile(out, efs.data(), static_cast<DWORD>(efsLength), &n, nullptr) || n != efsLength)
    return SAVE_FAILED;
  copy->efsHeaderWritten = true;
  copy->toCopy = (size + kSectorSize - 1) / kSectorSize * kSectorSize;
  return SAVE_OK;
}

// Data kept in the file's own record.
int CopyResidentData(FILE_SAVE_CONTEXT* ctx, CFileNode* node, HANDLE out) {
  std::vector<uint8_t> data(kNtfsResidentDataBuffer);
  uint64_t length = 0;
  DWORD n = 0;
  if (!ReadNtfsResidentData(ctx->device, node, &length, data.data()) || length > data.size() ||
      !WriteFile(out, data.data(), static_cast<DWORD>(length), &n, nullptr) || n != length)
    return SAVE_FAILED;
  if (ctx->callback && ctx->callback->AddBytes(length) == -1) return SAVE_CANCELLED;
  return SAVE_OK;
}

// The file's data runs: resident, compressed, or copied sector by sector.
int CopyDataRuns(FILE_SAVE_CONTEXT* ctx, CFileNode* node, HANDLE out, uint64_t size, bool compressed,
                 ContentsCopy* copy) {
  // Held so that running out of memory while copying gives it back.
  std::unique_ptr<IDataRunList> runs(node->m_properties->GetDataRunList());
  int error = SAVE_OK;
  if (!runs) {
    error = size ? SAVE_FAILED : SAVE_OK;
    copy->noRuns = true;
  } else if (runs->IsResident()) {
    error = CopyResidentData(ctx, node, out);
  } else if (compressed) {
    error = CopyCompressedRuns(ctx, out, runs.get(), size);
  } else {
    error = CopyRunsToFile(ctx, out, runs.get(), copy->toCopy, false);
  }
  return error;
}

ContentsCopy CopyFileContents(FILE_SAVE_CONTEXT* ctx, CFileNode* node, HANDLE out, uint16_t attributes,
                              uint64_t size) {
  IFileProperties* props = node->m_properties;
  ContentsCopy copy;
  copy.toCopy = size;
  const CExt2FileProperties* ext2 =
      props->GetPropertiesType() == FILE_PROPERTIES_EXT2 ? static_cast<CExt2FileProperties*>(props) : nullptr;
  if (ext2 && ext2->GetHeldBytes()) {
    // The inode holds the contents: no runs to read.
    copy.error = CopyHeldBytes(ctx, out, ext2, size);
  } else if (ext2 && (attributes & FILE_ATTR_EXT2_ZERO_HOLES)) {
    copy.error = CopyRunsWithZeroHoles(ctx, out, props, size, &copy);
  } else {
    if (attributes & FILE_ATTR_ENCRYPTED) copy.error = WriteEncryptedHeader(ctx, node, out, size, &copy);
    if (copy.error == SAVE_OK)
      copy.error = CopyDataRuns(ctx, node, out, size, (attributes & FILE_ATTR_COMPRESSED) != 0, &copy);
  }
  return copy;
}

// The raw encrypted copy restored to the file's contents in place.
int RestoreEncryptedCopy(FILE_SAVE_CONTEXT* ctx, const char* outputPath, uint64_t size) {
  int r = RestoreEncryptedFile(outputPath, ctx, size);
  if (r == 2) return SAVE_CANCELLED;
  if (r != 1) {
    // The copy stays in its intermediate form (still encrypted): not a recovered file.
    LogInfo("Failed to restore encrypted file: %s", outputPath);
    ctx->failReason = "the encrypted file could not be restored";
    return SAVE_FAILED;
  }
  return SAVE_OK;
}

// The file's times and attributes set on the saved file, opened again.
void SetTimesByPath(const char* outputPath, int valid, const FILETIME& c, const FILETIME& a, const FILETIME& w,
                    uint16_t attributes) {
  HANDLE h = CreateFileByName(outputPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE) {
    ReleaseTrace("Failed to set file time");
  } else {
    SetFileTime(h, (valid & VALID_CREATION_TIME) ? &c : nullptr, (valid & VALID_LAST_ACCESS_TIME) ? &a : nullptr,
                (valid & VALID_LAST_WRITE_TIME) ? &w : nullptr);
    CloseHandle(h);
  }
  SetFileAttributesByName(outputPath, RestorableAttributes(attributes));
}

// A file saved with zeros where its data could not be read or was missing:
// counted, logged and named to the failures' list.
void NoteSavedInPart(FILE_SAVE_CONTEXT* ctx, IFileProperties* props, const char* outputPath) {
  ++ctx->partialFiles;
  if (ctx->fileUnreadableSectors > 0)
    LogInfo("Recovered in part (%" PRIu64 " unreadable sectors saved as zeros): %s", ctx->fileUnreadableSectors,
            outputPath);
  else
    LogInfo("Recovered in part (unreadable or missing data saved as zeros): %s", outputPath);
  if (ctx->failures)
    ctx->failures->FileSavedInPart(props->GetName(), ctx->partialReason ? ctx->partialReason : kPartUnreadable);
}

}  // namespace

int SaveFileData(FILE_SAVE_CONTEXT* ctx, CFileNode* node, const char* outputPath) {
  // A file is never given up for a run of failures met in another file's
  // sectors, whichever was read first or on whichever writer.
  CReadStream stream;
  uint16_t attributes = 0;
  if (int r = CheckFileToSave(ctx, node, outputPath, &attributes)) return r;
  IFileProperties* props = node->m_properties;

  HANDLE out = OpenOutputFile(outputPath);
  if (out == INVALID_HANDLE_VALUE) {
    ctx->failReason = WriteFailureReason(GetLastError(), "the output file could not be opened");
    return SAVE_FAILED;
  }

  ctx->filePartial = false;
  ctx->partialReason = nullptr;
  ctx->fileUnreadableSectors = 0;
  const uint64_t size = props->GetSize();
  if (attributes & FILE_ATTR_DATA_OUTSIDE) MarkFilePartial(ctx, kPartOutside);
  ContentsCopy copy;
  try {
    copy = CopyFileContents(ctx, node, out, attributes, size);
  } catch (const std::bad_alloc&) {
    // A file cut short is not left as if it were saved.
    lmx::MemoryUseScope cleanup(lmx::MemoryUse::kNone);
    CloseHandle(out);
    DeleteFileByName(outputPath);
    throw;
  }
  const int error = copy.error;
  const DWORD copyError = error == SAVE_FAILED ? GetLastError() : 0;
  const int valid = props->GetValidFields();
  FILETIME c, a, w;
  props->GetCreationTime(&c);
  props->GetLastAccessTime(&a);
  props->GetLastWriteTime(&w);
  // Nothing is written after this unless the copy is still to be decrypted:
  // the times and attributes go on through the same handle instead of
  // opening the file again.
  const bool timesNow = error == SAVE_OK && !copy.efsHeaderWritten;
  if (timesNow) SetTimesAndAttributes(out, valid, c, a, w, RestorableAttributes(attributes));
  CloseHandle(out);
  if (error == SAVE_FAILED)
    ctx->failReason = copy.noRuns ? "no data runs are known for it"
                                  : WriteFailureReason(copyError, "its data could not be read or written");
  if (error != SAVE_OK) return error;

  if (copy.efsHeaderWritten) {
    if (int r = RestoreEncryptedCopy(ctx, outputPath, size)) return r;
  }
  if (!timesNow) SetTimesByPath(outputPath, valid, c, a, w, attributes);
  if (ctx->filePartial) NoteSavedInPart(ctx, props, outputPath);
  ctx->failReason = nullptr;
  if (ctx->callback) {
    ctx->callback->DeductBytes(static_cast<uint32_t>(copy.toCopy - size));
    if (ctx->callback->FileDone(1) == -1) return SAVE_CANCELLED;
  }
  return SAVE_OK;
}

namespace {

// One ticked file of the walk, saved as the walk meets it: reserving its
// name (numbered or moved to the root on a clash) and then its contents.
int SaveOneFile(FILE_SAVE_CONTEXT* ctx, const char* root, CFileNode* node, const std::string& name,
                const char* folder) {
  char outPath[kSavePathSize];
  Reserved().keep = true;
  const BOOL reserved = ReserveOutputFile(outPath, name.c_str(), root, folder);
  const DWORD reserveError = GetLastError();
  Reserved().keep = false;
  if (!reserved) {
    FileFailed(ctx, name.c_str(), WriteFailureReason(reserveError, "the output file could not be created"));
    return SAVE_OK;
  }
  int r = SAVE_OK;
  try {
    r = SaveFileData(ctx, node, outPath);
  } catch (const std::bad_alloc&) {
    // The name taken is given back: no empty file stands for this one.
    lmx::MemoryUseScope cleanup(lmx::MemoryUse::kNone);
    ReleaseReservedFile();
    DeleteFileByName(outPath);
    throw;
  }
  ReleaseReservedFile();  // a save that stopped before opening it
  if (r == SAVE_CANCELLED) return SAVE_CANCELLED;
  if (r == SAVE_FAILED) {
    // Nothing was written: the reserved name is given back.
    if (ctx->failReason == kNoRoom) DeleteFileByName(outPath);
    FileFailed(ctx, name.c_str(), ctx->failReason);
  }
  return SAVE_OK;
}

// What a file's save on a writer thread told its callback and failures,
// kept to be told again on the walking thread in the walk's order.
struct HeldReport {
  enum Kind : uint8_t { kName, kBytes, kDeducted, kDone, kInPart } kind;
  uint64_t value;
  std::string name, reason;
};

class HeldReports : public IFileRecoverCallback, public IFileSaveFailures {
 public:
  explicit HeldReports(const std::atomic<bool>* stop) : m_stop(stop) {}
  int Begin(int, uint64_t) override { return Go(); }
  int FileDone(int count) override { return Hold(HeldReport::kDone, static_cast<uint64_t>(count)); }
  int AddBytes(uint64_t bytes) override { return Hold(HeldReport::kBytes, bytes); }
  int DeductBytes(uint32_t bytes) override { return Hold(HeldReport::kDeducted, bytes); }
  int SetFileName(const char* name) override { return Hold(HeldReport::kName, 0, name); }
  int CheckCancel() override { return Go(); }
  void FileFailed(const char*, const char*) override {}  // told by the walk itself
  void FileSavedInPart(const char* name, const char* reason) override { Hold(HeldReport::kInPart, 0, name, reason); }
  std::vector<HeldReport> reports;

 private:
  int Go() const { return m_stop->load() ? -1 : 0; }
  int Hold(HeldReport::Kind kind, uint64_t value, const char* name = nullptr, const char* reason = nullptr) {
    reports.push_back({kind, value, name ? name : "", reason ? reason : ""});
    return Go();
  }
  const std::atomic<bool>* m_stop;
};

// A file given to the writers, and what its save did.
struct WriterJob {
  CFileNode* node;
  std::string name;    // the cleaned name
  std::string folder;  // the folder it goes to, made by this save
  uint32_t folderId;   // one number per folder of the walk
  // Filled by the writer:
  bool taken = false;  // the plain name was free and is this file's now
  std::string path;
  int result = SAVE_OK;
  const char* failReason = nullptr;
  uint32_t partialFiles = 0;
  std::vector<std::string> lines;  // log lines, held
  std::vector<HeldReport> reports;
  bool outOfMemory = false;  // the writer could not have what the save needed
  bool done = false;
};

// Writer threads that reserve and save files side by side. Creating a file
// costs the destination's file system the same time whatever else is done,
// so a save of many small files goes as fast as files are made at once.
// The walk hands the files over in its order and takes the results back in
// that order, telling them as a save on its own thread would have.
class SaveWriters {
 public:
  SaveWriters(FILE_SAVE_CONTEXT* ctx, unsigned threads) : m_ctx(ctx), m_threads(threads) {}
  ~SaveWriters() {
    m_stop = true;
    Finish();
  }
  // Hands a file over; false when no writer thread could be started.
  bool Add(WriterJob* job) {
    if (m_pool.empty() && !Start()) return false;
    // Room first: a job a writer may have taken is always held here, never
    // left to its maker to free when memory runs out.
    m_open.emplace_back(nullptr);
    try {
      std::lock_guard<std::mutex> lock(m_lock);
      m_queue.push_back(job);
    } catch (...) {
      m_open.pop_back();
      throw;
    }
    m_open.back().reset(job);
    m_work.notify_one();
    return true;
  }
  // Enough files ahead that the writers can work in folders of their own
  // (a file system makes the files of one folder one at a time).
  bool Full() const { return m_open.size() >= kFilesAhead; }
  bool Empty() const { return m_open.empty(); }
  // The oldest file handed over, once its save is done (null when none).
  std::unique_ptr<WriterJob> TakeOldest() {
    if (m_open.empty()) return nullptr;
    std::unique_ptr<WriterJob> job = std::move(m_open.front());
    m_open.pop_front();
    std::unique_lock<std::mutex> lock(m_lock);
    m_finished.wait(lock, [&] { return job->done; });
    return job;
  }
  // After a cancel: the files handed over past it are as if never begun.
  void Abandon() {
    m_stop = true;
    while (std::unique_ptr<WriterJob> job = TakeOldest())
      if (job->taken) {
        SetFileAttributesByName(job->path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileByName(job->path.c_str());
      }
  }
  const std::atomic<bool>* Stop() const { return &m_stop; }
  // The files under way stop (as cancelled) and no other is begun.
  void StopTaking() { m_stop = true; }

 private:
  bool Start() {
    m_busy.reserve(m_threads);  // a writer takes no memory to begin a file
    try {
      for (unsigned i = 0; i < m_threads; ++i) m_pool.emplace_back([this] { Run(); });
    } catch (const std::system_error&) {
      Finish();
      return false;
    }
    return true;
  }
  void Finish() {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_ending = true;
    }
    m_work.notify_all();
    for (std::thread& t : m_pool) t.join();
    m_pool.clear();
  }
  void Run() {
    lmx::MemoryUseScope use(m_use);
    for (;;) {
      WriterJob* job = nullptr;
      {
        std::unique_lock<std::mutex> lock(m_lock);
        m_work.wait(lock, [&] { return m_ending || !m_queue.empty(); });
        if (m_queue.empty()) return;
        // The oldest file of a folder no other writer is in, else the oldest.
        auto pick = m_queue.begin();
        for (auto it = m_queue.begin(); it != m_queue.end(); ++it)
          if (std::find(m_busy.begin(), m_busy.end(), (*it)->folderId) == m_busy.end()) {
            pick = it;
            break;
          }
        job = *pick;
        m_queue.erase(pick);
        m_busy.push_back(job->folderId);
      }
      Save(job);
      {
        std::lock_guard<std::mutex> lock(m_lock);
        job->done = true;
        m_busy.erase(std::find(m_busy.begin(), m_busy.end(), job->folderId));
      }
      m_finished.notify_all();
    }
  }
  void Save(WriterJob* job) {
    if (m_stop.load()) {
      job->result = SAVE_CANCELLED;
      return;
    }
    KtHoldLines(&job->lines);
    char path[kSavePathSize] = {0};
    bool reserved = false;
    try {
      Reserved().keep = true;
      const DWORD e = FormatPath(path, sizeof path, "%s\\%s", job->folder.c_str(), job->name.c_str())
                          ? ReservePath(path)
                          : ERROR_FILENAME_EXCED_RANGE;
      Reserved().keep = false;
      if (e == 0) {
        reserved = true;
        job->path = path;
        job->taken = true;
        HeldReports held(&m_stop);
        FILE_SAVE_CONTEXT ctx = {&held, m_ctx->device, 0, 1, false, 0};
        ctx.failures = &held;
        job->result = SaveFileData(&ctx, job->node, path);
        ReleaseReservedFile();
        if (job->result == SAVE_FAILED && ctx.failReason == kNoRoom) {
          DeleteFileByName(path);
          job->taken = false;
        }
        job->failReason = ctx.failReason;
        job->partialFiles = ctx.partialFiles;
        job->reports = std::move(held.reports);
      }
    } catch (const std::bad_alloc&) {
      lmx::MemoryUseScope cleanup(lmx::MemoryUse::kNone);
      Reserved().keep = false;
      ReleaseReservedFile();
      if (reserved) DeleteFileByName(path);  // no empty or cut file stands for it
      job->taken = false;
      job->result = SAVE_FAILED;
      job->failReason = nullptr;
      job->outOfMemory = true;
    } catch (const std::exception&) {
      Reserved().keep = false;
      ReleaseReservedFile();
      job->result = SAVE_FAILED;
      job->failReason = nullptr;
    }
    KtHoldLines(nullptr);
  }

  FILE_SAVE_CONTEXT* m_ctx;
  unsigned m_threads;
  std::vector<std::thread> m_pool;
  std::mutex m_lock;
  std::condition_variable m_work, m_finished;
  std::deque<WriterJob*> m_queue;
  std::vector<uint32_t> m_busy;  // the folders being written in
  static const size_t kFilesAhead = 1024;
  std::deque<std::unique_ptr<WriterJob>> m_open;
  bool m_ending = false;
  std::atomic<bool> m_stop{false};
  lmx::MemoryUse m_use = lmx::CurrentMemoryUse();
};

// Tells what a writer's save did, in the walk's order. A file whose plain
// name was taken is saved here, as the walk alone would have (numbered, or
// moved to the root): no file handed over can take one of those names.
int TellWriterJob(FILE_SAVE_CONTEXT* ctx, const char* root, WriterJob* job) {
  if (job->outOfMemory) {
    // Its file is gone already; the save stops here.
    for (const std::string& line : job->lines) KtWriteHeldLine(line);
    throw std::bad_alloc();
  }
  if (!job->taken && job->result == SAVE_OK) {
    for (const std::string& line : job->lines) KtWriteHeldLine(line);
    return SaveOneFile(ctx, root, job->node, job->name, job->folder.c_str());
  }
  for (const std::string& line : job->lines) KtWriteHeldLine(line);
  for (const HeldReport& r : job->reports) {
    int answer = 0;
    IFileRecoverCallback* cb = ctx->callback;
    switch (r.kind) {
      case HeldReport::kName: answer = cb ? cb->SetFileName(r.name.c_str()) : 0; break;
      case HeldReport::kBytes: answer = cb ? cb->AddBytes(r.value) : 0; break;
      case HeldReport::kDeducted: answer = cb ? cb->DeductBytes(static_cast<uint32_t>(r.value)) : 0; break;
      case HeldReport::kDone: answer = cb ? cb->FileDone(static_cast<int>(r.value)) : 0; break;
      case HeldReport::kInPart:
        if (ctx->failures) ctx->failures->FileSavedInPart(r.name.c_str(), r.reason.c_str());
        break;
    }
    if (answer == -1) return SAVE_CANCELLED;
  }
  ctx->partialFiles += job->partialFiles;
  if (job->result == SAVE_CANCELLED) return SAVE_CANCELLED;
  if (job->result == SAVE_FAILED) FileFailed(ctx, job->name.c_str(), job->failReason);
  return SAVE_OK;
}

// A name as the destination may compare it: ASCII letters in one case, any
// other character as one mark (so two names that might be one on a
// case-blind destination always compare equal), hashed.
uint64_t ClashKey(const std::string& name) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : name) {
    if (c >= 0x80 && c < 0xC0) continue;  // inside a character
    const unsigned char k = c >= 0xC0 ? 0xFF : (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
    h = (h ^ k) * 1099511628211ull;
  }
  return h;
}

// Whether the name has a form the saver gives a clashing name
// ("stem_NNN.ext", "name_NNN"): such a name might be taken by a numbered
// copy of an earlier file or folder.
bool LooksNumbered(const std::string& name) {
  auto numberedBefore = [&](size_t end) {
    if (end < 4 || name[end - 4] != '_') return false;
    for (size_t i = end - 3; i < end; ++i)
      if (name[i] < '0' || name[i] > '9') return false;
    return true;
  };
  const size_t dot = name.rfind('.');
  return numberedBefore(name.size()) || (dot != std::string::npos && numberedBefore(dot));
}

}  // namespace

namespace {
int WalkFolderChildren(FILE_SAVE_CONTEXT* ctx, const char* root, CFileNode* folder, const char* outFolder,
                       SaveWriters& writers) {
  // Explicit stack: trees from damaged media can be very deep.
  struct Frame {
    CFileNode* next;
    std::string out;
    bool hasOut;
    std::unordered_set<uint64_t> names;  // of the files and folders put in it by this save
    uint32_t id;
  };
  uint32_t folders = 0;
  // Files go to writer threads when the device reads beside and the name
  // cannot clash with another in this save; the others are saved here
  // once every earlier file is told.
  const bool side = ctx->writers > 1 && ctx->device && ctx->device->ReadsBeside();
  auto tellOldest = [&]() -> int {
    std::unique_ptr<WriterJob> job = writers.TakeOldest();
    const int r = TellWriterJob(ctx, root, job.get());
    if (r == SAVE_CANCELLED) writers.Abandon();
    return r;
  };
  auto tellAll = [&]() -> int {
    while (!writers.Empty())
      if (tellOldest() == SAVE_CANCELLED) return SAVE_CANCELLED;
    return SAVE_OK;
  };
  std::vector<Frame> stack;
  stack.push_back({folder ? folder->m_firstChild : nullptr, outFolder ? outFolder : "", outFolder != nullptr, {}, 0});
  while (!stack.empty()) {
    Frame& f = stack.back();
    CFileNode* child = f.next;
    if (!child) {
      stack.pop_back();
      continue;
    }
    f.next = child->m_nextSibling;
    IFileProperties* p = child->m_properties;
    if (!p || p->GetCheckState() == CHECK_STATE_UNCHECKED) continue;
    const std::string name = CleanNameComponent(p->GetName());
    // A name met before in this folder, or one a clash could have made,
    // waits until every earlier file has taken its name.
    const bool fresh = side && f.hasOut && f.names.insert(ClashKey(name)).second && !LooksNumbered(name);
    if (!fresh && tellAll() == SAVE_CANCELLED) return SAVE_CANCELLED;
    if (p->GetAttributes() & FILE_ATTR_DIRECTORY) {
      Frame sub{child->m_firstChild, std::string(), false, {}, ++folders};
      if (f.hasOut) {
        char path[kSavePathSize];
        if (FormatPath(path, sizeof path, "%s\\%s", f.out.c_str(), name.c_str())) {
          if (CreateFreshFolder(path, sizeof path)) {
            sub.out = path;
            sub.hasOut = true;
          } else {
            if (tellAll() == SAVE_CANCELLED) return SAVE_CANCELLED;  // their lines come first
            LogInfo("The folder could not be made; its files are saved in the destination's root: %s", path);
          }
        }
      }
      stack.push_back(std::move(sub));
      continue;
    }
    if (fresh) {
      if (writers.Full() && tellOldest() == SAVE_CANCELLED) return SAVE_CANCELLED;
      std::unique_ptr<WriterJob> job(new WriterJob);
      job->node = child;
      job->name = name;
      job->folder = f.out;
      job->folderId = f.id;
      if (writers.Add(job.get())) {
        job.release();
        continue;
      }
    }
    if (SaveOneFile(ctx, root, child, name, f.hasOut ? f.out.c_str() : RootFolder(root).c_str()) == SAVE_CANCELLED)
      return SAVE_CANCELLED;
  }
  return tellAll();
}
}  // namespace

int SaveFolderChildren(FILE_SAVE_CONTEXT* ctx, const char* root, CFileNode* folder, const char* outFolder) {
  SaveWriters writers(ctx, std::min(ctx->writers, kMostSaveWriters));
  try {
    return WalkFolderChildren(ctx, root, folder, outFolder, writers);
  } catch (const std::bad_alloc&) {
    // The files the writers finished are told and kept; those they were
    // still on, or had not begun, are as if never begun.
    lmx::MemoryUseScope cleanup(lmx::MemoryUse::kNone);
    writers.StopTaking();
    while (std::unique_ptr<WriterJob> job = writers.TakeOldest()) {
      if (job->taken && job->result == SAVE_OK) {
        try {
          TellWriterJob(ctx, root, job.get());
          continue;
        } catch (const std::bad_alloc&) {
        }
      }
      if (job->taken) {
        SetFileAttributesByName(job->path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileByName(job->path.c_str());
      }
    }
    throw;
  }
}

BOOL RecoverFolderTree(RecoverFolderParams* params) {
  char root[kSavePathSize];
  if (!FormatPath(root, sizeof root, "%s%s", params->destination ? params->destination : "",
                  EndsWithSeparator(params->destination ? params->destination : "") ? "" : "\\"))
    return FALSE;
  // Through a link or junction every file would land where it points.
  if (PathLeadsThroughLink(root)) {
    LogInfo("The destination leads through a link or junction: %s", root);
    return FALSE;
  }
  EnsureFolderPath(root);
  CFileNode* folder = params->folder;
  if (!folder || !folder->m_properties || folder->m_properties->GetCheckState() == CHECK_STATE_UNCHECKED) return FALSE;
  char top[kSavePathSize];
  const std::string name = CleanNameComponent(folder->m_properties->GetName());
  if (!FormatPath(top, sizeof top, "%s%s", root, name.c_str())) return FALSE;
  // Never into what is already there (a link among it); where nothing can be
  // made each file fails on its own, with its reason.
  if (!CreateFreshFolder(top, sizeof top) && GetFileAttributesByName(top) != INVALID_FILE_ATTRIBUTES) return FALSE;
  FILE_SAVE_CONTEXT ctx = {params->callback, params->device, 0, 1, false, 0};
  ctx.failures = params->failures;
  ctx.writers = params->writers ? params->writers : kDefaultSaveWriters;
  try {
    params->result = SaveFolderChildren(&ctx, root, folder, top);
  } catch (const std::bad_alloc&) {
    // What was saved stays; the files after it are not begun.
    params->outOfMemory = true;
    params->result = SAVE_CANCELLED;
    LogInfo("%s", kSaveOutOfMemoryLine);
  }
  params->partialFiles = ctx.partialFiles;
  params->failedFiles = ctx.failedFiles;
  if (params->outputFolder) {
    std::snprintf(params->outputFolder, static_cast<size_t>(params->outputFolderSize > 0 ? params->outputFolderSize
                                                                                       : kSaveFolderBufferSize),
                  "%s", top);
  }
  return TRUE;
}

void SetSaveSpaceQueryForTests(SaveSpaceQuery query) {
  g_spaceQuery = query;
  ++g_spaceQueryGeneration;
}

std::string NodeMutexName(const CFileNode* node) {
  char name[64];
  // The whole address: on 64-bit builds two nodes may share their low half.
  std::snprintf(name, sizeof name, "File%llx",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(node)));
  return name;
}

BOOL RecoverFileLocked(RecoverFileParams* params) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, NodeMutexName(params->node).c_str());
  if (mutex) WaitForSingleObject(mutex, INFINITE);
  FILE_SAVE_CONTEXT ctx = {params->callback, params->device, 0, 1, false, 0};
  try {
    params->result = SaveFileData(&ctx, params->node, params->outputPath);
  } catch (const std::bad_alloc&) {
    lmx::MemoryUseScope cleanup(lmx::MemoryUse::kNone);
    ReleaseReservedFile();
    DeleteFileByName(params->outputPath);
    params->outOfMemory = true;
    params->result = SAVE_FAILED;
    ctx.failReason = "not enough memory";
    LogInfo("%s", kSaveOutOfMemoryLine);
  }
  params->partialFiles = ctx.partialFiles;
  if (params->result == SAVE_FAILED)
    LogInfo("Failed to recover file :%s (%s)", params->outputPath, ctx.failReason ? ctx.failReason : "");
  if (mutex) {
    ReleaseMutex(mutex);
    CloseHandle(mutex);
  }
  return params->result == SAVE_OK;
}

BOOL RecoverFile(IFileRecoverCallback* callback, IStorageDevice* device, CFileNode* node, RecoverFileParams* params,
                 char* outputPath, int async) {
  params->callback = callback;
  params->device = device;
  params->node = node;
  params->outputPath = outputPath;
  params->partialFiles = 0;
  if (!async) return RecoverFileLocked(params);
  params->done.Reset();
  params->threadResult = 0;
  if (!StartWorker(params, RecoverFileThread)) return FALSE;
  lmx::PumpUntilDone(params->done, lmx::PumpMode::Sleep10OneMessage);
  return params->threadResult;
}

BOOL RecoverFolder(IFileRecoverCallback* callback, IStorageDevice* device, CFileNode* folder,
                   RecoverFolderParams* params, char* destination, char* outputFolder) {
  params->callback = callback;
  params->device = device;
  params->folder = folder;
  params->destination = destination;
  params->outputFolder = outputFolder;
  params->outputFolderSize = kSaveFolderBufferSize;
  params->partialFiles = 0;
  params->failedFiles = 0;
  params->done.Reset();
  params->threadResult = 0;
  if (!StartWorker(params, RecoverFolderThread)) return FALSE;
  lmx::PumpUntilDone(params->done, lmx::PumpMode::Sleep10OneMessage);
  return params->threadResult;
}
