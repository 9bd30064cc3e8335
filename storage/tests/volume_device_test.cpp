#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/testsupport/testsupport.h"
#include "storage/testing/scripted_device_io.h"
#include "storage/volume_device.h"

namespace {
std::string PatternFile(const std::string& tag, size_t bytes) {
  std::vector<uint8_t> data(bytes);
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
  for (char bad : {'1', '@', '[', '\0', ':'}) {
    CVolumeDevice v(bad);
    EXPECT_FALSE(v.IsOpen()) << int(bad);
    EXPECT_EQ(0u, v.GetTotalSectors());
    EXPECT_EQ(0u, v.GetMediaType());
  }
  EXPECT_EQ(1u, io.opens.size());
}

TEST(VolumeDevice, GeometryMediaAndReads) {
  ScriptedDeviceIo io;
  ScopedDeviceIo scope(&io);
  ScriptedDevice& d = io.Device("\\\\.\\E:");
  d.imagePath = PatternFile("vol", 40 * 512);
  d.hasGeometry = true;
  std::memset(&d.geometry, 0, sizeof d.geometry);
  d.geometry.Cylinders.QuadPart = 2;
  d.geometry.TracksPerCylinder = 4;
  d.geometry.SectorsPerTrack = 5;
  d.geometry.MediaType = RemovableMedia;
  CVolumeDevice v('E');
  ASSERT_TRUE(v.IsOpen());
  EXPECT_EQ(40u, v.GetTotalSectors());
  EXPECT_EQ(11u, v.GetMediaType());
  std::vector<uint8_t> buf(3 * 512);
  ASSERT_TRUE(v.ReadSectors(buf.data(), 37, 3));
  EXPECT_EQ(uint8_t(37 * 7), buf[0]);
  // No clipping: a read past the end of the data fails.
  EXPECT_FALSE(v.ReadSectors(buf.data(), 38, 3));
  EXPECT_FALSE(v.ReadSectors(buf.data(), 40, 1));
  d.hasGeometry = false;
  EXPECT_EQ(0u, v.GetTotalSectors());
  EXPECT_EQ(0u, v.GetMediaType());
  EXPECT_TRUE(v.Close());
  EXPECT_FALSE(v.IsOpen());
  EXPECT_FALSE(v.ReadSectors(buf.data(), 0, 1));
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
  EXPECT_EQ((std::vector<std::string>{"d:\\", "F:\\"}), io.diskFreeSpaceRoots);
}

TEST(ImageFileDevice, SizeDropsThePartialTail) {
  std::string path = PatternFile("img", 1000000);
  CImageFileDevice img(path.c_str());
  ASSERT_TRUE(img.IsOpen());
  EXPECT_EQ(1953u, img.GetTotalSectors());
  std::vector<uint8_t> buf(2 * 512);
  ASSERT_TRUE(img.ReadSectors(buf.data(), 1951, 2));
  EXPECT_EQ(uint8_t(1951 * 7), buf[0]);
  EXPECT_EQ(uint8_t(1952 * 7 + 5), buf[512 + 5]);
  EXPECT_FALSE(img.ReadSectors(buf.data(), 1953, 1));  // the partial tail
  EXPECT_FALSE(img.ReadSectors(buf.data(), 1952, 2));
  EXPECT_STREQ(path.c_str(), img.GetPath());
  EXPECT_TRUE(img.Close());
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
  std::string longPath = dir + std::string(260 - dir.size(), 'a');
  ASSERT_EQ(260u, longPath.size());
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
  EXPECT_EQ(DWORD(FILE_SHARE_READ), io.opens[0].share);
  EXPECT_EQ(DWORD(OPEN_EXISTING), io.opens[0].creation);
  EXPECT_EQ(8u, img.GetTotalSectors());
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
