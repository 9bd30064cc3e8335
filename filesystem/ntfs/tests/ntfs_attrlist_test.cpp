/*
 * Checks how an attribute list leads to the extension records of a file. Entries are read from a
 * resident or non-resident list, reduced to one per record, mapped to sectors through the MFT
 * runs, and finally searched together with the base record as one set. Records are built in memory
 * with their fix-ups in place, and a MemoryDevice plays the disk where sectors are needed. A list
 * that was returned is released with FreeExtensionList. The last test reads the volume label
 * through the MFT start sector.
 */
#include <gtest/gtest.h>

#include <vector>

#include "filesystem/ntfs/ntfs_attrlist.h"
#include "filesystem/ntfs/ntfs_mft_info.h"
#include "filesystem/ntfs/ntfs_record.h"
#include "filesystem/ntfs/tests/ntfs_test_records.h"
#include "storage/testing/memory_device.h"

using namespace ntfstest;

namespace {
std::vector<uint8_t> ListEntry(uint32_t type, uint64_t record) {
  std::vector<uint8_t> e(32, 0);
  Put32(e, 0, type);
  Put16(e, 4, 32);
  // The top 16 bits hold sequence number 1, so a reader that does not mask them off would not get
  // 40 or 41 back as the record number.
  Put64(e, 16, record | (1ULL << 48));
  return e;
}
std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> r;
  for (auto& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}
}  // namespace

TEST(NtfsAttributeList, ResidentListDeduplicatesAndDropsBase) {
  RecordBuilder b(1024, 1, 40);
  // Three entries name two records: 40 twice, 41 once. The list is resident, so no device is
  // needed.
  b.AddResident(0x20, Concat({ListEntry(0x10, 40), ListEntry(0x30, 40), ListEntry(0x80, 41)}));
  b.AddFileName(5, u"big");
  auto r = b.Finish();
  auto disk = r;
  AttributeList* l = ReadAttributeListEntries(r.data(), 1024, 0, 8, nullptr);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(r, disk);  // fix-ups undone
  ASSERT_EQ(l->size(), 2u);
  EXPECT_EQ(l->front().RecordNumber(), 40u);
  EXPECT_EQ(l->back().RecordNumber(), 41u);
  NtfsRunList mft;
  // The run starts at cluster 100 and holds 64 clusters. With 8 sectors per cluster and 2 per
  // record, record 40 is at 100 * 8 + 40 * 2 = 880 and record 41 at 882.
  mft.Add({100, 0, 64});
  ResolveExtensionSectors(l, 8, 0, mft, 2);
  EXPECT_EQ(l->front().u64Sector, 880u);
  // 880 is the sector of the base record itself, which must not be searched again as its own
  // extension.
  DropUnusableExtensions(l, 880);
  ASSERT_EQ(l->size(), 1u);
  EXPECT_EQ(l->front().u64Sector, 882u);
  FreeExtensionList(l);
}

TEST(NtfsAttributeList, RecordNumberSectorMapping) {
  NtfsRunList mft;
  mft.Add({100, 0, 64});
  // 1000 for the partition start, 800 for cluster 100, and 13 * 2 = 26 sectors into the run.
  EXPECT_EQ(MftRecordNumberToSector(13, 8, 1000, mft, 2), 1000u + 826);
  EXPECT_EQ(MftRecordNumberToSector(13, 0, 1000, mft, 2), ~0ULL);  // no division by zero
  EXPECT_EQ(MftRecordNumberToSector(13, 8, 1000, mft, 0), ~0ULL);
  // The run holds 64 * 8 / 2 = 256 records, so record 1000 has no sector.
  EXPECT_EQ(MftRecordNumberToSector(1000, 8, 1000, mft, 2), ~0ULL);  // beyond the runs
  MFTRecordInfo info;
  mft.CopyTo(info.runs);
  EXPECT_EQ(MftSectorToRecordNumber(8, 1826, info, 1000), 13u);
  EXPECT_EQ(MftSectorToRecordNumber(8, 1827, info, 1000), ~0ULL);  // middle of a record
  EXPECT_EQ(MftSectorToRecordNumber(0, 1826, info, 1000), ~0ULL);
  // Sector 10 lies before the partition start at 1000; an unchecked subtraction would wrap.
  EXPECT_EQ(MftSectorToRecordNumber(8, 10, info, 1000), ~0ULL);
  info.bySectorsPerRecord = 0;
  EXPECT_EQ(MftSectorToRecordNumber(8, 1826, info, 1000), ~0ULL);
}

TEST(NtfsAttributeList, NonResidentListIsBounded) {
  MemoryDevice dev(64);
  std::vector<uint8_t> listBytes = Concat({ListEntry(0x10, 40), ListEntry(0x80, 42)});
  std::memcpy(dev.Sector(16), listBytes.data(), listBytes.size());
  RecordBuilder b(1024, 1, 40);
  // The pairs describe one cluster at cluster 2, which is sector 16, where the list was placed.
  // The sizes are 4096 allocated and 64 used, exactly two 32-byte entries.
  b.AddNonResident(0x20, {0x11, 0x01, 0x02, 0x00}, 0, 0, 4096, 64, 64);
  auto r = b.Finish();
  AttributeList* l = ReadAttributeListEntries(r.data(), 1024, 0, 8, &dev);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->size(), 2u);
  FreeExtensionList(l);
  // Allocated size far beyond what a list can be: refused without allocating.
  RecordBuilder huge(1024, 1, 40);
  huge.AddNonResident(0x20, {0x11, 0x01, 0x02, 0x00}, 0, 0, 0x7FFFFFFFFFFFULL, 64, 64);
  EXPECT_EQ(ReadAttributeListEntries(huge.Finish().data(), 1024, 0, 8, &dev), nullptr);
  RecordBuilder inv(1024, 1, 40);
  inv.AddNonResident(0x20, {0x11, 0x01, 0x02, 0x00}, 0, 0, 32, 64, 64);  // allocated < initialized
  EXPECT_EQ(ReadAttributeListEntries(inv.Finish().data(), 1024, 0, 8, &dev), nullptr);
}

TEST(NtfsAttributeList, NonResidentValueStopsAtBuffer) {
  MemoryDevice dev(64);
  for (size_t i = 0; i < dev.bytes.size(); ++i) dev.bytes[i] = 0x5A;
  // The 16 bytes beyond the 4096 passed as the limit are a guard that shows an overrun.
  std::vector<uint8_t> buf(4096 + 16, 0);
  std::vector<uint8_t> pairs = {0x11, 0x01, 0x01, 0x11, 0x01, 0x01, 0x00};  // two clusters of 8 sectors
  ReadNonResidentAttributeValue(pairs.data(), (int)pairs.size(), buf.data(), 4096, 0, 8, &dev);
  EXPECT_EQ(buf[4095], 0x5A);
  EXPECT_EQ(buf[4096], 0);  // second run did not fit
  std::vector<uint8_t> hugeRun = {0x81, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x00};
  ReadNonResidentAttributeValue(hugeRun.data(), (int)hugeRun.size(), buf.data(), 4096, 0, 8, &dev);
}

TEST(NtfsAttributeList, RecordSetFindsAcrossExtensions) {
  MemoryDevice dev(64);
  RecordBuilder ext(1024, 1, 41);
  ext.SetBase(40);
  ext.AddResident(0x80, {1}, u"a");
  ext.AddResident(0x80, {2}, u"b");
  auto er = ext.Finish();
  std::memcpy(dev.Sector(20), er.data(), 1024);
  RecordBuilder base(1024, 1, 40);
  base.AddFileName(5, u"f");
  base.AddResident(0x80, {0}, u"z");
  auto br = base.Finish();
  auto disk = br;
  AttributeList exts;
  AttributeListEntry e;
  e.u64Sector = 20;
  e.SetRecordNumber(41);
  exts.push_back(e);
  AttributeListEntry unknown;
  unknown.u64Sector = ~0ULL;
  // An extension whose sector is unknown stays in the list and must not stop the search.
  unknown.SetRecordNumber(42);
  exts.push_back(unknown);
  NtfsRecordSet set;
  set.Open(br.data(), 1024, 10, &dev, &exts);
  ASSERT_TRUE(set.HasRecord());
  EXPECT_TRUE(set.IsInUse());
  int off = 0;
  uint64_t sec = 0;
  // The index counts on across records: 0 is "z" in the base, 1 and 2 are "a" and "b" in the
  // extension, so index 2 comes from sector 20.
  const uint8_t* a = set.FindAttribute(0x80, 2, &off, &sec);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(sec, 20u);
  uint32_t n = 0;
  EXPECT_EQ(GetNtfsResidentValue(a, &n)[0], 2);
  a = set.FindAttribute(0x80, 0, &off, &sec);
  EXPECT_EQ(sec, 10u);
  EXPECT_EQ(set.FindAttribute(0x80, 3, nullptr, nullptr), nullptr);
  // Close must put the base buffer back to its on-disk bytes, as the comparison with the copy
  // shows.
  set.Close();
  EXPECT_EQ(br, disk);
  // An invalid base holds nothing.
  auto bad = disk;
  bad[0] = 'X';
  NtfsRecordSet s2;
  s2.Open(bad.data(), 1024, 10, &dev, &exts);
  EXPECT_FALSE(s2.HasRecord());
  EXPECT_EQ(s2.FindAttribute(0x80, 0, nullptr, nullptr), nullptr);
}

TEST(NtfsAttributeList, VolumeLabelNextToMft) {
  MemoryDevice dev(64);
  char label[100] = {0};
  EXPECT_FALSE(ReadNtfsVolumeLabel(&dev, ~0ULL, label));
  EXPECT_EQ(dev.reads, 0);
  RecordBuilder v(1024, 1, 3);
  v.AddStdInfo(0x06);
  v.AddFileName(5, u"$Volume");
  v.AddResident(0x60, {'L', 0, 'b', 0});
  auto vr = v.Finish();
  std::memcpy(dev.Sector(16), vr.data(), 1024);
  // The volume record is number 3, so it is read at 10 + 3 * 2 = 16. From 62 the same step gives
  // 68, past the 64 sectors.
  EXPECT_TRUE(ReadNtfsVolumeLabel(&dev, 10, label));
  EXPECT_STREQ(label, "Lb");
  EXPECT_FALSE(ReadNtfsVolumeLabel(&dev, 62, label));  // read fails at the end
}
