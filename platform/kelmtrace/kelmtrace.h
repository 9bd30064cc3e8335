// Kelmtrace: the program's logging library. Lines go to a log file or, when the
// launcher runs, to the launcher's shared-memory region (see shared_log.h).
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum LOGLEVEL {
  LOGLEVEL_TRACE = 1,  // every line, including the entry/exit traces of LogError
  LOGLEVEL_INFO = 2,   // readable diagnostics only
};

enum LOGTYPE {
  LOGTYPE_FILE = 0,
  LOGTYPE_SHAREDMEMORY = 1,
};

// Opens the log. The file type appends to path; the shared-memory type writes
// into the launcher's region and ignores path. Returns nonzero on success.
int InitLog(const char* path, LOGLEVEL level, LOGTYPE type);
void CloseLog();

// Formats accept printf's placeholders plus the "%I64d"/"%I64u"/"%I64x" spelling.
void LogInfo(const char* fmt, ...);
void LogError(const char* fmt, ...);
// Engine details: always to the debugger output; to the log at trace level.
void DebugTrace(const char* fmt, ...);
// Engine details kept in every build: debugger output and the log.
void ReleaseTrace(const char* fmt, ...);
// "%s dwElapsedTime %u \n" to the debugger output.
void ElapsedTrace(const char* what, uint32_t dwElapsedTime);

// While a sink is set, the log lines of this thread are kept in it, in order,
// instead of written (null writes them again): work done on a helper thread
// can then have its lines written where it would have written them alone.
void KtHoldLines(std::vector<std::string>* sink);
// Writes a line that was held, stamped as it is written.
void KtWriteHeldLine(const std::string& line);

// A stable code for a source file name (its base name, case-insensitive), used
// in the trace lines "FileNO:%X ...".
uint32_t FileNameToFileCode(const char* fileName);

// vsnprintf that understands "%I64" on every build. Always NUL-terminates when n > 0.
int KtFormatV(char* buf, size_t n, const char* fmt, va_list ap);
int KtFormat(char* buf, size_t n, const char* fmt, ...);
