// The shared-memory log as the launcher holds it (win32 build only).
#pragma once
#include "launcher/log_buffer.h"
#include "platform/win32.h"

class ITqLog {
 public:
  virtual BOOL Prepare(DWORD argument) = 0;
  virtual BOOL Write(const char* data, unsigned length) = 0;
};

class CFileMappingLog final : public ITqLog {
 public:
  explicit CFileMappingLog(BOOL bCreate);
  ~CFileMappingLog();
  CFileMappingLog(const CFileMappingLog&) = delete;
  CFileMappingLog& operator=(const CFileMappingLog&) = delete;

  void OpenMapping(BOOL bCreate);
  BOOL Prepare(DWORD argument) override;
  BOOL Write(const char* data, unsigned length) override;
  // Appends the region's text to the file and empties the region of what was
  // written.
  BOOL FlushToFile(HANDLE file);

  bool HasView() const { return m_pView != nullptr; }

 private:
  // Waits for the log mutex; an abandoned mutex is released again and counts
  // as a failure.
  bool LockRegion();

  HANDLE m_hMapping;
  DWORD* m_pView;
  HANDLE m_hMutex;
  CLogBuffer m_buffer;
  BOOL m_bCreate;
};
