// The global allocation routine: never returns null. When the heap refuses a
// request it logs the request and the memory status and raises 0xE0000001,
// which the process's crash handler reports as running out of memory.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/memory_use.h"

const uint32_t kOutOfMemoryException = 0xE0000001;

// Writes the log lines of a refused allocation of size bytes.
void LogAllocationFailure(size_t size);

// The heap under operator new (malloc by default). Tests replace it to make a
// request fail; null puts malloc back. The replacement must be thread-safe.
typedef void* (*HeapAllocFn)(size_t size);
void SetHeapAllocatorForTests(HeapAllocFn fn);

// Allocates from the heap, or logs and raises the memory-failure exception.
// operator new and operator new[] (win32 build) come here.
void* AllocateOrRaise(size_t size);
// The same from another heap, not counted against the operation's ceiling:
// for a heap whose blocks are counted one by one as they are handed out (the
// tree's slabs have a heap of their own).
void* AllocateUncountedFromOrRaise(HeapAllocFn heap, size_t size);
// What a refused request of size bytes for the thread's use leads to: its
// log lines, then std::bad_alloc on a thread working for an operation, the
// memory-failure exception on any other.
[[noreturn]] void RefuseAllocation(size_t size, lmx::MemoryUse use);

// A request served by heap(n) or refused. The thread's operation is read
// once a request: under mingw it is an emulated thread-local, a call of its
// own each time.
template <class Heap>
inline void* ServeOrRefuse(size_t size, Heap heap) {
  // malloc(0) may give null; a zero-byte request still needs a unique pointer.
  const size_t n = size ? size : 1;
  const lmx::MemoryUse use = lmx::CurrentMemoryUse();
  void* p = use == lmx::MemoryUse::kNone || lmx::TakeMemoryUse(use, n) ? heap(n) : nullptr;
  if (p) return p;
  RefuseAllocation(size, use);
}

// A ceiling on one operation's allocations (0 lifts it), through the global
// allocation routine of every build; linking this in is what makes the
// ceiling apply in a host program.
void SetOperationMemoryLimit(lmx::MemoryUse use, size_t bytes);
