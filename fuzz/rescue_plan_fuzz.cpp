/*
 * Treats the input as a disk in memory, asks FindRescueUsedAreas for its metadata and data spans,
 * and aborts if either list fails CheckSpans or if subtracting the metadata changes the number of
 * data spans.
 */
#include "fuzz/rescue_plan_fuzz.h"

#include <cstdlib>
#include <vector>

#include "recovery/rescue_plan.h"
#include "storage/testing/memory_device.h"

namespace {

void CheckSpans(const std::vector<RescueSpan>& spans, uint64_t total) {
  uint64_t end = 0;
  for (const RescueSpan& s : spans) {
    // Touching spans pass: after sectors 10 to 14 the next may start at 15, not 14.
    if (s.count == 0 || s.first < end || s.first + s.count > total) std::abort();
    end = s.first + s.count;
  }
}

}  // namespace

int TestRescuePlan(const uint8_t* data, size_t size) {
  MemoryDevice device(data, size);
  const uint64_t total = device.GetTotalSectors();
  const RescueUsedAreas areas = FindRescueUsedAreas(&device);
  CheckSpans(areas.metadata, total);
  CheckSpans(areas.data, total);
  if (SubtractRescueSpans(areas.data, areas.metadata).size() != areas.data.size()) std::abort();
  return 0;
}

#if defined(LMX_RESCUE_PLAN_FUZZER)
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return TestRescuePlan(data, size); }
#endif
