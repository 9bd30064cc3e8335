#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/testsupport/testsupport.h"
#include "storage/disk_device.h"
#include "storage/partition_device.h"
#include "storage/testing/scripted_device_io.h"
#include "storage/unreadable_sectors.h"
#include "storage/volume_device.h"

namespace {

uint8_t PatternByte(uint64_t sector, size_t i) { return uint8_t(sector * 7 + i % 13 + 1); }

void ScriptDisk(ScriptedDevice& d, uint64_t sectors) {
  d.hasGeometry = true;
  std::memset(&d.geometry, 0, sizeof d.geometry);
  d.geometry.Cylinders.QuadPart = 1;
  d.geometry.TracksPerCylinder = 1;
  d.geometry.SectorsPerTrack = 1;
  d.geometry.MediaType = FixedMedia;
  d.hasLength = true;
  d.lengthBytes = sectors * 512;
}

std::string PatternImage(const std::string& tag, uint64_t sectors) {
  std::vector<uint8_t> data(sectors * 512);
  for (size_t i = 0; i < data.size(); ++i) data[i] = PatternByte(i / 512, i % 512);
  std::string path = lmxtest::MakeTempDir(tag) + "image.bin";
  EXPECT_TRUE(lmxtest::WriteFileBytes(path, data.data(), data.size()));
  return path;
}

// Every sector of the buffer holds its pattern, but those listed, which are zeros.
void ExpectSectors(const std::vector<uint8_t>& buf, uint64_t first, const std::set<uint64_t>& zeroed) {
  for (uint64_t s = 0; s < buf.size() / 512; ++s) {
    bool zero = zeroed.count(first + s) > 0;
    for (size_t i = 0; i < 512; ++i) {
      uint8_t want = zero ? 0 : PatternByte(first + s, i);
      if (buf[s * 512 + i] != want) {
        ADD_FAILURE() << "sector " << first + s << " byte " << i;
        return;
      }
    }
  }
}

}  // namespace

TEST(SectorRangeList, MergesAndWritesOneRangeALine) {
  CSectorRangeList list;
  list.Add(10, 2);
  list.Add(5, 1);
  list.Add(12, 3);  // touches 10-11
  list.Add(4, 1);   // touches 5
  list.Add(100, 0);
  list.Add(11, 2);  // inside
  EXPECT_EQ(7u, list.SectorCount());
  ASSERT_EQ(2u, list.Ranges().size());
  EXPECT_EQ("4-5\r\n10-14\r\n", list.ToText());
  list.Add(6, 4);  // closes the gap
  EXPECT_EQ("4-14\r\n", list.ToText());
  EXPECT_EQ(11u, list.SectorCount());
  list.Add(~0ULL - 1, 5);  // clipped at the end of the numbers
  EXPECT_EQ(12u, list.SectorCount());
}

// A failing request is read again in halves: every readable sector is kept and
// only the bad ones read as zeros, noted by the memory they landed in, through
// a partition window too.
TEST(UnreadableSectors, FailedRequestsKeepEveryReadableSector) {
  ScriptedDeviceIo io;
  ScopedDeviceIo scope(&io);
  ScriptedDevice& d = io.Device("\\\\.\\PHYSICALDRIVE0");
  d.imagePath = PatternImage("bad-sectors", 2048);
  ScriptDisk(d, 2048);
  d.badSectors = {5, 6, 300, 1023};
  CDiskDevice disk(0);
  ASSERT_TRUE(disk.IsOpen());
  ASSERT_EQ(2048u, disk.GetTotalSectors());

  std::vector<uint8_t> buf(256 * 512, 0xEE);
  UnreadableNotes::Reset();
  EXPECT_FALSE(disk.ReadSectors(buf.data(), 0, 256));
  ExpectSectors(buf, 0, {5, 6});
  EXPECT_EQ("5-6\r\n", UnreadableNotes::InBuffer(buf.data(), 256).ToText());
  EXPECT_EQ(2u, UnreadableNotes::Count());

  // A request without a bad sector reads as before, in one call.
  const uint64_t before = d.reads;
  UnreadableNotes::Reset();
  EXPECT_TRUE(disk.ReadSectors(buf.data(), 7, 256));
  EXPECT_EQ(before + 1, d.reads);
  EXPECT_EQ(0u, UnreadableNotes::Count());

  // Through a window that starts at 256: the caller finds its own sectors.
  CBasicPartitionDevice window(&disk, 256, 1024);
  std::vector<uint8_t> part(1000 * 512);
  UnreadableNotes::Reset();
  EXPECT_FALSE(window.ReadSectors(part.data(), 0, 1000));
  ExpectSectors(part, 256, {300, 1023});
  EXPECT_EQ("44\r\n767\r\n", UnreadableNotes::InBuffer(part.data(), 1000).ToText());
  EXPECT_EQ("", UnreadableNotes::InBuffer(part.data() + 45 * 512, 700).ToText());

  // The end of the disk is no bad sector.
  UnreadableNotes::Reset();
  EXPECT_FALSE(window.ReadSectors(part.data(), 1024, 1));
  EXPECT_EQ(0u, UnreadableNotes::Count());
}

TEST(UnreadableSectors, AnImageFileReadsPastItsEndWithoutNotingBadSectors) {
  ScriptedDeviceIo io;
  ScopedDeviceIo scope(&io);
  const std::string path = PatternImage("bad-image", 64);
  ScriptedDevice& d = io.ImageFile(path);
  d.badSectors = {3};
  CImageFileDevice image(path.c_str());
  ASSERT_TRUE(image.IsOpen());
  std::vector<uint8_t> buf(16 * 512);
  UnreadableNotes::Reset();
  EXPECT_FALSE(image.ReadSectors(buf.data(), 60, 16));  // 4 sectors, then the end
  EXPECT_EQ(0u, UnreadableNotes::Count());
  EXPECT_FALSE(image.ReadSectors(buf.data(), 0, 16));
  ExpectSectors(buf, 0, {3});
  EXPECT_EQ(1u, UnreadableNotes::Count());
}

// A file whose reads are split in pieces answers a read that crosses a bad
// sector with the bytes before it, and no error: that is not the end of the
// data. The image file and the volume linked to one keep every readable
// sector after it and note only the bad ones.
TEST(UnreadableSectors, AShortReadBeforeABadSectorIsNotTheEnd) {
  for (bool volume : {false, true}) {
    SCOPED_TRACE(volume ? "volume" : "image file");
    ScriptedDeviceIo io;
    ScopedDeviceIo scope(&io);
    const std::string path = PatternImage("short-reads", 4096);
    ScriptedDevice& d = volume ? io.Device("\\\\.\\K:") : io.ImageFile(path);
    d.imagePath = path;
    d.fileSizeFromImage = true;
    d.shortReadsAtBadSectors = true;
    d.badSectors = {600, 601, 2000};
    std::unique_ptr<IStorageDevice> dev;
    if (volume)
      dev.reset(new CVolumeDevice('K'));
    else
      dev.reset(new CImageFileDevice(path.c_str()));
    ASSERT_EQ(4096u, dev->GetTotalSectors());
    std::vector<uint8_t> buf(1000 * 512, 0xEE);
    UnreadableNotes::Reset();
    EXPECT_FALSE(dev->ReadSectors(buf.data(), 0, 1000));
    ExpectSectors(buf, 0, {600, 601});
    EXPECT_EQ("600-601\r\n", UnreadableNotes::InBuffer(buf.data(), 1000).ToText());
    UnreadableNotes::Reset();
    EXPECT_FALSE(dev->ReadSectors(buf.data(), 1500, 1000));
    ExpectSectors(buf, 1500, {2000});
    EXPECT_EQ(1u, UnreadableNotes::Count());
    // The real end still reads as the end, with nothing noted.
    UnreadableNotes::Reset();
    EXPECT_FALSE(dev->ReadSectors(buf.data(), 3500, 1000));
    ExpectSectors(std::vector<uint8_t>(buf.begin(), buf.begin() + 596 * 512), 3500, {});
    EXPECT_EQ(0u, UnreadableNotes::Count());
  }
}

// A run that reads on threads of its own (a tree build) counts what every
// thread found unreadable, once each: a window read ahead for another thread
// and noted there again is not counted twice.
TEST(UnreadableSectors, ARunCountsWhatEveryThreadFindsOnce) {
  ScriptedDeviceIo io;
  ScopedDeviceIo scope(&io);
  const std::string path = PatternImage("all-threads", 2048);
  ScriptedDevice& d = io.ImageFile(path);
  d.badSectors = {10, 11, 1500};
  CImageFileDevice image(path.c_str());
  UnreadableNotes::Reset();
  CUnreadableSectorsLog run("reading on two threads");
  std::thread other([&] {
    std::vector<uint8_t> buf(1024 * 512);
    image.ReadSectors(buf.data(), 1024, 1024);
  });
  std::vector<uint8_t> buf(1024 * 512);
  image.ReadSectors(buf.data(), 0, 1024);
  other.join();
  UnreadableNotes::NoteAgain(buf.data() + 10 * 512, 2);  // as a read-ahead hands its window over
  EXPECT_EQ(3u, run.Count());
  EXPECT_EQ("10-11\r\n", UnreadableNotes::InBuffer(buf.data(), 1024).ToText());
}

// A disk that stops answering is not retried sector by sector: after a run of
// failures the reader skips ahead in growing steps, and reads again where the
// disk answers.
TEST(UnreadableSectors, ADeadStretchIsSkippedInGrowingSteps) {
  ScriptedDeviceIo io;
  ScopedDeviceIo scope(&io);
  ScriptedDevice& d = io.Device("\\\\.\\PHYSICALDRIVE0");
  const uint64_t total = 40000, deadFrom = 1000, deadTo = 30000;
  d.imagePath = PatternImage("dead-stretch", total);
  ScriptDisk(d, total);
  for (uint64_t s = deadFrom; s < deadTo; ++s) d.badSectors.insert(s);
  CDiskDevice disk(0);
  ASSERT_EQ(total, disk.GetTotalSectors());
  std::vector<uint8_t> buf(256 * 512);
  uint64_t unreadable = 0;
  for (uint64_t first = 0; first < total; first += 256) {
    UnreadableNotes::Reset();
    disk.ReadSectors(buf.data(), first, 256);
    unreadable += UnreadableNotes::Count();
    if (first + 256 <= deadFrom) ExpectSectors(buf, first, {});
  }
  // Every dead sector reads as unreadable; what the skips passed over of the
  // good sectors after it is at most the last step.
  EXPECT_GE(unreadable, deadTo - deadFrom);
  EXPECT_LE(unreadable, deadTo - deadFrom + kLargestSkipSectors);
  // Far fewer tries than one a sector.
  EXPECT_LT(d.reads, 2000u);
  // The disk answers again: sectors well after the stretch read whole.
  UnreadableNotes::Reset();
  EXPECT_TRUE(disk.ReadSectors(buf.data(), total - 256, 256));
  ExpectSectors(buf, total - 256, {});
}

// The skip gives up only the stretch it skipped: a read below it, made after
// the skip (the saver going back to an earlier file), is read as asked, and a
// read running from below into the stretch keeps its part below.
TEST(UnreadableSectors, ReadsBelowASkippedStretchAreMadeAsAsked) {
  ScriptedDeviceIo io;
  ScopedDeviceIo scope(&io);
  ScriptedDevice& d = io.Device("\\\\.\\PHYSICALDRIVE0");
  const uint64_t total = 8192, deadFrom = 5000, deadTo = 5200;
  d.imagePath = PatternImage("below-skip", total);
  ScriptDisk(d, total);
  for (uint64_t s = deadFrom; s < deadTo; ++s) d.badSectors.insert(s);
  CDiskDevice disk(0);
  ASSERT_EQ(total, disk.GetTotalSectors());
  std::vector<uint8_t> buf(256 * 512);
  UnreadableNotes::Reset();
  EXPECT_FALSE(disk.ReadSectors(buf.data(), deadFrom, 256));  // 64 failures, then skips
  EXPECT_EQ(256u, UnreadableNotes::Count());
  for (uint64_t first : {0, 1000, 4000}) {
    SCOPED_TRACE(first);
    UnreadableNotes::Reset();
    EXPECT_TRUE(disk.ReadSectors(buf.data(), first, 256));
    ExpectSectors(buf, first, {});
    EXPECT_EQ(0u, UnreadableNotes::Count());
  }
  // From below into the stretch: the sectors below it read.
  UnreadableNotes::Reset();
  EXPECT_FALSE(disk.ReadSectors(buf.data(), deadFrom - 100, 256));
  std::set<uint64_t> zeroed;
  for (uint64_t s = deadFrom; s < deadFrom + 156; ++s) zeroed.insert(s);
  ExpectSectors(buf, deadFrom - 100, zeroed);
  EXPECT_EQ(156u, UnreadableNotes::Count());
}

// A skip belongs to the stream of reads that met the failures (the pieces
// of one file): another stream's reads past a bad stretch are made as asked
// however far the skip reaches, and its reads do not break the run. So what
// each stream gets, and the device's record of failed and skipped sectors,
// are the same in whatever order the two streams' reads come.
TEST(UnreadableSectors, ASkipIsKeptToTheStreamThatMetTheFailures) {
  const std::string path = PatternImage("streams", 2048);
  const uint64_t badFrom = 1000, badTo = 1300, end = 1500;
  struct Read {
    int stream;  // 0: the damaged file's, 1: the one after it
    uint64_t first, count;
  };
  const std::vector<Read> damaged = {{0, 1000, 128}, {0, 1128, 128}, {0, 1256, 44}};
  const std::vector<Read> after = {{1, 1300, 128}, {1, 1428, 72}};
  std::vector<std::vector<Read>> orders(3);
  orders[0] = damaged;
  orders[0].insert(orders[0].end(), after.begin(), after.end());
  orders[1] = after;
  orders[1].insert(orders[1].end(), damaged.begin(), damaged.end());
  orders[2] = {damaged[0], after[0], damaged[1], after[1], damaged[2]};
  std::string recorded[3];
  std::vector<uint8_t> got[3];
  for (int o = 0; o < 3; ++o) {
    SCOPED_TRACE(o);
    ScriptedDeviceIo io;
    ScopedDeviceIo scope(&io);
    ScriptedDevice& d = io.ImageFile(path);
    for (uint64_t s = badFrom; s < badTo; ++s) d.badSectors.insert(s);
    CImageFileDevice image(path.c_str());
    CReadStream streams[2];  // made on this thread, entered one read at a time
    std::vector<uint8_t> all(end * 512);
    for (const Read& r : orders[size_t(o)]) {
      CReadStream in(streams[r.stream].Id());
      UnreadableNotes::Reset();
      const BOOL ok = image.ReadSectors(all.data() + r.first * 512, r.first, r.count);
      if (r.stream == 1) {
        EXPECT_TRUE(ok) << r.first;
        EXPECT_EQ(0u, UnreadableNotes::Count()) << r.first;
      }
    }
    std::vector<uint8_t> tail(all.begin() + badTo * 512, all.end());
    ExpectSectors(tail, badTo, {});
    CSectorRangeList failed, skipped;
    ASSERT_TRUE(image.GetFailedReads(&failed, &skipped));
    EXPECT_GT(skipped.SectorCount(), 0u);  // the damaged file's reads still skip
    EXPECT_EQ(badTo - badFrom, failed.SectorCount() + skipped.SectorCount());
    recorded[o] = failed.ToText() + "/" + skipped.ToText();
    got[o] = all;
  }
  EXPECT_EQ(recorded[0], recorded[1]);
  EXPECT_EQ(recorded[0], recorded[2]);
  EXPECT_TRUE(got[0] == got[1]);
  EXPECT_TRUE(got[0] == got[2]);
}
