// What a refused request leads to, apart from the global allocation routine:
// a heap of its own (the tree's slabs) refuses by the same rule without
// bringing this program's operator new into a program that has its own.
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/kelmtrace/kelmtrace.h"
#include "platform/win32.h"
#include "storage/allocation.h"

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

void* AllocateUncountedFromOrRaise(HeapAllocFn heap, size_t size) {
  if (void* p = heap(size ? size : 1)) return p;
  RefuseAllocation(size, lmx::CurrentMemoryUse());
}
