// Entry and exit trace lines of the user-interface code (written at the trace
// log level only): "FileNO:%X \t  Line:%d \t ThreadID:%d".
#pragma once
#include "platform/kelmtrace/kelmtrace.h"
#include "platform/win32.h"

class CFunctionTrace {
 public:
  CFunctionTrace(const char* file, int line) : m_dwCode(FileNameToFileCode(file)), m_iLine(line) { Write(line); }
  ~CFunctionTrace() { Write(m_iLine); }

 private:
  void Write(int line) const {
    LogError("FileNO:%X \t  Line:%d \t ThreadID:%d", static_cast<unsigned>(m_dwCode), line,
             static_cast<int>(GetCurrentThreadId()));
  }
  uint32_t m_dwCode;
  int m_iLine;
};

#define LMX_TRACE_FUNCTION() CFunctionTrace lmxFunctionTrace_(__FILE__, __LINE__)
