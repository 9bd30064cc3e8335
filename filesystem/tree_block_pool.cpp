#include "filesystem/tree_block_pool.h"

#include <new>

CTreeBlockPool::~CTreeBlockPool() {
  for (SizeClass& c : m_classes) ReleaseSlabs(c);
}

void CTreeBlockPool::ReleaseSlabs(SizeClass& c) {
  for (void* slab : c.slabs) ::operator delete(slab);
  c.slabs.clear();
  c.freeList = nullptr;
  c.next = c.end = nullptr;
}

void* CTreeBlockPool::Alloc(size_t bytes) {
  if (bytes == 0) bytes = 1;
  if (bytes > kMaxPooledBytes) return ::operator new(bytes);
  const size_t size = (bytes + kGrain - 1) / kGrain * kGrain;
  SizeClass& c = m_classes[size / kGrain - 1];
  std::lock_guard<std::mutex> hold(c.lock);
  void* block;
  if (c.freeList) {
    block = c.freeList;
    c.freeList = *static_cast<void**>(block);
  } else {
    if (static_cast<size_t>(c.end - c.next) < size) {
      c.slabs.reserve(c.slabs.size() + 1);
      uint8_t* slab = static_cast<uint8_t*>(::operator new(kSlabBytes));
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
  SizeClass& c = m_classes[size / kGrain - 1];
  std::lock_guard<std::mutex> hold(c.lock);
  *static_cast<void**>(block) = c.freeList;
  c.freeList = block;
  if (--c.inUse == 0) ReleaseSlabs(c);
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

#if defined(__SANITIZE_ADDRESS__)
void* AllocTreeBlock(size_t bytes) { return ::operator new(bytes); }
void FreeTreeBlock(void* block, size_t) { ::operator delete(block); }
#else
namespace {
// Never destroyed: trees may still be freed while statics go away at exit.
CTreeBlockPool& TreePool() {
  static CTreeBlockPool* pool = new CTreeBlockPool;
  return *pool;
}
}  // namespace
void* AllocTreeBlock(size_t bytes) { return TreePool().Alloc(bytes); }
void FreeTreeBlock(void* block, size_t bytes) { TreePool().Free(block, bytes); }
#endif
