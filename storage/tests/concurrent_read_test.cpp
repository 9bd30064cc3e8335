// One device read by two threads at once (thumbnails on their loader thread
// while a preview or a save reads on another): every sector each thread gets
// must be the one it asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/testsupport/testsupport.h"
#include "storage/block_read_ahead.h"
#include "storage/disk_device.h"
#include "storage/partition_device.h"
#include "storage/read_queue.h"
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

// A scan's lanes and its reading ahead ask one disk for its size and read it
// side by side (each read beside through a handle the pool opens on the
// reading thread): every call is answered and recorded, as by the real calls.
TEST_F(ConcurrentRead, DiskAskedForItsSizeAndReadByThreadsAtOnce) {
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
  ReadQueueDepthSetting() = 8;
  {
    CDiskDevice d(0);
    ASSERT_EQ(kSectors, d.GetTotalSectors());
    ASSERT_TRUE(d.ReadsBeside());
    const size_t before = io.controls.size();
    const int kThreads = 6, kCalls = 1500;
    std::atomic<int> wrongSize(0), wrong(0);
    auto work = [&](unsigned seed) {
      std::mt19937 rng(seed);
      std::vector<uint8_t> buf(kSectorSize), want(kSectorSize);
      for (int i = 0; i < kCalls; ++i) {
        if (d.GetTotalSectors() != kSectors) ++wrongSize;
        const uint64_t s = rng() % kSectors;
        const bool beside = (i & 1) != 0;
        const bool ok = beside ? d.TryReadBeside(buf.data(), s, 1) == IStorageDevice::kTriedRead
                               : d.ReadSectors(buf.data(), s, 1) != FALSE;
        StampSector(want.data(), s);
        if (!ok || std::memcmp(want.data(), buf.data(), kSectorSize) != 0) ++wrong;
      }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, unsigned(t + 1));
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(0, wrongSize.load());
    EXPECT_EQ(0, wrong.load());
    size_t lengths = 0;
    for (size_t i = before; i < io.controls.size(); ++i) lengths += io.controls[i].code == IOCTL_DISK_GET_LENGTH_INFO;
    EXPECT_EQ(size_t(kThreads) * kCalls, lengths) << "every size asked for is recorded";
    size_t opens = 0;
    for (const ScriptedDeviceIo::OpenCall& o : io.opens) opens += o.path == "\\\\.\\PHYSICALDRIVE0";
    EXPECT_LE(opens, 8u);
  }
  ReadQueueDepthSetting() = 0;
  EXPECT_EQ(0, io.openHandles);
}

// Reads at once each get a handle of their own, opened as the device's own
// was and kept for later reads; past the depth a read waits for one.
TEST_F(ConcurrentRead, ReadHandlesOpenUpToTheDepthAndWaitBeyondIt) {
  ScriptedDeviceIo io;
  io.ImageFile(path_);
  HANDLE main = io.OpenDevice(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  ASSERT_TRUE(IsValidDeviceHandle(main));
  {
    CReadHandles pool(&io);
    pool.Reset(main, path_.c_str(), GENERIC_READ, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL, 4);
    std::vector<HANDLE> taken;
    for (int i = 0; i < 4; ++i) taken.push_back(pool.Take());
    EXPECT_EQ(main, taken[0]);
    for (size_t i = 0; i < taken.size(); ++i)
      for (size_t k = i + 1; k < taken.size(); ++k) EXPECT_NE(taken[i], taken[k]);
    ASSERT_EQ(4u, io.opens.size());
    for (const ScriptedDeviceIo::OpenCall& c : io.opens) {
      EXPECT_EQ(path_, c.path);
      EXPECT_EQ(GENERIC_READ, c.access);
      EXPECT_EQ(DWORD(FILE_SHARE_READ), c.share);
      EXPECT_EQ(DWORD(FILE_ATTRIBUTE_NORMAL), c.flags);
    }
    // A fifth read waits until one is given back, and then reads through it.
    HANDLE fifth = nullptr;
    std::thread waiter([&] { fifth = pool.Take(); });
    pool.Give(taken[2]);
    waiter.join();
    EXPECT_EQ(taken[2], fifth);
    pool.Give(fifth);
    pool.Give(taken[0]);
    pool.Give(taken[1]);
    pool.Give(taken[3]);
    std::vector<HANDLE> again;
    for (int i = 0; i < 4; ++i) again.push_back(pool.Take());
    for (HANDLE h : again) EXPECT_NE(taken.end(), std::find(taken.begin(), taken.end(), h));
    for (HANDLE h : again) pool.Give(h);
    EXPECT_EQ(4u, io.opens.size());  // none opened twice
    EXPECT_EQ(4u, pool.Opened());
    pool.Close();
    EXPECT_EQ(1, io.openHandles);  // the device's own is the device's to close
  }
  io.CloseDevice(main);
}

// A disk reads beside as deep as the queue goes, unless it says it seeks, the
// depth is set to 1, or a read of this open failed; what the read-ahead then
// gives is what one reader gives.
TEST_F(ConcurrentRead, DiskReadsBesideUnlessItSeeksOrFails) {
  struct Case {
    const char* label;
    int penalty;  // the seek-penalty answer: -1 none
    unsigned setting;
    bool failRead;
    bool beside;
  } cases[] = {
      {"solid state", 0, 0, false, true},       {"rotating", 1, 0, false, false},
      {"cannot tell", -1, 0, false, true},      {"depth set to 1", 0, 1, false, false},
      {"rotating, depth 4", 1, 4, false, true}, {"after a failed read", 0, 0, true, false},
  };
  for (const Case& c : cases) {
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
    if (c.failRead) disk.badSectors.insert(kSectors - 1);
    if (c.penalty >= 0)
      disk.handlers[IOCTL_STORAGE_QUERY_PROPERTY] = [&c](const std::vector<uint8_t>& in, uint8_t* out, DWORD outLen,
                                                         DWORD* returned) -> BOOL {
        if (in.size() < 4 || in[0] != 7 || outLen < 12) return FALSE;
        std::memset(out, 0, 12);
        out[0] = 12;
        out[4] = 12;
        out[8] = uint8_t(c.penalty);
        *returned = 12;
        return TRUE;
      };
    ReadQueueDepthSetting() = c.setting;
    CDiskDevice d(0);
    ASSERT_EQ(kSectors, d.GetTotalSectors()) << c.label;
    std::vector<uint8_t> one(kSectorSize);
    if (c.failRead) {
      EXPECT_FALSE(d.ReadSectors(one.data(), kSectors - 1, 1)) << c.label;
    }
    EXPECT_EQ(c.beside, d.ReadsBeside()) << c.label;
    {
      CBlockReadAhead ahead(&d, 64, 0, 8);
      std::vector<uint8_t> want(kSectorSize);
      uint64_t wrong = 0;
      for (uint64_t n = 0; n < kSectors / 64; ++n) {
        bool ok = false;
        uint64_t sectors = 0;
        const CSectorRangeList* unreadable = nullptr;
        const uint8_t* got = ahead.Take(n, &ok, &sectors, &unreadable);
        ASSERT_NE(nullptr, got) << c.label << " window " << n;
        const bool lastBad = c.failRead && n == kSectors / 64 - 1;
        for (uint64_t k = 0; k + (lastBad ? 1 : 0) < sectors; ++k) {
          StampSector(want.data(), n * 64 + k);
          if (std::memcmp(want.data(), got + k * kSectorSize, kSectorSize) != 0) ++wrong;
        }
      }
      EXPECT_EQ(0u, wrong) << c.label;
    }
    size_t opens = 0;
    for (const ScriptedDeviceIo::OpenCall& o : io.opens) opens += o.path == "\\\\.\\PHYSICALDRIVE0";
    if (!c.beside) {
      EXPECT_EQ(1u, opens) << c.label;
    }
    EXPECT_LE(opens, size_t(c.setting ? c.setting : kDefaultReadQueueDepth)) << c.label;
    ReadQueueDepthSetting() = 0;
  }
}
