#include "storage/block_buffers.h"

CBlockBuffers::CBlockBuffers(size_t bytes) : m_shelf(std::make_shared<Shelf>()) {
  m_shelf->bytes = bytes ? bytes : 1;
  // Giving a buffer back never needs memory (it may happen while memory ran out).
  m_shelf->free.reserve(kSpares);
}

std::shared_ptr<uint8_t> CBlockBuffers::Get() {
  uint8_t* p = nullptr;
  {
    std::lock_guard<std::mutex> hold(m_shelf->lock);
    if (!m_shelf->free.empty()) {
      p = m_shelf->free.back();
      m_shelf->free.pop_back();
    }
  }
  if (!p) p = new uint8_t[m_shelf->bytes]();
  std::shared_ptr<Shelf> shelf = m_shelf;
  return std::shared_ptr<uint8_t>(p, [shelf](uint8_t* q) {
    // A few spare ones are kept; the rest go back to the heap.
    std::lock_guard<std::mutex> hold(shelf->lock);
    if (shelf->free.size() < kSpares)
      shelf->free.push_back(q);
    else
      delete[] q;
  });
}
