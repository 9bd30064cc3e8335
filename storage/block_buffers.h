// Buffers of one size handed out shared: the last holder gives a buffer back
// for reuse rather than to the heap, so that a window read or kept for a
// while costs no fresh pages.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

typedef std::shared_ptr<const uint8_t> SharedBlock;

class CBlockBuffers {
 public:
  explicit CBlockBuffers(size_t bytes);
  // A buffer of the size (its bytes as the last holder left them); any
  // thread may take one or give one back. Outlives this object if held.
  std::shared_ptr<uint8_t> Get();

 private:
  static const size_t kSpares = 64;
  struct Shelf {
    size_t bytes;
    std::mutex lock;
    std::vector<uint8_t*> free;
    ~Shelf() {
      for (uint8_t* p : free) delete[] p;
    }
  };
  std::shared_ptr<Shelf> m_shelf;
};
