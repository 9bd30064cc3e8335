/*
 * Formats printf-style messages and sends them to a log, the debugger output or both. The tracing
 * calls go through Emit, which formats into a fixed buffer and hands log text to WriteLine.
 * WriteLine either parks the text in the calling thread's held list or stamps it and appends it to
 * the shared region or the log file. One process-wide state, guarded by its mutex, says where
 * lines go; until InitLog succeeds, lines that are not held are dropped.
 */
#include "platform/kelmtrace/kelmtrace.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "platform/kelmtrace/shared_log.h"
#include "platform/name_text.h"
#include "platform/win32.h"

namespace {

struct LogState {
  std::mutex lock;
  LOGLEVEL level = LOGLEVEL_INFO;
  LOGTYPE type = LOGTYPE_FILE;
  std::string path;
  bool open = false;
#ifdef _WIN32
  HANDLE mapping = nullptr;
  HANDLE mutex = nullptr;
  uint8_t* region = nullptr;
#endif
};

// Built on first use, so a message logged during static initialisation elsewhere still finds a
// constructed state.
LogState& State() {
  static LogState s;
  return s;
}

// printf formats with "%I64" turned into "%ll".
std::string TranslateFormat(const char* fmt) {
  std::string out;
  if (!fmt) return out;
  for (const char* p = fmt; *p;) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    // An escaped percent is copied as a pair, so "%%I64" stays literal text, while "%08I64x"
    // becomes "%08llx" and "%I32u" becomes "%u".
    out += *p++;
    if (*p == '%') {
      out += *p++;
      continue;
    }
    while (*p && std::strchr("-+ #0123456789.*", *p)) out += *p++;
    if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
      out += "ll";
      p += 3;
    } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
      p += 3;
    }
  }
  return out;
}

std::string Stamp() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  char b[64];
  std::snprintf(b, sizeof b, "%04u-%02u-%02u %02u:%02u:%02u.%03u ", (unsigned)st.wYear,
                (unsigned)st.wMonth, (unsigned)st.wDay, (unsigned)st.wHour, (unsigned)st.wMinute,
                (unsigned)st.wSecond, (unsigned)st.wMilliseconds);
  return b;
}

thread_local std::vector<std::string>* t_heldLines = nullptr;

void WriteLine(const std::string& text) {
  LogState& s = State();
  // Held text is kept raw, even while the log is closed; it gets its time stamp only when it is
  // finally written.
  if (t_heldLines) {
    t_heldLines->push_back(text);
    return;
  }
  // Trailing line ends are replaced by exactly one CR LF, so "done" and "done\n" give the same
  // line. The stamp ends in a space, which stops the trimming.
  std::string line = Stamp() + text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  line += "\r\n";
  // Held through the write, so CloseLog cannot unmap the region or close the mutex in the middle
  // of an append.
  std::lock_guard<std::mutex> g(s.lock);
  if (!s.open) return;
#ifdef _WIN32
  if (s.type == LOGTYPE_SHAREDMEMORY && s.region) {
    DWORD w = WaitForSingleObject(s.mutex, kSharedLogMutexWaitMs);
    // An abandoned mutex still passes ownership to the waiter, so it must be released too. On a
    // timeout the line is dropped.
    if (w == WAIT_OBJECT_0 || w == WAIT_ABANDONED) {
      SharedLogAppend(s.region, kSharedLogSize, line.data(), static_cast<uint32_t>(line.size()));
      ReleaseMutex(s.mutex);
    }
    return;
  }
#endif
  // The file is opened and closed for each line, created if absent, and written at its end.
  HANDLE h = CreateFileByName(NameOfAnsiPath(s.path.c_str()).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  SetFilePointerEx(h, zero, nullptr, FILE_END);
  DWORD n = 0;
  WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &n, nullptr);
  CloseHandle(h);
}

// A line that cannot have its memory is dropped: an operation that ran out
// of memory must still be able to say so and stop.
void Emit(bool toLog, bool toDebugger, const char* fmt, va_list ap) {
  try {
    char buf[4096];
    KtFormatV(buf, sizeof buf, fmt, ap);
    if (toDebugger) OutputDebugStringA(buf);
    if (toLog) WriteLine(buf);
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace

// Returns what vsnprintf returns: the full length even when the text was cut, or a negative value
// on error. With n at 0 the buffer is not touched.
int KtFormatV(char* buf, size_t n, const char* fmt, va_list ap) {
  if (n == 0) return 0;
  std::string f = TranslateFormat(fmt);
  int r = std::vsnprintf(buf, n, f.c_str(), ap);
  buf[n - 1] = 0;
  return r;
}

int KtFormat(char* buf, size_t n, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = KtFormatV(buf, n, fmt, ap);
  va_end(ap);
  return r;
}

int InitLog(const char* path, LOGLEVEL level, LOGTYPE type) {
  // Must come before the lock is taken: CloseLog locks the same non-recursive mutex.
  CloseLog();
  LogState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  s.level = level;
  s.type = type;
  s.path = path ? path : "";
#ifdef _WIN32
  if (type == LOGTYPE_SHAREDMEMORY) {
    s.mapping = OpenFileMappingA(FILE_MAP_WRITE | FILE_MAP_READ, FALSE, LMX_SHARED_LOG_NAME);
    s.mutex = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, LMX_SHARED_LOG_MUTEX);
    if (s.mapping && s.mutex)
      s.region = static_cast<uint8_t*>(MapViewOfFile(s.mapping, FILE_MAP_WRITE | FILE_MAP_READ, 0, 0, kSharedLogSize));
    if (!s.region) {
      // No launcher region after all: keep the lines in the file.
      if (s.mapping) CloseHandle(s.mapping);
      if (s.mutex) CloseHandle(s.mutex);
      s.mapping = s.mutex = nullptr;
      s.type = LOGTYPE_FILE;
    }
  }
#else
  s.type = LOGTYPE_FILE;
#endif
  // File logging needs a path, also after falling back from shared memory; without one the result
  // is 0.
  s.open = s.type == LOGTYPE_SHAREDMEMORY || !s.path.empty();
  return s.open ? 1 : 0;
}

void CloseLog() {
  LogState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
#ifdef _WIN32
  if (s.region) UnmapViewOfFile(s.region);
  if (s.mapping) CloseHandle(s.mapping);
  if (s.mutex) CloseHandle(s.mutex);
  s.region = nullptr;
  s.mapping = s.mutex = nullptr;
#endif
  s.open = false;
}

// The list stays the caller's and must outlive the holding; null ends it. Other threads are
// unaffected.
void KtHoldLines(std::vector<std::string>* sink) { t_heldLines = sink; }

void KtWriteHeldLine(const std::string& line) {
  try {
    WriteLine(line);
  } catch (const std::bad_alloc&) {
  }
}

void LogInfo(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  Emit(true, false, fmt, ap);
  va_end(ap);
}

void LogError(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  Emit(State().level <= LOGLEVEL_TRACE, false, fmt, ap);
  va_end(ap);
}

void DebugTrace(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  Emit(State().level <= LOGLEVEL_TRACE, true, fmt, ap);
  va_end(ap);
}

void ReleaseTrace(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  Emit(true, true, fmt, ap);
  va_end(ap);
}

void ElapsedTrace(const char* what, uint32_t dwElapsedTime) {
  char buf[512];
  KtFormat(buf, sizeof buf, "%s dwElapsedTime %u \n", what ? what : "", dwElapsedTime);
  OutputDebugStringA(buf);
}

// The folder and ASCII case do not count: "src\Main.cpp" and "main.cpp" give the same code. Null
// gives 0.
uint32_t FileNameToFileCode(const char* fileName) {
  if (!fileName) return 0;
  const char* base = fileName;
  for (const char* p = fileName; *p; ++p)
    if (*p == '\\' || *p == '/') base = p + 1;
  uint32_t h = 2166136261u;  // FNV-1a over the lower-cased base name
  for (const char* p = base; *p; ++p) {
    char c = *p;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    // The cast keeps bytes above 127 from being sign-extended into the upper bits of the hash.
    h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  }
  return h;
}
