// Small blocks for the recovered-file tree: nodes, properties objects and run
// lists. A volume of millions of files holds millions of these, and a heap
// block costs a header and rounding on top of each; here every block of a
// size class is carved from shared slabs, with no header. A class's slabs are
// given back once none of its blocks is in use, and, while some still are,
// every slab whose blocks are all free once the free blocks have grown (a
// freed tree leaves no address space behind that other sizes cannot use).
#pragma once
#include <cstddef>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class CTreeBlockPool {
 public:
  // Blocks above this size come from the ordinary heap.
  static const size_t kMaxPooledBytes = 256;
  static const size_t kSlabBytes = 32u << 10;

  CTreeBlockPool() = default;
  ~CTreeBlockPool();
  CTreeBlockPool(const CTreeBlockPool&) = delete;
  CTreeBlockPool& operator=(const CTreeBlockPool&) = delete;

  // bytes is the size that Free is later given for the same block.
  void* Alloc(size_t bytes);
  void Free(void* block, size_t bytes);
  // Blocks handed out and not freed, and slabs held, over every class
  // (blocks a stash holds count as handed out).
  size_t BlocksInUse();
  size_t SlabsHeld();
  // Room of the lists that hold the slabs, over every class.
  size_t SlabListRoom();
  // While held (see CTreeBlockTrimHold), freeing looks for no whole free
  // slabs; the last release looks once in each class that has grown enough.
  void HoldTrims();
  void ReleaseTrims();

  // A block of a class that is a multiple of 8 bytes is 8-aligned, so every
  // object (whose size is a multiple of its alignment) stays aligned; a node
  // of five pointers then costs 20 bytes with 4-byte pointers, not 24.
  static const size_t kGrain = sizeof(void*);
  static const size_t kClasses = kMaxPooledBytes / kGrain;

 private:
  friend class CTreeBlockStash;
  struct SizeClass {
    std::mutex lock;
    void* freeList = nullptr;
    uint8_t* next = nullptr;  // unused tail of the newest slab
    uint8_t* end = nullptr;
    size_t inUse = 0;
    size_t freeBlocks = 0;  // on freeList
    size_t trimAt = 0;      // freeBlocks that makes the next FreeWholeSlabs
    std::vector<void*> slabs;
  };
  static void ReleaseSlabs(SizeClass& c);
  static void FreeWholeSlabs(SizeClass& c, size_t size);
  // Under the class's lock: one block handed out, and a chain of count
  // blocks given back.
  static void* TakeLocked(SizeClass& c, size_t size);
  void GiveBackLocked(SizeClass& c, size_t size, void* chain, size_t count);
  static bool ShouldTrim(const SizeClass& c) { return c.freeBlocks >= c.trimAt && c.freeBlocks > c.inUse; }
  SizeClass m_classes[kClasses];
  std::atomic<int> m_trimHolds{0};
};

// While it lives, the blocks its thread takes from the pool and frees come
// and go through it: taken a batch at a time under the class's lock, freed
// into it, and all given back when it ends. Threads that build trees side by
// side then seldom meet at the pool's locks. One per thread at a time (an
// inner one does nothing); it ends on the thread that made it.
class CTreeBlockStash {
 public:
  explicit CTreeBlockStash(CTreeBlockPool& pool);
  // On the tree's shared pool (nothing in sanitizer builds).
  CTreeBlockStash();
  ~CTreeBlockStash();
  CTreeBlockStash(const CTreeBlockStash&) = delete;
  CTreeBlockStash& operator=(const CTreeBlockStash&) = delete;

  // The active stash of this thread for that pool, or null.
  static CTreeBlockStash* Of(const CTreeBlockPool* pool);
  void* Alloc(size_t classIndex);
  void Free(void* block, size_t classIndex);

 private:
  static const size_t kBatch = 32;
  static const size_t kMostHeld = 2 * kBatch;
  void GiveBack(size_t classIndex, size_t count);
  struct Held {
    void* head = nullptr;
    size_t count = 0;
  };
  CTreeBlockPool* m_pool = nullptr;  // null when inactive
  Held m_held[CTreeBlockPool::kClasses];
};

// While it lives, its pool puts off looking for whole free slabs: a tree
// freed whole would otherwise walk the free blocks again each time they
// double, only for every slab to go once the last block is freed.
class CTreeBlockTrimHold {
 public:
  explicit CTreeBlockTrimHold(CTreeBlockPool& pool) : m_pool(&pool) { m_pool->HoldTrims(); }
  // On the tree's shared pool (nothing in sanitizer builds).
  CTreeBlockTrimHold();
  ~CTreeBlockTrimHold() {
    if (m_pool) m_pool->ReleaseTrims();
  }
  CTreeBlockTrimHold(const CTreeBlockTrimHold&) = delete;
  CTreeBlockTrimHold& operator=(const CTreeBlockTrimHold&) = delete;

 private:
  CTreeBlockPool* m_pool = nullptr;
};

// The tree's shared pool (the ordinary heap in sanitizer builds, so that
// they still see every block on its own).
void* AllocTreeBlock(size_t bytes);
void FreeTreeBlock(void* block, size_t bytes);
// A ceiling on the bytes of tree blocks in use, counted from this call (0
// lifts it): past it AllocTreeBlock throws std::bad_alloc, as a full address
// space would. For tests of the builders' way out of memory.
void SetTreeBlockLimit(size_t bytes);

// Class-level allocation through the tree's pool; the sized delete takes the
// size of the object's own class (destructors are virtual where it matters).
#define LMX_TREE_POOLED_CLASS                                                   \
  static void* operator new(size_t bytes) { return AllocTreeBlock(bytes); }    \
  static void operator delete(void* block, size_t bytes) { FreeTreeBlock(block, bytes); }
