// Host implementations of the Win32 functions declared in win32_shim.h.
#include "platform/host/win32_shim.h"

#include <fcntl.h>
#include <locale.h>
#include <wctype.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include "platform/name_text.h"

namespace {

// Failing calls return FALSE, null or a sentinel value and leave the reason here for GetLastError.
// Being thread-local, a failure on one thread cannot overwrite the code another thread is about to
// read. Success does not clear it in general; CreateFileA, SetFilePointer, GetFileSize,
// GetFileType and CreateMutexA reset it because their callers need it to interpret a successful
// result.
thread_local DWORD g_lastError = 0;

// Common base of what CreateFileA, CreateThread, CreateEventA and CreateMutexA hand out as a
// HANDLE. The virtual destructor lets CloseHandle delete an object without knowing its kind, and
// makes the dynamic_cast checks on handles possible. A kind that doesn't override Wait, such as a
// file, reports a time-out at once.
struct HostHandle {
  virtual ~HostHandle() = default;
  // Wait until signalled or the time-out passes; true when signalled (and taken).
  virtual bool Wait(DWORD) { return false; }
};

struct FileHandle : HostHandle {
  int fd = -1;
  bool created = false;  // this open made the file (its mode is the one given at creation)
  ~FileHandle() override {
    // Closing the descriptor here also covers a FileHandle dropped before open succeeded: fd is
    // then still -1 and is left alone.
    if (fd >= 0) ::close(fd);
  }
};

// A flag guarded by m, with cv to wake the waiters. With manual set the flag stays up until
// ResetEvent; otherwise the first waiter to get through takes it down again.
struct EventHandle : HostHandle {
  std::mutex m;
  std::condition_variable cv;
  bool manual = false;
  bool signalled = false;
  bool Wait(DWORD ms) override {
    std::unique_lock<std::mutex> lk(m);
    auto ready = [&] { return signalled; };
    // INFINITE needs its own branch: passed to wait_for it would be an ordinary count of
    // milliseconds and would run out in the end. A time-out of 0 tests the flag once and returns,
    // which WaitForMultipleObjects relies on for polling.
    if (ms == INFINITE) {
      cv.wait(lk, ready);
    } else if (!cv.wait_for(lk, std::chrono::milliseconds(ms), ready)) {
      return false;
    }
    // Still under the lock, so of several waiters on an auto-reset event exactly one sees the flag
    // for each time it is raised.
    if (!manual) signalled = false;
    return true;
  }
  void Set() {
    std::lock_guard<std::mutex> lk(m);
    signalled = true;
    // A manual event lets every waiter pass, so all are woken. An auto-reset one can satisfy a
    // single waiter, and waking more would just send them back to sleep. With nobody waiting the
    // flag stays set for the next Wait.
    if (manual) cv.notify_all(); else cv.notify_one();
  }
};

// Waiting on a thread means waiting on its finished event rather than joining, because a join has
// no time-out and can be done just once.
struct ThreadHandle : HostHandle {
  std::thread t;
  EventHandle finished;
  std::atomic<DWORD> exitCode{259};  // STILL_ACTIVE
  // Manual reset, so that a finished thread stays signalled for any number of waits and waiters.
  ThreadHandle() { finished.manual = true; }
  ~ThreadHandle() override {
    // Destroying a std::thread that is still joinable ends the program. Nothing here joins it, so
    // it is detached, and closing the handle doesn't stop the thread, as on Windows.
    if (t.joinable()) t.detach();
  }
  bool Wait(DWORD ms) override { return finished.Wait(ms); }
};

// A recursive mutex with time-outs, built from an owner and a count. The inner m is held just
// while these two are read or changed, not for as long as the caller owns the mutex. refs counts
// the handles given out for one name and is guarded by g_namedLock, not by m.
struct MutexHandle : HostHandle {
  std::mutex m;
  std::condition_variable cv;
  std::thread::id owner;
  int count = 0;
  std::string name;
  int refs = 1;
  bool Wait(DWORD ms) override {
    std::unique_lock<std::mutex> lk(m);
    auto me = std::this_thread::get_id();
    // The owner passes at once and raises count, so a thread that waits twice must call
    // ReleaseMutex twice before another gets in.
    auto free = [&] { return count == 0 || owner == me; };
    if (ms == INFINITE) {
      cv.wait(lk, free);
    } else if (!cv.wait_for(lk, std::chrono::milliseconds(ms), free)) {
      return false;
    }
    owner = me;
    ++count;
    return true;
  }
};

// Guards g_namedMutexes and the refs of each mutex. The map doesn't own its entries: CloseHandle
// removes one just before deleting the mutex, so a name found under this lock points to a live
// object.
std::mutex g_namedLock;
std::map<std::string, MutexHandle*> g_namedMutexes;

HostHandle* AsHandle(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
  // The cast back from void* expects the address of the HostHandle part, so types handed out as
  // handles must have HostHandle as their first and only base. FindFirstFileA returns a FindState,
  // which is not a HostHandle: such a handle belongs to FindNextFileA and FindClose and must not
  // reach this function.
  return static_cast<HostHandle*>(h);
}

// Gives null for a null or invalid handle and also for a handle of another kind, so the file calls
// need a single test.
FileHandle* AsFile(HANDLE h) { return dynamic_cast<FileHandle*>(AsHandle(h)); }

// Swaps separators and changes nothing else: drive letters and letter case stay as given. A null
// name becomes an empty path, which the system calls then refuse with ENOENT.
std::string HostPath(LPCSTR name) {
  std::string p(name ? name : "");
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

DWORD ErrnoToWin32(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES: case EPERM: case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOSPC: case EDQUOT: return ERROR_DISK_FULL;
    // Every errno not listed above ends up here, so ERROR_INVALID_PARAMETER from a file call may
    // stand for some quite different host error.
    default: return ERROR_INVALID_PARAMETER;
  }
}

// Windows-1252 code points of the bytes 0x80..0x9F (0 where the byte is undefined).
const uint16_t kCp1252High[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

// ASCII and 0xA0..0xFF have the same value in both sets; the rest is looked up in the table, so
// U+20AC, found at index 0, gives 0x80. The result is -1 when no byte exists. Slots holding 0 are
// skipped, as they mark undefined bytes.
int UnicodeTo1252(uint32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  for (int i = 0; i < 32; ++i)
    if (kCp1252High[i] != 0 && kCp1252High[i] == cp) return 0x80 + i;
  return -1;
}

// Code page 437 code points of the bytes 0x80..0xFF: the OEM code page here,
// as under Wine and on US Windows.
const uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

uint32_t From1252(unsigned char b) {
  // An undefined byte passes through as the code point of the same value: 0x81 gives U+0081.
  if (b >= 0x80 && b < 0xA0) return kCp1252High[b - 0x80] ? kCp1252High[b - 0x80] : b;
  return b;
}

// A FILETIME counts steps of 100 ns, ten million to the second.
const ULONGLONG kTicksPerSecond = 10000000ULL;
const LONGLONG kEpochDiff = 11644473600LL;  // seconds from 1601-01-01 to 1970-01-01

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int DaysInMonth(int y, int m) {
  static const int d[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be 1 to 12, as it indexes the table unchecked; SystemTimeToFileTime tests the
  // month before it calls this.
  return m == 2 && IsLeap(y) ? 29 : d[m - 1];
}

// Days from 1970-01-01 (civil calendar).
LONGLONG DaysFromCivil(LONGLONG y, unsigned m, unsigned d) {
  // Years are counted from March, so that the leap day falls at the end of a year and needs no
  // special case. January and February therefore belong to the year before.
  y -= m <= 2;
  // An era is 400 years, or 146097 days, after which the calendar repeats. Taking 399 off a
  // negative year makes the division round down instead of towards zero.
  const LONGLONG era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year: (153 * month + 2) / 5 gives the days before each month, with
  // March as month 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the year becomes 1969, so era is 4, yoe 369, doy 306 and doe 135080. 4 * 146097
  // + 135080 is 719468, and the result is 0.
  return era * 146097 + static_cast<LONGLONG>(doe) - 719468;
}

void ToFileTime(ULONGLONG v, LPFILETIME ft) {
  ft->dwLowDateTime = static_cast<DWORD>(v & 0xFFFFFFFFu);
  ft->dwHighDateTime = static_cast<DWORD>(v >> 32);
}
ULONGLONG FromFileTime(const FILETIME* ft) {
  return (static_cast<ULONGLONG>(ft->dwHighDateTime) << 32) | ft->dwLowDateTime;
}

// The offset in force now, daylight saving included, not the one at the time being converted. A
// summer time stamp converted in winter is thus shifted by the winter offset, as
// FileTimeToLocalFileTime does on Windows.
LONGLONG LocalOffsetSeconds() {
  time_t now = time(nullptr);
  struct tm lt;
  localtime_r(&now, &lt);
  return lt.tm_gmtoff;
}

}  // namespace

// Maps the creation mode to open flags, opens without waiting and wraps the descriptor in a
// FileHandle the caller must give to CloseHandle. Failure returns INVALID_HANDLE_VALUE, not null.
// The sharing mode, attributes and template have no effect.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD creation,
                   DWORD, HANDLE) {
  (void)share;
  if (name == nullptr || *name == 0) {
    g_lastError = ERROR_PATH_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
  }
  int flags = 0;
  bool r = access & GENERIC_READ, w = access & GENERIC_WRITE;
  // Access with neither generic bit still needs a descriptor, so it opens read-only.
  flags = r && w ? O_RDWR : (w ? O_WRONLY : O_RDONLY);
  std::string path = HostPath(name);
  struct stat st;
  // O_EXCL alone tells whether a new file's name is taken.
  bool exists = creation != CREATE_NEW && ::stat(path.c_str(), &st) == 0;
  switch (creation) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    // An existing empty file has nothing to cut off: truncating it anyway
    // would make some file systems flush it at close (ext4's auto_da_alloc).
    case CREATE_ALWAYS: flags |= O_CREAT | (exists && S_ISREG(st.st_mode) && st.st_size == 0 ? 0 : O_TRUNC); break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    default: g_lastError = ERROR_INVALID_PARAMETER; return INVALID_HANDLE_VALUE;
  }
  // st is filled in only if exists is true, so each look at st comes after a test of exists.
  // Folders are refused up front, because open would accept one for reading.
  if (exists && S_ISDIR(st.st_mode)) {
    g_lastError = ERROR_ACCESS_DENIED;
    return INVALID_HANDLE_VALUE;
  }
  // Opening never waits, as on Windows: a FIFO without a writer opens at once.
  // A new file (O_EXCL) and a regular one never wait: they open as they are.
  const bool mayWait = creation != CREATE_NEW && !(exists && S_ISREG(st.st_mode));
  // Had before the file is made: a call that runs out of memory makes nothing.
  std::unique_ptr<FileHandle> f(new FileHandle);
  int fd = ::open(path.c_str(), flags | O_LARGEFILE | O_CLOEXEC | (mayWait ? O_NONBLOCK : 0), 0644);
  // O_NONBLOCK was meant for the open alone. Left on, it would make later reads of an empty FIFO
  // fail with EAGAIN instead of waiting for data.
  if (fd >= 0 && mayWait) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (fd < 0) {
    // Saved now, because the stat below may overwrite errno.
    int e = errno;
    g_lastError = e == EEXIST && creation == CREATE_NEW ? ERROR_FILE_EXISTS : ErrnoToWin32(e);
    if (e == ENOENT) {  // Windows tells a missing folder from a missing file
      // For "a/b/c.txt" this checks "a/b": if that is missing too, the error becomes
      // ERROR_PATH_NOT_FOUND. A name without a folder, or directly under the root, keeps
      // ERROR_FILE_NOT_FOUND.
      size_t slash = path.find_last_of('/');
      struct stat ps;
      if (slash != std::string::npos && slash > 0 && ::stat(path.substr(0, slash).c_str(), &ps) != 0)
        g_lastError = ERROR_PATH_NOT_FOUND;
    }
    return INVALID_HANDLE_VALUE;
  }
  f->fd = fd;
  // SetFileInformationByHandle uses this to skip a mode check. It stays false for CREATE_ALWAYS
  // and OPEN_ALWAYS, which may have opened a file that was already there with a mode of its own.
  f->created = creation == CREATE_NEW;
  // A successful open also sets the error: ERROR_ALREADY_EXISTS tells the caller of CREATE_ALWAYS
  // or OPEN_ALWAYS that the file was there before, and 0 that it was made.
  g_lastError = (exists && (creation == CREATE_ALWAYS || creation == OPEN_ALWAYS)) ? ERROR_ALREADY_EXISTS : 0;
  return f.release();
}

BOOL ReadFile(HANDLE h, LPVOID buf, DWORD n, LPDWORD read, LPOVERLAPPED ov) {
  if (read) *read = 0;
  FileHandle* f = AsFile(h);
  if (!f) { g_lastError = ERROR_INVALID_HANDLE; return FALSE; }
  // With an OVERLAPPED on a handle not opened for overlapped I/O, Windows
  // reads at its offset: one positioned read.
  const off64_t at = ov ? static_cast<off64_t>((static_cast<uint64_t>(ov->OffsetHigh) << 32) | ov->Offset) : 0;
  DWORD total = 0;
  // One read may return less than was asked, so it repeats until n bytes are in or the file ends.
  // The end of the file is not an error: the call returns TRUE with a smaller count, 0 if nothing
  // was left.
  while (total < n) {
    // pread64 leaves the file position untouched, so a read with an OVERLAPPED doesn't move the
    // place where the next plain read goes on.
    ssize_t k = ov ? ::pread64(f->fd, static_cast<char*>(buf) + total, n - total, at + total)
                   : ::read(f->fd, static_cast<char*>(buf) + total, n - total);
    if (k < 0) {
      // A signal interrupted the call before any byte was moved, so the same request is made
      // again.
      if (errno == EINTR) continue;
      g_lastError = ErrnoToWin32(errno);
      if (read) *read = total;
      return FALSE;
    }
    if (k == 0) break;
    total += static_cast<DWORD>(k);
  }
  if (read) *read = total;
  return TRUE;
}

BOOL WriteFile(HANDLE h, LPCVOID buf, DWORD n, LPDWORD written, LPOVERLAPPED) {
  if (written) *written = 0;
  FileHandle* f = AsFile(h);
  if (!f) { g_lastError = ERROR_INVALID_HANDLE; return FALSE; }
  DWORD total = 0;
  // A short write is continued from where it stopped, so TRUE means all n bytes were accepted. On
  // an error the count tells how many went out before it.
  while (total < n) {
    ssize_t k = ::write(f->fd, static_cast<const char*>(buf) + total, n - total);
    if (k < 0) {
      if (errno == EINTR) continue;
      g_lastError = ErrnoToWin32(errno);
      if (written) *written = total;
      return FALSE;
    }
    total += static_cast<DWORD>(k);
  }
  if (written) *written = total;
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE h, LARGE_INTEGER dist, PLARGE_INTEGER newpos, DWORD method) {
  FileHandle* f = AsFile(h);
  if (!f) { g_lastError = ERROR_INVALID_HANDLE; return FALSE; }
  // Any method other than FILE_BEGIN and FILE_CURRENT counts from the end of the file.
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : SEEK_END;
  const DWORD kNegativeSeek = 131;  // ERROR_NEGATIVE_SEEK
  if (whence == SEEK_SET && dist.QuadPart < 0) {
    g_lastError = kNegativeSeek;
    return FALSE;
  }
  // One call: lseek refuses (EINVAL) an offset that would end up below 0
  // and leaves the position where it was, as Windows does.
  off64_t r = ::lseek64(f->fd, dist.QuadPart, whence);
  if (r < 0) {
    g_lastError = errno == EINVAL ? kNegativeSeek : ErrnoToWin32(errno);
    return FALSE;
  }
  if (newpos) newpos->QuadPart = r;
  return TRUE;
}

DWORD SetFilePointer(HANDLE h, LONG lo, PLONG hi, DWORD method) {
  LARGE_INTEGER d, out;
  // With hi given, lo is just the lower half of a 64-bit distance and its sign bit is plain data.
  // Without it, lo is a signed distance of its own: -1 must widen to 64 bits as -1, not become
  // 0xFFFFFFFF.
  if (hi) {
    d.LowPart = static_cast<DWORD>(lo);
    d.HighPart = *hi;
  } else {
    d.QuadPart = lo;
  }
  if (!SetFilePointerEx(h, d, &out, method)) return INVALID_SET_FILE_POINTER;
  if (hi) *hi = out.HighPart;
  // A valid position can have a low half equal to INVALID_SET_FILE_POINTER. Callers tell that from
  // a failure by the last error, so it must be 0 here.
  g_lastError = 0;
  return out.LowPart;
}

DWORD GetFileType(HANDLE h) {
  FileHandle* f = AsFile(h);
  struct stat st;
  if (!f || ::fstat(f->fd, &st) != 0) {
    g_lastError = ERROR_INVALID_HANDLE;
    return FILE_TYPE_UNKNOWN;
  }
  // FILE_TYPE_UNKNOWN is also a valid answer, for instance for a block device; the cleared error
  // separates it from a bad handle.
  g_lastError = 0;
  if (S_ISREG(st.st_mode)) return FILE_TYPE_DISK;
  if (S_ISCHR(st.st_mode)) return FILE_TYPE_CHAR;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
  return FILE_TYPE_UNKNOWN;
}

BOOL GetFileSizeEx(HANDLE h, PLARGE_INTEGER size) {
  FileHandle* f = AsFile(h);
  if (!f) { g_lastError = ERROR_INVALID_HANDLE; return FALSE; }
  struct stat64 st;
  if (::fstat64(f->fd, &st) != 0) { g_lastError = ErrnoToWin32(errno); return FALSE; }
  size->QuadPart = st.st_size;
  return TRUE;
}

DWORD GetFileSize(HANDLE h, LPDWORD high) {
  LARGE_INTEGER s;
  if (!GetFileSizeEx(h, &s)) return INVALID_FILE_SIZE;
  if (high) *high = static_cast<DWORD>(s.HighPart);
  // As in SetFilePointer, a size whose low half equals INVALID_FILE_SIZE is told from a failure by
  // this 0.
  g_lastError = 0;
  return s.LowPart;
}

BOOL SetEndOfFile(HANDLE h) {
  FileHandle* f = AsFile(h);
  if (!f) { g_lastError = ERROR_INVALID_HANDLE; return FALSE; }
  // A seek by 0 from the current position just reports it. The file is then cut, or extended with
  // zeros, to end there.
  off64_t cur = ::lseek64(f->fd, 0, SEEK_CUR);
  return ::ftruncate64(f->fd, cur) == 0;
}

BOOL FlushFileBuffers(HANDLE h) {
  FileHandle* f = AsFile(h);
  return f && ::fsync(f->fd) == 0;
}

BOOL CloseHandle(HANDLE h) {
  HostHandle* p = AsHandle(h);
  if (!p) { g_lastError = ERROR_INVALID_HANDLE; return FALSE; }
  // A named mutex may be shared by several handles, which are all the same pointer. Just the last
  // close goes on to the delete; the name leaves the map under the lock first, so CreateMutexA
  // cannot hand out a mutex that is about to go.
  if (auto* m = dynamic_cast<MutexHandle*>(p)) {
    std::lock_guard<std::mutex> lk(g_namedLock);
    if (--m->refs > 0) return TRUE;
    if (!m->name.empty()) g_namedMutexes.erase(m->name);
  }
  delete p;
  return TRUE;
}

BOOL DeleteFileA(LPCSTR name) {
  if (::unlink(HostPath(name).c_str()) != 0) { g_lastError = ErrnoToWin32(errno); return FALSE; }
  return TRUE;
}

BOOL MoveFileA(LPCSTR from, LPCSTR to) {
  struct stat st;
  // rename would silently replace an existing target, whereas MoveFile has to refuse it, hence the
  // look beforehand.
  if (::stat(HostPath(to).c_str(), &st) == 0) { g_lastError = ERROR_ALREADY_EXISTS; return FALSE; }
  if (::rename(HostPath(from).c_str(), HostPath(to).c_str()) != 0) {
    g_lastError = ErrnoToWin32(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) {
  struct stat st;
  if (!(flags & MOVEFILE_REPLACE_EXISTING) && ::stat(HostPath(to).c_str(), &st) == 0) {
    g_lastError = ERROR_ALREADY_EXISTS;
    return FALSE;
  }
  if (::rename(HostPath(from).c_str(), HostPath(to).c_str()) != 0) {
    g_lastError = ErrnoToWin32(errno);
    return FALSE;
  }
  // sync covers all file systems, not just this file, so a move with this flag can take long on a
  // busy machine.
  if (flags & MOVEFILE_WRITE_THROUGH) ::sync();
  return TRUE;
}

BOOL CopyFileA(LPCSTR from, LPCSTR to, BOOL failIfExists) {
  int in = ::open(HostPath(from).c_str(), O_RDONLY);
  if (in < 0) { g_lastError = ErrnoToWin32(errno); return FALSE; }
  // O_EXCL lets open itself refuse an existing target, with no separate check. Otherwise O_TRUNC
  // empties the old file, which keeps its mode, since 0644 applies to new files.
  int out = ::open(HostPath(to).c_str(), O_WRONLY | O_CREAT | O_TRUNC | (failIfExists ? O_EXCL : 0), 0644);
  if (out < 0) {
    g_lastError = errno == EEXIST ? ERROR_FILE_EXISTS : ErrnoToWin32(errno);
    ::close(in);
    return FALSE;
  }
  bool ok = true;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    // A write that takes fewer bytes than were read counts as a failure. The partly written target
    // is left in place.
    if (n < 0 || ::write(out, buf, size_t(n)) != n) { ok = false; break; }
  }
  if (!ok) g_lastError = ErrnoToWin32(errno);
  ::close(in);
  // Some file systems report a failed write no earlier than at close, so its result decides too.
  if (::close(out) != 0) ok = false;
  return ok ? TRUE : FALSE;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR name, DWORD size) {
  // Only the program itself, meaning a null module, can be asked for.
  if (module) { g_lastError = ERROR_INVALID_HANDLE; return 0; }
  char path[4096];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) { g_lastError = ErrnoToWin32(errno); return 0; }
  // readlink doesn't terminate what it writes, so the length it returned sets the end of the
  // string.
  std::string p(path, size_t(n));
  for (char& c : p)
    if (c == '/') c = '\\';
  if (size == 0) { g_lastError = ERROR_INSUFFICIENT_BUFFER; return 0; }
  // A path that doesn't fit is cut to size - 1 characters plus the terminator, and size is
  // returned. With size 10, a path of 10 characters is already too long: 9 are copied and the
  // result is 10.
  if (p.size() >= size) {
    std::memcpy(name, p.data(), size - 1);
    name[size - 1] = 0;
    g_lastError = ERROR_INSUFFICIENT_BUFFER;
    return size;
  }
  std::memcpy(name, p.c_str(), p.size() + 1);
  return DWORD(p.size());
}

BOOL CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES) {
  if (::mkdir(HostPath(name).c_str(), 0755) != 0) {
    g_lastError = errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrnoToWin32(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR name) {
  if (::rmdir(HostPath(name).c_str()) != 0) { g_lastError = ErrnoToWin32(errno); return FALSE; }
  return TRUE;
}

DWORD GetFileAttributesA(LPCSTR name) {
  struct stat st;
  const std::string path = HostPath(name);
  // As on Windows, a link answers for itself: a reparse point, with its
  // target's folder bit.
  const bool link = ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  if (::stat(path.c_str(), &st) != 0) {
    if (link) return FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE;  // it leads nowhere
    g_lastError = ErrnoToWin32(errno);
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD a = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  // Read-only is judged by the owner's write bit alone, the same bit SetFileAttributesA sets to
  // make a file writable.
  if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  if (link) a |= FILE_ATTRIBUTE_REPARSE_POINT;
  return a;
}

BOOL SetFileAttributesA(LPCSTR name, DWORD attributes) {
  struct stat st;
  std::string path = HostPath(name);
  if (::stat(path.c_str(), &st) != 0) { g_lastError = ErrnoToWin32(errno); return FALSE; }
  mode_t mode = st.st_mode & 07777;
  // Read-only takes the write bit from everyone, so 0644 becomes 0444; clearing it gives write
  // back to the owner, so 0444 becomes 0644. The other attributes have no effect on the mode.
  const mode_t wanted = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~0222) : (mode | S_IWUSR);
  // chmod is called only when the mode would change, so setting what already holds succeeds even
  // on a file this user may not chmod.
  if (wanted != mode && ::chmod(path.c_str(), wanted) != 0) { g_lastError = ErrnoToWin32(errno); return FALSE; }
  return TRUE;
}

namespace {
struct timespec ToTimespec(const FILETIME* ft) {
  ULONGLONG v = FromFileTime(ft);
  // Whole seconds are split off before the epoch is moved, so the remainder stays within
  // 0..9999999 ticks even for times before 1970. Times 100 that is a valid tv_nsec.
  LONGLONG secs = static_cast<LONGLONG>(v / kTicksPerSecond) - kEpochDiff;
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(secs);
  ts.tv_nsec = static_cast<long>(v % kTicksPerSecond) * 100;
  return ts;
}
void FromTimespec(const struct timespec& ts, LPFILETIME ft) {
  // The seconds are moved to 1601 while still signed, so times between 1601 and 1970, negative
  // here, come out right. Anything finer than 100 ns is dropped.
  ToFileTime(static_cast<ULONGLONG>(ts.tv_sec + kEpochDiff) * kTicksPerSecond + ts.tv_nsec / 100, ft);
}
}  // namespace

BOOL SetFileTime(HANDLE h, const FILETIME*, const FILETIME* access, const FILETIME* write) {
  FileHandle* f = AsFile(h);
  if (!f) { g_lastError = ERROR_INVALID_HANDLE; return FALSE; }
  struct timespec ts[2];
  // UTIME_OMIT makes futimens leave that time alone and ignore tv_sec, so a null pointer means no
  // change. The creation time passed in is not used.
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1].tv_nsec = UTIME_OMIT;
  if (access) ts[0] = ToTimespec(access);
  if (write) ts[1] = ToTimespec(write);
  if (::futimens(f->fd, ts) != 0) { g_lastError = ErrnoToWin32(errno); return FALSE; }
  return TRUE;
}

BOOL SetFileInformationByHandle(HANDLE h, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size) {
  FileHandle* f = AsFile(h);
  if (!f) { g_lastError = ERROR_INVALID_HANDLE; return FALSE; }
  if (kind != FileBasicInfo || !info || size < sizeof(FILE_BASIC_INFO)) {
    g_lastError = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  const FILE_BASIC_INFO* b = static_cast<const FILE_BASIC_INFO*>(info);
  // Times of 0 stay as they are; the creation and change times have no
  // counterpart here.
  if (b->LastAccessTime.QuadPart != 0 || b->LastWriteTime.QuadPart != 0) {
    struct timespec ts[2];
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_nsec = UTIME_OMIT;
    FILETIME t;
    if (b->LastAccessTime.QuadPart != 0) {
      ToFileTime(static_cast<ULONGLONG>(b->LastAccessTime.QuadPart), &t);
      ts[0] = ToTimespec(&t);
    }
    if (b->LastWriteTime.QuadPart != 0) {
      ToFileTime(static_cast<ULONGLONG>(b->LastWriteTime.QuadPart), &t);
      ts[1] = ToTimespec(&t);
    }
    if (::futimens(f->fd, ts) != 0) { g_lastError = ErrnoToWin32(errno); return FALSE; }
  }
  // Attributes of 0 stay as they are. A file this handle made is writable
  // already: only read-only asks for a change.
  const DWORD a = b->FileAttributes;
  if (a != 0 && (!f->created || (a & FILE_ATTRIBUTE_READONLY))) {
    struct stat st;
    if (::fstat(f->fd, &st) != 0) { g_lastError = ErrnoToWin32(errno); return FALSE; }
    const mode_t mode = st.st_mode & 07777;
    const mode_t wanted = (a & FILE_ATTRIBUTE_READONLY) ? (mode & ~0222) : (mode | S_IWUSR);
    if (wanted != mode && ::fchmod(f->fd, wanted) != 0) { g_lastError = ErrnoToWin32(errno); return FALSE; }
  }
  return TRUE;
}

BOOL GetFileTime(HANDLE h, LPFILETIME creation, LPFILETIME access, LPFILETIME write) {
  FileHandle* f = AsFile(h);
  if (!f) { g_lastError = ERROR_INVALID_HANDLE; return FALSE; }
  struct stat64 st;
  if (::fstat64(f->fd, &st) != 0) { g_lastError = ErrnoToWin32(errno); return FALSE; }
  if (creation) FromTimespec(st.st_mtim, creation);
  if (access) FromTimespec(st.st_atim, access);
  if (write) FromTimespec(st.st_mtim, write);
  return TRUE;
}

DWORD GetTempPathA(DWORD n, LPSTR buf) {
  const char* t = getenv("TMPDIR");
  std::string p = t && *t ? t : "/tmp";
  if (p.back() != '/') p += '/';
  // If the buffer is too small nothing is written and the size needed is returned, terminator
  // included; on success the length comes back without it. For "/tmp/" a buffer of 5 gives 6, and
  // one of 6 gives 5.
  if (n < p.size() + 1) return static_cast<DWORD>(p.size() + 1);
  std::memcpy(buf, p.c_str(), p.size() + 1);
  return static_cast<DWORD>(p.size());
}

namespace {
// The allocated stretches of a file within the asked range, found by
// SEEK_DATA and SEEK_HOLE; the file position stays where it was.
BOOL QueryAllocatedRanges(FileHandle* f, const FILE_ALLOCATED_RANGE_BUFFER* q, FILE_ALLOCATED_RANGE_BUFFER* out,
                          DWORD outLen, LPDWORD returned) {
  if (q->FileOffset.QuadPart < 0 || q->Length.QuadPart < 0) {
    g_lastError = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  // SEEK_DATA answers ENXIO from the end of the file on, and SEEK_HOLE
  // never goes past it: the file's size needs no call of its own.
  const off64_t from = q->FileOffset.QuadPart;
  // Adding offset and length could overflow, so a length reaching past the largest offset is
  // capped at INT64_MAX. Callers can thus ask for everything to the end with a huge length.
  const off64_t end = q->Length.QuadPart > INT64_MAX - from ? INT64_MAX : from + q->Length.QuadPart;
  // A file with a block for every byte has no holes to find, and SEEK_HOLE
  // would walk all of its pages to say so (tmpfs does): it is all data. (The
  // blocks may also hold the file system's own, so a hole of a few blocks
  // may be told as data: a range told may hold zeros.)
  struct stat st;
  // If fstat fails, dense is false and st is not read again. Dense files are then handled by
  // arithmetic alone, without moving the file position.
  const bool dense = ::fstat(f->fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_blocks >= 0 &&
                     uint64_t(st.st_blocks) * 512 >= uint64_t(st.st_size);
  const off64_t kept = dense ? 0 : ::lseek64(f->fd, 0, SEEK_CUR);
  // How many whole records fit into the caller's buffer. It is 0 without a buffer, and the first
  // range found then ends in ERROR_MORE_DATA.
  const DWORD room = outLen / sizeof(FILE_ALLOCATED_RANGE_BUFFER);
  DWORD n = 0;
  BOOL ok = TRUE;
  // Each round finds the next data at or after pos and the hole behind it. For a dense file of
  // 10000 bytes, asked from 4096 for 20000, end is 24096: the first round gives offset 4096 with
  // length 5904, the second starts at 10000, finds no data and stops.
  for (off64_t pos = from; pos < end;) {
    off64_t data = dense ? (pos < st.st_size ? pos : -1) : ::lseek64(f->fd, pos, SEEK_DATA);
    // ENXIO means there is no more data and ends the loop below. The dense test comes first
    // because a dense file makes no seek, which leaves errno with some older value.
    if (data < 0 && !dense && errno != ENXIO) data = pos;  // the file system cannot tell: all data
    if (data < 0 || data >= end) break;
    off64_t hole = dense ? st.st_size : ::lseek64(f->fd, data, SEEK_HOLE);
    // A failed SEEK_HOLE, or a hole beyond the asked range, makes the range run up to end.
    if (hole < 0 || hole > end) hole = end;
    // Checked after a further range was found, so a buffer filled exactly by the last range is
    // still a success. On ERROR_MORE_DATA the ranges stored so far are valid and counted in
    // returned, and the caller can ask again from the end of the last one.
    if (n == room) {
      g_lastError = ERROR_MORE_DATA;
      ok = FALSE;
      break;
    }
    out[n].FileOffset.QuadPart = data;
    out[n].Length.QuadPart = hole - data;
    ++n;
    pos = hole;
  }
  // The seeks above moved the position that ReadFile and WriteFile use.
  if (!dense && kept >= 0) ::lseek64(f->fd, kept, SEEK_SET);
  if (returned) *returned = n * sizeof(FILE_ALLOCATED_RANGE_BUFFER);
  return ok;
}
}  // namespace

BOOL DeviceIoControl(HANDLE h, DWORD code, LPVOID in, DWORD inLen, LPVOID out, DWORD outLen, LPDWORD returned,
                     LPOVERLAPPED) {
  if (returned) *returned = 0;
  FileHandle* f = code == FSCTL_QUERY_ALLOCATED_RANGES ? AsFile(h) : nullptr;
  // The input must hold a whole range record. An unknown code, a handle that is not a file and a
  // short input all fall through to ERROR_NOT_SUPPORTED.
  if (f && in && inLen >= sizeof(FILE_ALLOCATED_RANGE_BUFFER))
    return QueryAllocatedRanges(f, static_cast<const FILE_ALLOCATED_RANGE_BUFFER*>(in),
                                static_cast<FILE_ALLOCATED_RANGE_BUFFER*>(out), out ? outLen : 0, returned);
  g_lastError = ERROR_NOT_SUPPORTED;
  return FALSE;
}

DWORD GetLastError() { return g_lastError; }
void SetLastError(DWORD e) { g_lastError = e; }

DWORD GetTickCount() {
  using namespace std::chrono;
  // From the steady clock, so changes of the system time don't disturb it. The cast to 32 bits
  // wraps after about 49.7 days, so ticks should be compared by unsigned subtraction, as
  // WaitForMultipleObjects does.
  return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void Sleep(DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void OutputDebugStringA(LPCSTR s) {
  // Silent unless the environment variable is set; its value doesn't matter.
  if (getenv("LMX_DEBUG_OUTPUT") && s) fputs(s, stderr);
}

void GetSystemTimeAsFileTime(LPFILETIME ft) {
  using namespace std::chrono;
  auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  // One microsecond is 10 ticks; the epoch difference moves the start from 1970 to 1601.
  ToFileTime(static_cast<ULONGLONG>(us) * 10 + static_cast<ULONGLONG>(kEpochDiff) * kTicksPerSecond, ft);
}

LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
  const ULONGLONG x = (static_cast<ULONGLONG>(a->dwHighDateTime) << 32) | a->dwLowDateTime;
  const ULONGLONG y = (static_cast<ULONGLONG>(b->dwHighDateTime) << 32) | b->dwLowDateTime;
  return x < y ? -1 : (x > y ? 1 : 0);
}

void GetSystemTime(LPSYSTEMTIME st) {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  FileTimeToSystemTime(&ft, st);
}

void GetLocalTime(LPSYSTEMTIME st) {
  FILETIME ft, lft;
  GetSystemTimeAsFileTime(&ft);
  FileTimeToLocalFileTime(&ft, &lft);
  FileTimeToSystemTime(&lft, st);
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME ft) {
  // The order of the tests matters: the month is known to be valid before DaysInMonth uses it as
  // an index. wDayOfWeek is ignored, as on Windows.
  if (st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 || st->wYear < 1601 || st->wYear > 30827 ||
      st->wDay > DaysInMonth(st->wYear, st->wMonth) || st->wHour > 23 || st->wMinute > 59 ||
      st->wSecond > 59 || st->wMilliseconds > 999) {
    g_lastError = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  LONGLONG days = DaysFromCivil(st->wYear, st->wMonth, st->wDay);
  // 1601-01-01 lies 134774 days before 1970, or 11644473600 seconds, so it gives exactly 0. Years
  // from 1601 on, checked above, keep the sum from going negative before it is cast to unsigned.
  LONGLONG secs = days * 86400 + st->wHour * 3600 + st->wMinute * 60 + st->wSecond + kEpochDiff;
  ToFileTime(static_cast<ULONGLONG>(secs) * kTicksPerSecond + st->wMilliseconds * 10000ULL, ft);
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st) {
  ULONGLONG v = FromFileTime(ft);
  // Windows refuses values with the top bit set as well.
  if (v >= 0x8000000000000000ULL) { g_lastError = ERROR_INVALID_PARAMETER; return FALSE; }
  ULONGLONG secs = v / kTicksPerSecond;
  LONGLONG days = static_cast<LONGLONG>(secs / 86400) - kEpochDiff / 86400;
  ULONGLONG rem = secs % 86400;
  // civil from days (1970 based)
  LONGLONG z = days + 719468;
  // The reverse of DaysFromCivil, with the same March-based years. Day 0 gives z 719468, era 4,
  // doe 135080, yoe 369 and doy 306; then mp is 10, d is 1 and m is 1, and the year moves from
  // 1969 to 1970.
  const LONGLONG era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  LONGLONG y = static_cast<LONGLONG>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
  st->wYear = static_cast<WORD>(y);
  st->wMonth = static_cast<WORD>(m);
  st->wDay = static_cast<WORD>(d);
  // days is negative before 1970 and its remainder may go down to -6. Adding 11, which is 4 for
  // Thursday plus 7, keeps the sum positive: day 0 gives 4, day -1 gives 3.
  st->wDayOfWeek = static_cast<WORD>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  st->wHour = static_cast<WORD>(rem / 3600);
  st->wMinute = static_cast<WORD>(rem / 60 % 60);
  st->wSecond = static_cast<WORD>(rem % 60);
  st->wMilliseconds = static_cast<WORD>(v % kTicksPerSecond / 10000);
  return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* ft, LPFILETIME local) {
  // The signed product is converted to unsigned and wraps modulo 2^64, so a zone west of Greenwich
  // still subtracts: five hours back is -180000000000 ticks.
  ToFileTime(FromFileTime(ft) + LocalOffsetSeconds() * static_cast<LONGLONG>(kTicksPerSecond), local);
  return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, LPFILETIME ft) {
  ToFileTime(FromFileTime(local) - LocalOffsetSeconds() * static_cast<LONGLONG>(kTicksPerSecond), ft);
  return TRUE;
}

BOOL DosDateTimeToFileTime(WORD date, WORD time, LPFILETIME ft) {
  SYSTEMTIME st = {};
  // The date packs the years since 1980 in 7 bits, the month in 4 and the day in 5. 0x5A21 splits
  // into 45, 1 and 1, which is 2025-01-01.
  st.wYear = static_cast<WORD>(1980 + (date >> 9));
  st.wMonth = static_cast<WORD>((date >> 5) & 0xF);
  st.wDay = static_cast<WORD>(date & 0x1F);
  st.wHour = static_cast<WORD>(time >> 11);
  st.wMinute = static_cast<WORD>((time >> 5) & 0x3F);
  // Five bits hold the seconds in steps of two. Raw values of 30 and 31 become 60 and 62, which
  // SystemTimeToFileTime rejects, just as it does a month or day of 0.
  st.wSecond = static_cast<WORD>((time & 0x1F) * 2);
  return SystemTimeToFileTime(&st, ft);
}

BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX ms) {
  // The caller must set dwLength before the call, as on Windows.
  if (!ms || ms->dwLength != sizeof(MEMORYSTATUSEX)) { g_lastError = ERROR_INVALID_PARAMETER; return FALSE; }
  long pages = sysconf(_SC_PHYS_PAGES), avail = sysconf(_SC_AVPHYS_PAGES), ps = sysconf(_SC_PAGESIZE);
  // Share of the memory in use, in percent: with 250 of 1000 pages available it is 100 - 25, or
  // 75.
  ms->dwMemoryLoad = pages > 0 ? static_cast<DWORD>(100 - 100 * avail / pages) : 0;
  ms->ullTotalPhys = static_cast<DWORDLONG>(pages) * ps;
  ms->ullAvailPhys = static_cast<DWORDLONG>(avail) * ps;
  ms->ullTotalPageFile = ms->ullTotalPhys;
  ms->ullAvailPageFile = ms->ullAvailPhys;
  ms->ullTotalVirtual = 0xFFFF0000ULL;
  ms->ullAvailVirtual = 0x80000000ULL;
  ms->ullAvailExtendedVirtual = 0;
  return TRUE;
}

// Nothing can catch this: the code is printed and the process aborts, so the call doesn't return.
void RaiseException(DWORD code, DWORD, DWORD, const ULONG_PTR*) {
  fprintf(stderr, "RaiseException 0x%08x\n", static_cast<unsigned>(code));
  abort();
}

int WideCharToMultiByte(UINT cp, DWORD, LPCWCH src, int srcLen, LPSTR dst, int dstLen, LPCCH defChar,
                        LPBOOL usedDef) {
  if (!src || (dstLen > 0 && !dst)) { g_lastError = ERROR_INVALID_PARAMETER; return 0; }
  // A negative length means a terminated string. The terminator is then converted and counted as
  // well; with an explicit length the output gets no terminator unless the input holds one.
  if (srcLen < 0) {
    srcLen = 0;
    while (src[srcLen]) ++srcLen;
    ++srcLen;
  }
  if (usedDef) *usedDef = FALSE;
  std::string out;
  for (int i = 0; i < srcLen; ++i) {
    uint32_t c = src[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < srcLen && src[i + 1] >= 0xDC00 && src[i + 1] < 0xE000) {
      // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) +
      // 0x200, which is 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (src[i + 1] - 0xDC00);
      ++i;
    }
    if (cp == CP_UTF8) {
      // A surrogate without its partner has no valid UTF-8 form and becomes the replacement
      // character.
      if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
      AppendUtf8(out, c);
    } else {
      // Every code page other than UTF-8 is treated as Windows-1252 here. A joined pair counts as
      // one character and yields a single default character.
      int b = UnicodeTo1252(c);
      if (b < 0) {
        out += defChar ? *defChar : '?';
        if (usedDef) *usedDef = TRUE;
      } else {
        out += static_cast<char>(b);
      }
    }
  }
  int need = static_cast<int>(out.size());
  // A size of 0 asks for the length needed, and nothing is written. A buffer that is too small is
  // left untouched, since the whole text is converted before any of it is copied.
  if (dstLen == 0) return need;
  if (need > dstLen) { g_lastError = ERROR_INSUFFICIENT_BUFFER; return 0; }
  std::memcpy(dst, out.data(), out.size());
  return need;
}

int MultiByteToWideChar(UINT cp, DWORD, LPCCH src, int srcLen, LPWSTR dst, int dstLen) {
  if (!src || (dstLen > 0 && !dst)) { g_lastError = ERROR_INVALID_PARAMETER; return 0; }
  if (srcLen < 0) srcLen = static_cast<int>(std::strlen(src)) + 1;
  std::basic_string<WCHAR> out;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
  for (int i = 0; i < srcLen; ++i) {
    uint32_t c = s[i];
    if (cp == CP_UTF8 && c >= 0x80) {
      // The lead byte tells how many bytes follow: 0xE2 gives 2. A continuation byte without a
      // lead gives -1.
      int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
      // Also keeps the inner loop within the input. A sequence cut short yields U+FFFD for its
      // lead byte, and the bytes after it are then looked at one by one.
      if (extra < 0 || i + extra >= srcLen) { out += 0xFFFD; continue; }
      // Strips the length marks from the lead byte. E2 82 AC goes from 2 to 0x82 to 0x20AC.
      c &= (0x3F >> extra);
      for (int k = 0; k < extra; ++k) c = (c << 6) | (s[++i] & 0x3F);
    } else if (cp == CP_OEMCP) {
      c = c >= 0x80 ? kCp437High[c - 0x80] : c;
    } else if (cp != CP_UTF8) {
      // Code pages other than UTF-8 and CP_OEMCP are read as Windows-1252.
      c = From1252(s[i]);
    }
    AppendUtf16(out, c);
  }
  int need = static_cast<int>(out.size());
  if (dstLen == 0) return need;
  if (need > dstLen) { g_lastError = ERROR_INSUFFICIENT_BUFFER; return 0; }
  std::memcpy(dst, out.data(), out.size() * sizeof(WCHAR));
  return need;
}

int lstrlenA(LPCSTR s) { return s ? static_cast<int>(std::strlen(s)) : 0; }
int lstrcmpiA(LPCSTR a, LPCSTR b) { return strcasecmp(a, b); }
// Changes ASCII letters only, whatever the locale; bytes from 0x80 on stay as they are.
LPSTR CharUpperA(LPSTR s) {
  for (char* p = s; p && *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 32);
  return s;
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE fn, LPVOID arg, DWORD,
                    LPDWORD id) {
  // As on Windows, a thread that cannot be made gives null, nothing thrown.
  ThreadHandle* th = nullptr;
  try {
    th = new ThreadHandle;
    // The new thread may run before th->t is assigned, so its body must not touch t. It stores the
    // exit code before raising finished, so whoever waited on the handle reads the final code.
    th->t = std::thread([th, fn, arg] {
      th->exitCode = fn(arg);
      th->finished.Set();
    });
  } catch (const std::exception&) {
    // th is still null if the allocation itself failed, and deleting null does nothing.
    delete th;
    g_lastError = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  if (id) *id = static_cast<DWORD>(std::hash<std::thread::id>()(th->t.get_id()));
  return th;
}

DWORD GetCurrentThreadId() { return static_cast<DWORD>(::gettid()); }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

BOOL GetExitCodeThread(HANDLE h, LPDWORD code) {
  auto* th = dynamic_cast<ThreadHandle*>(AsHandle(h));
  if (!th) { g_lastError = ERROR_INVALID_HANDLE; return FALSE; }
  *code = th->exitCode;
  return TRUE;
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initial, LPCSTR) {
  auto* e = new EventHandle;
  e->manual = manualReset != 0;
  e->signalled = initial != 0;
  return e;
}

BOOL SetEvent(HANDLE h) {
  auto* e = dynamic_cast<EventHandle*>(AsHandle(h));
  if (!e) { g_lastError = ERROR_INVALID_HANDLE; return FALSE; }
  e->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE h) {
  auto* e = dynamic_cast<EventHandle*>(AsHandle(h));
  if (!e) { g_lastError = ERROR_INVALID_HANDLE; return FALSE; }
  // Taken so the flag cannot change while a waiter is between testing it and taking it.
  std::lock_guard<std::mutex> lk(e->m);
  e->signalled = false;
  return TRUE;
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
  MutexHandle* m = nullptr;
  {
    std::lock_guard<std::mutex> lk(g_namedLock);
    if (name && *name) {
      auto it = g_namedMutexes.find(name);
      if (it != g_namedMutexes.end()) {
        // An existing name returns the same object with one more reference, so each successful
        // CreateMutexA needs its own CloseHandle. initialOwner is ignored in this case, as on
        // Windows: ERROR_ALREADY_EXISTS tells the caller that it doesn't own the mutex yet.
        ++it->second->refs;
        g_lastError = ERROR_ALREADY_EXISTS;
        return it->second;
      }
    }
    m = new MutexHandle;
    if (name && *name) {
      m->name = name;
      g_namedMutexes[name] = m;
    }
  }
  g_lastError = 0;
  // Done after g_namedLock is released, so a wait here cannot hold up other threads that create or
  // close handles.
  if (initialOwner) m->Wait(INFINITE);
  return m;
}

BOOL ReleaseMutex(HANDLE h) {
  auto* m = dynamic_cast<MutexHandle*>(AsHandle(h));
  if (!m) { g_lastError = ERROR_INVALID_HANDLE; return FALSE; }
  std::lock_guard<std::mutex> lk(m->m);
  // Only the owning thread may release, and not more often than it has waited.
  if (m->count == 0 || m->owner != std::this_thread::get_id()) { g_lastError = 288; return FALSE; }
  if (--m->count == 0) {
    m->owner = std::thread::id();
    // One waiter is enough, as just one can take the mutex.
    m->cv.notify_one();
  }
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE h, DWORD ms) {
  HostHandle* p = AsHandle(h);
  if (!p) { g_lastError = ERROR_INVALID_HANDLE; return WAIT_FAILED; }
  return p->Wait(ms) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

DWORD WaitForMultipleObjects(DWORD n, const HANDLE* hs, BOOL all, DWORD ms) {
  // There is no common object to sleep on, so the handles are polled with a time-out of 0 and a
  // pause of 1 ms between rounds. A time-out of 0 still gets one full round.
  DWORD start = GetTickCount();
  for (;;) {
    if (all) {
      bool ok = true;
      for (DWORD i = 0; i < n && ok; ++i) ok = WaitForSingleObject(hs[i], 0) == WAIT_OBJECT_0;
      if (ok) return WAIT_OBJECT_0;
    } else {
      // The lowest signalled index wins. A successful test also takes the object, so the loop must
      // stop right there and leave the later handles untouched.
      for (DWORD i = 0; i < n; ++i)
        if (WaitForSingleObject(hs[i], 0) == WAIT_OBJECT_0) return WAIT_OBJECT_0 + i;
    }
    // Unsigned subtraction stays right when the tick count wraps between start and now.
    if (ms != INFINITE && GetTickCount() - start >= ms) return WAIT_TIMEOUT;
    Sleep(1);
  }
}

// Recursive because a Windows critical section may be entered again by the thread that holds it.
// impl must be set here before the first Enter, and is freed by DeleteCriticalSection.
void InitializeCriticalSection(LPCRITICAL_SECTION cs) { cs->impl = new std::recursive_mutex; }
void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  delete static_cast<std::recursive_mutex*>(cs->impl);
  cs->impl = nullptr;
}
void EnterCriticalSection(LPCRITICAL_SECTION cs) { static_cast<std::recursive_mutex*>(cs->impl)->lock(); }
void LeaveCriticalSection(LPCRITICAL_SECTION cs) { static_cast<std::recursive_mutex*>(cs->impl)->unlock(); }

// Increment and decrement return the new value, while InterlockedExchange returns the old one.
LONG InterlockedIncrement(LONG volatile* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedDecrement(LONG volatile* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedExchange(LONG volatile* p, LONG v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }

#include <sys/statvfs.h>
BOOL GetDiskFreeSpaceA(LPCSTR root, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                       LPDWORD freeClusters, LPDWORD totalClusters) {
  std::string p = HostPath(root);
  struct statvfs vs;
  // A path with a drive letter, such as "C:/", is refused, because HostPath doesn't map drives to
  // host folders.
  if (p.empty() || (p.size() >= 2 && p[1] == ':') || ::statvfs(p.c_str(), &vs) != 0) {
    g_lastError = ERROR_PATH_NOT_FOUND;
    return FALSE;
  }
  uint64_t cluster = vs.f_frsize ? vs.f_frsize : 4096;
  // The results are 32 bits wide, so counts beyond that are reported as the largest DWORD instead
  // of wrapping to a small number.
  auto clamp = [](uint64_t v) { return static_cast<DWORD>(v > 0xFFFFFFFFULL ? 0xFFFFFFFFULL : v); };
  // Sectors are told as 512 bytes, so a cluster of 4096 has 8. The fallback to 1 keeps the product
  // above 0 for units smaller than a sector.
  if (sectorsPerCluster) *sectorsPerCluster = clamp(cluster / 512 ? cluster / 512 : 1);
  if (bytesPerSector) *bytesPerSector = 512;
  if (freeClusters) *freeClusters = clamp(vs.f_bavail);
  if (totalClusters) *totalClusters = clamp(vs.f_blocks);
  return TRUE;
}

BOOL GetDiskFreeSpaceExA(LPCSTR folder, PULARGE_INTEGER availableToCaller, PULARGE_INTEGER total,
                         PULARGE_INTEGER totalFree) {
  std::string p = HostPath(folder);
  struct statvfs vs;
  if (p.empty() || (p.size() >= 2 && p[1] == ':') || ::statvfs(p.c_str(), &vs) != 0) {
    g_lastError = ERROR_PATH_NOT_FOUND;
    return FALSE;
  }
  const uint64_t unit = vs.f_frsize ? vs.f_frsize : vs.f_bsize;
  // f_bavail leaves out the blocks reserved for the superuser, while f_bfree, used for totalFree,
  // includes them.
  if (availableToCaller) availableToCaller->QuadPart = static_cast<uint64_t>(vs.f_bavail) * unit;
  if (total) total->QuadPart = static_cast<uint64_t>(vs.f_blocks) * unit;
  if (totalFree) totalFree->QuadPart = static_cast<uint64_t>(vs.f_bfree) * unit;
  return TRUE;
}

// ---- FindFirstFileA: one folder's entries matched against the last component.

#include <dirent.h>
#include <fnmatch.h>

namespace {
struct FindState {
  DIR* dir = nullptr;
  std::string folder;
  std::string pattern;
};

bool FillFindData(const std::string& folder, const char* name, LPWIN32_FIND_DATAA data) {
  struct stat st;
  std::string path = folder.empty() ? std::string(name) : folder + "/" + name;
  // stat follows links, so a link is listed with its target's type and size. An entry that cannot
  // be read, such as a link leading nowhere, gives false and NextMatch moves on to the next one.
  if (::stat(path.c_str(), &st) != 0) return false;
  std::memset(data, 0, sizeof *data);
  data->dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
  std::snprintf(data->cFileName, sizeof data->cFileName, "%s", name);
  return true;
}

bool NextMatch(FindState* f, LPWIN32_FIND_DATAA data) {
  while (dirent* e = ::readdir(f->dir)) {
    // Letter case is ignored, as on Windows. Without FNM_PERIOD a "*" also matches names with a
    // leading dot, so "." and ".." are returned too.
    if (::fnmatch(f->pattern.c_str(), e->d_name, FNM_CASEFOLD | FNM_NOESCAPE) == 0 &&
        FillFindData(f->folder, e->d_name, data))
      return true;
  }
  return false;
}
}  // namespace

HANDLE FindFirstFileA(LPCSTR name, LPWIN32_FIND_DATAA data) {
  if (!name || !data || !*name) {
    g_lastError = ERROR_FILE_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
  }
  std::string path = HostPath(name);
  size_t slash = path.find_last_of('/');
  auto* f = new FindState;
  f->folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash ? slash : 1);
  f->pattern = slash == std::string::npos ? path : path.substr(slash + 1);
  // A name ending in a slash has no pattern and fails without opening the folder.
  f->dir = f->pattern.empty() ? nullptr : ::opendir(f->folder.c_str());
  // The first entry must be found here, because the call returns it together with the handle. When
  // nothing matches, everything is freed at once and the caller has no handle to close.
  if (!f->dir || !NextMatch(f, data)) {
    if (f->dir) ::closedir(f->dir);
    delete f;
    g_lastError = ERROR_FILE_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
  }
  return f;
}

BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data) {
  auto* f = static_cast<FindState*>(find);
  if (!f || find == INVALID_HANDLE_VALUE || !NextMatch(f, data)) {
    g_lastError = ERROR_NO_MORE_FILES;
    return FALSE;
  }
  return TRUE;
}

BOOL FindClose(HANDLE find) {
  auto* f = static_cast<FindState*>(find);
  if (!f || find == INVALID_HANDLE_VALUE) return FALSE;
  if (f->dir) ::closedir(f->dir);
  delete f;
  return TRUE;
}

// ---- wide file calls ----

namespace {

// UTF-16 as the host's bytes; an unpaired surrogate keeps its 3-byte form.
std::string WideToHostBytes(LPCWSTR name) {
  std::string out;
  if (!name) return out;
  size_t n = 0;
  while (name[n]) ++n;
  size_t i = 0;
  if (n >= 4 && name[0] == '\\' && name[1] == '\\' && name[2] == '?' && name[3] == '\\') i = 4;
  for (; i < n; ++i) {
    uint32_t c = name[i];
    // Unlike WideCharToMultiByte, an unpaired surrogate is not replaced: two names that differ
    // only there must not end up as the same file.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && name[i + 1] >= 0xDC00 && name[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (name[i + 1] - 0xDC00u);
      ++i;
    }
    AppendUtf8(out, c);
  }
  return out;
}

locale_t Utf8Locale() {
  // Made once, at the first call, and kept for the life of the process. It is null if the host
  // lacks the locale, which CharUpperBuffW checks for.
  static locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return l;
}

}  // namespace

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD creation, DWORD flags,
                   HANDLE templ) {
  // The temporary string lives until the end of this statement, so the pointer stays valid for the
  // whole inner call. The other wide calls below rely on the same rule.
  return CreateFileA(name ? WideToHostBytes(name).c_str() : nullptr, access, share, sa, creation, flags, templ);
}
BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES sa) {
  return CreateDirectoryA(WideToHostBytes(name).c_str(), sa);
}
BOOL RemoveDirectoryW(LPCWSTR name) { return RemoveDirectoryA(WideToHostBytes(name).c_str()); }
DWORD GetFileAttributesW(LPCWSTR name) { return GetFileAttributesA(WideToHostBytes(name).c_str()); }
BOOL SetFileAttributesW(LPCWSTR name, DWORD attributes) {
  return SetFileAttributesA(WideToHostBytes(name).c_str(), attributes);
}
BOOL DeleteFileW(LPCWSTR name) { return DeleteFileA(WideToHostBytes(name).c_str()); }
BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  return MoveFileExA(WideToHostBytes(from).c_str(), WideToHostBytes(to).c_str(), flags);
}
BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists) {
  return CopyFileA(WideToHostBytes(from).c_str(), WideToHostBytes(to).c_str(), failIfExists);
}
BOOL GetDiskFreeSpaceExW(LPCWSTR folder, PULARGE_INTEGER availableToCaller, PULARGE_INTEGER total,
                         PULARGE_INTEGER totalFree) {
  return GetDiskFreeSpaceExA(WideToHostBytes(folder).c_str(), availableToCaller, total, totalFree);
}

DWORD CharUpperBuffW(LPWSTR text, DWORD length) {
  if (!text) return 0;
  locale_t l = Utf8Locale();
  for (DWORD i = 0; i < length; ++i) {
    const WCHAR c = text[i];
    // Works on one 16-bit unit at a time, so the halves of a surrogate pair are left alone. The
    // length stays the same: no letter grows into two.
    if (c >= 0xD800 && c < 0xE000) continue;
    const wint_t u = l ? towupper_l(static_cast<wint_t>(c), l) : static_cast<wint_t>(c);
    // A result that doesn't fit one unit is dropped and the letter stays as it was.
    if (u < 0x10000) text[i] = static_cast<WCHAR>(u);
  }
  return length;
}
