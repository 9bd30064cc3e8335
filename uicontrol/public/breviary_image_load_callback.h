// The saver's callback of the thumbnail loader: it shows nothing and never
// cancels.
#pragma once
#include "recovery/file_recover_callback.h"

class CBreviaryImageLoadCallback : public IFileRecoverCallback {
 public:
  int Begin(int, uint64_t) override { return 0; }
  int FileDone(int) override { return 0; }
  int AddBytes(uint64_t) override { return 0; }
  int DeductBytes(uint32_t) override { return 0; }
  int SetFileName(const char*) override { return 0; }
  int CheckCancel() override { return 0; }
};
