// Packs the state store's payload into its chunks: 4096 bytes at most each,
// behind a 2-byte header, deflated as a zlib stream of its own when that makes
// it smaller. Every chunk depends on its own bytes only, so helper threads may
// pack the chunks of one buffer side by side and the file is the same bytes
// whatever the number of threads.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class ICompressor;

// Room a packed chunk may take: its header and the deflater's output room.
const unsigned kRSPackedChunkRoom = 2 + 8190;

// One deflater, kept from chunk to chunk.
class CRSChunkDeflater {
 public:
  CRSChunkDeflater() {}
  ~CRSChunkDeflater();
  CRSChunkDeflater(const CRSChunkDeflater&) = delete;
  CRSChunkDeflater& operator=(const CRSChunkDeflater&) = delete;

  // Makes the compressor now (false when memory is short: chunks are then stored as they are).
  bool Ready();
  // Header and bytes of the chunk of length (1 to 4096) bytes at out
  // (kRSPackedChunkRoom bytes of room); answers how many.
  unsigned Pack(const uint8_t* in, unsigned length, uint8_t* out);

 private:
  // Size of the deflated piece, or -1 when it cannot be compressed.
  int Deflate(const uint8_t* in, unsigned length, uint8_t* out, unsigned room);

  ICompressor* m_compressor = nullptr;
  bool m_ready = false;  // Init done: later chunks Reset it
};

// The chunks of one buffer at a time, packed by the calling thread and any
// helpers; Begin hands a buffer over, Finish waits for it.
class CRSChunkPacker {
 public:
  static const unsigned kMostHelpers = 3;

  CRSChunkPacker() {}
  ~CRSChunkPacker();
  CRSChunkPacker(const CRSChunkPacker&) = delete;
  CRSChunkPacker& operator=(const CRSChunkPacker&) = delete;

  // Starts up to count helpers (fewer when threads or memory are short);
  // answers how many run.
  unsigned StartHelpers(unsigned count);
  void StopHelpers();
  unsigned Helpers() const { return m_helperCount; }

  // Packs length bytes of in into out (room for every chunk: kRSPackedChunkRoom
  // each); in and out stay untouched by the caller until Finish. No other
  // buffer may be in hand.
  void Begin(const uint8_t* in, uint32_t length, uint8_t* out);
  // Packs what no helper took, waits for the rest; the packed chunks, in
  // order, are then at the start of out: answers their length.
  uint32_t Finish();
  bool InHand() const { return m_inHand; }

 private:
  struct Job {
    const uint8_t* in = nullptr;
    uint32_t length = 0;
    uint8_t* out = nullptr;
    unsigned chunks = 0;
  };
  void Help(unsigned helper);
  // Packs chunks of the job until none is left to take.
  void PackChunks(const Job& job, CRSChunkDeflater& d);

  std::mutex m_lock;
  std::condition_variable m_work;  // a buffer was handed over, or stop
  std::condition_variable m_done;  // the last helper left a buffer all packed
  std::thread m_threads[kMostHelpers];
  CRSChunkDeflater m_helperDeflaters[kMostHelpers];
  unsigned m_helperCount = 0;
  CRSChunkDeflater m_own;

  // Under m_lock while helpers run.
  bool m_stop = false;
  Job m_job;
  unsigned m_round = 0;      // buffers handed over
  bool m_open = false;       // helpers may join the buffer in hand
  unsigned m_helpersIn = 0;  // helpers taking chunks of it

  std::atomic<unsigned> m_taken{0};         // chunks taken
  std::atomic<unsigned> m_packed{0};        // chunks packed
  static const unsigned kMostChunks = 512;  // a buffer of the store's writer
  unsigned m_sizes[kMostChunks] = {};       // packed bytes of each chunk
  bool m_inHand = false;
};
