#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testsupport/testsupport.h"
#include "storage/partition_device.h"
#include "storage/unreadable_sectors.h"
#include "storage/volume_device.h"

namespace {

// A device in memory that records its reads; sector i holds the byte i + 1.
class RecordingDevice : public IStorageDevice {
 public:
  struct Call {
    uint64_t first, count;
    bool operator==(const Call& o) const { return first == o.first && count == o.count; }
  };
  explicit RecordingDevice(uint64_t sectors) : m_sectors(sectors) {}
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override {
    calls.push_back({first, count});
    if (first >= m_sectors || count > m_sectors - first) return FALSE;
    for (uint64_t i = 0; i < count; ++i) {
      bool bad = first + i >= failFrom && first + i < failTo;
      std::memset(buffer + i * 512, bad ? 0xBD : int((first + i + 1) & 0xFF), 512);
      if (bad) return FALSE;
    }
    return TRUE;
  }
  uint64_t GetTotalSectors() override { return m_sectors; }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }
  std::vector<Call> calls;
  uint64_t failFrom = ~0ULL, failTo = ~0ULL;

 private:
  uint64_t m_sectors;
};

std::ostream& operator<<(std::ostream& os, const RecordingDevice::Call& c) {
  return os << "{" << c.first << "," << c.count << "}";
}

uint8_t SectorByte(uint64_t sector) { return uint8_t((sector + 1) & 0xFF); }

}  // namespace

TEST(PartitionDevice, WindowReadsClipsAndZeroFills) {
  RecordingDevice parent(1000);
  CBasicPartitionDevice part(&parent, 200, 100);
  EXPECT_EQ(100u, part.GetTotalSectors());
  EXPECT_TRUE(part.Open());
  EXPECT_TRUE(part.Close());
  std::vector<uint8_t> buf(10 * 512, 0xEE);
  ASSERT_TRUE(part.ReadSectors(buf.data(), 95, 10));
  ASSERT_EQ(1u, parent.calls.size());
  EXPECT_EQ((RecordingDevice::Call{295, 5}), parent.calls[0]);
  EXPECT_EQ(SectorByte(295), buf[0]);
  EXPECT_EQ(SectorByte(299), buf[5 * 512 - 1]);
  for (size_t i = 5 * 512; i < buf.size(); ++i) ASSERT_EQ(0, buf[i]) << i;
  std::vector<uint8_t> big(101 * 512);
  EXPECT_FALSE(part.ReadSectors(big.data(), 0, 101));
  EXPECT_FALSE(part.ReadSectors(buf.data(), 100, 1));
  EXPECT_EQ(1u, parent.calls.size());  // neither reached the parent
  ASSERT_TRUE(part.ReadSectors(big.data(), 0, 100));
  EXPECT_EQ(SectorByte(299), big[99 * 512]);
}

TEST(PartitionDevice, ParentFailureStillZeroFillsTheTail) {
  RecordingDevice parent(1000);
  parent.failFrom = 0;
  parent.failTo = 1000;
  CBasicPartitionDevice part(&parent, 0, 10);
  std::vector<uint8_t> buf(4 * 512, 0xEE);
  EXPECT_FALSE(part.ReadSectors(buf.data(), 8, 4));
  for (size_t i = 2 * 512; i < buf.size(); ++i) ASSERT_EQ(0, buf[i]);
}

TEST(StorageCache, WindowCountAndPartialLastWindow) {
  RecordingDevice inner(2500);
  CStorageDeviceWithCache cache(&inner);
  EXPECT_EQ(1000u, cache.GetBlockSize());
  EXPECT_EQ(2500u, cache.GetTotalSectors());
  EXPECT_TRUE(cache.IsValidBlock(0));
  EXPECT_TRUE(cache.IsValidBlock(2));
  EXPECT_FALSE(cache.IsValidBlock(3));
  ASSERT_TRUE(cache.LoadBlock(2));
  EXPECT_EQ((RecordingDevice::Call{2000, 500}), inner.calls.back());
  EXPECT_FALSE(cache.LoadBlock(3));
  EXPECT_EQ(2u, cache.GetLoadedBlock());  // an invalid index leaves the window
  RecordingDevice exact(1000);
  CStorageDeviceWithCache one(&exact);
  EXPECT_TRUE(one.IsValidBlock(0));
  EXPECT_FALSE(one.IsValidBlock(1));
  EXPECT_TRUE(one.LoadBlock(0));
  EXPECT_TRUE(one.SetBlockSize(0));
  EXPECT_FALSE(one.IsValidBlock(0));
  EXPECT_EQ(CStorageDeviceWithCache::kNoBlock, one.GetLoadedBlock());
}

TEST(StorageCache, ReadsAroundTheLoadedWindow) {
  RecordingDevice inner(2500);
  CStorageDeviceWithCache cache(&inner);
  std::vector<uint8_t> buf(20 * 512);
  // No window: requests pass through unchanged.
  ASSERT_TRUE(cache.ReadSectors(buf.data(), 5, 20));
  EXPECT_EQ((RecordingDevice::Call{5, 20}), inner.calls.back());
  ASSERT_TRUE(cache.LoadBlock(1));
  inner.calls.clear();
  // Starts before the window: both parts from the inner device.
  ASSERT_TRUE(cache.ReadSectors(buf.data(), 990, 20));
  EXPECT_EQ((std::vector<RecordingDevice::Call>{{990, 10}, {1000, 10}}), inner.calls);
  EXPECT_EQ(SectorByte(999), buf[9 * 512]);
  EXPECT_EQ(SectorByte(1000), buf[10 * 512]);
  inner.calls.clear();
  // Inside: ten sectors from memory, the rest from the inner device.
  ASSERT_TRUE(cache.ReadSectors(buf.data(), 1990, 20));
  EXPECT_EQ((std::vector<RecordingDevice::Call>{{2000, 10}}), inner.calls);
  EXPECT_EQ(SectorByte(1990), buf[0]);
  EXPECT_EQ(SectorByte(1999), buf[9 * 512 + 511]);
  EXPECT_EQ(SectorByte(2000), buf[10 * 512]);
  inner.calls.clear();
  ASSERT_TRUE(cache.ReadSectors(buf.data(), 1500, 20));
  EXPECT_TRUE(inner.calls.empty());
  EXPECT_EQ(SectorByte(1519), buf[19 * 512]);
  // After the window.
  ASSERT_TRUE(cache.ReadSectors(buf.data(), 2100, 20));
  EXPECT_EQ((std::vector<RecordingDevice::Call>{{2100, 20}}), inner.calls);
  // A failed inner part fails the whole request.
  inner.failFrom = 2000;
  inner.failTo = 2001;
  EXPECT_FALSE(cache.ReadSectors(buf.data(), 1995, 10));
}

TEST(StorageCache, FailedLoadLeavesNoWindow) {
  RecordingDevice inner(3000);
  CStorageDeviceWithCache cache(&inner);
  std::vector<uint8_t> buf(512);
  ASSERT_TRUE(cache.LoadBlock(0));
  EXPECT_EQ(0u, cache.GetLoadedBlock());
  inner.failFrom = 1500;
  inner.failTo = 1501;
  EXPECT_FALSE(cache.LoadBlock(1));
  EXPECT_EQ(CStorageDeviceWithCache::kNoBlock, cache.GetLoadedBlock());
  // The sectors of the failed window are read from the inner device, so the
  // bad sector fails and the good ones are real data, never stale bytes.
  inner.calls.clear();
  EXPECT_FALSE(cache.ReadSectors(buf.data(), 1500, 1));
  ASSERT_TRUE(cache.ReadSectors(buf.data(), 1200, 1));
  EXPECT_EQ(SectorByte(1200), buf[0]);
  EXPECT_EQ(2u, inner.calls.size());
  // Window 0 is gone too: its buffer was overwritten by the failed load.
  ASSERT_TRUE(cache.ReadSectors(buf.data(), 10, 1));
  EXPECT_EQ(3u, inner.calls.size());
  EXPECT_EQ(SectorByte(10), buf[0]);
}

// The recording device with a lock: read by the cache's reading thread.
class LockedRecordingDevice : public RecordingDevice {
 public:
  using RecordingDevice::RecordingDevice;
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override {
    std::lock_guard<std::mutex> hold(lock);
    if (!keepGood) return RecordingDevice::ReadSectors(buffer, first, count);
    // As a handle device does: the bad sectors zeros, noted for this thread.
    BOOL ok = TRUE;
    for (uint64_t i = 0; i < count; ++i)
      if (!RecordingDevice::ReadSectors(buffer + i * 512, first + i, 1)) {
        std::memset(buffer + i * 512, 0, 512);
        UnreadableNotes::Note(buffer + i * 512, 1);
        ok = FALSE;
      }
    return ok;
  }
  std::mutex lock;
  bool keepGood = false;
};

// Windows read ahead give what loading each one gives: the same answers, the
// same bytes and window, in order or out of it, failed reads and the short
// last window included; and in order each window is read once.
TEST(StorageCache, ReadAheadGivesWhatLoadingEachWindowGives) {
  const std::vector<uint32_t> orders[] = {
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {0, 1, 4, 5, 2, 3, 10, 9, 0, 1, 2, 11, 3}, {7, 8, 9, 10, 10, 0}};
  for (bool keepGood : {false, true})
  for (const auto& order : orders) {
    SCOPED_TRACE(keepGood ? "bad sectors noted" : "bad sectors fail the read");
    LockedRecordingDevice plainInner(10500), aheadInner(10500);
    for (LockedRecordingDevice* d : {&plainInner, &aheadInner}) {
      d->failFrom = 3500;
      d->failTo = 3501;
      d->keepGood = keepGood;
    }
    CStorageDeviceWithCache plain(&plainInner), ahead(&aheadInner);
    ahead.StartReadAhead(4);
    std::vector<uint8_t> a(1000 * 512), b(1000 * 512);
    for (uint32_t n : order) {
      SCOPED_TRACE(n);
      UnreadableNotes::Reset();
      const BOOL plainLoaded = plain.LoadBlock(n);
      const uint64_t plainNoted = UnreadableNotes::Count();
      UnreadableNotes::Reset();
      ASSERT_EQ(plainLoaded, ahead.LoadBlock(n));
      ASSERT_EQ(plainNoted, UnreadableNotes::Count());
      ASSERT_EQ(plain.GetLoadedBlock(), ahead.GetLoadedBlock());
      const uint64_t first = uint64_t(n) * 1000, count = n == 10 ? 500 : 1000;
      const uint8_t* p = plain.PeekLoadedSectors(first, count);
      const uint8_t* q = ahead.PeekLoadedSectors(first, count);
      ASSERT_EQ(p == nullptr, q == nullptr);
      if (p) {
        ASSERT_EQ(0, std::memcmp(p, q, size_t(count) * 512));
      }
      ASSERT_EQ(plain.ReadSectors(a.data(), first + 100, 200), ahead.ReadSectors(b.data(), first + 100, 200));
      ASSERT_EQ(0, std::memcmp(a.data(), b.data(), 200 * 512));
    }
  }
  LockedRecordingDevice inner(10500);
  CStorageDeviceWithCache cache(&inner);
  cache.StartReadAhead(3);
  for (uint32_t n = 0; n < 11; ++n) ASSERT_TRUE(cache.LoadBlock(n));
  std::lock_guard<std::mutex> hold(inner.lock);
  ASSERT_EQ(11u, inner.calls.size());
  for (uint32_t n = 0; n < 11; ++n) EXPECT_EQ((RecordingDevice::Call{n * 1000ULL, n == 10 ? 500ULL : 1000ULL}), inner.calls[n]);
}

TEST(StorageCache, NullInnerDevice) {
  CStorageDeviceWithCache cache(nullptr);
  EXPECT_FALSE(cache.LoadBlock(0));
  EXPECT_FALSE(cache.IsValidBlock(0));
  EXPECT_FALSE(cache.Open());
  EXPECT_FALSE(cache.Close());
  EXPECT_EQ(0u, cache.GetTotalSectors());
  uint8_t buf[512];
  EXPECT_FALSE(cache.ReadSectors(buf, 0, 1));
}

// Windows over every partition of the fixture MBR disk read the bytes that lie
// there in the image file.
TEST(PartitionDevice, WindowsOverTheFixtureDiskMatchTheImage) {
  if (!lmxtest::FixtureExists("mbr.img")) GTEST_SKIP() << "fixture images not made";
  std::string path = lmxtest::FixturePath("mbr.img");
  std::vector<uint8_t> image = lmxtest::ReadFileBytes(path);
  CImageFileDevice disk(path.c_str());
  ASSERT_TRUE(disk.IsOpen());
  auto parts = lmxtest::ReadPartitions("mbr.img");
  ASSERT_FALSE(parts.empty());
  for (const lmxtest::PartitionEntry& p : parts) {
    ASSERT_LE((p.start + p.sectors) * 512, image.size());
    CBasicPartitionDevice part(&disk, p.start, p.sectors);
    std::vector<uint8_t> got(size_t(p.sectors) * 512);
    for (uint64_t at = 0; at < p.sectors; at += 1000) {
      uint64_t n = p.sectors - at < 1000 ? p.sectors - at : 1000;
      ASSERT_TRUE(part.ReadSectors(got.data() + at * 512, at, n));
    }
    std::vector<uint8_t> expected(image.begin() + p.start * 512, image.begin() + (p.start + p.sectors) * 512);
    EXPECT_EQ(lmxtest::Sha256Hex(expected), lmxtest::Sha256Hex(got)) << "partition " << p.index;
  }
}

#ifndef _WIN32
namespace {
int Shell(const std::string& cmd) { return std::system(cmd.c_str()); }
std::string Slurp(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char b[512];
  size_t n;
  while ((n = fread(b, 1, sizeof b, p)) > 0) out.append(b, n);
  pclose(p);
  return out;
}
}  // namespace

// A window over each partition of an MBR disk made by sfdisk reads the same
// bytes as dd cuts out of the image.
TEST(PartitionDevice, WindowsOverAnSfdiskImageMatchDd) {
  if (Shell("command -v sfdisk >/dev/null 2>&1 && command -v dd >/dev/null 2>&1") != 0)
    LMX_SKIP_OR_FAIL_UNDER_CI("sfdisk or dd missing");
  std::string dir = lmxtest::MakeTempDir("sfdisk");
  std::string img = dir + "mbr.img";
  // Distinct bytes everywhere, so a window that is off by a sector shows.
  std::vector<uint8_t> data(16 * 1024 * 1024);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t((i / 512) * 31 + (i % 512));
  ASSERT_TRUE(lmxtest::WriteFileBytes(img, data.data(), data.size()));
  std::string script = dir + "layout.sfdisk";
  const char* layout =
      "label: dos\n"
      "start=2048, size=6144, type=83\n"
      "start=8192, size=4096, type=7\n"
      "start=12288, size=18000, type=5\n"
      "start=14336, size=4000, type=b\n"
      "start=20480, size=8000, type=83\n";
  ASSERT_TRUE(lmxtest::WriteFileBytes(script, layout, std::strlen(layout)));
  ASSERT_EQ(0, Shell("sfdisk -q '" + img + "' < '" + script + "' >/dev/null 2>&1"));
  std::string dump = Slurp("sfdisk -d '" + img + "' 2>/dev/null");
  std::istringstream lines(dump);
  std::string line;
  CImageFileDevice disk(img.c_str());
  ASSERT_TRUE(disk.IsOpen());
  int checked = 0;
  while (std::getline(lines, line)) {
    size_t s = line.find("start=");
    size_t z = line.find("size=");
    if (s == std::string::npos || z == std::string::npos || line.find("type=5") != std::string::npos) continue;
    uint64_t start = std::strtoull(line.c_str() + s + 6, nullptr, 10);
    uint64_t size = std::strtoull(line.c_str() + z + 5, nullptr, 10);
    std::string cut = dir + "part" + std::to_string(checked) + ".bin";
    ASSERT_EQ(0, Shell("dd if='" + img + "' of='" + cut + "' bs=512 skip=" + std::to_string(start) +
                     " count=" + std::to_string(size) + " status=none"));
    std::vector<uint8_t> expected = lmxtest::ReadFileBytes(cut);
    ASSERT_EQ(size * 512, expected.size());
    CBasicPartitionDevice part(&disk, start, size);
    std::vector<uint8_t> got(size * 512);
    // In pieces of up to 1000 sectors, as the readers do.
    for (uint64_t at = 0; at < size; at += 1000) {
      uint64_t n = size - at < 1000 ? size - at : 1000;
      ASSERT_TRUE(part.ReadSectors(got.data() + at * 512, at, n));
    }
    EXPECT_EQ(lmxtest::Sha256Hex(expected), lmxtest::Sha256Hex(got)) << line;
    ++checked;
  }
  EXPECT_EQ(4, checked) << dump;  // two primaries, two logicals
}
#endif

TEST(StorageCache, PeekShowsOnlySectorsWhollyInTheLoadedWindow) {
  RecordingDevice inner(2500);
  CStorageDeviceWithCache cache(&inner);
  EXPECT_EQ(nullptr, cache.PeekLoadedSectors(0, 1));  // nothing loaded
  ASSERT_TRUE(cache.LoadBlock(2));                    // sectors 2000..2499
  struct Case {
    uint64_t first, count;
    bool shown;
  };
  const Case cases[] = {{2000, 500, true}, {2499, 1, true},  {2100, 0, true},   {1999, 1, false},
                        {2499, 2, false},  {2500, 1, false}, {2000, ~0ULL, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    const uint8_t* p = cache.PeekLoadedSectors(c.first, c.count);
    EXPECT_EQ(c.shown, p != nullptr);
    if (p && c.count) {
      EXPECT_EQ(SectorByte(c.first), p[0]);
    }
  }
}

// A window another cache loaded, shown in a second cache over a device of
// the same bytes, reads, peeks and is held as in the cache that loaded it; the next
// load of the second cache reads into its own buffer, never into the shown
// bytes.
TEST(StorageCache, AShownWindowReadsAsTheLoadedOne) {
  struct Case {
    uint32_t block;
    uint64_t first, count;
  };
  const Case cases[] = {{0, 0, 1000}, {1, 1500, 20}, {2, 2000, 500}, {1, 990, 30}, {1, 1990, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    LockedRecordingDevice loaderInner(2500);  // read from the reading-ahead thread
    RecordingDevice inner(2500);              // the same bytes
    CStorageDeviceWithCache loader(&loaderInner), shower(&inner);
    loader.StartReadAhead(2);
    ASSERT_TRUE(loader.LoadBlock(c.block));
    SharedBlock held = loader.HoldLoadedWindow();
    ASSERT_TRUE(held != nullptr);
    const uint64_t sectors = loader.GetLoadedSectors();
    EXPECT_EQ(c.block == 2 ? 500u : 1000u, sectors);
    ASSERT_TRUE(loader.LoadBlock(c.block == 2 ? 0 : c.block + 1));  // the loader moves on
    const std::vector<uint8_t> before(held.get(), held.get() + sectors * 512);
    inner.calls.clear();
    shower.ShowWindow(c.block, held, sectors);
    EXPECT_EQ(uint64_t(c.block), shower.GetLoadedBlock());
    EXPECT_EQ(sectors, shower.GetLoadedSectors());
    EXPECT_EQ(held.get(), shower.PeekLoadedSectors(c.block * 1000ULL, sectors));
    EXPECT_EQ(held, shower.HoldLoadedWindow());
    std::vector<uint8_t> got(size_t(c.count) * 512);
    ASSERT_TRUE(shower.ReadSectors(got.data(), c.first, c.count));
    for (uint64_t i = 0; i < c.count; ++i) ASSERT_EQ(SectorByte(c.first + i), got[size_t(i) * 512]);
    // Only the sectors outside the shown window come from the device (all
    // of a read that starts before it, as in any cache).
    const uint64_t s = c.block * 1000ULL, e = s + sectors;
    uint64_t outside = 0;
    for (const RecordingDevice::Call& call : inner.calls) outside += call.count;
    const uint64_t inside = (c.first + c.count < e ? c.first + c.count : e) - (c.first > s ? c.first : s);
    EXPECT_EQ(c.first < s ? c.count : c.count - inside, outside);
    ASSERT_TRUE(shower.LoadBlock(c.block == 0 ? 1 : 0));
    EXPECT_EQ(0, std::memcmp(before.data(), held.get(), before.size()));
    EXPECT_EQ(nullptr, shower.HoldLoadedWindow());  // its own buffer, not read ahead
    shower.ShowWindow(c.block, nullptr, sectors);     // no bytes: no window
    EXPECT_EQ(CStorageDeviceWithCache::kNoBlock, shower.GetLoadedBlock());
    EXPECT_EQ(nullptr, shower.PeekLoadedSectors(s, 1));
  }
}
