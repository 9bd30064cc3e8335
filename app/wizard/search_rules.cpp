/*
 * Turns positions and milliseconds into a bar scale and time strings, and splits a list of found
 * records by start sector. SearchClock carries its counts from tick to tick; the functions keep
 * nothing themselves, and what must last between calls goes through the caller's shown pointer.
 */
#include "app/wizard/search_rules.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/wizard/progress_text.h"

void InitSearchStats(SearchStats* stats) {
  if (stats) std::memset(stats, 0, sizeof *stats);
}

ULONGLONG ComputeProgressScale(ULONGLONG start, ULONGLONG end) {
  if (end < start) return 1;
  const ULONGLONG span = end - start;
  // A span of 90,944 gives 9,094 at scale 10 and 909 at scale 100, so 100 is returned.
  ULONGLONG scale = 1;
  while (span / scale > 1000) scale *= 10;
  return scale;
}

void SearchClock::Tick() {
  const int before = counter;
  ++counter;
  shownSeconds = counter;
  // The sixtieth tick turns 0:0:59 into 0:1:0.
  if (before == 59) {
    ++minutes;
    counter = 0;
    shownSeconds = 0;
  }
  if (minutes == 60) {
    ++hours;
    minutes = 0;
  }
}

std::string SearchClock::Text() const {
  char text[64];
  std::snprintf(text, sizeof text, "%d:%d:%d", hours, minutes, shownSeconds);
  return text;
}

std::string SearchRemainingText(int64_t remainingMs, int* shown) {
  if (remainingMs < 0) remainingMs = 0;
  const int64_t h = remainingMs / 3600000, m = (remainingMs / 60000) % 60, s = (remainingMs / 1000) % 60;
  // Once a time has been shown, a remainder under one second prints as 0:0:0 instead of going back
  // to the calculating text.
  if (h || m || s || (shown && *shown)) {
    if (shown) *shown = 1;
    char text[64];
    std::snprintf(text, sizeof text, "%d:%d:%d", int(h), int(m), int(s));
    return text;
  }
  return kCalculatingText;
}

std::string LostSearchElapsedText(uint64_t elapsedMs) {
  char text[64];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", int(elapsedMs / 3600000), int(((elapsedMs / 1000) % 3600) / 60),
                int((elapsedMs / 1000) % 60));
  return text;
}

std::string LostSearchRemainingText(uint64_t elapsedMs, uint64_t done, uint64_t rangeEnd, bool confirming,
                                    bool* keep) {
  if (keep) *keep = false;
  if (elapsedMs < 5000) return kCalculatingText;
  if (confirming) {
    if (keep) *keep = true;
    return std::string();
  }
  if (done == 0) return kCalculatingText;
  const uint64_t left = rangeEnd > done ? rangeEnd - done : 0;
  // With 200 of 1,000 done after 10,000 ms, 800 * 10,000 / 200 is 40,000 ms, shown as 00:00:41.
  // The added second keeps the text from reaching zero.
  const uint64_t r = (left * elapsedMs / done) / 1000;
  const uint64_t t = r + 1;
  char text[64];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", int(t / 3600), int((t % 3600) / 60), int((t % 3600) % 60));
  return text;
}

void DropHitsInPartitionTable(std::list<LOST_PARTITION_INFO*>* found, const std::vector<uint64_t>& tableStarts,
                              std::list<LOST_PARTITION_INFO*>* result) {
  for (LOST_PARTITION_INFO* hit : *found) {
    if (!hit) continue;
    if (std::find(tableStarts.begin(), tableStarts.end(), hit->llStartSector) != tableStarts.end()) {
      // The device goes first, while the record that points to it still exists.
      delete hit->pDevice;
      delete hit;
      continue;
    }
    result->push_back(hit);
  }
  found->clear();
}
