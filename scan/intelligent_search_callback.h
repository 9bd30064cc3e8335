// Progress, statistics and cancel interface of the whole-disk scan, called on
// the scan thread; implemented by the scan progress dialog.
#pragma once
#include <cstdint>

struct SearchStats;

class IIntelligentSearchCallback {
 public:
  virtual ~IIntelligentSearchCallback() {}
  // Index of the block just analysed.
  virtual void SetProgress(uint64_t position) = 0;
  // Progress range in blocks.
  virtual void SetRange(uint64_t start, uint64_t end) = 0;
  // Nonzero once the user has confirmed Cancel.
  virtual int IsCancelled() = 0;
  // Dispatches the calling thread's pending window messages; returns 0.
  virtual int PumpMessages() = 0;
  virtual void GetStatistics(SearchStats* stats) = 0;
  virtual void SetStatistics(const SearchStats* stats) = 0;
};
