#include "storage/images/decoded_blocks.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

namespace {
// Keys waiting for a decoder at most: a reader this far behind reads what
// it needs itself.
const size_t kMaxQueued = 64;
// What a block costs beside its bytes (a failed one has none).
const uint64_t kEntryBytes = 64;
// Buffers kept for the next blocks.
const size_t kMaxSpare = 16;
}  // namespace

CDecodedBlocks::CDecodedBlocks(Decoder decode, uint64_t budgetBytes, unsigned threads)
    : m_decode(std::move(decode)), m_budget(budgetBytes), m_threadsWanted(threads) {
  // Room made now: a block let go cannot fail to hand its buffer back.
  m_spares->buffers.reserve(kMaxSpare);
}

CDecodedBlocks::~CDecodedBlocks() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_stop = true;
  }
  m_queue.notify_all();
  for (std::thread& t : m_threads) t.join();
}

unsigned CDecodedBlocks::ThreadsAhead() {
  const unsigned processors = std::thread::hardware_concurrency();
  if (processors < 2) return 0;
  return std::min(3u, std::max(1u, processors / 2));
}

CDecodedBlocks::Block CDecodedBlocks::Get(uint64_t key) {
  std::unique_lock<std::mutex> hold(m_lock);
  for (;;) {
    auto it = m_entries.find(key);
    if (it == m_entries.end()) {
      m_entries[key].state = Entry::kDecoding;
      return Decode(key, &hold, false);
    }
    Entry& e = it->second;
    switch (e.state) {
      case Entry::kDone: m_ages.splice(m_ages.begin(), m_ages, e.age); return e.block;
      case Entry::kQueued: {
        // Not begun: decoded here rather than waited for behind the others.
        auto q = std::find(m_queued.begin(), m_queued.end(), key);
        if (q != m_queued.end()) m_queued.erase(q);
        e.state = Entry::kDecoding;
        return Decode(key, &hold, false);
      }
      case Entry::kDecoding:
        ++m_waiting;
        m_done.wait(hold);
        --m_waiting;
        break;
      case Entry::kShort: {
        // Told to the operation it was decoded for; any other asks again.
        const bool ours = e.use == lmx::CurrentMemoryUse();
        m_entries.erase(it);
        if (ours) throw std::bad_alloc();
        break;
      }
    }
  }
}

CDecodedBlocks::Block CDecodedBlocks::Peek(uint64_t key, bool* kept) {
  std::lock_guard<std::mutex> hold(m_lock);
  auto it = m_entries.find(key);
  *kept = it != m_entries.end() && it->second.state == Entry::kDone;
  if (!*kept) return nullptr;
  m_ages.splice(m_ages.begin(), m_ages, it->second.age);
  return it->second.block;
}

uint64_t CDecodedBlocks::Decoded() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_decoded;
}

// Decodes key (marked as being decoded) with the lock let go meanwhile.
CDecodedBlocks::Block CDecodedBlocks::Decode(uint64_t key, std::unique_lock<std::mutex>* hold, bool ahead) {
  hold->unlock();
  Owned data;
  bool ok = false, zeros = false;
  size_t size = 0;
  try {
    data = NewBlock();
    ok = m_decode(key, data.get());
    if (!ok) data.reset();  // its buffer goes back to the spares
    // Blocks of zeros, the most common block of a disk, share one buffer of
    // their size: theirs goes back to the spares, to be decoded into again.
    zeros = data && !data->empty() && (*data)[0] == 0 &&
            std::memcmp(data->data(), data->data() + 1, data->size() - 1) == 0;
    size = data ? data->size() : 0;
    if (zeros) data.reset();
    hold->lock();
    if (zeros) {
      Owned& shared = m_zeroBlocks[size];
      if (!shared) {
        try {
          shared = std::make_shared<std::vector<uint8_t>>(size, uint8_t(0));
        } catch (const std::bad_alloc&) {
          m_zeroBlocks.erase(size);
          throw;
        }
      }
      data = shared;
    }
    Keep(key, std::move(data), zeros);
  } catch (const std::bad_alloc&) {
    data.reset();
    if (!hold->owns_lock()) hold->lock();
    if (m_waiting) m_done.notify_all();
    if (ahead) {
      m_entries[key].state = Entry::kShort;
      return nullptr;
    }
    m_entries.erase(key);
    throw;
  }
  ++m_decoded;
  if (m_waiting) m_done.notify_all();
  return m_entries[key].block;
}

void CDecodedBlocks::GiveBack::operator()(std::vector<uint8_t>* buffer) const {
  std::unique_ptr<std::vector<uint8_t>> owned(buffer);
  std::lock_guard<std::mutex> hold(spares->lock);
  if (spares->buffers.size() < kMaxSpare) spares->buffers.push_back(std::move(owned));
}

// An empty block, in a spare buffer when there is one. Called without the lock.
CDecodedBlocks::Owned CDecodedBlocks::NewBlock() {
  std::unique_ptr<std::vector<uint8_t>> buffer;
  {
    std::lock_guard<std::mutex> hold(m_spares->lock);
    if (!m_spares->buffers.empty()) {
      buffer = std::move(m_spares->buffers.back());
      m_spares->buffers.pop_back();
    }
  }
  if (!buffer) buffer.reset(new std::vector<uint8_t>());
  // Should the count fail to be made, the buffer still goes back.
  return Owned(buffer.release(), GiveBack{m_spares});
}

void CDecodedBlocks::Keep(uint64_t key, Owned block, bool shared) {
  m_ages.push_front(key);  // the one step that can run out: before the entry is done
  Entry& e = m_entries[key];
  e.state = Entry::kDone;
  e.bytes = (block && !shared ? block->size() : 0) + kEntryBytes;
  e.block = std::move(block);
  e.age = m_ages.begin();
  m_keptBytes += e.bytes;
  while (m_keptBytes > m_budget && m_ages.size() > 1) {
    auto old = m_entries.find(m_ages.back());
    m_ages.pop_back();
    m_keptBytes -= old->second.bytes;
    m_entries.erase(old);
  }
}

void CDecodedBlocks::Ahead(const std::vector<uint64_t>& keys) {
  if (m_threadsWanted == 0 || keys.empty()) return;
  unsigned wake = 0;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_stop) return;
    if (m_threads.empty()) {
      for (unsigned k = 0; k < m_threadsWanted; ++k) {
        try {
          m_threads.emplace_back([this] { Run(); });
        } catch (const std::system_error&) {
          break;  // fewer decoders; a reader decodes what they do not
        }
      }
      if (m_threads.empty()) m_threadsWanted = 0;
    }
    if (m_threadsWanted == 0) return;
    const lmx::MemoryUse use = lmx::CurrentMemoryUse();
    for (uint64_t key : keys) {
      if (m_queued.size() >= kMaxQueued) break;
      if (m_entries.count(key)) continue;
      try {
        Entry& e = m_entries[key];
        e.state = Entry::kQueued;
        e.use = use;
        m_queued.push_back(key);
      } catch (const std::bad_alloc&) {
        // Decoding ahead is only a help: the reader decodes the rest itself.
        m_entries.erase(key);
        break;
      }
      if (wake < m_idle) ++wake;
    }
  }
  for (unsigned k = 0; k < wake; ++k) m_queue.notify_one();
}

void CDecodedBlocks::Run() {
  std::unique_lock<std::mutex> hold(m_lock);
  for (;;) {
    ++m_idle;
    m_queue.wait(hold, [this] { return m_stop || !m_queued.empty(); });
    --m_idle;
    if (m_stop) return;
    const uint64_t key = m_queued.front();
    m_queued.pop_front();
    Entry& e = m_entries[key];
    e.state = Entry::kDecoding;
    lmx::MemoryUseScope use(e.use);
    Decode(key, &hold, true);
  }
}
