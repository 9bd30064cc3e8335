/*
 * Checks what the allocation functions do when a heap refuses a request: the failure is logged,
 * then std::bad_alloc is thrown inside a memory-use scope, or a Windows exception is raised
 * outside one. A table holds two ways of allocating, both built on an allocator that refuses one
 * fixed size, and the refusal tests run the same steps over each. Each round writes a log of its
 * own and closes it before reading the text back.
 */
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/kelmtrace/kelmtrace.h"
#include "platform/testsupport/testsupport.h"
#include "platform/win32.h"
#include "storage/allocation.h"

namespace {
// ExpectFailureLines looks for this value spelled out in the log text, so the two must change
// together.
const size_t kRefused = 0x10000000;

std::string LogText(const std::string& path) {
  auto b = lmxtest::ReadFileBytes(path);
  return std::string(b.begin(), b.end());
}

// Returns void because gtest's ASSERT macros need it; a failed one leaves only this helper, not
// the calling test.
void ExpectFailureLines(const std::string& text) {
  size_t a = text.find("Failed to alloc 0x10000000 bytes");
  size_t b = text.find("Memory status:");
  size_t c = text.find("Total physical memory:");
  size_t d = text.find("MB\tAvailable physical memory:");
  size_t e = text.find("Total   page    files:");
  size_t f = text.find("MB\tAvailable    page   files:");
  ASSERT_NE(std::string::npos, a) << text;
  ASSERT_NE(std::string::npos, b) << text;
  ASSERT_NE(std::string::npos, c) << text;
  ASSERT_NE(std::string::npos, d) << text;
  ASSERT_NE(std::string::npos, e) << text;
  ASSERT_NE(std::string::npos, f) << text;
  // The order is checked for these four texts; the two "Available" parts only have to be present.
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_LT(c, e);
}
}  // namespace

TEST(Allocation, FailureLogLines) {
  std::string path = lmxtest::MakeTempDir("alloc") + "LMXLog.log";
  ASSERT_TRUE(InitLog(path.c_str(), LOGLEVEL_INFO, LOGTYPE_FILE));
  LogAllocationFailure(kRefused);
  CloseLog();
  ExpectFailureLines(LogText(path));
}

namespace {
// Refusing exactly one size lets other requests made while this is installed succeed.
void* RefuseOneSize(size_t n) { return n == kRefused ? nullptr : std::malloc(n); }
// The ways in: operator new's heap, and heaps of their own.
struct Way {
  const char* name;
  void* (*allocate)(size_t);
  bool counted = true;  // against the operation's ceiling
};
const Way kWays[] = {
    {"the common heap",
     [](size_t n) {
       // Installed around this one request and removed on both ways out; the rethrow lets
       // EXPECT_THROW see the exception.
       SetHeapAllocatorForTests(RefuseOneSize);
       void* p = nullptr;
       try {
         p = AllocateOrRaise(n);
       } catch (...) {
         SetHeapAllocatorForTests(nullptr);
         throw;
       }
       SetHeapAllocatorForTests(nullptr);
       return p;
     }},
    {"a heap counted block by block", [](size_t n) { return AllocateUncountedFromOrRaise(RefuseOneSize, n); }, false},
};
}  // namespace

// On a thread working for an operation a refusal stops the operation, from
// any heap, and is logged as any other.
TEST(Allocation, ARefusalOnAnOperationsThreadThrows) {
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    std::string path = lmxtest::MakeTempDir("alloc") + "LMXLog.log";
    ASSERT_TRUE(InitLog(path.c_str(), LOGLEVEL_INFO, LOGTYPE_FILE));
    {
      // While this scope lives, a refusal throws; without it the same request raises the exception
      // that RefusedNewRaisesOutOfMemory catches.
      lmx::MemoryUseScope use(lmx::MemoryUse::kScan);
      EXPECT_THROW(way.allocate(kRefused), std::bad_alloc);
      void* p = way.allocate(64);
      EXPECT_NE(nullptr, p);
      std::free(p);
      // Past the operation's ceiling, without the heap being asked; a heap
      // counted block by block serves its block.
      SetOperationMemoryLimit(lmx::MemoryUse::kScan, 100);
      // RefuseOneSize would serve 200 bytes, so a throw here comes from the ceiling of 100 and not
      // from the heap.
      if (way.counted) {
        EXPECT_THROW(way.allocate(200), std::bad_alloc);
      } else {
        p = way.allocate(200);
        EXPECT_NE(nullptr, p);
        std::free(p);
      }
      SetOperationMemoryLimit(lmx::MemoryUse::kScan, 0);
    }
    CloseLog();
    ExpectFailureLines(LogText(path));
  }
}

TEST(Allocation, ServesRequests) {
  // malloc(0) may return null, but a zero-byte request here must still give a pointer that can be
  // freed.
  void* p = AllocateOrRaise(0);
  ASSERT_NE(nullptr, p);
  std::free(p);
  p = AllocateOrRaise(100);
  ASSERT_NE(nullptr, p);
  std::free(p);
}

#ifdef _WIN32
namespace {
// At namespace scope because the handler's fixed signature leaves no room for a context of the
// test's own.
jmp_buf g_jump;
DWORD g_code, g_flags, g_args;
LONG CALLBACK CatchOutOfMemory(EXCEPTION_POINTERS* info) {
  if (info->ExceptionRecord->ExceptionCode != kOutOfMemoryException) return EXCEPTION_CONTINUE_SEARCH;
  g_code = info->ExceptionRecord->ExceptionCode;
  g_flags = info->ExceptionRecord->ExceptionFlags;
  g_args = info->ExceptionRecord->NumberParameters;
  // The exception is noncontinuable, so execution cannot resume at the raise; jumping back to the
  // test is the way out.
  longjmp(g_jump, 1);
}
}  // namespace

// Anywhere else the program cannot go on: the memory-failure exception.
TEST(Allocation, RefusedNewRaisesOutOfMemory) {
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    std::string path = lmxtest::MakeTempDir("alloc") + "LMXLog.log";
    ASSERT_TRUE(InitLog(path.c_str(), LOGLEVEL_INFO, LOGTYPE_FILE));
    g_code = 0;
    // A nonzero first argument puts the handler at the head of the vectored list, which runs
    // before frame-based handlers.
    void* handler = AddVectoredExceptionHandler(1, CatchOutOfMemory);
    // Starts as an address no allocation returns, so a call that came back, with null or with
    // memory, would change it.
    volatile char* result = reinterpret_cast<char*>(1);
    if (setjmp(g_jump) == 0) result = static_cast<char*>(way.allocate(kRefused));
    // The longjmp skips the reset inside the allocating function, so it is repeated here.
    SetHeapAllocatorForTests(nullptr);
    RemoveVectoredExceptionHandler(handler);
    CloseLog();
    EXPECT_EQ(reinterpret_cast<char*>(1), result);  // never returned, least of all null
    EXPECT_EQ(kOutOfMemoryException, g_code);
    EXPECT_TRUE(g_flags & EXCEPTION_NONCONTINUABLE);
    EXPECT_EQ(0u, g_args);
    ExpectFailureLines(LogText(path));
  }
  // Ordinary requests still come from the heap.
  char* ok = new char[64];
  delete[] ok;
}
#endif
