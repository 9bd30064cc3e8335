// The arithmetic and texts of the two search progress dialogs and the filter
// that drops quick-search hits the disk's own table already lists. Pure, so
// both builds test it.
#pragma once
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "scan/lost_partition_info.h"
#include "scan/search_controller.h"

void InitSearchStats(SearchStats* stats);

// 1 when end is below start or the span is at most 1000; otherwise the
// smallest power of ten that brings the span to at most 1000.
ULONGLONG ComputeProgressScale(ULONGLONG start, ULONGLONG end);

// The whole-disk scan's elapsed clock, advanced once a second.
struct SearchClock {
  int hours = 0;
  int minutes = 0;
  int shownSeconds = 0;
  int counter = 0;
  void Tick();
  // "%d:%d:%d"
  std::string Text() const;
};

// The scan's remaining text for R milliseconds: "%d:%d:%d" once a time has
// been shown or while any part is nonzero (sets *shown), else "Calculating...".
std::string SearchRemainingText(int64_t remainingMs, int* shown);

// The quick search's texts: "%02d:%02d:%02d" of the elapsed milliseconds, and
// the remaining time ("Calculating..." below 5 s or before the first
// candidate); *keep is set when the text is to stay as it is (the user is
// answering the Cancel question).
std::string LostSearchElapsedText(uint64_t elapsedMs);
std::string LostSearchRemainingText(uint64_t elapsedMs, uint64_t done, uint64_t rangeEnd, bool confirming,
                                    bool* keep);

// Moves the hits that start where no table entry starts into result; the
// others lose their partition device and record. found is emptied.
void DropHitsInPartitionTable(std::list<LOST_PARTITION_INFO*>* found, const std::vector<uint64_t>& tableStarts,
                              std::list<LOST_PARTITION_INFO*>* result);
