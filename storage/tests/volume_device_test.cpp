/*
 * Checks drive and image-file devices, and the threads that read ahead of a consumer, by what they
 * return and by the system calls they make. A ScopedDeviceIo puts a scripted or counting IDeviceIo
 * in the place of the real calls. It has to exist before a device is built, because the
 * constructors already open the path. Files with a computable pattern or with known holes supply
 * the data, so a test can work out the expected bytes from the sector number.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <cstring>
#include <string>
#include <vector>

#include "platform/testsupport/testsupport.h"
#include "storage/block_read_ahead.h"
#include "storage/partition_device.h"
#include "storage/testing/scripted_device_io.h"
#include "storage/unreadable_sectors.h"
#include "storage/volume_device.h"

namespace {
std::string PatternFile(const std::string& tag, size_t bytes) {
  std::vector<uint8_t> data(bytes);
  // The first byte of sector n is 7n modulo 256, so neighbouring sectors differ and a read from
  // the wrong place shows. Within a sector the value rises by one a byte and starts over after 13.
  // The pattern as a whole repeats after 256 sectors.
  for (size_t i = 0; i < bytes; ++i) data[i] = uint8_t((i / 512) * 7 + (i % 512) % 13);
  std::string path = lmxtest::MakeTempDir(tag) + "image.bin";
  EXPECT_TRUE(lmxtest::WriteFileBytes(path, data.data(), data.size()));
  return path;
}
}  // namespace

TEST(VolumeDevice, LetterTestAndDevicePath) {
  ScriptedDeviceIo io;
  ScopedDeviceIo scope(&io);
  io.Device("\\\\.\\c:");
  CVolumeDevice lower('c');
  EXPECT_TRUE(lower.IsOpen());
  ASSERT_EQ(1u, io.opens.size());
  EXPECT_EQ("\\\\.\\c:", io.opens[0].path);  // formed with the letter as stored
  EXPECT_EQ(DWORD(GENERIC_READ), io.opens[0].access);  // never opened for writing
  EXPECT_EQ(DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE), io.opens[0].share);
  EXPECT_EQ('c', lower.GetDriveLetter());
  // '@' and '[' are the characters just before 'A' and just after 'Z', so they catch a range test
  // that is off by one.
  for (char bad : {'1', '@', '[', '\0', ':'}) {
    CVolumeDevice v(bad);
    EXPECT_FALSE(v.IsOpen()) << int(bad);
    EXPECT_EQ(0u, v.GetTotalSectors());
    EXPECT_EQ(0u, v.GetMediaType());
  }
  // Still the one open from 'c': a bad letter is turned down before any path is opened.
  EXPECT_EQ(1u, io.opens.size());
}

TEST(VolumeDevice, GeometryMediaAndReads) {
  ScriptedDeviceIo io;
  ScopedDeviceIo scope(&io);
  ScriptedDevice& d = io.Device("\\\\.\\E:");
  d.imagePath = PatternFile("vol", 40 * 512);
  d.hasGeometry = true;
  std::memset(&d.geometry, 0, sizeof d.geometry);
  // 2 cylinders of 4 tracks of 5 sectors make 40 sectors, the same as the file behind the device.
  d.geometry.Cylinders.QuadPart = 2;
  d.geometry.TracksPerCylinder = 4;
  d.geometry.SectorsPerTrack = 5;
  d.geometry.MediaType = RemovableMedia;
  CVolumeDevice v('E');
  ASSERT_TRUE(v.IsOpen());
  EXPECT_EQ(40u, v.GetTotalSectors());
  // RemovableMedia has the value 11 in the Windows headers.
  EXPECT_EQ(11u, v.GetMediaType());
  std::vector<uint8_t> buf(3 * 512);
  // Sectors 37 to 39 are the last three. 37 times 7 is 259, so the first byte is 3.
  ASSERT_TRUE(v.ReadSectors(buf.data(), 37, 3));
  EXPECT_EQ(uint8_t(37 * 7), buf[0]);
  // No clipping: a read past the end of the data fails.
  EXPECT_FALSE(v.ReadSectors(buf.data(), 38, 3));
  EXPECT_FALSE(v.ReadSectors(buf.data(), 40, 1));
  // The device stays open while its geometry is taken away. The zeros that follow show that size
  // and media type are asked for at each call and not kept from the open.
  d.hasGeometry = false;
  EXPECT_EQ(0u, v.GetTotalSectors());
  EXPECT_EQ(0u, v.GetMediaType());
  EXPECT_TRUE(v.Close());
  EXPECT_FALSE(v.IsOpen());
  EXPECT_FALSE(v.ReadSectors(buf.data(), 0, 1));
  // Close leaves the drive letter in place, so Open needs no argument to bring the device back.
  EXPECT_TRUE(v.Open());
  EXPECT_TRUE(v.ReadSectors(buf.data(), 0, 1));
}

TEST(VolumeDevice, AccessibleAsksTheRoot) {
  ScriptedDeviceIo io;
  ScopedDeviceIo scope(&io);
  io.Device("\\\\.\\d:");
  io.accessibleRoots.push_back("D:\\");
  CVolumeDevice d('d'), f('F');
  EXPECT_TRUE(d.IsAccessible());
  EXPECT_FALSE(f.IsAccessible());
  // The root is asked for with the letter as stored, and "d:\" still matches the scripted "D:\".
  // F: has no scripted device, yet its root is asked for too.
  EXPECT_EQ((std::vector<std::string>{"d:\\", "F:\\"}), io.diskFreeSpaceRoots);
}

TEST(ImageFileDevice, SizeDropsThePartialTail) {
  std::string path = PatternFile("img", 1000000);
  CImageFileDevice img(path.c_str());
  ASSERT_TRUE(img.IsOpen());
  // 1000000 bytes are 1953 whole sectors and 64 bytes over, and the 64 do not count.
  EXPECT_EQ(1953u, img.GetTotalSectors());
  std::vector<uint8_t> buf(2 * 512);
  ASSERT_TRUE(img.ReadSectors(buf.data(), 1951, 2));
  EXPECT_EQ(uint8_t(1951 * 7), buf[0]);
  // Byte 5 of the second sector adds 5 to that sector's start value, which checks the place within
  // a sector as well.
  EXPECT_EQ(uint8_t(1952 * 7 + 5), buf[512 + 5]);
  EXPECT_FALSE(img.ReadSectors(buf.data(), 1953, 1));  // the partial tail
  // Sector 1952 is whole, but the request also takes in the tail, so it fails as a whole.
  EXPECT_FALSE(img.ReadSectors(buf.data(), 1952, 2));
  EXPECT_STREQ(path.c_str(), img.GetPath());
  EXPECT_TRUE(img.Close());
  // A closed device reports no sectors, and the full count comes back once it is opened again.
  EXPECT_EQ(0u, img.GetTotalSectors());
  EXPECT_FALSE(img.ReadSectors(buf.data(), 0, 1));
  EXPECT_TRUE(img.Open());
  EXPECT_EQ(1953u, img.GetTotalSectors());
}

TEST(ImageFileDevice, PathRules) {
  CImageFileDevice none(nullptr);
  EXPECT_FALSE(none.IsOpen());
  EXPECT_FALSE(none.Open());
  CImageFileDevice empty("");
  EXPECT_FALSE(empty.IsOpen());
  std::string dir = lmxtest::MakeTempDir("imgpath");
  // The name is padded so that the whole path has exactly 260 characters. Windows' MAX_PATH of 260
  // includes the closing zero, so this is the shortest path that is too long.
  std::string longPath = dir + std::string(260 - dir.size(), 'a');
  ASSERT_EQ(260u, longPath.size());
  // Some hosts cannot create such a file, so the result does not count. Where it is created, the
  // refusal below comes from the length and not from a missing file.
  EXPECT_TRUE(lmxtest::WriteFileBytes(longPath, "x", 1) || true);
  CImageFileDevice tooLong(longPath.c_str());
  EXPECT_FALSE(tooLong.IsOpen());
  EXPECT_STREQ("", tooLong.GetPath());
  CImageFileDevice missing((dir + "missing.img").c_str());
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_EQ(0u, missing.GetTotalSectors());
}

TEST(ImageFileDevice, OpensReadOnlyAndSharesRead) {
  ScriptedDeviceIo io;  // unscripted paths go to the real calls, and are recorded
  ScopedDeviceIo scope(&io);
  std::string path = PatternFile("imgro", 4096);
  CImageFileDevice img(path.c_str());
  ASSERT_TRUE(img.IsOpen());
  ASSERT_EQ(1u, io.opens.size());
  EXPECT_EQ(GENERIC_READ, io.opens[0].access);
  // Unlike a volume, which is opened with write sharing as well, an image is shared for reading
  // only.
  EXPECT_EQ(DWORD(FILE_SHARE_READ), io.opens[0].share);
  EXPECT_EQ(DWORD(OPEN_EXISTING), io.opens[0].creation);
  EXPECT_EQ(8u, img.GetTotalSectors());
}

// The real calls, counted: bytes read and stretches asked.
class CountingDeviceIo : public IDeviceIo {
 public:
  HANDLE OpenDevice(const char* path, DWORD access, DWORD share, DWORD creation, DWORD flags) override {
    return real->OpenDevice(path, access, share, creation, flags);
  }
  BOOL CloseDevice(HANDLE h) override { return real->CloseDevice(h); }
  BOOL Control(HANDLE h, DWORD code, void* in, DWORD inLen, void* out, DWORD outLen, DWORD* returned) override {
    return real->Control(h, code, in, inLen, out, outLen, returned);
  }
  BOOL Seek(HANDLE h, uint64_t offset) override { return real->Seek(h, offset); }
  BOOL Read(HANDLE h, void* buffer, DWORD length, DWORD* read) override {
    // Counts the length asked for, before the call, so short and failed reads count in full.
    bytesRead += length;
    return real->Read(h, buffer, length, read);
  }
  BOOL ReadAt(HANDLE h, uint64_t offset, void* buffer, DWORD length, DWORD* read) override {
    bytesRead += length;
    return real->ReadAt(h, offset, buffer, length, read);
  }
  BOOL AllocatedStretches(HANDLE h, uint64_t offset, Stretch* out, uint32_t max, uint32_t* count,
                          uint64_t* reach) override {
    ++ranges;
    // With answerRanges off, the real call is not made and the outputs stay untouched. Otherwise
    // asked caps max, which makes the caller come back for the remaining stretches.
    BOOL ok = answerRanges && real->AllocatedStretches(h, offset, out, max < asked ? max : asked, count, reach);
    // Stays true after the first success. It tells a host that can report holes from one that
    // cannot.
    told = told || ok;
    return ok;
  }
  BOOL FileSize(HANDLE h, uint64_t* size) override { return real->FileSize(h, size); }
  BOOL DiskFreeSpace(const char* root) override { return real->DiskFreeSpace(root); }
  DWORD QueryDosDevice(const char* name, char* targets, DWORD max) override {
    return real->QueryDosDevice(name, targets, max);
  }
  BOOL VolumePathNames(const char* v, char* names, DWORD length, DWORD* returned) override {
    return real->VolumePathNames(v, names, length, returned);
  }
  DWORD LogicalDrives() override { return real->LogicalDrives(); }
  UINT DriveType(const char* root) override { return real->DriveType(root); }

  IDeviceIo* real = Win32DeviceIo();
  uint64_t bytesRead = 0;
  int ranges = 0;
  bool answerRanges = true, told = false;
  uint32_t asked = ~0u;  // stretches asked for at most in one call
};

// A 64 MiB file of holes with a few stretches of data (each written at its
// offset, the rest never written), and the same bytes in memory.
std::string SparseFile(const std::string& tag, std::vector<uint8_t>* bytes) {
  const uint64_t size = 64ULL << 20;
  // Offset and length of each stretch. Together they hold about 1.3 MiB, and the last one ends
  // exactly at the end of the file.
  const uint64_t islands[][2] = {{0, 8192}, {5ULL << 20, 300 * 1024}, {40ULL << 20, 1 << 20}, {size - 4096, 4096}};
  bytes->assign(size_t(size), 0);
  std::string path = lmxtest::MakeTempDir(tag) + "sparse.img";
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  DWORD returned = 0;
  // Done before the size is set and the data written, so that the ranges skipped over can stay
  // holes. The result is not checked, as the bytes read back are the same either way.
  DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);  // where there is such a call
  LARGE_INTEGER at;
  at.QuadPart = LONGLONG(size);
  EXPECT_TRUE(SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h));
  for (const auto& island : islands) {
    // The values run from 1 to 251 and are never 0, so a zero byte in this file can only belong to
    // a hole.
    for (uint64_t i = 0; i < island[1]; ++i) (*bytes)[size_t(island[0] + i)] = uint8_t(1 + (island[0] + i) % 251);
    at.QuadPart = LONGLONG(island[0]);
    DWORD written = 0;
    EXPECT_TRUE(SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
    // The handle is opened without sharing, so the file must be closed before a device can open
    // it.
    EXPECT_TRUE(WriteFile(h, bytes->data() + island[0], DWORD(island[1]), &written, nullptr));
  }
  CloseHandle(h);
  return path;
}

// The holes of a sparse image read as zeros without being read, in reads
// that start and end anywhere in holes and data; a file that cannot tell its
// holes is read whole; reads past the end still fail.
TEST(ImageFileDevice, HolesOfASparseImageAreZerosNotRead) {
  std::vector<uint8_t> bytes;
  const std::string path = SparseFile("sparse", &bytes);
  struct Case {
    const char* name;
    bool answer;
    uint32_t asked;
  } cases[] = {{"holes told", true, ~0u}, {"holes told one stretch at a time", true, 1}, {"holes not told", false, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const bool answer = k.answer;
    CountingDeviceIo io;
    io.answerRanges = answer;
    io.asked = k.asked;
    ScopedDeviceIo scope(&io);
    CImageFileDevice img(path.c_str());
    ASSERT_TRUE(img.IsOpen());
    ASSERT_EQ(131072u, img.GetTotalSectors());
    std::vector<uint8_t> buf(3000 * 512);
    for (uint64_t first = 0; first < 131072; first += 3000) {
      // 131072 is 43 times 3000 and 2072 over, so the last request is shorter.
      const uint64_t count = 131072 - first < 3000 ? 131072 - first : 3000;
      // The buffer is filled with 0xEE first, so a hole that is skipped without being zeroed shows
      // up as a difference.
      std::memset(buf.data(), 0xEE, buf.size());
      ASSERT_TRUE(img.ReadSectors(buf.data(), first, count)) << first;
      ASSERT_EQ(0, std::memcmp(buf.data(), bytes.data() + first * 512, size_t(count) * 512)) << first;
    }
    EXPECT_FALSE(img.ReadSectors(buf.data(), 131071, 2));
    EXPECT_FALSE(img.ReadSectors(buf.data(), 131072, 1));
    // Where the host cannot report holes, the file is read whole and this bound would not hold.
    if (io.told) {
      EXPECT_LT(io.bytesRead, 8u << 20);  // of 64 MiB
    }
    if (!answer) {
      EXPECT_GE(io.bytesRead, 64u << 20);
      EXPECT_EQ(1, io.ranges);  // asked once, then never again
    }
  }
}

// However many threads read an image file ahead, each window is what a lone
// reader reading them in order by ReadSectors gets: the same bytes, the same
// answer and the same unreadable sectors, bad sectors, a dead stretch (whose
// skips depend on the order of the reads) and short reads included. Windows
// that are all one hole share one buffer of zeros.
TEST(ImageFileDevice, ReadersAheadBesideEachOtherGiveWhatALoneReaderGives) {
  std::vector<uint8_t> sparseBytes;
  const std::string sparse = SparseFile("ahead-sparse", &sparseBytes);
  const std::string pattern = PatternFile("ahead-pattern", 20500 * 512);
  std::set<uint64_t> dead;
  for (uint64_t s = 12500; s < 13000; ++s) dead.insert(s);  // its skips reach into the next window
  struct Case {
    const char* name;
    bool scripted;
    std::set<uint64_t> bad;
    bool shortReads;
    uint64_t windowStart;  // sectors, read through a partition window from there on when not 0
  } cases[] = {
      {"a sparse file", false, {}, false, 0},
      {"a partition window of the sparse file", false, {}, false, 10241},
      {"bad sectors", true, {3500, 7001, 7002, 7003, 20499}, false, 0},
      {"a dead stretch", true, dead, false, 0},
      {"a dead stretch in a partition window", true, dead, false, 63},
      {"short reads before bad sectors", true, {0, 999, 1000, 15000}, true, 0},
  };
  const uint32_t kWindow = 1000;
  for (const Case& k : cases)
  for (unsigned readers : {1u, 2u, 4u}) {
    SCOPED_TRACE(std::string(k.name) + ", readers " + std::to_string(readers));
    const std::string path = k.scripted ? pattern : sparse;
    // The sparse file is read by the real calls, which tell its holes.
    ScriptedDeviceIo io;
    ScopedDeviceIo scope(k.scripted ? &io : nullptr);
    if (k.scripted) {
      ScriptedDevice& d = io.ImageFile(path);
      d.badSectors = k.bad;
      d.shortReadsAtBadSectors = k.shortReads;
    }
    // Two separate devices on the same file, because what one has skipped must not influence what
    // the other reads.
    CImageFileDevice loneImage(path.c_str()), aheadImage(path.c_str());
    // The partition window leaves out as many sectors at the end as at the start. With start 0 it
    // is the whole image, and the image device itself is used below.
    const uint64_t start = k.windowStart, length = loneImage.GetTotalSectors() - 2 * start;
    CBasicPartitionDevice lonePart(&loneImage, start, length), aheadPart(&aheadImage, start, length);
    IStorageDevice& lone = start ? static_cast<IStorageDevice&>(lonePart) : loneImage;
    IStorageDevice& aheadDevice = start ? static_cast<IStorageDevice&>(aheadPart) : aheadImage;
    const uint64_t total = lone.GetTotalSectors();
    ASSERT_EQ(total, aheadDevice.GetTotalSectors());
    CBlockReadAhead ahead(&aheadDevice, kWindow, 0, 4, readers);
    std::vector<uint8_t> buf(kWindow * 512);
    std::set<const uint8_t*> holeBuffers;
    size_t holeWindows = 0;
    for (uint64_t n = 0; n * kWindow < total; ++n) {
      SCOPED_TRACE(n);
      const uint64_t count = total - n * kWindow < kWindow ? total - n * kWindow : kWindow;
      bool ok = false;
      uint64_t sectors = 0;
      const CSectorRangeList* unreadable = nullptr;
      const uint8_t* p = ahead.Take(n, &ok, &sectors, &unreadable);
      ASSERT_NE(nullptr, p);
      // Cleared so that the notes read after the lone read belong to this window alone.
      UnreadableNotes::Reset();
      const bool loneOk = lone.ReadSectors(buf.data(), n * kWindow, count) != FALSE;
      const std::string loneNotes = UnreadableNotes::InBuffer(buf.data(), count).ToText();
      // Window 13 starts at sector 13000, just past the dead stretch. Its first 14 sectors are
      // good, but the skip begun in window 12 still covers them. The size test picks out the dead
      // stretch, the one set with more than 100 bad sectors.
      if (n == 13 && k.scripted && k.bad.size() > 100 && start == 0) {
        EXPECT_EQ("0-13\r\n", loneNotes);  // skipped unread
      }
      ASSERT_EQ(count, sectors);
      ASSERT_EQ(loneOk, ok);
      ASSERT_EQ(loneNotes, unreadable->ToText());
      ASSERT_EQ(0, std::memcmp(buf.data(), p, size_t(count) * 512));
      if (!k.scripted) {
        // Checked against the bytes in memory as well, as the two readers could agree and both be
        // wrong.
        ASSERT_EQ(0, std::memcmp(sparseBytes.data() + (start + n * kWindow) * 512, p, size_t(count) * 512));
        if (std::all_of(p, p + count * 512, [](uint8_t b) { return b == 0; })) {
          ++holeWindows;
          holeBuffers.insert(p);
        }
      }
    }
    // One past the last window: 131072 sectors make windows 0 to 131, and 132 gives null. The
    // outputs may be null.
    EXPECT_EQ(nullptr, ahead.Take(total / kWindow + 1, nullptr, nullptr, nullptr));
    if (!k.scripted) {
      // The whole file has 132 windows, of which 6 touch data, leaving 126. The partition window
      // has 111, of which 4 touch data, leaving 107.
      EXPECT_GT(holeWindows, 100u);
#ifndef _WIN32
      EXPECT_EQ(1u, holeBuffers.size());  // the host's files tell their holes
#endif
    }
  }
}

TEST(VolumeDevice, TotalSectorsFallBackToLengthThenFileSize) {
  // A volume linked to an image under Wine: no geometry (or an empty one),
  // no length info, but the handle's size is the image's.
  struct Case {
    const char* what;
    bool geometry;
    int64_t cylinders;
    bool length;
    bool fileSize;
    uint64_t expected;
  } cases[] = {
      {"geometry", true, 2, true, true, 2 * 4 * 5},
      {"empty geometry, length", true, 0, true, true, 30},
      {"no geometry, length", false, 0, true, true, 30},
      {"only the file size", false, 0, false, true, 48},
      {"nothing answers", false, 0, false, false, 0},
  };
  for (const Case& c : cases) {
    ScriptedDeviceIo io;
    ScopedDeviceIo scope(&io);
    ScriptedDevice& d = io.Device("\\\\.\\E:");
    // The 100 bytes past the 48th sector are dropped when the file size is used.
    d.imagePath = PatternFile("fallback", 48 * 512 + 100);
    d.hasGeometry = c.geometry;
    std::memset(&d.geometry, 0, sizeof d.geometry);
    d.geometry.Cylinders.QuadPart = c.cylinders;
    d.geometry.TracksPerCylinder = 4;
    d.geometry.SectorsPerTrack = 5;
    d.hasLength = c.length;
    d.lengthBytes = 30 * 512;
    d.fileSizeFromImage = c.fileSize;
    CVolumeDevice v('E');
    EXPECT_EQ(c.expected, v.GetTotalSectors()) << c.what;
  }
}
