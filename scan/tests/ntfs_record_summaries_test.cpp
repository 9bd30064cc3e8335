/*
 * Checks the short summaries a scan keeps of NTFS records: runs of FILE records, folder records,
 * system file records and index records. Each test builds its bytes by hand, hands them to a
 * parser and compares the few fields drawn from them. Rejected input matters as much as accepted
 * input, so most cases pair a record that must parse with a close variant that must not.
 */
#include <gtest/gtest.h>

#include "filesystem/tests/memory_rsdata.h"
#include "filesystem/ntfs/tests/ntfs_test_records.h"
#include "scan/ntfs_record_summaries.h"

using namespace ntfstest;

TEST(NtfsRecordSummaries, FileRecordRun) {
  // A record takes two sectors, so three from sector 100 end at 106: 104 is already inside the run
  // and 108 would leave a gap.
  NtfsFileRecordRun r{100, 3};
  EXPECT_FALSE(r.Extend(104));
  EXPECT_FALSE(r.Extend(108));
  EXPECT_TRUE(r.Extend(106));
  EXPECT_EQ(r.u64RecordCount, 4u);
  MemoryRSData rs;
  r.Save(&rs);
  EXPECT_EQ(rs.Bytes().size(), 16u);
  NtfsFileRecordRun b;
  b.Load(&rs);
  EXPECT_EQ(b.u64FirstSector, 100u);
  EXPECT_EQ(b.u64RecordCount, 4u);
}

namespace {
// Builds an $INDEX_ROOT value with one 88-byte entry per parent reference and a 16-byte end entry.
// Offsets in the node header count from byte 16, so the entries' end, pos + 16, is stored as pos:
// 208 for two parents in a 224-byte value.
std::vector<uint8_t> IndexRootValue(const std::vector<uint64_t>& parents) {
  std::vector<uint8_t> v(32 + 88 * parents.size() + 16, 0);
  Put32(v, 16, 16);
  size_t pos = 32;
  for (uint64_t p : parents) {
    Put16(v, pos + 8, 88);
    Put64(v, pos + 16, p);
    Put64(v, pos + 56, 10);
    Put64(v, pos + 64, 10);
    v[pos + 80] = 1;
    pos += 88;
  }
  Put16(v, pos + 8, 16);
  Put16(v, pos + 12, 2);
  Put32(v, 20, static_cast<uint32_t>(pos));
  return v;
}
}  // namespace

TEST(NtfsRecordSummaries, FolderRecords) {
  RecordBuilder noRoot(1024, 3, 64);
  noRoot.AddFileName(5, u"d", 1, 0x10000000);
  // The mapping pairs give one cluster at LCN 0x40; 4096 allocated bytes in one cluster make 8
  // sectors.
  noRoot.AddNonResident(0xA0, {0x11, 0x01, 0x40, 0x00}, 0, 0, 4096, 4096, 4096, u"$I30");
  FolderRecordInfo a;
  ASSERT_TRUE(ParseFolderRecordInfo(noRoot.Finish().data(), 99, a));
  EXPECT_EQ(a.u64FolderNumber, 64u);
  EXPECT_EQ(a.dwSectorsPerCluster, 8u);
  EXPECT_EQ(a.VcnToLcn(0), 0x40u);
  EXPECT_EQ(a.VcnToLcn(1), ~0ULL);

  RecordBuilder disagree(1024, 3, 64);
  Put16(disagree.Bytes(), 42, 1);  // no record number in the header
  disagree.AddResident(0x90, IndexRootValue({0x40, 0x41}), u"$I30");
  disagree.AddNonResident(0xA0, {0x11, 0x01, 0x40, 0x00}, 0, 0, 4096, 4096, 4096, u"$I30");
  FolderRecordInfo b;
  EXPECT_FALSE(ParseFolderRecordInfo(disagree.Finish().data(), 99, b));

  RecordBuilder agree(1024, 3, 64);
  Put16(agree.Bytes(), 42, 1);
  // The top 16 bits of a file reference are a sequence number, so both entries name folder 0x41.
  agree.AddResident(0x90, IndexRootValue({0x1000000000041ULL, 0x41}), u"$I30");
  agree.AddNonResident(0xA0, {0x11, 0x01, 0x40, 0x00}, 0, 0, 4096, 4096, 4096, u"$I30");
  FolderRecordInfo c;
  ASSERT_TRUE(ParseFolderRecordInfo(agree.Finish().data(), 99, c));
  EXPECT_EQ(c.u64FolderNumber, 0x41u);
}

TEST(NtfsRecordSummaries, SystemAndIndexRecords) {
  RecordBuilder mirr(1024, 1, 1);
  mirr.AddStdInfo(0x06);
  mirr.AddFileName(5, u"$MFTMirr");
  mirr.AddNonResident(0x80, {0x11, 0x01, 0x02, 0x00}, 0, 0, 4096, 4096, 4096);
  SystemFileRecordInfo s;
  ASSERT_TRUE(ParseSystemFileRecordInfo(mirr.Finish().data(), 10, true, s));
  EXPECT_EQ(s.bySectorsPerCluster, 8);
  EXPECT_EQ(s.u64Lsn, 0x1234u);
  // A system file's name alone, with neither standard information nor data, must not be accepted.
  RecordBuilder none(1024, 1, 1);
  none.AddFileName(5, u"$UpCase");
  SystemFileRecordInfo t;
  EXPECT_FALSE(ParseSystemFileRecordInfo(none.Finish().data(), 10, false, t));

  std::vector<uint8_t> r(4096, 0);
  std::memcpy(r.data(), "INDX", 4);
  Put16(r, 4, 40);
  Put16(r, 6, 9);
  Put32(r, 24, 40);
  Put16(r, 64 + 8, 16);
  Put16(r, 64 + 12, 2);
  // Byte 80 lies just past the used entries (24 + 56 = 80), where a first entry's parent reference
  // would be; 5 is the root folder's record number.
  Put64(r, 64 + 16, 5);
  Put32(r, 28, 56);
  Put32(r, 32, 4072);
  // The update sequence number and its saved words are zero as well, so applying the fixups
  // changes nothing and the buffer can be parsed twice.
  for (int i = 0; i < 8; ++i) Put16(r, i * 512 + 510, 0);
  IndexRecordInfo rootInfo;
  EXPECT_FALSE(ParseIndexRecordInfo(r.data(), 1, rootInfo));  // the root folder's buffer
  Put64(r, 64 + 16, 0x27);
  IndexRecordInfo other;
  ASSERT_TRUE(ParseIndexRecordInfo(r.data(), 1, other));
  EXPECT_EQ(other.u64ParentFolder, 0x27u);
}
