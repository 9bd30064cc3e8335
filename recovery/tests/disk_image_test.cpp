// The program's own disk images: written from the fixture disks with every
// method, whole and split, read back as devices byte for byte at the source's
// exact size, read through the engine, and damaged in the ways a moved,
// truncated or hand-edited image can be.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "filesystem/tests/tree_test_util.h"
#include "platform/testsupport/testsupport.h"
#include "recovery/disk_image.h"
#include "storage/file_handle.h"
#include "storage/partition_table.h"
#include "storage/read_queue.h"
#include "storage/testing/counting_device.h"
#include "storage/testing/memory_device.h"
#include "storage/testing/scripted_device_io.h"
#include "storage/volume_device.h"

namespace {

using Bytes = std::vector<uint8_t>;

class Callback : public ICompressCallBack {
 public:
  void PumpMessages() override { ++pumps; }
  void Reserved1() override {}
  int IsCancelled() override { return cancelAt >= 0 && static_cast<int64_t>(done) >= cancelAt; }
  void Reserved2(uint32_t, uint32_t) override {}
  void OnBlockDone(uint64_t block) override {
    EXPECT_EQ(done, block);
    ++done;
  }
  void OnStart(uint64_t zero, uint64_t total) override {
    EXPECT_EQ(0u, zero);
    started = total;
  }
  void Reserved3(uint32_t, uint32_t) override {}
  void ClearNewPartRequest(uint32_t size) override { storedSizes.push_back(size); }
  int IsNewPartRequested() override { return newPart ? newPart(done) : 0; }

  uint64_t started = ~0ull, done = 0;
  int pumps = 0;
  int64_t cancelAt = -1;
  std::vector<uint32_t> storedSizes;
  std::function<int(uint64_t)> newPart;
};

struct Source {
  std::unique_ptr<MemoryDevice> device;
  explicit Source(Bytes bytes) : device(new MemoryDevice(std::move(bytes))) {}
  Bytes Region(uint64_t first, uint64_t count) const {
    const Bytes& b = device->bytes;
    return Bytes(b.begin() + first * kSectorSize, b.begin() + (first + count) * kSectorSize);
  }
};

Source FixtureSource(const std::string& image) { return Source(lmxtest::ReadFileBytes(lmxtest::FixturePath(image))); }

// A device with distinct bytes in every sector.
Source PatternSource(uint64_t sectors) {
  Bytes b(sectors * kSectorSize);
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t((i / kSectorSize) * 7 + (i % 61));
  return Source(std::move(b));
}

struct ImageSettings {
  int method = COMPRESS_METHOD_STORED;
  int level = 1;
  uint32_t partSectors = 0;
};

int Write(IStorageDevice* dev, uint64_t first, uint64_t count, const std::string& index, const ImageSettings& w,
          Callback* cb) {
  CCompressController c;
  c.SetSource(dev, "Test disk", first, count, 255);
  c.SetMethod(w.method);
  c.SetLevel(w.level);
  c.SetPartSize(w.partSectors);
  c.SetCompressor(CreateCompressor(w.method));
  c.SetIndexPath(index.c_str());
  return c.WriteImage(cb);
}

Bytes ReadAll(IStorageDevice* dev, BOOL* ok) {
  Bytes out(dev->GetTotalSectors() * kSectorSize);
  *ok = TRUE;
  const uint64_t step = 1000;
  for (uint64_t s = 0; s < dev->GetTotalSectors(); s += step) {
    uint64_t n = std::min<uint64_t>(step, dev->GetTotalSectors() - s);
    if (!dev->ReadSectors(out.data() + s * kSectorSize, s, n)) *ok = FALSE;
  }
  return out;
}

std::string Index(const std::string& dir, const char* name = "disk.kqi") { return dir + name; }

void PatchFile(const std::string& path, uint64_t offset, const Bytes& bytes) {
  Bytes b = lmxtest::ReadFileBytes(path);
  ASSERT_LE(offset + bytes.size(), b.size());
  std::memcpy(b.data() + offset, bytes.data(), bytes.size());
  ASSERT_TRUE(lmxtest::WriteFileBytes(path, b.data(), b.size()));
}

// Removes a test's folder and the files in it.
void RemoveTempDir(const std::string& dir) {
  WIN32_FIND_DATAA data;
  HANDLE f = FindFirstFileA((dir + "*").c_str(), &data);
  if (f != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = data.cFileName;
      if (name != "." && name != "..") DeleteFileA((dir + name).c_str());
    } while (FindNextFileA(f, &data));
    FindClose(f);
  }
  RemoveDirectoryA(dir.c_str());
}

Bytes Le32Bytes(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

}  // namespace

TEST(DiskImage, PartNames) {
  EXPECT_EQ("E:\\img\\disk.part2.kqf", MakePartFileName("E:\\img\\disk.kqi", 2));
  EXPECT_EQ("E:\\img\\disk.kqp", MakePartListName("E:\\img\\disk.kqi"));
  // A dot of a folder is not the file's.
  EXPECT_EQ("E:\\more.space\\next.part3.kqf", MakePartFileName("E:\\more.space\\next", 3));
  EXPECT_EQ("E:\\more.space\\next.kqp", MakePartListName("E:\\more.space\\next"));
  EXPECT_EQ("/tmp/a.b/c.part0.kqf", MakePartFileName("/tmp/a.b/c", 0));
  EXPECT_EQ("", MakePartFileName(std::string(258, 'x').c_str(), 0));
}

TEST(DiskImage, PartListLines) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\r\nb\r\n", true, {"a", "b"}},
      {"a\nb\n", true, {"a", "b"}},         // LF only: nothing of the path is lost
      {"a\r\nb", true, {"a", "b"}},         // last line without its end
      {"a\r\n\r\nb\r\n", false, {}},        // an empty line
      {"", true, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    Bytes b(c.text, c.text + std::strlen(c.text));
    EXPECT_EQ(c.ok, SplitPartList(b, &lines)) << c.text;
    if (c.ok) {
      EXPECT_EQ(c.lines, lines) << c.text;
    }
  }
  std::string longLine(300, 'p');
  Bytes b(longLine.begin(), longLine.end());
  std::vector<std::string> lines;
  EXPECT_FALSE(SplitPartList(b, &lines));
}

// Every method and level over a region of 1,000 sectors: 4 blocks, the last
// of 232 sectors, read back at exactly 1,000 sectors.
TEST(DiskImage, EveryMethodReadsBackTheRegionExactly) {
  Source src = PatternSource(5000);
  const ImageSettings settings[] = {{COMPRESS_METHOD_STORED, 1},  {COMPRESS_METHOD_BZIP2, 9}, {COMPRESS_METHOD_ZLIB, 1},
                             {COMPRESS_METHOD_ZLIB, 5},    {COMPRESS_METHOD_ZLIB, 9}, {COMPRESS_METHOD_ZLIB, -1},
                             {COMPRESS_METHOD_LZMA, 5}};
  for (const ImageSettings& w : settings) {
    SCOPED_TRACE("method " + std::to_string(w.method) + " level " + std::to_string(w.level));
    const std::string dir = lmxtest::MakeTempDir("image-methods");
    Callback cb;
    ASSERT_EQ(1, Write(src.device.get(), 1234, 1000, Index(dir), w, &cb));
    EXPECT_EQ(4u, cb.started);
    EXPECT_EQ(4u, cb.done);
    EXPECT_EQ(4, cb.pumps);
    if (w.method == COMPRESS_METHOD_STORED) {
      EXPECT_EQ((std::vector<uint32_t>{131072, 131072, 131072, 232 * 512}), cb.storedSizes);
    }
    CImageFileDeviceWithDecompress image(Index(dir).c_str());
    ASSERT_TRUE(image.CheckParts());
    ASSERT_EQ(1000u, image.GetTotalSectors());
    BOOL ok;
    EXPECT_TRUE(ReadAll(&image, &ok) == src.Region(1234, 1000));
    EXPECT_TRUE(ok);
    char name[kImagePathSize];
    image.GetSourceName(name);
    EXPECT_STREQ("Test disk", name);
    EXPECT_EQ(255u, image.GetSourceHeads());
    // Past the end: 10 sectors of data, then 10 of zeros; from total + 1 nothing.
    Bytes tail(20 * kSectorSize, 0xEE);
    EXPECT_TRUE(image.ReadSectors(tail.data(), 990, 20));
    EXPECT_TRUE(Bytes(tail.begin(), tail.begin() + 10 * kSectorSize) == src.Region(1234 + 990, 10));
    EXPECT_TRUE(std::all_of(tail.begin() + 10 * kSectorSize, tail.end(), [](uint8_t v) { return v == 0; }));
    EXPECT_FALSE(image.ReadSectors(tail.data(), 1001, 1));
  }
}

// Whole fixture disks and volumes, through the engine: the image's partitions
// are the disk's, and for the MBR disk those of its partitions file.
TEST(DiskImage, FixtureDisksThroughTheEngine) {
  struct Case {
    const char* image;
    ImageSettings settings;
  } cases[] = {{"mbr.img", {COMPRESS_METHOD_ZLIB, 1}},
               {"gpt.img", {COMPRESS_METHOD_STORED, 1}},
               {"ntfs.img", {COMPRESS_METHOD_LZMA, 5}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    if (!lmxtest::FixtureExists(c.image)) GTEST_SKIP() << "no fixture images";
    Source src = FixtureSource(c.image);
    const uint64_t sectors = src.device->GetTotalSectors();
    const std::string dir = lmxtest::MakeTempDir("image-fixture");
    Callback cb;
    ASSERT_EQ(1, Write(src.device.get(), 0, sectors, Index(dir), c.settings, &cb));
    CImageFileDeviceWithDecompress image(Index(dir).c_str());
    ASSERT_TRUE(image.CheckParts());
    ASSERT_EQ(sectors, image.GetTotalSectors());
    BOOL ok;
    EXPECT_EQ(lmxtest::Sha256Hex(src.device->bytes), lmxtest::Sha256Hex(ReadAll(&image, &ok)));
    EXPECT_TRUE(ok);

    BasicPartitionList fromImage, fromDisk;
    EnumerateDiskPartitions(&image, &fromImage);
    EnumerateDiskPartitions(src.device.get(), &fromDisk);
    ASSERT_EQ(fromDisk.size(), fromImage.size());
    std::vector<uint64_t> starts;
    for (auto a = fromImage.begin(), b = fromDisk.begin(); a != fromImage.end(); ++a, ++b) {
      EXPECT_EQ((*b)->llStartSector, (*a)->llStartSector);
      EXPECT_EQ((*b)->llSectorCount, (*a)->llSectorCount);
      EXPECT_EQ((*b)->fsType, (*a)->fsType);
      EXPECT_STREQ((*b)->szLabel, (*a)->szLabel);
      starts.push_back((*a)->llStartSector);
    }
    FreeBasicPartitionList(&fromImage, true);
    FreeBasicPartitionList(&fromDisk, true);
    if (std::string(c.image) == "mbr.img") {
      std::vector<uint64_t> want;
      for (const lmxtest::PartitionEntry& p : lmxtest::ReadPartitions("mbr.img"))
        if (!p.volume.empty()) want.push_back(p.start);
      EXPECT_EQ(want, starts);
    }
  }
}

// Split images: parts by size and by request (an early request followed by a
// large block), and parts named from a second location after a request.
TEST(DiskImage, SplitImagesReadAcrossTheirParts) {
  Source src = PatternSource(4000);
  const std::string dir = lmxtest::MakeTempDir("image-split");
  const std::string second = lmxtest::MakeTempDir("image-split-second");
  CCompressController c;
  c.SetSource(src.device.get(), "Split", 10, 3500, 255);
  c.SetMethod(COMPRESS_METHOD_STORED);
  c.SetPartSize(600);  // two stored blocks a part
  c.SetIndexPath(Index(dir).c_str());
  Callback cb;
  cb.newPart = [&](uint64_t block) {
    if (block == 1) return 1;  // early: part 0 holds one small block
    if (block == 9) {
      c.SetIndexPath((second + "moved.kqi").c_str());  // the user chose a new location
      return 1;
    }
    return 0;
  };
  ASSERT_EQ(1, c.WriteImage(&cb));
  CImageFileDeviceWithDecompress image(Index(dir).c_str());
  ASSERT_TRUE(image.CheckParts());
  EXPECT_GE(image.GetPartCount(), 4u);
  ASSERT_EQ(3500u, image.GetTotalSectors());
  BOOL ok;
  EXPECT_TRUE(ReadAll(&image, &ok) == src.Region(10, 3500));
  EXPECT_TRUE(ok);
  // Reads that cross parts backwards and forwards.
  Bytes two(2 * kSectorSize);
  for (uint64_t s : {3400ull, 5ull, 2047ull, 255ull, 256ull, 3498ull}) {
    ASSERT_TRUE(image.ReadSectors(two.data(), s, 2));
    EXPECT_TRUE(two == src.Region(10 + s, 2)) << s;
  }
  EXPECT_FALSE(lmxtest::ReadFileBytes(second + "moved.part" + std::to_string(image.GetPartCount() - 1) + ".kqf").empty());
}

// The thumbnail loader and a preview or a save read one image device at once:
// the block buffer, the decoder and the part handles are the device's own, so
// each thread must still get exactly the sectors it asked for, across parts.
TEST(DiskImage, TwoThreadsReadOneImageExactly) {
  Source src = PatternSource(3000);
  const std::string dir = lmxtest::MakeTempDir("image-threads");
  ImageSettings w;
  w.method = COMPRESS_METHOD_ZLIB;
  Callback cb;
  cb.newPart = [](uint64_t block) { return block % 3 == 0 ? 1 : 0; };  // reads switch the open part
  ASSERT_EQ(1, Write(src.device.get(), 0, 3000, Index(dir), w, &cb));
  {
    CImageFileDeviceWithDecompress image(Index(dir).c_str());
    ASSERT_TRUE(image.CheckParts());
    ASSERT_GE(image.GetPartCount(), 3u);
    ASSERT_EQ(3000u, image.GetTotalSectors());
    int wrong[2] = {0, 0}, failed[2] = {0, 0};
    auto work = [&](int t) {
      uint32_t x = 12345u + 777u * t;
      Bytes buf(40 * kSectorSize);
      for (int i = 0; i < 600; ++i) {
        x = x * 1103515245u + 12345u;
        const uint64_t count = 1 + (x >> 8) % 40;
        const uint64_t first = (x >> 3) % (3000 - count + 1);
        Bytes got(buf.begin(), buf.begin() + count * kSectorSize);
        if (!image.ReadSectors(got.data(), first, count)) ++failed[t];
        else if (got != src.Region(first, count)) ++wrong[t];
      }
    };
    std::thread a(work, 0), b(work, 1);
    a.join();
    b.join();
    EXPECT_EQ(0, failed[0] + failed[1]);
    EXPECT_EQ(0, wrong[0] + wrong[1]);
  }
  RemoveTempDir(dir);
}

// A part size of one block needs a part per block: the 60th is refused, the
// 59 written read back, and block 0's index entry is still its own.
TEST(DiskImage, SixtiethPartEndsTheRunWithAValidImage) {
  Source src = PatternSource(70 * 256);
  const std::string dir = lmxtest::MakeTempDir("image-60");
  Callback cb;
  EXPECT_EQ(0, Write(src.device.get(), 0, 70 * 256, Index(dir), {COMPRESS_METHOD_STORED, 1, 256}, &cb));
  CImageFileDeviceWithDecompress image(Index(dir).c_str());
  ASSERT_TRUE(image.CheckParts());
  EXPECT_EQ(59u, image.GetPartCount());
  ASSERT_EQ(59u * 256, image.GetTotalSectors());
  BOOL ok;
  EXPECT_TRUE(ReadAll(&image, &ok) == src.Region(0, 59 * 256));
  EXPECT_TRUE(ok);
  Bytes index = lmxtest::ReadFileBytes(Index(dir));
  EXPECT_TRUE(Bytes(index.begin() + 512, index.begin() + 516) == Le32Bytes(131072));
}

// A further part that cannot be made (a folder holds its name) ends the run;
// the parts written before it still open and read back.
TEST(DiskImage, PartThatCannotBeMadeEndsTheRunWithAValidImage) {
  Source src = PatternSource(3000);
  const std::string dir = lmxtest::MakeTempDir("image-nopart");
  const std::string blocker = dir + "disk.part2.kqf";
  ASSERT_TRUE(CreateDirectoryA(blocker.c_str(), nullptr));
  Callback cb;
  EXPECT_EQ(0, Write(src.device.get(), 0, 3000, Index(dir), {COMPRESS_METHOD_STORED, 1, 600}, &cb));
  {
    CImageFileDeviceWithDecompress image(Index(dir).c_str());
    ASSERT_TRUE(image.CheckParts());
    EXPECT_EQ(2u, image.GetPartCount());
    ASSERT_EQ(4u * 256, image.GetTotalSectors());
    BOOL ok;
    EXPECT_TRUE(ReadAll(&image, &ok) == src.Region(0, 4 * 256));
    EXPECT_TRUE(ok);
  }
  RemoveDirectoryA(blocker.c_str());
  RemoveTempDir(dir);
}

TEST(DiskImage, CancelLeavesAValidShorterImage) {
  Source src = PatternSource(3000);
  const std::string dir = lmxtest::MakeTempDir("image-cancel");
  Callback cb;
  cb.cancelAt = 5;
  EXPECT_EQ(1, Write(src.device.get(), 0, 3000, Index(dir), {COMPRESS_METHOD_ZLIB, 1}, &cb));
  CImageFileDeviceWithDecompress image(Index(dir).c_str());
  ASSERT_TRUE(image.CheckParts());
  ASSERT_EQ(5u * 256, image.GetTotalSectors());
  BOOL ok;
  EXPECT_TRUE(ReadAll(&image, &ok) == src.Region(0, 5 * 256));
}

// Damage to the index, the header, the parts and the part list. An image
// whose header, entries or parts cannot hold together does not open, and
// says which file is wrong and how.
TEST(DiskImage, DamagedImages) {
  Source src = PatternSource(2000);  // 8 blocks
  struct Case {
    const char* what;
    std::function<void(const std::string& dir)> damage;
    const char* file;          // the file the problem names; null when the image opens
    const char* problem;       // a piece of the problem's text
  } cases[] = {
      {"entry of length 0",
       [](const std::string& d) { PatchFile(d + "disk.kqi", 512 + 4 * 2, Le32Bytes(2 * 131072)); }, "disk.kqi",
       "block 2 ends at 262144, after the previous end 262144"},
      {"block 0's entry 0", [](const std::string& d) { PatchFile(d + "disk.kqi", 512, Le32Bytes(0)); }, "disk.kqi",
       "block 0 ends at 0"},
      {"entry 131,335 bytes long",
       [](const std::string& d) { PatchFile(d + "disk.kqi", 512 + 4 * 3, Le32Bytes(3 * 131072 + 131335)); },
       "disk.kqi", "block 3 ends at"},
      {"entry below the previous end",
       [](const std::string& d) { PatchFile(d + "disk.kqi", 512 + 4 * 4, Le32Bytes(100)); }, "disk.kqi",
       "block 4 ends at 100"},
      {"block count 2^32 - 1, part 0's count set to match",
       [](const std::string& d) {
         PatchFile(d + "disk.kqi", 272, Le32Bytes(0xFFFFFFFFu));
         PatchFile(d + "disk.kqi", 276, Le32Bytes(0xFFFFFFFFu));
       },
       "disk.kqi", "8 block entries, the header counts 4294967295 blocks"},
      {"index cut to its header",
       [](const std::string& d) {
         Bytes index = lmxtest::ReadFileBytes(d + "disk.kqi");
         lmxtest::WriteFileBytes(d + "disk.kqi", index.data(), 512);
       },
       "disk.kqi", "0 block entries, the header counts 8 blocks"},
      {"index cut inside its header",
       [](const std::string& d) {
         Bytes index = lmxtest::ReadFileBytes(d + "disk.kqi");
         lmxtest::WriteFileBytes(d + "disk.kqi", index.data(), 300);
       },
       "disk.kqi", "300 bytes, shorter than the 512-byte index header"},
      {"part count 60", [](const std::string& d) { PatchFile(d + "disk.kqi", 268, Le32Bytes(60)); }, "disk.kqi",
       "60 parts"},
      {"part count 2^31", [](const std::string& d) { PatchFile(d + "disk.kqi", 268, Le32Bytes(0x80000000u)); },
       "disk.kqi", "2147483648 parts"},
      {"counts that do not add up", [](const std::string& d) { PatchFile(d + "disk.kqi", 276, Le32Bytes(3)); },
       "disk.kqi", "the parts hold 3 blocks, the header counts 8"},
      {"method 7", [](const std::string& d) { PatchFile(d + "disk.kqi", 260, Le32Bytes(7)); }, "disk.kqi",
       "unknown compression method 7"},
      {"an empty line in the list",
       [](const std::string& d) {
         std::string list = "\r\n";
         lmxtest::WriteFileBytes(d + "disk.kqp", list.data(), list.size());
       },
       "disk.kqp", "a line is empty or too long"},
      {"a 300-character line in the list",
       [](const std::string& d) {
         std::string list = std::string(300, 'x') + "\r\n";
         lmxtest::WriteFileBytes(d + "disk.kqp", list.data(), list.size());
       },
       "disk.kqp", "a line is empty or too long"},
      {"list lines with LF only",
       [](const std::string& d) {
         std::string list = d + "disk.part0.kqf\n";
         lmxtest::WriteFileBytes(d + "disk.kqp", list.data(), list.size());
       },
       nullptr, nullptr},
      {"a truncated part",
       [](const std::string& d) {
         Bytes part = lmxtest::ReadFileBytes(d + "disk.part0.kqf");
         lmxtest::WriteFileBytes(d + "disk.part0.kqf", part.data(), 512 + 5 * 131072 + 100);
       },
       "disk.part0.kqf", "part 0 holds 655972 bytes, its blocks end at 1024512"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = lmxtest::MakeTempDir("image-damage");
    Callback cb;
    ASSERT_EQ(1, Write(src.device.get(), 0, 2000, Index(dir), {COMPRESS_METHOD_STORED, 1}, &cb));
    c.damage(dir);
    CImageFileDeviceWithDecompress image(Index(dir).c_str());
    EXPECT_EQ(c.file == nullptr, image.CheckParts());
    if (c.file) {
      const std::string problem = image.GetProblem();
      EXPECT_EQ(0u, problem.find(dir + c.file + ": ")) << problem;
      EXPECT_NE(std::string::npos, problem.find(c.problem)) << problem;
      EXPECT_EQ(0u, image.GetTotalSectors());
      Bytes got(kSectorSize);
      EXPECT_FALSE(image.ReadSectors(got.data(), 0, 1));
      continue;
    }
    ASSERT_EQ(2000u, image.GetTotalSectors());
    BOOL ok;
    EXPECT_TRUE(ReadAll(&image, &ok) == src.Region(0, 2000));
    EXPECT_TRUE(ok);
  }
}

// Damage the index cannot show: the blocks themselves. Each block that does
// not decode is a failed read of zeros, counted; the others read as they
// were. An image none of whose blocks decodes (a header whose method is not
// the blocks', parts of other bytes) does not open, with that reason.
TEST(DiskImage, UndecodableBlocksAreFailedReads) {
  Source src = PatternSource(2000);  // 8 blocks
  struct Case {
    const char* what;
    std::function<void(const std::string& dir)> damage;
    std::vector<int> bad;  // blocks that read as zeros with FALSE
  } cases[] = {
      {"random part 0",
       [](const std::string& d) {
         Bytes part = lmxtest::ReadFileBytes(d + "disk.part0.kqf");
         uint32_t x = 99;
         for (size_t i = 512; i < part.size(); ++i) part[i] = uint8_t((x = x * 1103515245u + 12345u) >> 16);
         lmxtest::WriteFileBytes(d + "disk.part0.kqf", part.data(), part.size());
       },
       {0, 1, 2, 3, 4, 5, 6, 7}},
      {"method byte of bzip2 on zlib blocks", [](const std::string& d) { PatchFile(d + "disk.kqi", 260, Le32Bytes(1)); },
       {0, 1, 2, 3, 4, 5, 6, 7}},
      {"block 2's stream zeroed",
       [](const std::string& d) {
         Bytes index = lmxtest::ReadFileBytes(d + "disk.kqi");
         const uint32_t from = index[516] | (index[517] << 8) | (index[518] << 16) | (uint32_t(index[519]) << 24);
         const uint32_t to = index[520] | (index[521] << 8) | (index[522] << 16) | (uint32_t(index[523]) << 24);
         PatchFile(d + "disk.part0.kqf", 512 + from, Bytes(to - from, 0));
       },
       {2}},
      {"block 4's stream replaced by random bytes",
       [](const std::string& d) {
         Bytes index = lmxtest::ReadFileBytes(d + "disk.kqi");
         const uint32_t from = index[524] | (index[525] << 8) | (index[526] << 16) | (uint32_t(index[527]) << 24);
         const uint32_t to = index[528] | (index[529] << 8) | (index[530] << 16) | (uint32_t(index[531]) << 24);
         Bytes noise(to - from);
         uint32_t x = 7;
         for (uint8_t& v : noise) v = uint8_t((x = x * 1103515245u + 12345u) >> 16);
         PatchFile(d + "disk.part0.kqf", 512 + from, noise);
       },
       {4}},
      {"the stored method on zlib blocks", [](const std::string& d) { PatchFile(d + "disk.kqi", 260, Le32Bytes(0)); },
       {0, 1, 2, 3, 4, 5, 6, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = lmxtest::MakeTempDir("image-blocks");
    Callback cb;
    ASSERT_EQ(1, Write(src.device.get(), 0, 2000, Index(dir), {COMPRESS_METHOD_ZLIB, 5}, &cb));
    c.damage(dir);
    CImageFileDeviceWithDecompress image(Index(dir).c_str());
    if (c.bad.size() == 8) {
      EXPECT_FALSE(image.CheckParts());
      EXPECT_EQ(0u, image.GetTotalSectors());
      EXPECT_NE(std::string::npos, image.GetProblem().find("no block decodes with compression method")) << image.GetProblem();
      continue;
    }
    ASSERT_TRUE(image.CheckParts()) << image.GetProblem();
    EXPECT_EQ(0u, image.GetUndecodedSectors()) << "opening reads nothing for the caller";
    // A last block that cannot be read leaves its length unknown: a whole block.
    const bool lastBad = std::find(c.bad.begin(), c.bad.end(), 7) != c.bad.end();
    ASSERT_EQ(lastBad ? 2048u : 2000u, image.GetTotalSectors());
    for (int b = 0; b < 8; ++b) {
      const uint64_t n = b == 7 && !lastBad ? 2000 - 7 * 256 : 256;
      Bytes got(n * kSectorSize, 0xEE);
      const BOOL ok = image.ReadSectors(got.data(), uint64_t(b) * 256, n);
      if (std::find(c.bad.begin(), c.bad.end(), b) != c.bad.end()) {
        EXPECT_FALSE(ok) << b;
        EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](uint8_t v) { return v == 0; })) << b;
      } else {
        EXPECT_TRUE(ok) << b;
        EXPECT_TRUE(got == src.Region(uint64_t(b) * 256, n)) << b;
      }
    }
    EXPECT_EQ(256u * c.bad.size(), image.GetUndecodedSectors());
  }
}

// A part is read at its stored path when that is a full path to a regular
// file, else by its file name beside the index: an image moved to another
// folder, or listed by another machine's paths, opens. A part found in
// neither place is named in the problem, and a pipe or device never opens
// (nor makes the open wait).
TEST(DiskImage, PartsAreFoundAtTheirStoredPathOrBesideTheIndex) {
  Source src = PatternSource(600);
  const std::string dir = lmxtest::MakeTempDir("image-paths");
  Callback cb;
  ASSERT_EQ(1, Write(src.device.get(), 0, 600, Index(dir), {COMPRESS_METHOD_STORED, 1}, &cb));
  const std::string folder = dir.substr(0, dir.size() - 1);
  const std::string elsewhere = lmxtest::MakeTempDir("image-elsewhere");
  // The same bytes elsewhere: a stored path that opens is read there.
  ASSERT_TRUE(::CopyFileA((dir + "disk.part0.kqf").c_str(), (elsewhere + "disk.part0.kqf").c_str(), FALSE));
  const std::string beside = dir + "disk.part0.kqf";
  auto missing = [](const std::string& name) {
    return "The part '" + name + "' of this image was not found beside 'disk.kqi'.";
  };
  struct Case {
    std::string line;
    std::string readFrom;  // where the part is read; empty: not found
    std::string problem;
  };
  std::vector<Case> cases = {
      {beside, beside, ""},
      {elsewhere + "disk.part0.kqf", elsewhere + "disk.part0.kqf", ""},
      {"disk.part0.kqf", beside, ""},
      {"\\\\server\\share\\disk.part0.kqf", beside, ""},
      {"D:\\images of another machine\\disk.part0.kqf", beside, ""},
      {"/home/someone/images/disk.part0.kqf", beside, ""},
      {elsewhere + "other.part0.kqf", "", missing("other.part0.kqf")},
      {folder, "", missing(folder.substr(folder.find_last_of("\\/") + 1))},
      {dir, "", missing("")},
  };
#ifndef _WIN32
  const std::string fifo = dir + "pipe.kqf";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  cases.push_back({fifo, "", missing("pipe.kqf")});
  cases.push_back({"/dev/null", "", missing("null")});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string list = c.line + "\r\n";
    ASSERT_TRUE(lmxtest::WriteFileBytes(dir + "disk.kqp", list.data(), list.size()));
    EXPECT_EQ(c.readFrom, FindImagePart(Index(dir).c_str(), c.line));
    CImageFileDeviceWithDecompress image(Index(dir).c_str());
    CImageFile files;
    if (c.readFrom.empty()) {
      EXPECT_FALSE(image.CheckParts());
      EXPECT_TRUE(image.IsPartMissing());
      EXPECT_EQ(c.problem, image.GetProblem());
      EXPECT_EQ(c.problem, MissingImagePartText(Index(dir).c_str(), c.line));
      EXPECT_FALSE(files.OpenPart(Index(dir).c_str(), 0, FILE_HANDLE_READ));
      continue;
    }
    ASSERT_TRUE(image.CheckParts()) << image.GetProblem();
    EXPECT_FALSE(image.IsPartMissing());
    ASSERT_EQ(600u, image.GetTotalSectors());
    BOOL ok;
    EXPECT_TRUE(ReadAll(&image, &ok) == src.Region(0, 600));
    EXPECT_TRUE(ok);
    EXPECT_TRUE(files.OpenPart(Index(dir).c_str(), 0, FILE_HANDLE_READ));
  }
  // Each part of a split image is looked for by itself: part 1 missing names part 1.
  const std::string split = lmxtest::MakeTempDir("image-split");
  Source big = PatternSource(3000);
  ImageSettings options;
  options.partSectors = 1100;
  Callback splitCb;
  ASSERT_EQ(1, Write(big.device.get(), 0, 3000, Index(split), options, &splitCb));
  ASSERT_TRUE(::DeleteFileA((split + "disk.part1.kqf").c_str()));
  CImageFileDeviceWithDecompress image(Index(split).c_str());
  EXPECT_FALSE(image.CheckParts());
  EXPECT_EQ(missing("disk.part1.kqf"), image.GetProblem());
#ifndef _WIN32
  DeleteFileA(fifo.c_str());
#endif
}

// An image named relative to the working folder (a bare file name, or one
// inside a folder below) finds its parts beside it as a full path does.
TEST(DiskImage, PartsAreFoundBesideAnIndexNamedRelatively) {
  Source src = PatternSource(600);
  const std::string parent = lmxtest::MakeTempDir("image-relative");
  const std::string dir = parent + "photos" + parent.substr(parent.size() - 1);
  ASSERT_TRUE(::CreateDirectoryA(dir.c_str(), nullptr));
  Callback cb;
  ASSERT_EQ(1, Write(src.device.get(), 0, 600, Index(dir, "photo.kqi"), {COMPRESS_METHOD_STORED, 1}, &cb));
  // Written on another machine: the stored path does not open here.
  const std::string list = "D:\\images of another machine\\photo.part0.kqf\r\n";
  ASSERT_TRUE(lmxtest::WriteFileBytes(dir + "photo.kqp", list.data(), list.size()));
  char before[4096];
#ifdef _WIN32
  ASSERT_NE(0u, GetCurrentDirectoryA(sizeof before, before));
#else
  ASSERT_NE(nullptr, getcwd(before, sizeof before));
#endif
  struct Case {
    std::string workingFolder;
    std::string index;
  };
  const Case cases[] = {{dir, "photo.kqi"}, {parent, "photos" + parent.substr(parent.size() - 1) + "photo.kqi"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
#ifdef _WIN32
    ASSERT_TRUE(SetCurrentDirectoryA(c.workingFolder.c_str()));
#else
    ASSERT_EQ(0, chdir(c.workingFolder.c_str()));
#endif
    EXPECT_EQ(dir + "photo.part0.kqf",
              FindImagePart(c.index.c_str(), "D:\\images of another machine\\photo.part0.kqf"));
    CImageFileDeviceWithDecompress image(c.index.c_str());
    EXPECT_TRUE(image.CheckParts()) << image.GetProblem();
    EXPECT_FALSE(image.IsPartMissing());
    BOOL ok;
    EXPECT_TRUE(ReadAll(&image, &ok) == src.Region(0, 600));
    EXPECT_TRUE(ok);
  }
#ifdef _WIN32
  ASSERT_TRUE(SetCurrentDirectoryA(before));
#else
  ASSERT_EQ(0, chdir(before));
#endif
}

// A compressed block whose bytes do not decode is damage, not data.
TEST(DiskImage, UndecodableCompressedBlockReadsAsZeros) {
  Source src = PatternSource(1024);
  const std::string dir = lmxtest::MakeTempDir("image-garbled");
  Callback cb;
  ASSERT_EQ(1, Write(src.device.get(), 0, 1024, Index(dir), {COMPRESS_METHOD_ZLIB, 5}, &cb));
  Bytes index = lmxtest::ReadFileBytes(Index(dir));
  const uint32_t end0 = index[512] | (index[513] << 8) | (index[514] << 16) | (uint32_t(index[515]) << 24);
  PatchFile(dir + "disk.part0.kqf", 512 + end0, Bytes(16, 0x5A));  // the start of block 1's stream
  CImageFileDeviceWithDecompress image(Index(dir).c_str());
  ASSERT_TRUE(image.CheckParts());
  Bytes got(256 * kSectorSize, 0xEE);
  EXPECT_FALSE(image.ReadSectors(got.data(), 256, 256));
  EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](uint8_t v) { return v == 0; }));
  EXPECT_TRUE(image.ReadSectors(got.data(), 0, 256));
  EXPECT_TRUE(got == src.Region(0, 256));
}

namespace {
// A destination volume that holds `room` bytes of the image files: writes
// that would grow a file past it write what fits and fail as a full disk.
struct FullDisk {
  uint64_t room, used = 0;
  explicit FullDisk(uint64_t r) : room(r) {
    SetImageWriteHook([this](HANDLE h, const void* buffer, DWORD length, DWORD* written) {
      LARGE_INTEGER zero, at, size;
      zero.QuadPart = 0;
      SetFilePointerEx(h, zero, &at, FILE_CURRENT);
      GetFileSizeEx(h, &size);
      const uint64_t end = uint64_t(at.QuadPart) + length;
      const uint64_t growth = end > uint64_t(size.QuadPart) ? end - uint64_t(size.QuadPart) : 0;
      DWORD allowed = length;
      if (used + growth > room) {
        const uint64_t over = used + growth - room;
        allowed = over < length ? static_cast<DWORD>(length - over) : 0;
      }
      const BOOL ok = WriteFile(h, buffer, allowed, written, nullptr);
      const uint64_t newEnd = uint64_t(at.QuadPart) + *written;
      if (newEnd > uint64_t(size.QuadPart)) used += newEnd - uint64_t(size.QuadPart);
      return ok && allowed == length;
    });
  }
  ~FullDisk() { SetImageWriteHook(nullptr); }
};
}  // namespace

// The destination fills up: the run fails (0) and what it wrote completely
// is a valid, shorter image of the region's start.
TEST(DiskImage, FullDestinationEndsTheRunWithAValidShorterImage) {
  Source src = PatternSource(2000);  // 8 blocks
  const struct {
    uint64_t room;
    ImageSettings settings;
    uint64_t blocks;  // written completely before the disk is full
  } cases[] = {{2000, {COMPRESS_METHOD_STORED, 1}, 0},
               {300000, {COMPRESS_METHOD_STORED, 1}, 2},
               {700000, {COMPRESS_METHOD_STORED, 1}, 5},
               {4000, {COMPRESS_METHOD_ZLIB, 9}, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE("room " + std::to_string(c.room));
    const std::string dir = lmxtest::MakeTempDir("image-full");
    int result;
    {
      FullDisk disk(c.room);
      Callback cb;
      result = Write(src.device.get(), 0, 2000, Index(dir), c.settings, &cb);
    }
    EXPECT_EQ(0, result);
    {
      CImageFileDeviceWithDecompress image(Index(dir).c_str());
      EXPECT_TRUE(image.CheckParts());
      const uint64_t n = image.GetTotalSectors();
      EXPECT_EQ(c.blocks * 256, n);
      BOOL ok;
      EXPECT_TRUE(ReadAll(&image, &ok) == src.Region(0, n));
      EXPECT_TRUE(ok);
    }
    RemoveTempDir(dir);
  }
}

// The wizard's count of parts agrees with the parts the writer makes.
TEST(DiskImage, StoredPartCountIsTheWritersOwn) {
  Source src = PatternSource(4000);
  for (uint64_t sectors : {1ull, 256ull, 512ull, 700ull, 768ull, 1000ull, 3999ull}) {
    for (uint32_t part : {256u, 512u, 600u, 1024u, 1025u}) {
      const std::string dir = lmxtest::MakeTempDir("image-count");
      Callback cb;
      Write(src.device.get(), 0, sectors, Index(dir), {COMPRESS_METHOD_STORED, 1, part}, &cb);
      {
        CImageFileDeviceWithDecompress image(Index(dir).c_str());
        EXPECT_EQ(image.GetPartCount(), CCompressController::StoredPartCount(sectors, part)) << sectors << " " << part;
      }
      RemoveTempDir(dir);
    }
  }
  // 40 GB uncompressed in 640 MB slices: the 60 parts the header cannot hold.
  EXPECT_EQ(60u, CCompressController::StoredPartCount(40000000000ull / 512, 0x140000));
  EXPECT_EQ(1u, CCompressController::StoredPartCount(1, 0x7FFFF8));
}

#ifndef _WIN32
// Every block decoded by tools of its own (Python's zlib, bzip2, xz): the
// format is the documented one, not only one this reader agrees with.
TEST(DiskImage, IndependentDecodersReadTheRegion) {
  for (const char* tool : {"python3", "bzip2", "xz"}) {
    if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0) {
      if (lmxtest::UnderCi()) FAIL() << tool << " is missing";
      GTEST_SKIP() << tool << " is missing";
    }
  }
  const char* sourceDir = std::getenv("LMX_SOURCE_DIR");
  ASSERT_NE(nullptr, sourceDir);
  Source src = lmxtest::FixtureExists("mbr.img") ? FixtureSource("mbr.img") : PatternSource(40000);
  const uint64_t first = 2000, count = 6000 + 77;  // across the FAT volume's start, a short last block
  const ImageSettings settings[] = {{COMPRESS_METHOD_STORED, 1, 1000}, {COMPRESS_METHOD_BZIP2, 9, 1000},
                                    {COMPRESS_METHOD_ZLIB, 1, 0},      {COMPRESS_METHOD_ZLIB, -1, 700},
                                    {COMPRESS_METHOD_LZMA, 5, 0}};
  for (const ImageSettings& w : settings) {
    SCOPED_TRACE("method " + std::to_string(w.method));
    const std::string dir = lmxtest::MakeTempDir("image-decoders");
    Callback cb;
    ASSERT_EQ(1, Write(src.device.get(), first, count, Index(dir), w, &cb));
    const std::string out = dir + "region.bin";
    const std::string cmd = std::string("python3 ") + sourceDir + "/recovery/tests/decode_image.py " + Index(dir) +
                            " " + out;
    ASSERT_EQ(0, std::system(cmd.c_str())) << cmd;
    EXPECT_EQ(lmxtest::Sha256Hex(src.Region(first, count)), lmxtest::Sha256Hex(lmxtest::ReadFileBytes(out)));
    RemoveTempDir(dir);
  }
}
#endif

// A source that cannot read some sectors: the image keeps every readable
// sector as it is, stores the others as zeros and lists them beside the
// index; a later image of the same name without bad sectors drops the list.
TEST(DiskImage, SectorsTheSourceCannotReadAreListedBesideTheImage) {
  if (!lmxtest::FixtureExists("fat16.img")) GTEST_SKIP() << "no fixture images";
  const std::string path = lmxtest::FixturePath("fat16.img");
  const Bytes source = lmxtest::ReadFileBytes(path);
  ScriptedDeviceIo io;
  ScopedDeviceIo scope(&io);
  ScriptedDevice& scripted = io.ImageFile(path);
  scripted.badSectors = {0, 700, 701, 702, 4095, 4096, 30000};
  CImageFileDevice device(path.c_str());
  ASSERT_TRUE(device.IsOpen());
  const uint64_t total = device.GetTotalSectors();

  const std::string dir = lmxtest::MakeTempDir("image-unreadable");
  CCompressController c;
  c.SetSource(&device, "Failing disk", 0, total, 255);
  c.SetMethod(COMPRESS_METHOD_ZLIB);
  c.SetCompressor(CreateCompressor(COMPRESS_METHOD_ZLIB));
  c.SetIndexPath(Index(dir).c_str());
  Callback cb;
  ASSERT_EQ(1, c.WriteImage(&cb));
  EXPECT_EQ(7u, c.GetUnreadableSectors().SectorCount());
  ASSERT_TRUE(c.UnreadableListWritten());
  const Bytes list = lmxtest::ReadFileBytes(MakeUnreadableListName(Index(dir).c_str()));
  EXPECT_EQ("0\r\n700-702\r\n4095-4096\r\n30000\r\n", std::string(list.begin(), list.end()));

  // Read back, the image fails those sectors as the source did (and notes
  // them), so that a file saved from it is known to be saved in part.
  CImageFileDeviceWithDecompress image(Index(dir).c_str());
  ASSERT_EQ(total, image.GetTotalSectors());
  BOOL ok;
  UnreadableNotes::Reset();
  const Bytes back = ReadAll(&image, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(7u, UnreadableNotes::Count());
  Bytes expected = source;
  for (uint64_t s : scripted.badSectors) std::fill_n(expected.begin() + s * kSectorSize, kSectorSize, 0);
  EXPECT_TRUE(back == expected);
  Bytes one(3 * kSectorSize);
  UnreadableNotes::Reset();
  EXPECT_FALSE(image.ReadSectors(one.data(), 699, 3));
  EXPECT_EQ("1-2\r\n", UnreadableNotes::InBuffer(one.data(), 3).ToText());
  EXPECT_TRUE(image.ReadSectors(one.data(), 703, 3));

  scripted.badSectors.clear();
  CCompressController again;
  again.SetSource(&device, "Mended disk", 0, total, 255);
  again.SetIndexPath(Index(dir).c_str());
  Callback second;
  ASSERT_EQ(1, again.WriteImage(&second));
  EXPECT_EQ(0u, again.GetUnreadableSectors().SectorCount());
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(MakeUnreadableListName(Index(dir).c_str()).c_str()));
  RemoveTempDir(dir);
}

// The imager reads the source several blocks at once where the source allows
// it: the image, its unreadable list and the source's own record of failed
// reads are the same at queue depth 1 and 4, and once a read fails it reads
// one request at a time.
TEST(ImageReadsInFlight, EqualAtDepthOneAndFourAndOneAtATimeAfterAFailure) {
  const std::string dir = lmxtest::MakeTempDir("image-depths");
  const uint64_t kSectors = 6000, kFirst = 100, kCount = kSectors - kFirst + 300;  // runs past the end
  Bytes data(kSectors * kSectorSize);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + i / 512 + i / 65536);
  const std::string path = dir + "source.img";
  ASSERT_TRUE(lmxtest::WriteFileBytes(path, data.data(), data.size()));
  const std::set<uint64_t> bad = {3, 700, 701, 2600, 5999};
  struct Result {
    Bytes image;
    std::string unreadable, failed, skipped;
  };
  for (bool failing : {false, true}) {
    Result at[2];
    for (int k = 0; k < 2; ++k) {
      const unsigned depth = k == 0 ? 1 : 4;
      const std::string label = std::string(failing ? "failing" : "sound") + " at depth " + std::to_string(depth);
      ScriptedDeviceIo io;
      ScopedDeviceIo scope(&io);
      ScriptedDevice& scripted = io.ImageFile(path);
      if (failing) scripted.badSectors = bad;
      ReadQueueDepthSetting() = depth;
      CImageFileDevice device(path.c_str());
      ASSERT_TRUE(device.IsOpen());
      CountingDevice counted(&device);
      CCompressController c;
      c.SetSource(&counted, "Disk", kFirst, kCount, 255);
      c.SetIndexPath(Index(dir).c_str());
      Callback cb;
      ASSERT_EQ(1, c.WriteImage(&cb)) << label;
      at[k].unreadable = c.GetUnreadableSectors().ToText();
      CSectorRangeList failed, skipped;
      device.GetFailedReads(&failed, &skipped);
      at[k].failed = failed.ToText();
      at[k].skipped = skipped.ToText();
      {
        CImageFileDeviceWithDecompress image(Index(dir).c_str());
        ASSERT_EQ(kCount, image.GetTotalSectors()) << label;
        BOOL ok = TRUE;
        at[k].image = ReadAll(&image, &ok);
      }
      Bytes want(data.begin() + kFirst * kSectorSize, data.end());
      want.resize(kCount * kSectorSize, 0);
      if (failing)
        for (uint64_t b : bad)
          if (b >= kFirst) std::fill_n(want.begin() + (b - kFirst) * kSectorSize, kSectorSize, 0);
      if (failing) {
        // Sector 3 lies before the region, and is never read.
        EXPECT_EQ("600-601\r\n2500\r\n5899\r\n", at[k].unreadable) << label;
      }
      EXPECT_TRUE(at[k].image == want) << label;
      EXPECT_LE(counted.mostInFlight.load(), depth) << label;
      if (failing) {
        EXPECT_GT(counted.alone.load(), 0u) << label;
        EXPECT_EQ(0u, counted.besideAfterAlone.load()) << label;
        EXPECT_EQ(1u, counted.mostWhileAlone.load()) << label;
        uint8_t one[kSectorSize];
        EXPECT_EQ(IStorageDevice::kTriedNot, device.TryReadBeside(one, 0, 1)) << label;
      } else {
        EXPECT_GT(counted.beside.load(), 0u) << label;
      }
      ReadQueueDepthSetting() = 0;
    }
    EXPECT_TRUE(at[0].image == at[1].image) << failing;
    EXPECT_EQ(at[0].unreadable, at[1].unreadable) << failing;
    EXPECT_EQ(at[0].failed, at[1].failed) << failing;
    EXPECT_EQ(at[0].skipped, at[1].skipped) << failing;
    if (failing) {
      EXPECT_NE("", at[1].failed);
    }
  }
  RemoveTempDir(dir);
}
