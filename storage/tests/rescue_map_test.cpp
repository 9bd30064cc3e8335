/*
 * Checks the map of rescued and lost areas by itself, then through the devices that use it. The
 * map tests drive a map through Set, Parse, Save and Load and compare its block list as text, so a
 * wrong position, size or status shows as a differing line. The device tests go both ways: a map
 * beside an image file turns its unfinished sectors into failed reads, and the failed reads of an
 * image turn into a map. Positions in a map are bytes, while the devices count sectors of 512.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/testsupport/testsupport.h"
#include "storage/images/rescue_mapped_device.h"
#include "storage/images/virtual_disk.h"
#include "storage/rescue_map.h"
#include "storage/testing/scripted_device_io.h"
#include "storage/volume_device.h"
#include "storage/unreadable_sectors.h"

namespace {

std::string BlocksText(const CRescueMap& m) {
  std::string t;
  for (const RescueBlock& b : m.Blocks())
    t += std::to_string(b.pos) + " " + std::to_string(b.size) + " " + b.status + "\n";
  return t;
}

TEST(RescueMap, SetSplitsAndMergesBlocks) {
  CRescueMap m;
  m.Reset(10 * 512);
  m.Set(2 * 512, 3 * 512, kRescueFinished);
  // Overwrites the last sector of the finished run 1024 to 2560, which is cut to end at 2048. The
  // next call fills 0 to 1024 and must join what is left, giving the single block 0 2048 +.
  m.Set(4 * 512, 512, kRescueBad);
  m.Set(0, 2 * 512, kRescueFinished);
  EXPECT_EQ(BlocksText(m), "0 2048 +\n2048 512 -\n2560 2560 ?\n");
  m.Set(4 * 512, 512, kRescueFinished);
  EXPECT_EQ(BlocksText(m), "0 2560 +\n2560 2560 ?\n");
  // Past the end the map grows, the gap not tried.
  m.Set(12 * 512, 512, kRescueBad);
  // The new block starts at 6144, so the untried one stretches from 2560 to there, 3584 bytes, and
  // the size becomes 6144 + 512, which is 13 sectors.
  EXPECT_EQ(BlocksText(m), "0 2560 +\n2560 3584 ?\n6144 512 -\n");
  EXPECT_EQ(m.Size(), 13u * 512);
  const RescueSummary s = m.Summary();
  EXPECT_EQ(s.rescued, 2560u);
  EXPECT_EQ(s.badAreas, 1u);
  EXPECT_EQ(s.nonTried, 3584u);
  // Sectors not wholly finished, by index of the asked range.
  EXPECT_EQ(m.Unfinished(3, 4).ToText(), "2-3\r\n");
  EXPECT_EQ(m.Unfinished(12, 3).ToText(), "0-2\r\n");  // past the end too
}

TEST(RescueMap, ReadsAndWritesDdrescueText) {
  const std::string text =
      "# Mapfile. Created by GNU ddrescue version 1.27\n"
      "# current_pos  current_status  current_pass\n"
      "0x00120000     *               1\r\n"
      "#      pos        size  status\n"
      "0x00000000  0x00100000  +\n"
      "0x00100000  0x00000200  -\n"
      "\n"
      "0x00100200  0x00001E00  /\n"
      "1056768     0x00010000  *\n"   // decimal
      "04220000    01000       ?\n";  // octal
  CRescueMap m;
  std::string why;
  ASSERT_TRUE(m.Parse(text, &why)) << why;
  EXPECT_EQ(m.place.pos, 0x120000u);
  EXPECT_EQ(m.place.status, '*');
  EXPECT_EQ(m.place.pass, 1);
  // Three ways of writing numbers meet here: 0x00100200 + 0x1E00 ends at 1056768, where the
  // decimal line starts, and octal 04220000 is 1122304, the end of that line's 65536 bytes. So the
  // blocks touch without overlapping.
  EXPECT_EQ(BlocksText(m), "0 1048576 +\n1048576 512 -\n1049088 7680 /\n1056768 65536 *\n1122304 512 ?\n");
  // Written and read back, the same.
  CRescueMap again;
  ASSERT_TRUE(again.Parse(m.ToText({"made by a test"}), &why)) << why;
  EXPECT_EQ(BlocksText(again), BlocksText(m));
  EXPECT_EQ(again.place.status, '*');
  // An old map without a pass.
  ASSERT_TRUE(m.Parse("0 ?\n0 512 ?\n", &why)) << why;
  EXPECT_EQ(m.place.pass, 1);
}

TEST(RescueMap, HostileMapsAreRefusedWithAReason) {
  // The two messages about size differ: 0xFFFFFFFFFFFFFFFFFF has 72 bits and fits no 64-bit
  // number, while 0x7000000000000000 does fit, and only the sum of position and size,
  // 0xE000000000000000, goes too far.
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {"", "no status line"},
      {"# only comments\n", "no status line"},
      {"0 X 1\n0 512 +\n", "not a run status"},
      {"0 ? 1 7\n", "status line"},
      {"0 ? 0\n", "pass"},
      {"0 ? 1\n0 512 +\n256 512 +\n", "overlaps"},
      {"0 ? 1\n1024 512 +\n0 512 +\n", "overlaps"},
      {"0 ? 1\n0 512 x\n", "not a block status"},
      {"0 ? 1\n0 512\n", "block line"},
      {"0 ? 1\n0 512 + extra\n", "block line"},
      {"0 ? 1\n0x 512 +\n", "not a number"},
      {"0 ? 1\n-5 512 +\n", "not a number"},
      {"0 ? 1\n0 0x1G +\n", "not a number"},
      {"0 ? 1\n0 09 +\n", "not a number"},  // 9 is no octal digit
      {"0 ? 1\n0 0xFFFFFFFFFFFFFFFFFF +\n", "too large"},
      {"0 ? 1\n0 99999999999999999999999 +\n", "too large"},
      {"0 ? 1\n0x7000000000000000 0x7000000000000000 +\n", "past the largest"},
      {"garbage line\n", "not a number"},
  };
  for (const auto& c : cases) {
    CRescueMap m;
    // A size that stands in none of the texts, so a Parse that changed the map before it failed
    // would show in the last check.
    m.Reset(4096);
    std::string why;
    EXPECT_FALSE(m.Parse(c.text, &why)) << c.text;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.text << " gave: " << why;
    EXPECT_EQ(m.Size(), 4096u) << "a refused map changes nothing";
  }
  CRescueMap m;
  std::string why;
  // The length is given because a string made from the bare literal would end at the zero byte and
  // leave a valid map of 14 characters. 22 takes in the zero byte and the word after it.
  EXPECT_FALSE(m.Parse(std::string("0 ? 1\n0 512 +\n\0garbage\n", 22), &why));
  EXPECT_NE(why.find("zero byte"), std::string::npos) << why;
}

TEST(RescueMap, SavedByRenameAndLoaded) {
  const std::string dir = lmxtest::MakeTempDir("rescue-map");
  CRescueMap m;
  m.Reset(8192);
  m.Set(0, 4096, kRescueFinished);
  m.place.pos = 4096;
  ASSERT_TRUE(m.Save(dir + "disk.img.map"));
  CRescueMap back;
  std::string why;
  ASSERT_TRUE(back.Load(dir + "disk.img.map", &why)) << why;
  EXPECT_EQ(BlocksText(back), BlocksText(m));
  EXPECT_EQ(back.place.pos, 4096u);
  EXPECT_FALSE(back.Load(dir + "absent.map", &why));
  // The image's full name with .map added is found; the next test uses the other form, where .map
  // takes the place of the extension.
  EXPECT_EQ(FindRescueMap(dir + "disk.img"), dir + "disk.img.map");
}

// A raw image and its map: sectors the map does not call finished read as
// unreadable, as the handle devices report them, whoever reads.
TEST(RescueMappedDevice, UnfinishedSectorsReadAsUnreadable) {
  const std::string dir = lmxtest::MakeTempDir("rescue-mapped");
  std::vector<uint8_t> data(64 * 512);
  // Each sector is filled with its own number plus one, 1 to 64, so no good sector holds zeros and
  // a blanked one cannot be mistaken for data.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i / 512 + 1);
  ASSERT_TRUE(lmxtest::WriteFileBytes(dir + "disk.img", data.data(), data.size()));
  CRescueMap m;
  m.Reset(64 * 512);
  m.Set(0, 64 * 512, kRescueFinished);
  m.Set(10 * 512, 2 * 512, kRescueBad);
  m.Set(40 * 512, 512, kRescueNonTried);
  ASSERT_TRUE(m.Save(dir + "disk.map"));  // named after the image without its extension
  std::string problem, note;
  std::unique_ptr<IStorageDevice> d(OpenImageFileDevice((dir + "disk.img").c_str(), &problem, &note));
  ASSERT_TRUE(d) << problem;
  EXPECT_NE(note.find("3 sector(s)"), std::string::npos) << note;
  std::vector<uint8_t> buf(64 * 512);
  CSectorRangeList bad;
  EXPECT_FALSE(ReadSectorsKeepingGood(d.get(), buf.data(), 0, 64, &bad));
  EXPECT_EQ(bad.ToText(), "10-11\r\n40\r\n");
  for (uint64_t s = 0; s < 64; ++s) {
    const bool missing = s == 10 || s == 11 || s == 40;
    EXPECT_EQ(buf[s * 512 + 7], missing ? 0 : uint8_t(s + 1)) << s;
  }
  EXPECT_TRUE(ReadSectorsKeepingGood(d.get(), buf.data(), 12, 28, &bad));
  // A map beside it that is not one: the image opens without it, and says why.
  lmxtest::WriteFileBytes(dir + "disk.map", "junk\n", 5);
  d.reset(OpenImageFileDevice((dir + "disk.img").c_str(), &problem, &note));
  ASSERT_TRUE(d);
  EXPECT_NE(note.find("not used"), std::string::npos) << note;
  EXPECT_TRUE(ReadSectorsKeepingGood(d.get(), buf.data(), 0, 64, &bad));
  // A named one that is not: refused.
  d.reset(OpenImageFileDevice((dir + "disk.img").c_str(), &problem, &note, (dir + "disk.map").c_str()));
  EXPECT_FALSE(d);
  EXPECT_NE(problem.find("rescue map"), std::string::npos) << problem;
}

}  // namespace

// A failing image file read as a live source: the sectors its reads failed
// alone are remembered (sorted, whatever the order of the reads), and make
// the map a later imaging run starts from.
TEST(FailedReads, AreRememberedAndMakeAMap) {
  const std::string dir = lmxtest::MakeTempDir("failed-reads");
  const std::string path = dir + "disk.img";
  std::vector<uint8_t> data(400 * 512, 0x5A);
  ASSERT_TRUE(lmxtest::WriteFileBytes(path, data.data(), data.size()));
  ScriptedDeviceIo io;
  ScopedDeviceIo scoped(&io);
  // The first read below meets 300, the second 10 to 12 and 150, so the failures are found out of
  // order; the third read touches none of them.
  for (uint64_t s : {300u, 10u, 11u, 12u, 150u}) io.ImageFile(path).badSectors.insert(s);
  CImageFileDevice device(path.c_str());
  ASSERT_TRUE(device.Open());
  std::vector<uint8_t> buffer(256 * 512);
  EXPECT_FALSE(device.ReadSectors(buffer.data(), 256, 100));
  EXPECT_FALSE(device.ReadSectors(buffer.data(), 0, 200));
  EXPECT_TRUE(device.ReadSectors(buffer.data(), 20, 100));
  CSectorRangeList failed, skipped;
  ASSERT_TRUE(device.GetFailedReads(&failed, &skipped));
  EXPECT_EQ(failed.ToText(), "10-12\r\n150\r\n300\r\n");
  EXPECT_EQ(skipped.SectorCount(), 0u);
  const CRescueMap map = RescueMapOfFailedReads(device.GetTotalSectors(), failed);
  // Sectors that read well, 20 to 119 for instance, are still marked not tried, since the list
  // holds failures only. Sector 10 becomes byte 5120, and its run of three 1536 bytes.
  EXPECT_EQ(BlocksText(map),
            "0 5120 ?\n5120 1536 -\n6656 70144 ?\n76800 512 -\n77312 76288 ?\n153600 512 -\n"
            "154112 50688 ?\n");
  EXPECT_EQ(map.place.status, kRescueNonTried);
}
