/*
 * Checks that running work on a worker while the caller pumps messages behaves like a plain call:
 * results are there on return, and exceptions reach the caller. It also covers the memory use set
 * for the worker and the text form of the limits.
 */
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "platform/worker.h"

TEST(Worker, PumpReturnsAfterWorkerPublished) {
  for (lmx::PumpMode mode : {lmx::PumpMode::NoPause, lmx::PumpMode::Sleep10OneMessage}) {
    int result = 0;
    lmx::RunWorkerAndPump([&] { result = 42; }, mode);
    EXPECT_EQ(42, result);
  }
}

// The worker serves the use given; what it lets out is thrown on the caller.
TEST(Worker, TheWorkersUseAndWhatItThrowsComeBackToTheCaller) {
  lmx::MemoryUse seen = lmx::MemoryUse::kNone;
  EXPECT_THROW(lmx::RunWorkerAndPump(
                   [&] {
                     seen = lmx::CurrentMemoryUse();
                     throw std::bad_alloc();
                   },
                   lmx::PumpMode::NoPause, lmx::MemoryUse::kSave),
               std::bad_alloc);
  EXPECT_EQ(lmx::MemoryUse::kSave, seen);
  // The use given belongs to the worker; the caller's own stays as it was, even after a throw.
  EXPECT_EQ(lmx::MemoryUse::kNone, lmx::CurrentMemoryUse());
}

TEST(Worker, MemoryLimitsAreReadByName) {
  EXPECT_TRUE(lmx::SetMemoryUseLimits("search=100,save=5000"));
  EXPECT_TRUE(lmx::SetMemoryUseLimits("search=0,save=0"));
  // An unknown name and a name without a value are both refused.
  EXPECT_FALSE(lmx::SetMemoryUseLimits("searches=100"));
  EXPECT_FALSE(lmx::SetMemoryUseLimits("sort"));
  EXPECT_TRUE(lmx::SetMemoryUseLimits(""));
  // Builds "name=0" for each use from 1 up, so a use whose name the parser does not know fails
  // here.
  for (int i = 1; i < static_cast<int>(lmx::MemoryUse::kCount); ++i)
    EXPECT_TRUE(lmx::SetMemoryUseLimits((std::string(lmx::MemoryUseName(lmx::MemoryUse(i))) + "=0").c_str()));
}
