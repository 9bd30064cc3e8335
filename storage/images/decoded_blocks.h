// The decoded blocks of a compressed image (qcow2 clusters, EWF chunks),
// each inflated once: kept by key up to a byte budget, the least recently
// used given up first, and the blocks a sequential reader will want next
// decoded ahead on a few threads of their own.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/memory_use.h"

class CDecodedBlocks {
 public:
  using Block = std::shared_ptr<const std::vector<uint8_t>>;
  // Decodes the block of key into out; false when it cannot be read. Called
  // on any thread, several at once.
  using Decoder = std::function<bool(uint64_t key, std::vector<uint8_t>* out)>;

  // threads: decoders ahead at most (0: none, every block decodes on the
  // thread that asks for it).
  CDecodedBlocks(Decoder decode, uint64_t budgetBytes, unsigned threads);
  ~CDecodedBlocks();
  CDecodedBlocks(const CDecodedBlocks&) = delete;
  CDecodedBlocks& operator=(const CDecodedBlocks&) = delete;

  // The decoded block, null when it cannot be read. Decoded on this thread
  // unless it is kept or another thread is decoding it (then waited for).
  // Out of memory, here or on the thread that decoded it ahead, it throws
  // std::bad_alloc and keeps nothing of the block: a shortage is no
  // unreadable block.
  Block Get(uint64_t key);
  // The block when it is kept (null otherwise, nothing decoded).
  Block Peek(uint64_t key, bool* kept);
  // Keys to decode on the threads, in order; those kept, queued or being
  // decoded are passed over. The threads decode them for the operation of
  // the thread that asks.
  void Ahead(const std::vector<uint64_t>& keys);
  // Blocks decoded so far (each counted once, ahead or not): for tests.
  uint64_t Decoded();

  // Decoders ahead for an image of this machine: a few, bounded by the
  // processors.
  static unsigned ThreadsAhead();

 private:
  using Owned = std::shared_ptr<std::vector<uint8_t>>;
  struct Entry {
    // kShort: decoded ahead without memory enough, for the next Get of the
    // same operation to say so.
    enum State { kQueued, kDecoding, kDone, kShort } state = kQueued;
    lmx::MemoryUse use = lmx::MemoryUse::kNone;  // of the thread that queued it
    Owned block;
    uint64_t bytes = 0;
    std::list<uint64_t>::iterator age;  // kDone only
  };
  // ahead: on a decoding thread (a shortage is kept for Get), else on the
  // asking one (it throws).
  Block Decode(uint64_t key, std::unique_lock<std::mutex>* hold, bool ahead);
  // shared: a block of zeros whose buffer others hold too, kept at no cost.
  void Keep(uint64_t key, Owned block, bool shared = false);
  void Run();

  Decoder m_decode;
  uint64_t m_budget;
  unsigned m_threadsWanted;
  std::mutex m_lock;
  std::condition_variable m_done;   // a block finished decoding
  std::condition_variable m_queue;  // a key was queued, or the end
  std::unordered_map<uint64_t, Entry> m_entries;
  std::list<uint64_t> m_ages;  // kept blocks, most recently used first
  std::deque<uint64_t> m_queued;
  // Buffers of blocks no one holds any more, decoded into again: a new one
  // would be zeroed and mapped afresh every time. A block hands its buffer
  // back as its last holder lets it go, on that holder's thread, so the
  // buffer is written again only after every read of it; the spares outlive
  // the cache while blocks it gave out are still held.
  struct Spares {
    std::mutex lock;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> buffers;
  };
  struct GiveBack {
    std::shared_ptr<Spares> spares;
    void operator()(std::vector<uint8_t>* buffer) const;
  };
  Owned NewBlock();
  std::shared_ptr<Spares> m_spares = std::make_shared<Spares>();
  std::unordered_map<size_t, Owned> m_zeroBlocks;  // by size
  unsigned m_waiting = 0, m_idle = 0;  // readers waiting for a block; decoders for a key
  uint64_t m_keptBytes = 0, m_decoded = 0;
  bool m_stop = false;
  std::vector<std::thread> m_threads;
};
