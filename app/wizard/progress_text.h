// The texts and arithmetic of the progress dialogs, with the one clock they
// all read (replaceable, so tests can move time).
#pragma once
#include <cstdint>
#include <string>

#include "platform/win32.h"

// GetTickCount unless a test replaced it.
DWORD ProgressTicks();
typedef DWORD (*ProgressTickSource)();
// Null puts GetTickCount back.
void SetProgressTickSourceForTests(ProgressTickSource source);

// Holds a progress bar's moves back to one per kMoveMs: a move is a message
// sent from a worker and a repaint (milliseconds each under wine), and the
// work may report thousands of steps a second.
class BarMoveThrottle {
 public:
  static const DWORD kMoveMs = 100;
  // What the bar is to show: a position to set first (none below 0), then
  // steps to add to it (none when 0).
  struct Move {
    int64_t pos;
    int64_t steps;
  };
  // Nothing held; the next move is due kMoveMs after now.
  void Start(DWORD now);
  void Step(int64_t n) { m_steps += n; }
  // The position replaces the steps held before it.
  void SetPos(int64_t pos);
  // Forgets what is held (the bar is being set some other way).
  void Drop();
  // True once kMoveMs passed since the last move, which is then now; *move
  // takes what was held (possibly nothing) and the throttle holds nothing.
  bool Due(DWORD now, Move* move);
  // What is held, due or not: the bar ends where the work ended. False, and
  // *move empty, when nothing is.
  bool Flush(Move* move);

 private:
  int64_t m_pos = -1;
  int64_t m_steps = 0;
  DWORD m_last = 0;
};

struct TIME_ESTIMATE {
  int32_t total;
  uint32_t startTick;
  uint32_t elapsedMs;
  int32_t remainingMs;
};
// Nothing when done is below 1; else elapsed := now - start and remaining :=
// ((total - done) x (elapsed / 100) / done) x 100, 0 once done reaches total.
void EstimateRemainingTime(TIME_ESTIMATE* estimate, int32_t done);

// "%02d:%02d:%02d" of a number of seconds (hours may take more digits).
std::string FormatHms(uint64_t seconds);
// "Calculating..." below 5 s or with nothing recovered; otherwise the time
// left at the pace so far; "00:00:00" once the recovered bytes passed the
// total (encrypted files' padding is counted before it is deducted).
std::string RecoveryRemainingText(uint64_t total, uint64_t recovered, uint32_t elapsedMs);
// The one-file dialogs: "Calculating..." below 500 ms.
std::string OneFileRemainingText(uint64_t total, uint64_t done, uint32_t elapsedMs);
// done x 100 / total, 100 for an empty file, never above 100.
int OneFilePercent(uint64_t total, uint64_t done);
// "%.2f GB", "%.2f MB", "%.2f KB" or "%I64d Byte".
std::string SizeText(uint64_t bytes);

extern const char kCalculatingText[];
