// Passes its one test, then faults at exit: the harness must report the run as failed.
#include <gtest/gtest.h>
#include <cstdlib>
static void Boom() { volatile int* p = nullptr; *p = 1; }
TEST(C, PassesThenCrashesAtExit) { std::atexit(Boom); }
