// Which operation a thread's allocations serve, so that a long operation that
// runs out of memory stops where it is instead of ending the program.
#pragma once
#include <cstddef>

namespace lmx {

// Appended, never renumbered: the names below are used in the environment.
enum class MemoryUse : int {
  kNone = 0,    // a refused allocation ends the program (the crash handler reports it)
  kListing,     // building a volume's tree
  kScan,        // the whole-disk scan and its collectors
  kFoundTrees,  // the found trees of a scan, built side by side
  kSearch,      // find and search over the tree
  kSort,        // ordering a folder's rows
  kSave,        // saving files and folders
  kTick,        // ticking a folder
  kPreview,     // a file's preview
  kStateSave,   // writing the state file
  kFolderRows,  // the rows of an opened folder
  kStateLoad,   // reading a file tree back from the state file
  kImaging,     // rescuing a disk into its copy and writing the disk image
  kVerify,      // reading an opened disk image back against its checksum
  kCount
};

// While alive, an allocation this thread cannot have throws std::bad_alloc,
// which the operation's top catches to stop cleanly; the thread's previous
// use comes back at the end.
class MemoryUseScope {
 public:
  explicit MemoryUseScope(MemoryUse use);
  ~MemoryUseScope();
  MemoryUseScope(const MemoryUseScope&) = delete;
  MemoryUseScope& operator=(const MemoryUseScope&) = delete;

 private:
  MemoryUse m_before;
};

MemoryUse CurrentMemoryUse();

// A ceiling on the bytes allocated for one operation, counted from this call
// over every thread working for it (0 lifts it). To try an operation that
// runs out of memory without starving the rest of the process.
void SetMemoryUseLimit(MemoryUse use, size_t bytes);
// Takes "NAME=BYTES[,NAME=BYTES...]" (names as in MemoryUseName); false on a
// word it does not know, the limits before it kept.
bool SetMemoryUseLimits(const char* text);
const char* MemoryUseName(MemoryUse use);

// Counts an allocation of bytes on this thread against its operation's
// ceiling: false when it would pass it (nothing is counted then).
bool TakeMemoryUse(size_t bytes);
// The same for a thread whose use the caller has read already (the
// allocator reads it once per request).
bool TakeMemoryUse(MemoryUse use, size_t bytes);
// Whether any operation has a ceiling: allocators of their own (the tree's
// pool) count against it only then, so that the usual run pays nothing.
bool AnyMemoryUseLimit();

}  // namespace lmx
