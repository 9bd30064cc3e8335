// The EWF reader over hostile segment files.
#include "fuzz/ewf_fuzz.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/image_fuzz_support.h"
#include "storage/images/ewf_device.h"

namespace {

// Hands out the input for the first file asked for, whatever its name, and null from then on. It
// keeps only a reference to the vector, which must outlive it.
class FuzzOpener : public IImageFileOpener {
 public:
  explicit FuzzOpener(const std::vector<uint8_t>& data) : m_data(data) {}
  std::unique_ptr<IImageBytes> OpenFile(const std::string&) override {
    if (m_opened++ > 0) return nullptr;
    return std::unique_ptr<IImageBytes>(new CMemoryImageBytes(m_data));
  }

 private:
  const std::vector<uint8_t>& m_data;
  int m_opened = 0;
};

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32; }

// Sets the Adler-32 at sum (of length bytes at from) when both lie inside.
void Fix(std::vector<uint8_t>* b, uint64_t from, uint64_t length, uint64_t sum) {
  // Each subtraction follows the comparison that keeps it from wrapping, so offsets near the top
  // of 64 bits are turned away too.
  if (from > b->size() || length > b->size() - from || sum > b->size() || b->size() - sum < 4) return;
  const uint32_t a = uint32_t(adler32(adler32(0L, Z_NULL, 0), b->data() + from, uInt(length)));
  for (int i = 0; i < 4; ++i) (*b)[size_t(sum) + i] = uint8_t(a >> (8 * i));
}

// Walks the section chain from byte 13, just past the file header. Each 76-byte descriptor holds
// its type at 0, the next section's offset at 16, its size at 24 and its own checksum at 72.
void FixChecksums(std::vector<uint8_t>* b) {
  uint64_t at = 13;
  for (int n = 0; n < 4096 && at <= b->size() && b->size() - at >= 76; ++n) {
    Fix(b, at, 72, at + 72);
    char type[17] = {};
    std::memcpy(type, b->data() + at, 16);
    const std::string t = type;
    const uint64_t d = at + 76, size = Le64(b->data() + at + 24);
    if (t == "volume" || t == "disk") {
      // The size counts the descriptor as well, so 1128 or more means the long 1052-byte body with
      // its sum at 1048; a smaller one is summed over 90 bytes.
      if (size >= 76 + 1052)
        Fix(b, d, 1048, d + 1048);
      else
        Fix(b, d, 90, d + 90);
    } else if ((t == "table" || t == "table2") && d + 24 <= b->size()) {
      Fix(b, d, 20, d + 20);
      const uint64_t count = Le32(b->data() + d);
      // The entries' sum follows the last entry: with 3 entries it lies at d + 24 + 12. The cap on
      // count keeps the length well within zlib's uInt.
      if (count < (1u << 20)) Fix(b, d + 24, count * 4, d + 24 + count * 4);
    } else if (t == "error2" && d + 520 <= b->size()) {
      Fix(b, d, 516, d + 516);
      const uint64_t count = Le32(b->data() + d);
      if (count < (1u << 20)) Fix(b, d + 520, count * 8, d + 520 + count * 8);
    } else if (t == "hash") {
      Fix(b, d, 32, d + 32);
    } else if (t == "digest") {
      Fix(b, d, 76, d + 76);
    }
    const uint64_t next = Le64(b->data() + at + 16);
    // Only a link that moves forward is followed, so a section pointing at itself or backwards
    // ends the walk.
    if (t == "done" || t == "next" || next <= at) break;
    at = next;
  }
}

void OpenAndRead(const std::vector<uint8_t>& data) {
  FuzzOpener opener(data);
  ImageOpenContext ctx;
  ctx.path = "/fuzz/image.E01";
  ctx.opener = &opener;
  // The opener and the context are declared before the device, so they are still there when it is
  // destroyed.
  std::unique_ptr<IStorageDevice> d = OpenEwf(std::unique_ptr<IImageBytes>(new CMemoryImageBytes(data)), &ctx);
  if (!d) {
    if (ctx.problem.empty()) __builtin_trap();  // a refusal always says why
    return;
  }
  ReadAroundImage(d.get(), 4096);
  const uint64_t total = d->GetTotalSectors();
  std::vector<uint8_t> buf(64 * 512);
  // As readers ahead of a scan ask: without notes, without splitting.
  for (uint64_t s = 0; s < total && s < 4096; s += 37)
    d->TryReadBeside(buf.data(), s, std::min<uint64_t>(37, total - s));
  // A verification reads every chunk: only for images of a few chunks' worth.
  if (total <= 4096) {
    ImageVerifyResult r;
    VerifyImageMd5(
        d.get(), [](uint64_t, uint64_t) { return true; }, &r);
  }
  ImageUnreadableSectorsMet(d.get());
}

}  // namespace

int TestEwfImage(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  OpenAndRead(bytes);
  // The first device is gone by now, so the bytes can be changed in place for the second pass.
  FixChecksums(&bytes);
  OpenAndRead(bytes);
  return 0;
}

#if defined(LMX_EWF_FUZZER)
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return TestEwfImage(data, size); }
#endif
