#include <gtest/gtest.h>

#include "platform/worker.h"

TEST(Worker, PumpReturnsAfterWorkerPublished) {
  for (lmx::PumpMode mode : {lmx::PumpMode::NoPause, lmx::PumpMode::Sleep10OneMessage}) {
    int result = 0;
    lmx::RunWorkerAndPump([&] { result = 42; }, mode);
    EXPECT_EQ(42, result);
  }
}
