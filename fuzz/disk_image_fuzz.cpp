// The disk-image reader over hostile index, part-list and block bytes.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "filesystem/tests/tree_test_util.h"
#include "fuzz/image_fuzz.h"
#include "fuzz/scratch_path.h"
#include "recovery/compressor.h"
#include "recovery/disk_image.h"
#include "recovery/tests/silent_compress_callback.h"
#include "storage/testing/memory_device.h"

namespace {

uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void Put32(std::vector<uint8_t>* v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v->push_back(uint8_t(x >> (8 * i)));
}

// Made on first use and then shared by every run in the process, so files left by one run are
// still there for the next. Callers append file names to it directly.
std::string ScratchFolder() {
  static std::string folder;
  if (folder.empty()) {
    folder = lmxfuzz::ScratchPath("image-fuzz", "/");
    CreateDirectoryA(folder.c_str(), nullptr);
  }
  return folder;
}

// The file is closed even after a failed write, and a failed close counts as a failure because
// buffered bytes may only reach the disk then.
bool WriteBytes(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

// A file that cannot be opened gives the same empty result as an empty file; the seed maker relies
// on this for parts that were not written.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::vector<uint8_t> out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
  }
  return out;
}

// Samples one byte in 509 and the last one; the volatile sum keeps the compiler from dropping the
// reads.
void Touch(const uint8_t* p, size_t n) {
  volatile uint8_t sum = 0;
  for (size_t i = 0; i < n; i += 509) sum = sum + p[i];
  if (n) sum = sum + p[n - 1];
}

}  // namespace

extern "C" int LLVMFuzzerTestDiskImage(const uint8_t* data, size_t size) {
  // One flag byte and the four bytes of the index length must be there before they are read.
  if (size < 5) return 0;
  const uint8_t flags = data[0];
  const std::string dir = ScratchFolder();
  const std::string index = dir + "disk.kqi";
  size_t at = 1;
  size_t indexLength = Get32(data + at);
  at += 4;
  // A length is cut to what remains: in a 20-byte input an index length of 1000 becomes 15. So at
  // never passes size, and size - at cannot wrap here or for the parts.
  if (indexLength > size - at) indexLength = size - at;
  if (!WriteBytes(index, data + at, indexLength)) return 0;
  at += indexLength;
  // Up to three parts, each u32 length and bytes.
  std::string list;
  for (int p = 0; p < 3; ++p) {
    const std::string part = dir + "disk.part" + std::to_string(p) + ".kqf";
    // A part left by an earlier input would make the result depend on the order of runs.
    DeleteFileA(part.c_str());
    if (at + 4 <= size) {
      size_t n = Get32(data + at);
      at += 4;
      if (n > size - at) n = size - at;
      WriteBytes(part, data + at, n);
      at += n;
    }
    // Two flag bits choose each part's line in the list. Flags 0x24 give 0, 1 and 2: a full path,
    // a relative name and a missing file. For the value 3, bit 0x40 chooses between a blank line
    // and a path ended by a bare line feed.
    switch ((flags >> (2 * p)) & 3) {
      case 0: list += part + "\r\n"; break;
      case 1: list += "disk.part" + std::to_string(p) + ".kqf\r\n"; break;  // relative
      case 2: list += dir + "missing.kqf\r\n"; break;
      default: list += (flags & 0x40) ? "\r\n" : part + "\n"; break;
    }
  }
  WriteBytes(dir + "disk.kqp", reinterpret_cast<const uint8_t*>(list.data()), list.size());

  CImageFileDeviceWithDecompress image(index.c_str());
  const bool ok = image.CheckParts();
  if (!ok && image.GetProblem().empty()) __builtin_trap();  // refused without a reason
  const uint64_t total = image.GetTotalSectors();
  // A refused image must also report no sectors.
  if (!ok && total != 0) __builtin_trap();
  char name[kImagePathSize];
  image.GetSourceName(name);
  // The last byte must be zero, so the name ends inside its buffer.
  if (name[kImagePathSize - 1] != 0) __builtin_trap();
  (void)image.GetSourceHeads();
  // Sized for the largest count below; a bigger count needs a bigger buffer.
  std::vector<uint8_t> buffer(300 * kSectorSize);
  // The first blocks, the last one, reads across block ends and past the end.
  const uint64_t starts[] = {0, 255, 256, 511, total > 300 ? total - 300 : 0, total > 0 ? total - 1 : 0, total,
                             total + 1};
  // Paired with starts by position, so both lists must keep the same length: the second pair reads
  // sectors 255 and 256.
  const uint64_t counts[] = {300, 2, 256, 3, 300, 1, 1, 1};
  for (size_t i = 0; i < sizeof starts / sizeof starts[0]; ++i) {
    const BOOL read = image.ReadSectors(buffer.data(), starts[i], counts[i]);
    // Only a start beyond the end must be refused; one exactly at the end may go either way.
    if (read && starts[i] > total) __builtin_trap();
    Touch(buffer.data(), size_t(counts[i]) * kSectorSize);
  }
  return 0;
}

std::vector<std::vector<uint8_t>> DiskImageFuzzSeeds() {
  std::vector<uint8_t> disk(1300 * kSectorSize);
  for (size_t i = 0; i < disk.size(); ++i) disk[i] = uint8_t((i / kSectorSize) * 7 + (i % 61) + (i % 4096 < 2048 ? 0 : i));
  MemoryDevice source(disk);
  // No setting asks for more than the 1300 sectors of the source. The most parts come from 700
  // sectors at 256 each, which makes three, as many as an input can carry.
  const struct {
    int method;
    uint32_t partSectors;
    uint64_t sectors;
  } settings[] = {{COMPRESS_METHOD_STORED, 0, 300},  {COMPRESS_METHOD_ZLIB, 0, 1300}, {COMPRESS_METHOD_BZIP2, 0, 700},
                  {COMPRESS_METHOD_LZMA, 0, 520},   {COMPRESS_METHOD_STORED, 600, 1100}, {COMPRESS_METHOD_ZLIB, 256, 700}};
  std::vector<std::vector<uint8_t>> seeds;
  // The prefix keeps these files apart from those the target writes in the same folder.
  const std::string dir = ScratchFolder() + "seed-";
  for (const auto& s : settings) {
    const std::string index = dir + "disk.kqi";
    CCompressController writer;
    writer.SetSource(&source, "Seed disk", 0, s.sectors, 255);
    writer.SetMethod(s.method);
    writer.SetLevel(5);
    writer.SetPartSize(s.partSectors);
    writer.SetCompressor(CreateCompressor(s.method));
    writer.SetIndexPath(index.c_str());
    SilentCompressCallback cb;
    writer.WriteImage(&cb);
    // Flag byte 0 selects the full path for all three parts.
    std::vector<uint8_t> seed{0};
    const std::vector<uint8_t> idx = ReadBytes(index);
    Put32(&seed, uint32_t(idx.size()));
    seed.insert(seed.end(), idx.begin(), idx.end());
    // Three length records are written each time, a missing part as length 0, in the order the
    // target reads them.
    for (int p = 0; p < 3; ++p) {
      const std::string partName = dir + "disk.part" + std::to_string(p) + ".kqf";
      const std::vector<uint8_t> part = ReadBytes(partName);
      Put32(&seed, uint32_t(part.size()));
      seed.insert(seed.end(), part.begin(), part.end());
      // Otherwise a later setting with fewer parts would pick up this one's files.
      DeleteFileA(partName.c_str());
    }
    seeds.push_back(seed);
  }
  return seeds;
}

#ifdef LMX_DISK_IMAGE_FUZZER
// The target has a name of its own, and the standard entry point is defined only when this macro
// is set.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return LLVMFuzzerTestDiskImage(data, size); }
#endif
