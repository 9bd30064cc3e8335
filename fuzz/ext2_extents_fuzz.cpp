// Extent trees over hostile bytes: the first 60 bytes are i_block, the rest
// the volume's 1 KiB blocks; the map is read and every logical block looked up.
#include <cstring>
#include <vector>

#include "filesystem/ext2/ext2_extents.h"
#include "fuzz/ext2_log_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 60) return 0;
  const uint32_t bs = 1024;
  const uint8_t* blocks = data + 60;
  const size_t count = (size - 60) / bs;
  Ext2ExtentMap m;
  m.Load(data, bs, count + 16, [&](uint64_t b, uint8_t* out) {
    if (b >= count) return false;
    std::memcpy(out, blocks + b * bs, bs);
    return true;
  });
  uint64_t sum = 0;
  for (uint32_t l = 0; l < 4096;) {
    sum += m.Lookup(l);
    const uint64_t span = m.HoleSpan(l);
    if (span == 0 || span > 4096) break;
    l += static_cast<uint32_t>(span);
  }
  for (const Ext2Extent& e : m.Extents())
    if (e.physical + e.count > count + 16) __builtin_trap();  // never past the volume
  return static_cast<int>(sum & 0);
}
