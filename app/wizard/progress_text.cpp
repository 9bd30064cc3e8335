/*
 * Turns byte counts and elapsed ticks into the times, percentages and sizes that progress dialogs
 * show, and holds bar moves until they are due. The estimates multiply the time spent by the work
 * left over the work done. Tick differences are taken in unsigned 32-bit arithmetic, so they stay
 * right when the counter wraps once.
 */
#include "app/wizard/progress_text.h"

#include <cinttypes>
#include <cstdio>

const char kCalculatingText[] = "Calculating...";

namespace {
ProgressTickSource g_ticks = nullptr;
}

DWORD ProgressTicks() { return g_ticks ? g_ticks() : GetTickCount(); }
void SetProgressTickSourceForTests(ProgressTickSource source) { g_ticks = source; }

void BarMoveThrottle::Start(DWORD now) {
  Drop();
  m_last = now;
}

void BarMoveThrottle::SetPos(int64_t pos) {
  m_steps = 0;
  m_pos = pos;
}

void BarMoveThrottle::Drop() {
  m_pos = -1;
  m_steps = 0;
}

bool BarMoveThrottle::Due(DWORD now, Move* move) {
  if (now - m_last < kMoveMs) return false;
  m_last = now;
  Flush(move);
  return true;
}

bool BarMoveThrottle::Flush(Move* move) {
  // Copied out before Drop resets the fields. Since -1 stands for no position, a held position of
  // 0 still counts as a move.
  move->pos = m_pos;
  move->steps = m_steps;
  Drop();
  return move->pos >= 0 || move->steps != 0;
}

void EstimateRemainingTime(TIME_ESTIMATE* e, int32_t done) {
  if (!e || done < 1) return;
  e->elapsedMs = ProgressTicks() - e->startTick;
  if (done >= e->total) {
    e->remainingMs = 0;
    return;
  }
  const int64_t left = int64_t(e->total) - done;
  // With total 200, done 50 and 10000 ms elapsed: 150 x 100 / 50 x 100 = 30000 ms. The 64-bit
  // product cannot overflow, and the result is capped to fit the field.
  const int64_t ms = left * int64_t(e->elapsedMs / 100) / done * 100;
  e->remainingMs = ms > INT32_MAX ? INT32_MAX : int32_t(ms);
}

std::string FormatHms(uint64_t s) {
  char text[48];
  std::snprintf(text, sizeof text, "%02" PRIu64 ":%02" PRIu64 ":%02" PRIu64, s / 3600, (s % 3600) / 60, s % 60);
  return text;
}

std::string RecoveryRemainingText(uint64_t total, uint64_t recovered, uint32_t elapsedMs) {
  if (elapsedMs < 5000 || recovered == 0) return kCalculatingText;
  if (recovered > total) return FormatHms(0);
  // With 250 of 1000 bytes after 10000 ms this gives 30000 ms, shown as 00:00:31; the added second
  // rounds up.
  const uint64_t ms = (total - recovered) * elapsedMs / recovered;
  return FormatHms(ms / 1000 + 1);
}

std::string OneFileRemainingText(uint64_t total, uint64_t done, uint32_t elapsedMs) {
  if (elapsedMs < 500) return kCalculatingText;
  if (done == 0) return FormatHms(0);
  if (done > total) return FormatHms(0);
  return FormatHms((total - done) * elapsedMs / done / 1000 + 1);
}

int OneFilePercent(uint64_t total, uint64_t done) {
  if (total == 0 || done >= total) return 100;
  // Rounds down, so 999 of 1000 gives 99 and 100 appears only at the end.
  return int(done * 100 / total);
}

std::string SizeText(uint64_t bytes) {
  char text[64];
  // A nonzero shift means at least one whole unit: 1536 gives "1.50 KB", 1023 gives "1023 Byte".
  if (bytes >> 30)
    std::snprintf(text, sizeof text, "%.2f GB", double(bytes) / double(1ULL << 30));
  else if (bytes >> 20)
    std::snprintf(text, sizeof text, "%.2f MB", double(bytes) / double(1ULL << 20));
  else if (bytes >> 10)
    std::snprintf(text, sizeof text, "%.2f KB", double(bytes) / 1024.0);
  else
    std::snprintf(text, sizeof text, "%" PRIu64 " Byte", bytes);
  return text;
}
