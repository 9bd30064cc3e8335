#include "storage/allocation.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/kelmtrace/kelmtrace.h"
#include "platform/win32.h"

namespace {
std::atomic<HeapAllocFn> g_heapAlloc{nullptr};
}  // namespace

void SetHeapAllocatorForTests(HeapAllocFn fn) { g_heapAlloc.store(fn); }

void LogAllocationFailure(size_t size) {
  LogInfo("Failed to alloc 0x%08x bytes", static_cast<unsigned>(size));
  MEMORYSTATUSEX ms;
  std::memset(&ms, 0, sizeof ms);
  ms.dwLength = sizeof ms;
  if (!GlobalMemoryStatusEx(&ms)) {
    LogInfo("Failed to query memory status.");
    return;
  }
  LogInfo("Memory status:");
  LogInfo("Total physical memory:%4I64d MB\tAvailable physical memory:%4I64d MB",
          static_cast<long long>(ms.ullTotalPhys >> 20), static_cast<long long>(ms.ullAvailPhys >> 20));
  LogInfo("Total   page    files:%4I64d MB\tAvailable    page   files:%4I64d MB",
          static_cast<long long>(ms.ullTotalPageFile >> 20), static_cast<long long>(ms.ullAvailPageFile >> 20));
}

void* AllocateOrRaise(size_t size) {
  HeapAllocFn fn = g_heapAlloc.load();
  // malloc(0) may give null; a zero-byte request still needs a unique pointer.
  size_t n = size ? size : 1;
  void* p = fn ? fn(n) : std::malloc(n);
  if (p) return p;
  LogAllocationFailure(size);
  RaiseException(kOutOfMemoryException, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  // RaiseException of a non-continuable exception does not come back.
  std::abort();
}

#ifdef _WIN32
// The host build keeps the sanitizer's allocator.
void* operator new(size_t size) { return AllocateOrRaise(size); }
void* operator new[](size_t size) { return AllocateOrRaise(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
#endif
