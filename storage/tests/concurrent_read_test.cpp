// One device read by two threads at once (thumbnails on their loader thread
// while a preview or a save reads on another): every sector each thread gets
// must be the one it asked for.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/testsupport/testsupport.h"
#include "storage/disk_device.h"
#include "storage/partition_device.h"
#include "storage/testing/scripted_device_io.h"
#include "storage/volume_device.h"

namespace {

const uint64_t kSectors = 2048;

// Sector s holds its own number at both ends and a pattern of it in between.
void StampSector(uint8_t* p, uint64_t s) {
  for (uint32_t i = 0; i < kSectorSize; ++i) p[i] = uint8_t(s * 13 + i * 7 + (s >> 8));
  for (int i = 0; i < 8; ++i) p[i] = p[kSectorSize - 8 + i] = uint8_t(s >> (8 * i));
}

std::string StampedImage(const std::string& dir) {
  std::vector<uint8_t> data(kSectors * kSectorSize);
  for (uint64_t s = 0; s < kSectors; ++s) StampSector(&data[s * kSectorSize], s);
  const std::string path = dir + "stamped.img";
  EXPECT_TRUE(lmxtest::WriteFileBytes(path, data.data(), data.size()));
  return path;
}

// Two threads read random spans of the device (sector 0 of it is sector
// base of the image) and count the sectors that are not the ones asked for.
uint64_t WrongSectorsFromTwoThreads(IStorageDevice* a, uint64_t baseA, IStorageDevice* b, uint64_t baseB,
                                    uint64_t sectors) {
  std::atomic<uint64_t> wrong(0), failed(0);
  auto work = [&](IStorageDevice* dev, uint64_t base, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> buf(16 * kSectorSize), want(kSectorSize);
    for (int i = 0; i < 3000; ++i) {
      const uint64_t count = 1 + rng() % 16;
      const uint64_t first = rng() % (sectors - count + 1);
      if (!dev->ReadSectors(buf.data(), first, count)) {
        ++failed;
        continue;
      }
      for (uint64_t k = 0; k < count; ++k) {
        StampSector(want.data(), base + first + k);
        if (std::memcmp(want.data(), &buf[k * kSectorSize], kSectorSize) != 0) ++wrong;
      }
    }
  };
  std::thread t1(work, a, baseA, 1u), t2(work, b, baseB, 2u);
  t1.join();
  t2.join();
  EXPECT_EQ(0u, failed.load());
  return wrong.load();
}

class ConcurrentRead : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = lmxtest::MakeTempDir("concurrent-read");
    path_ = StampedImage(dir_);
  }
  void TearDown() override {
    DeleteFileA(path_.c_str());
    RemoveDirectoryA(dir_.c_str());
  }
  std::string dir_, path_;
};

}  // namespace

TEST_F(ConcurrentRead, ImageFileDevice) {
  CImageFileDevice file(path_.c_str());
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(0u, WrongSectorsFromTwoThreads(&file, 0, &file, 0, kSectors));
}

TEST_F(ConcurrentRead, TwoPartitionWindowsOverOneImage) {
  CImageFileDevice file(path_.c_str());
  ASSERT_TRUE(file.IsOpen());
  CBasicPartitionDevice first(&file, 63, 900), second(&file, 1000, 1000);
  EXPECT_EQ(0u, WrongSectorsFromTwoThreads(&first, 63, &second, 1000, 900));
}

TEST_F(ConcurrentRead, DiskAndVolumeThroughTheDeviceIoHook) {
  ScriptedDeviceIo io;
  ScopedDeviceIo scope(&io);
  ScriptedDevice& disk = io.Device("\\\\.\\PHYSICALDRIVE0");
  disk.imagePath = path_;
  disk.hasGeometry = true;
  disk.geometry.Cylinders.QuadPart = 1;
  disk.geometry.TracksPerCylinder = 1;
  disk.geometry.SectorsPerTrack = 1;
  disk.hasLength = true;
  disk.lengthBytes = kSectors * kSectorSize;
  ScriptedDevice& volume = io.Device("\\\\.\\E:");
  volume.imagePath = path_;
  volume.fileSizeFromImage = true;
  {
    CDiskDevice d(0);
    ASSERT_TRUE(d.IsOpen());
    ASSERT_EQ(kSectors, d.GetTotalSectors());
    EXPECT_EQ(0u, WrongSectorsFromTwoThreads(&d, 0, &d, 0, kSectors));
  }
  {
    CVolumeDevice v('E');
    ASSERT_TRUE(v.IsOpen());
    ASSERT_EQ(kSectors, v.GetTotalSectors());
    EXPECT_EQ(0u, WrongSectorsFromTwoThreads(&v, 0, &v, 0, kSectors));
  }
}
