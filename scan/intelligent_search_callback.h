// Progress, statistics and cancel interface of the whole-disk scan.
// Implemented by the scan progress dialog; called on the scan thread.
// Header-only so that the scan needs no link to the user interface.
#pragma once
#include <cstdint>

struct SearchStats;
struct SearchKindCounts;

class IIntelligentSearchCallback {
 public:
  virtual ~IIntelligentSearchCallback() {}
  // Index of the block just analysed.
  virtual void SetProgress(uint64_t position) = 0;
  // Progress range, in blocks.
  virtual void SetRange(uint64_t start, uint64_t end) = 0;
  // Nonzero once the user has confirmed Cancel.
  virtual int IsCancelled() = 0;
  // Dispatches every pending window message of the calling thread; returns 0.
  virtual int PumpMessages() = 0;
  // Copies the dialog's record out (the scan never calls it).
  virtual void GetStatistics(SearchStats* stats) = 0;
  // Copies the 128-byte record in.
  virtual void SetStatistics(const SearchStats* stats) = 0;
  // The counts the record has no room for, called before each SetStatistics.
  virtual void SetKindCounts(const SearchKindCounts& counts) { (void)counts; }
};
