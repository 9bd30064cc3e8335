// The block decompressors over hostile streams into small output buffers: a
// decode stays inside its output room and ends.
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/recovery_fuzz.h"
#include "recovery/compressor.h"

extern "C" int LLVMFuzzerTestDecompress(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const unsigned kRooms[] = {0, 1, 2, 7, 13, 64, 100, 512, 4095, 4096, 8192, 65536};
  const int method = COMPRESS_METHOD_BZIP2 + data[0] % 3;
  const unsigned room = kRooms[data[1] % (sizeof kRooms / sizeof kRooms[0])];
  std::unique_ptr<IDecompressor> d(CreateDecompressor(method));
  if (!d) return 0;
  // Exactly the room on the heap, so that a write past it is seen.
  std::unique_ptr<uint8_t[]> out(new uint8_t[room ? room : 1]);
  std::vector<uint8_t> in(data + 2, data + size);
  for (int round = 0; round < 2; ++round) {  // a second stream on the same decoder
    d->Init();
    d->SetInput(in.empty() ? nullptr : in.data(), unsigned(in.size()));
    d->SetOutput(out.get(), room);
    int rc = d->Decompress();
    if (d->GetAvailOut() > room) __builtin_trap();
    if (rc >= 0 && room > d->GetAvailOut()) (void)out[room - d->GetAvailOut() - 1];
    d->End();
  }
  return 0;
}

#ifdef LMX_DECOMPRESS_FUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return LLVMFuzzerTestDecompress(data, size); }
#endif
