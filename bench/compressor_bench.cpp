// Compress and decompress speed of each block method over 256-sector blocks
// (the disk image's block) and of the state store's chunked stream.
//   compressor_bench [file [megabytes]]   default: this program's own bytes, 16 MB
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "recovery/compressor.h"
#include "recovery/rsdata.h"

namespace {
using Clock = std::chrono::steady_clock;
// 131072 bytes. It is also the step through the data, so a tail shorter than this is left out of
// the method figures.
const unsigned kBlock = 256 * 512;

double Seconds(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

// Gives exactly total bytes by repeating the file from its start: a 3-byte file abc asked for 7
// bytes gives abcabca.
std::vector<uint8_t> Load(const char* path, size_t total) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> src((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // A missing or empty file becomes a single zero byte, which keeps the modulo below from dividing
  // by zero.
  if (src.empty()) src.assign(1, 0);
  std::vector<uint8_t> v(total);
  for (size_t i = 0; i < total; ++i) v[i] = src[i % src.size()];
  return v;
}

void BenchMethod(int method, int level, const std::vector<uint8_t>& data) {
  ICompressor* c = CreateCompressor(method);
  IDecompressor* d = CreateDecompressor(method);
  // Each block may take up to kBlock + 1024 bytes. Blocks lie end to end and none outgrows its
  // share, so dst plus room stays inside the buffer: 16 MB is 128 blocks, 128 * 132096 bytes.
  std::vector<uint8_t> packed(data.size() / kBlock * (kBlock + 1024));
  std::vector<unsigned> sizes;
  auto t0 = Clock::now();
  size_t out = 0;
  for (size_t at = 0; at + kBlock <= data.size(); at += kBlock) {
    uint8_t* dst = packed.data() + out;
    unsigned room = kBlock + 1024;
    c->Init(level, 0x800000);
    c->SetInput(data.data() + at, kBlock);
    uint8_t* next = dst;
    unsigned left = room;
    bool ok = true;
    // Each round goes on at the place where the last call stopped writing, so the block comes out
    // in one piece and the space left shrinks from the same room.
    while (ok && c->GetAvailIn()) {
      c->SetOutput(next, left);
      ok = c->Compress(false) >= 0;
      next = static_cast<uint8_t*>(c->GetNextOut());
      left = c->GetAvailOut();
    }
    // Called with true once the input is used up, to finish the stream. The size is taken after
    // it, so that the closing bytes are counted.
    ok = ok && c->Compress(true) >= 0;
    unsigned size = room - c->GetAvailOut();
    c->End();
    if (!ok) {
      std::printf("%s: block at %zu failed\n", c->GetName(), at);
      return;
    }
    // The packed blocks carry no length of their own here; the loop below needs this list to find
    // where each one starts.
    sizes.push_back(size);
    out += size;
  }
  double tc = Seconds(t0);
  std::vector<uint8_t> back(kBlock);
  t0 = Clock::now();
  size_t in = 0, bad = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    d->Init();
    d->SetInput(packed.data() + in, sizes[i]);
    d->SetOutput(back.data(), kBlock);
    // A block is bad if decoding fails, fills less than kBlock or gives other bytes. The compare
    // runs inside the timed span.
    if (d->Decompress() < 0 || d->GetAvailOut() != 0 ||
        std::memcmp(back.data(), data.data() + i * kBlock, kBlock) != 0)
      ++bad;
    d->End();
    in += sizes[i];
  }
  double td = Seconds(t0);
  double mb = double(sizes.size()) * kBlock / 1e6;
  std::printf("%-6s level %d: ratio %5.1f%%  compress %7.1f MB/s  decompress %7.1f MB/s%s\n", c->GetName(), level,
              100.0 * out / (mb * 1e6), mb / tc, mb / td, bad ? "  MISMATCH" : "");
  delete c;
  delete d;
}

void BenchStore(const std::vector<uint8_t>& data) {
  std::string path = "compressor_bench.rdf";
  const GUID id = {0x0BE4C400, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
  auto t0 = Clock::now();
  {
    // The braces end the writer's life before the clock is read, so the work of its destructor
    // counts as writing and comes before the reader opens the file.
    CRSDataEx w(RS_MODE_WRITE);
    if (!w.Open(path.c_str(), true)) return;
    w.SetVersion(1);
    w.BeginSection(id);
    for (size_t at = 0; at + 4 <= data.size(); at += 4) w.Write(data.data() + at, 4);
    w.EndSection();
  }
  double tw = Seconds(t0);
  t0 = Clock::now();
  {
    CRSDataEx r(RS_MODE_READ);
    r.Open(path.c_str(), false);
    r.BeginSection(id);
    uint8_t b[4];
    for (size_t at = 0; at + 4 <= data.size(); at += 4) r.Read(b, 4);
  }
  double tr = Seconds(t0);
  double mb = data.size() / 1e6;
  std::printf("store (4-byte writes, zlib 5 chunks): write %7.1f MB/s  read %7.1f MB/s\n", mb / tw, mb / tr);
  std::remove(path.c_str());
}
}  // namespace

int main(int argc, char** argv) {
  const char* file = argc > 1 ? argv[1] : argv[0];
  // Counted in units of 1048576 bytes, while the speeds divide by 1e6: 16 here is 16.8 in the MB/s
  // sums.
  size_t megabytes = argc > 2 ? size_t(std::atoi(argv[2])) : 16;
  std::vector<uint8_t> data = Load(file, megabytes << 20);
#if defined(LMX_HOST_BUILD) && (defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__))
  std::printf("(sanitizers or -O0: figures are far below the product's; scripts/bench builds them optimised)\n");
#endif
  std::printf("%zu MB of %s in %u-byte blocks\n", megabytes, file, kBlock);
  BenchMethod(COMPRESS_METHOD_BZIP2, 9, data);
  BenchMethod(COMPRESS_METHOD_ZLIB, 1, data);
  BenchMethod(COMPRESS_METHOD_ZLIB, 5, data);
  BenchMethod(COMPRESS_METHOD_ZLIB, 9, data);
  BenchMethod(COMPRESS_METHOD_LZMA, 0, data);
  BenchStore(data);
  return 0;
}
