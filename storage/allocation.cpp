#include "storage/allocation.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/kelmtrace/kelmtrace.h"
#include "platform/memory_use.h"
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

namespace {
// The thread's operation is read once a request: under mingw it is an
// emulated thread-local, a call of its own each time.
template <class Heap>
void* Serve(size_t size, Heap heap) {
  // malloc(0) may give null; a zero-byte request still needs a unique pointer.
  const size_t n = size ? size : 1;
  const lmx::MemoryUse use = lmx::CurrentMemoryUse();
  void* p = use == lmx::MemoryUse::kNone || lmx::TakeMemoryUse(use, n) ? heap(n) : nullptr;
  if (p) return p;
  RefuseAllocation(size, use);
}
}  // namespace

void RefuseAllocation(size_t size, lmx::MemoryUse use) {
  {
    lmx::MemoryUseScope logging(lmx::MemoryUse::kNone);  // its own lines are not the operation's
    LogAllocationFailure(size);
  }
  // A thread working for an operation that can stop where it is gets
  // std::bad_alloc; anywhere else the program cannot go on.
  if (use != lmx::MemoryUse::kNone) throw std::bad_alloc();
  RaiseException(kOutOfMemoryException, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  // RaiseException of a non-continuable exception does not come back.
  std::abort();
}

void* AllocateOrRaise(size_t size) {
  const HeapAllocFn fn = g_heapAlloc.load();
  return Serve(size, [fn](size_t n) { return fn ? fn(n) : std::malloc(n); });
}

void* AllocateFromOrRaise(HeapAllocFn heap, size_t size) { return Serve(size, heap); }

#ifdef _WIN32
void* operator new(size_t size) { return AllocateOrRaise(size); }
void* operator new[](size_t size) { return AllocateOrRaise(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
#else
// The host build takes its blocks from the sanitizer's malloc, which still
// sees every block; only an operation's ceiling is checked here.
namespace {
void* HostAllocate(size_t size) {
  const size_t n = size ? size : 1;
  if (!lmx::TakeMemoryUse(n)) throw std::bad_alloc();
  void* p = std::malloc(n);
  if (!p) throw std::bad_alloc();
  return p;
}
void* HostAllocateOrNull(size_t size) noexcept {
  try {
    return HostAllocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
}  // namespace
void* operator new(size_t size) { return HostAllocate(size); }
void* operator new[](size_t size) { return HostAllocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return HostAllocateOrNull(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return HostAllocateOrNull(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif

void SetOperationMemoryLimit(lmx::MemoryUse use, size_t bytes) { lmx::SetMemoryUseLimit(use, bytes); }
