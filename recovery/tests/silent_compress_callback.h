// An image writer's callback that never cancels, never asks for a new part and
// ignores progress: for tests, fuzz targets and benchmarks that write an image
// straight through.
#pragma once
#include <cstdint>

#include "recovery/disk_image.h"

class SilentCompressCallback : public ICompressCallBack {
 public:
  void PumpMessages() override {}
  void Reserved1() override {}
  int IsCancelled() override { return 0; }
  void Reserved2(uint32_t, uint32_t) override {}
  void OnBlockDone(uint64_t) override {}
  void OnStart(uint64_t, uint64_t) override {}
  void Reserved3(uint32_t, uint32_t) override {}
  void ClearNewPartRequest(uint32_t) override {}
  int IsNewPartRequested() override { return 0; }
};
