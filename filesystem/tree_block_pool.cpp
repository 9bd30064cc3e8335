#include "filesystem/tree_block_pool.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <new>

#include "platform/memory_use.h"

#ifdef _WIN32
#include "platform/win32.h"
#include "storage/allocation.h"
#endif

namespace {
// Free blocks of a class (in slabs) before its first look for whole free slabs.
const size_t kFirstTrimSlabs = 8;

// On Windows the slabs have a heap of their own: in the common heap, among
// the tree's other blocks, each new slab was looked for through every free
// block too small for it, a walk that grew with the tree. Here every block
// is a slab, so any free one fits.
#ifdef _WIN32
HANDLE SlabHeap() {
  static const HANDLE heap = HeapCreate(0, 0, 0);
  return heap;
}
void* SlabFromItsHeap(size_t bytes) { return SlabHeap() ? HeapAlloc(SlabHeap(), 0, bytes) : nullptr; }
#endif

void* NewSlab() {
#ifdef _WIN32
  // Refused as any other request is; the blocks carved from it are what
  // counts against the operation's ceiling (AllocTreeBlock), not the slab.
  return AllocateUncountedFromOrRaise(SlabFromItsHeap, CTreeBlockPool::kSlabBytes);
#else
  return ::operator new(CTreeBlockPool::kSlabBytes);
#endif
}

void DeleteSlab(void* slab) {
#ifdef _WIN32
  HeapFree(SlabHeap(), 0, slab);
#else
  ::operator delete(slab);
#endif
}
}  // namespace

CTreeBlockPool::~CTreeBlockPool() {
  for (SizeClass& c : m_classes) ReleaseSlabs(c);
}

void CTreeBlockPool::ReleaseSlabs(SizeClass& c) {
  for (void* slab : c.slabs) DeleteSlab(slab);
  std::vector<void*>().swap(c.slabs);
  c.freeList = nullptr;
  c.next = c.end = nullptr;
  c.freeBlocks = 0;
  c.trimAt = 0;
}

void CTreeBlockPool::FreeWholeSlabs(SizeClass& c, size_t size) {
  const size_t perSlab = kSlabBytes / size;
  std::vector<void*>& slabs = c.slabs;
  std::sort(slabs.begin(), slabs.end(), std::less<void*>());
  auto slabOf = [&](void* block) {
    return static_cast<size_t>(std::upper_bound(slabs.begin(), slabs.end(), block, std::less<void*>()) -
                               slabs.begin()) - 1;
  };
  std::vector<uint32_t> freeIn(slabs.size(), 0);
  for (void* b = c.freeList; b; b = *static_cast<void**>(b)) ++freeIn[slabOf(b)];
  // The slab still being carved holds blocks never handed out: it stays.
  const size_t carving = c.next ? slabOf(c.next - 1) : slabs.size();
  std::vector<bool> release(slabs.size(), false);
  size_t released = 0;
  for (size_t i = 0; i < slabs.size(); ++i) {
    if (i == carving || freeIn[i] != perSlab) continue;
    release[i] = true;
    ++released;
  }
  if (released) {
    void** tail = &c.freeList;
    for (void* b = c.freeList; b;) {
      void* next = *static_cast<void**>(b);
      if (!release[slabOf(b)]) {
        *tail = b;
        tail = static_cast<void**>(b);
      }
      b = next;
    }
    *tail = nullptr;
    size_t kept = 0;
    for (size_t i = 0; i < slabs.size(); ++i) {
      if (release[i])
        DeleteSlab(slabs[i]);
      else slabs[kept++] = slabs[i];
    }
    slabs.resize(kept);
    c.freeBlocks -= released * perSlab;
  }
  // The next look once the free blocks have doubled: each free pays for it.
  c.trimAt = std::max(2 * c.freeBlocks, kFirstTrimSlabs * perSlab);
}

void* CTreeBlockPool::Alloc(size_t bytes) {
  if (bytes == 0) bytes = 1;
  if (bytes > kMaxPooledBytes) return ::operator new(bytes);
  const size_t size = (bytes + kGrain - 1) / kGrain * kGrain;
  if (CTreeBlockStash* stash = CTreeBlockStash::Of(this)) return stash->Alloc(size / kGrain - 1);
  SizeClass& c = m_classes[size / kGrain - 1];
  std::lock_guard<std::mutex> hold(c.lock);
  return TakeLocked(c, size);
}

void* CTreeBlockPool::TakeLocked(SizeClass& c, size_t size) {
  void* block;
  if (c.freeList) {
    block = c.freeList;
    c.freeList = *static_cast<void**>(block);
    --c.freeBlocks;
  } else {
    if (static_cast<size_t>(c.end - c.next) < size) {
      // Room first, so a slab is never taken that the list cannot hold. The
      // list doubles: grown one slot at a time, each old copy is a freed hole
      // between slabs, and some heaps (Wine's) walk every such hole on each
      // later large block.
      if (c.slabs.size() == c.slabs.capacity()) c.slabs.reserve(std::max<size_t>(64, 2 * c.slabs.capacity()));
      uint8_t* slab = static_cast<uint8_t*>(NewSlab());
      c.slabs.push_back(slab);
      c.next = slab;
      c.end = slab + kSlabBytes / size * size;
    }
    block = c.next;
    c.next += size;
  }
  ++c.inUse;
  return block;
}

void CTreeBlockPool::Free(void* block, size_t bytes) {
  if (!block) return;
  if (bytes == 0) bytes = 1;
  if (bytes > kMaxPooledBytes) {
    ::operator delete(block);
    return;
  }
  const size_t size = (bytes + kGrain - 1) / kGrain * kGrain;
  if (CTreeBlockStash* stash = CTreeBlockStash::Of(this)) {
    stash->Free(block, size / kGrain - 1);
    return;
  }
  SizeClass& c = m_classes[size / kGrain - 1];
  std::lock_guard<std::mutex> hold(c.lock);
  *static_cast<void**>(block) = nullptr;
  GiveBackLocked(c, size, block, 1);
}

void CTreeBlockPool::GiveBackLocked(SizeClass& c, size_t size, void* chain, size_t count) {
  if (!chain || count == 0) return;
  void* last = chain;
  while (*static_cast<void**>(last)) last = *static_cast<void**>(last);
  *static_cast<void**>(last) = c.freeList;
  c.freeList = chain;
  c.freeBlocks += count;
  c.inUse -= count;
  if (c.inUse == 0) {
    ReleaseSlabs(c);
    return;
  }
  if (c.trimAt == 0) c.trimAt = kFirstTrimSlabs * (kSlabBytes / size);
  if (m_trimHolds.load(std::memory_order_relaxed) == 0 && ShouldTrim(c)) FreeWholeSlabs(c, size);
}

void CTreeBlockPool::HoldTrims() { m_trimHolds.fetch_add(1); }

void CTreeBlockPool::ReleaseTrims() {
  if (m_trimHolds.fetch_sub(1) != 1) return;
  for (size_t k = 0; k < kClasses; ++k) {
    SizeClass& c = m_classes[k];
    std::lock_guard<std::mutex> hold(c.lock);
    if (c.inUse && c.trimAt && ShouldTrim(c)) FreeWholeSlabs(c, (k + 1) * kGrain);
  }
}

// ---------------------------------------------------------------- stash

namespace {
// A plain pointer: nothing to destroy when the thread ends.
thread_local CTreeBlockStash* t_stash = nullptr;
}  // namespace

CTreeBlockStash::CTreeBlockStash(CTreeBlockPool& pool) {
  if (t_stash) return;
  m_pool = &pool;
  t_stash = this;
}

CTreeBlockStash* CTreeBlockStash::Of(const CTreeBlockPool* pool) {
  CTreeBlockStash* s = t_stash;
  return s && s->m_pool == pool ? s : nullptr;
}

void* CTreeBlockStash::Alloc(size_t k) {
  Held& h = m_held[k];
  if (!h.head) {
    const size_t size = (k + 1) * CTreeBlockPool::kGrain;
    CTreeBlockPool::SizeClass& c = m_pool->m_classes[k];
    std::lock_guard<std::mutex> hold(c.lock);
    for (size_t i = 0; i < kBatch; ++i) {
      void* b = CTreeBlockPool::TakeLocked(c, size);
      *static_cast<void**>(b) = h.head;
      h.head = b;
    }
    h.count = kBatch;
  }
  void* block = h.head;
  h.head = *static_cast<void**>(block);
  --h.count;
  return block;
}

void CTreeBlockStash::Free(void* block, size_t k) {
  Held& h = m_held[k];
  *static_cast<void**>(block) = h.head;
  h.head = block;
  if (++h.count > kMostHeld) GiveBack(k, kBatch);
}

void CTreeBlockStash::GiveBack(size_t k, size_t count) {
  Held& h = m_held[k];
  if (count > h.count) count = h.count;
  if (count == 0) return;
  void* chain = h.head;
  void* last = chain;
  for (size_t i = 1; i < count; ++i) last = *static_cast<void**>(last);
  h.head = *static_cast<void**>(last);
  *static_cast<void**>(last) = nullptr;
  h.count -= count;
  CTreeBlockPool::SizeClass& c = m_pool->m_classes[k];
  std::lock_guard<std::mutex> hold(c.lock);
  m_pool->GiveBackLocked(c, (k + 1) * CTreeBlockPool::kGrain, chain, count);
}

CTreeBlockStash::~CTreeBlockStash() {
  if (!m_pool) return;
  for (size_t k = 0; k < CTreeBlockPool::kClasses; ++k) GiveBack(k, m_held[k].count);
  t_stash = nullptr;
}

size_t CTreeBlockPool::BlocksInUse() {
  size_t n = 0;
  for (SizeClass& c : m_classes) {
    std::lock_guard<std::mutex> hold(c.lock);
    n += c.inUse;
  }
  return n;
}

size_t CTreeBlockPool::SlabsHeld() {
  size_t n = 0;
  for (SizeClass& c : m_classes) {
    std::lock_guard<std::mutex> hold(c.lock);
    n += c.slabs.size();
  }
  return n;
}

size_t CTreeBlockPool::SlabListRoom() {
  size_t n = 0;
  for (SizeClass& c : m_classes) {
    std::lock_guard<std::mutex> hold(c.lock);
    n += c.slabs.capacity();
  }
  return n;
}

namespace {
std::atomic<bool> g_limited{false};
std::atomic<int64_t> g_limitedBytes{0};
int64_t g_limit = 0;

void CountTreeBlock(size_t bytes) {
  if (!g_limited.load(std::memory_order_relaxed)) return;
  const int64_t n = static_cast<int64_t>(bytes ? bytes : 1);
  if (g_limitedBytes.fetch_add(n) + n > g_limit) {
    g_limitedBytes.fetch_sub(n);
    throw std::bad_alloc();
  }
}
void UncountTreeBlock(size_t bytes) {
  if (g_limited.load(std::memory_order_relaxed)) g_limitedBytes.fetch_sub(static_cast<int64_t>(bytes ? bytes : 1));
}
}  // namespace

void SetTreeBlockLimit(size_t bytes) {
  g_limited = false;
  g_limitedBytes = 0;
  g_limit = static_cast<int64_t>(bytes);
  g_limited = bytes != 0;
}

#if defined(__SANITIZE_ADDRESS__)
// The sized delete lets the sanitizer check that every block is freed with
// the size it was taken with, as the pool relies on.
void* AllocTreeBlock(size_t bytes) {
  CountTreeBlock(bytes);
  return ::operator new(bytes ? bytes : 1);
}
void FreeTreeBlock(void* block, size_t bytes) {
  if (!block) return;
  UncountTreeBlock(bytes);
  ::operator delete(block, bytes ? bytes : 1);
}
CTreeBlockStash::CTreeBlockStash() {}
CTreeBlockTrimHold::CTreeBlockTrimHold() {}
#else
namespace {
// Never destroyed: trees may still be freed while statics go away at exit.
CTreeBlockPool& TreePool() {
  static CTreeBlockPool* pool = new CTreeBlockPool;
  return *pool;
}
}  // namespace
void* AllocTreeBlock(size_t bytes) {
  CountTreeBlock(bytes);
  // A block the pool carves from its slabs passes no operator new: it is
  // counted against the thread's operation here (larger ones are there).
  if (bytes <= CTreeBlockPool::kMaxPooledBytes && lmx::AnyMemoryUseLimit() && !lmx::TakeMemoryUse(bytes ? bytes : 1))
    throw std::bad_alloc();
  return TreePool().Alloc(bytes);
}
CTreeBlockStash::CTreeBlockStash() : CTreeBlockStash(TreePool()) {}
CTreeBlockTrimHold::CTreeBlockTrimHold() : CTreeBlockTrimHold(TreePool()) {}
void FreeTreeBlock(void* block, size_t bytes) {
  if (!block) return;
  UncountTreeBlock(bytes);
  TreePool().Free(block, bytes);
}
#endif
