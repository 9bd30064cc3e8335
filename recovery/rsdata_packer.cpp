// Packing the state store's chunks, on the calling thread and beside it.
#include "recovery/rsdata_packer.h"

#include <cstring>
#include <new>
#include <system_error>

#include "recovery/compressor.h"
#include "recovery/rsdata.h"

namespace {
// The fastest level: saving a big tree's state is paced by compressing it,
// and any zlib reader reads the chunks of every level.
const int kChunkLevel = 1;
const int kChunkDictionary = 0x800000;  // ignored by zlib

void PutHeader(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
}  // namespace

static_assert(kRSWriteBufferSize / kRSChunkSize <= 512, "a buffer's chunks are counted in m_sizes");
static_assert(kRSPackedChunkRoom >= 2 + kRSChunkSize, "a chunk stored as it is fits its room");

// ---- CRSChunkDeflater ----

CRSChunkDeflater::~CRSChunkDeflater() { delete m_compressor; }

bool CRSChunkDeflater::Ready() {
  if (!m_compressor) m_compressor = CreateCompressor(COMPRESS_METHOD_ZLIB);
  if (m_compressor && !m_ready) m_ready = m_compressor->Init(kChunkLevel, kChunkDictionary) == 0;
  return m_ready;
}

int CRSChunkDeflater::Deflate(const uint8_t* in, unsigned length, uint8_t* out, unsigned room) {
  if (!m_compressor) m_compressor = CreateCompressor(COMPRESS_METHOD_ZLIB);
  ICompressor* c = m_compressor;
  if (!c) return -1;
  // Each chunk is a stream of its own; the compressor's state is kept from
  // one to the next (a big tree's state file is thousands of chunks).
  if (!m_ready || c->Reset() != 0) {
    m_ready = false;
    if (c->Init(kChunkLevel, kChunkDictionary) != 0) return -1;
    m_ready = true;
  }
  c->SetInput(in, length);
  uint8_t* next = out;
  unsigned left = room;
  bool ok = true;
  while (c->GetAvailIn() != 0) {
    unsigned before = c->GetAvailIn();
    c->SetOutput(next, left);
    if (c->Compress(false) < 0) {
      ok = false;
      break;
    }
    next = static_cast<uint8_t*>(c->GetNextOut());
    left = c->GetAvailOut();
    if (c->GetAvailIn() == before && left == 0) {
      ok = false;
      break;
    }
  }
  if (ok) {
    c->SetOutput(next, left);
    ok = c->Compress(true) >= 0;
  }
  int size = int(room - c->GetAvailOut());
  return ok ? size : -1;
}

unsigned CRSChunkDeflater::Pack(const uint8_t* in, unsigned length, uint8_t* out) {
  const int packed = Deflate(in, length, out + 2, kRSPackedChunkRoom - 2);
  if (packed > 0 && unsigned(packed) < length) {
    PutHeader(out, uint16_t((unsigned(packed) - 1) | 0x8000));
    return 2 + unsigned(packed);
  }
  PutHeader(out, uint16_t(length - 1));
  std::memcpy(out + 2, in, length);
  return 2 + length;
}

// ---- CRSChunkPacker ----

CRSChunkPacker::~CRSChunkPacker() {
  if (m_inHand) Finish();
  StopHelpers();
}

unsigned CRSChunkPacker::StartHelpers(unsigned count) {
  if (count > kMostHelpers) count = kMostHelpers;
  while (m_helperCount < count) {
    const unsigned i = m_helperCount;
    // A helper without its deflater would store its chunks raw: the file
    // would then depend on which thread took which chunk.
    if (!m_helperDeflaters[i].Ready()) break;
    try {
      m_threads[i] = std::thread(&CRSChunkPacker::Help, this, i);
    } catch (const std::system_error&) {
      break;
    } catch (const std::bad_alloc&) {
      break;
    }
    ++m_helperCount;
  }
  return m_helperCount;
}

void CRSChunkPacker::StopHelpers() {
  if (m_helperCount == 0) return;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_stop = true;
  }
  m_work.notify_all();
  for (unsigned i = 0; i < m_helperCount; ++i) m_threads[i].join();
  m_helperCount = 0;
  m_stop = false;
}

void CRSChunkPacker::PackChunks(const Job& job, CRSChunkDeflater& d) {
  for (;;) {
    const unsigned index = m_taken.fetch_add(1);
    if (index >= job.chunks) return;
    const uint32_t at = index * kRSChunkSize;
    const unsigned n = job.length - at < kRSChunkSize ? job.length - at : kRSChunkSize;
    m_sizes[index] = d.Pack(job.in + at, n, job.out + size_t(index) * kRSPackedChunkRoom);
    m_packed.fetch_add(1);
  }
}

void CRSChunkPacker::Help(unsigned helper) {
  CRSChunkDeflater& d = m_helperDeflaters[helper];
  std::unique_lock<std::mutex> hold(m_lock);
  unsigned seen = m_round;
  for (;;) {
    m_work.wait(hold, [&] { return m_stop || (m_open && m_round != seen); });
    if (m_stop) return;
    // Chunks are taken without the lock: a helper joins a buffer under it,
    // and the buffer is not given back while one is still in.
    seen = m_round;
    const Job job = m_job;
    ++m_helpersIn;
    hold.unlock();
    PackChunks(job, d);
    hold.lock();
    --m_helpersIn;
    if (m_helpersIn == 0 && m_packed.load() == job.chunks) m_done.notify_one();
  }
}

void CRSChunkPacker::Begin(const uint8_t* in, uint32_t length, uint8_t* out) {
  Job job;
  job.in = in;
  job.length = length < kMostChunks * kRSChunkSize ? length : kMostChunks * kRSChunkSize;
  job.out = out;
  job.chunks = (job.length + kRSChunkSize - 1) / kRSChunkSize;
  m_taken.store(0);
  m_packed.store(0);
  m_inHand = true;
  if (m_helperCount == 0) {
    m_job = job;
    return;
  }
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_job = job;
    m_open = true;
    ++m_round;
  }
  m_work.notify_all();
}

uint32_t CRSChunkPacker::Finish() {
  const Job job = m_job;  // only this thread writes it
  // Without a deflater of its own (memory short) the caller leaves the chunks
  // to the helpers, so that every chunk is deflated as it would be alone.
  if (m_helperCount == 0 || m_own.Ready()) PackChunks(job, m_own);
  if (m_helperCount) {
    std::unique_lock<std::mutex> hold(m_lock);
    m_done.wait(hold, [&] { return m_helpersIn == 0 && m_packed.load() == job.chunks; });
    m_open = false;  // no helper joins this buffer any more
  }
  // Each chunk was packed in a room of its own: close them up, in order
  // (every one moves towards the start, never past a later one).
  uint32_t length = 0;
  for (unsigned i = 0; i < job.chunks; ++i) {
    if (length != size_t(i) * kRSPackedChunkRoom)
      std::memmove(job.out + length, job.out + size_t(i) * kRSPackedChunkRoom, m_sizes[i]);
    length += m_sizes[i];
  }
  m_inHand = false;
  return length;
}
