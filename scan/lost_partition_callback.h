// Progress, cancel and results of the lost-partition search. Implemented by
// the search's progress dialog; header-only so the scan library needs no
// link to the layer above.
#pragma once
#include <cstdint>

#include "platform/win32.h"
#include "scan/lost_partition_info.h"

class IPartitionSearchCallback {
 public:
  virtual ~IPartitionSearchCallback() {}
  // Dispatches the calling thread's pending window messages; 0.
  virtual int PumpMessages() = 0;
  // One candidate done.
  virtual void StepIt() = 0;
  // Nonzero once the user has cancelled.
  virtual BOOL IsCancelled() = 0;
  virtual void SetStep(int step) = 0;
  virtual void DeltaPos() = 0;
  // The range in candidates.
  virtual void SetRange(uint64_t start, uint64_t end) = 0;
  virtual void SetPos(uint64_t pos) = 0;
  // Kept for the slot order; the search never calls it.
  virtual void Reserved() {}
  // The callee keeps its own copy of the record and from then on owns the
  // partition device it names.
  virtual void AddFoundPartition(const LOST_PARTITION_INFO* info) = 0;
};
