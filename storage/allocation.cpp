/*
 * Replaces the program's global operator new and delete. Under _WIN32 a request goes through
 * AllocateOrRaise to a swappable heap, and a refusal ends in RefuseAllocation; elsewhere
 * HostAllocate checks the ceiling, calls malloc and throws std::bad_alloc. Both builds release
 * with std::free, so a replacement heap behind operator new must return blocks that free accepts.
 */
#include "storage/allocation.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/kelmtrace/kelmtrace.h"
#include "platform/memory_use.h"
#include "platform/win32.h"

namespace {
// Null means malloc. Constant initialization makes it usable by allocations that run during static
// initialization.
std::atomic<HeapAllocFn> g_heapAlloc{nullptr};
}  // namespace

void SetHeapAllocatorForTests(HeapAllocFn fn) { g_heapAlloc.store(fn); }

// Loads the pointer once, so a concurrent swap cannot turn it null between the test and the call.
void* AllocateOrRaise(size_t size) {
  const HeapAllocFn fn = g_heapAlloc.load();
  return ServeOrRefuse(size, [fn](size_t n) { return fn ? fn(n) : std::malloc(n); });
}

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
// Doesn't consult g_heapAlloc, so a test's heap reaches only AllocateOrRaise here. A zero-byte
// request counts as one byte.
void* HostAllocate(size_t size) {
  const size_t n = size ? size : 1;
  if (!lmx::TakeMemoryUse(n)) throw std::bad_alloc();
  void* p = std::malloc(n);
  if (!p) throw std::bad_alloc();
  return p;
}
// Catches the exception because one leaving a noexcept function would terminate the program.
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
// Called when a constructor throws inside a nothrow new expression.
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif

void SetOperationMemoryLimit(lmx::MemoryUse use, size_t bytes) { lmx::SetMemoryUseLimit(use, bytes); }
