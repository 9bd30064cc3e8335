// Progress and cancel interface of the file saver, implemented by the save,
// preview and single-file progress dialogs and called on the saver's worker
// thread. Every operation answers 0 to go on and -1 once the user cancelled.
#pragma once
#include <cstdint>

class IFileRecoverCallback {
 public:
  virtual int Begin(int fileCount, uint64_t totalBytes) = 0;
  virtual int FileDone(int count) = 0;
  virtual int AddBytes(uint64_t bytes) = 0;
  virtual int DeductBytes(uint32_t bytes) = 0;
  virtual int SetFileName(const char* name) = 0;
  virtual int CheckCancel() = 0;

 protected:
  ~IFileRecoverCallback() {}
};
