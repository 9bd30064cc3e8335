/*
 * Checks run lists, MFT record parsing and the index and log page checks against bytes written by
 * hand. Mapping pairs go through Decode or AppendRuns into an NtfsRunList, whose runs are then
 * compared by cluster, position and length. Whole records come from RecordBuilder and index
 * buffers from Indx or a local lambda, and several cases take an accepted buffer and spoil one
 * field of it. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <vector>

#include "filesystem/irsdata.h"
#include "filesystem/ntfs/ntfs_index.h"
#include "filesystem/ntfs/ntfs_mft_info.h"
#include "filesystem/ntfs/ntfs_record.h"
#include "filesystem/ntfs/ntfs_runlist.h"
#include "filesystem/ntfs/tests/ntfs_test_records.h"
#include "filesystem/tests/memory_rsdata.h"

using namespace ntfstest;

namespace {
std::vector<NtfsRun> Runs(const NtfsRunList& l) {
  return std::vector<NtfsRun>(l.Begin(), l.End());
}
// The decoder's own result is dropped here, so damage shows up as fewer runs in the returned
// vector.
std::vector<NtfsRun> Decode(std::vector<uint8_t> p) {
  NtfsRunList l;
  DecodeNtfsMappingPairs(p.data(), static_cast<int>(p.size()), l);
  return Runs(l);
}
}  // namespace

TEST(NtfsRunList, DecodeExamples) {
  // The low digit of a header byte is the width of the length and the high digit the width of the
  // start, so 0x11 0x30 0x20 means 0x30 clusters at 0x20. A zero header ends the list.
  auto r = Decode({0x11, 0x30, 0x20, 0x00});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].lcn, 0x20u);
  EXPECT_EQ(r[0].vcn, 0u);
  EXPECT_EQ(r[0].length, 0x30u);
  // Header 0x01 has no start field, which makes a sparse run of 5 clusters with lcn ~0. The last
  // start is the signed byte 0xE0, or -0x20, so 0x20 - 0x20 gives cluster 0, and its VCN is 0x30 +
  // 5 = 0x35.
  r = Decode({0x11, 0x30, 0x20, 0x01, 0x05, 0x11, 0x10, 0xE0, 0x00});
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[1].lcn, ~0ULL);
  EXPECT_EQ(r[1].vcn, 0x30u);
  EXPECT_EQ(r[2].lcn, 0u);  // relative to 0x20, the last non-sparse run
  EXPECT_EQ(r[2].vcn, 0x35u);
  // Starts are sign-extended from their own width. The four bytes of the first give +0x900000,
  // while the three bytes 00 00 80 of the second have the top bit set and give -0x800000.
  r = Decode({0x41, 0x01, 0x00, 0x00, 0x90, 0x00, 0x31, 0x01, 0x00, 0x00, 0x80, 0x00});
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].lcn, 0x900000u);
  EXPECT_EQ(static_cast<int64_t>(r[1].lcn - r[0].lcn), -8388608);
  // A start below cluster 0 is damage: decoding stops before it.
  r = Decode({0x31, 0x01, 0x00, 0x00, 0x70, 0x31, 0x01, 0x00, 0x00, 0x80, 0x00});
  // The second start would be 0x700000 - 0x800000, which is negative, and the run before it is
  // kept.
  EXPECT_EQ(r.size(), 1u);
}

TEST(NtfsRunList, DecodeStopsOnDamage) {
  EXPECT_TRUE(Decode({0x11, 0x30}).empty());            // pair runs past the end
  // The header asks for 15 + 9 = 24 bytes and 25 follow it, so the refusal cannot come from
  // running out of input.
  EXPECT_TRUE(Decode({0x9F, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25})
                  .empty());                            // widths above 8
  // The second pair lacks its start byte. The complete pair before it still counts.
  EXPECT_EQ(Decode({0x11, 0x30, 0x20, 0x11, 0x05}).size(), 1u);
  EXPECT_EQ(GetMappingPairsClusterCount(nullptr, 0), 0);
  EXPECT_TRUE(Decode({0x11, 0x01, 0x80, 0x00}).empty());  // a start before the volume
}

TEST(NtfsRunList, AppendLookupsAndTotals) {
  NtfsRunList l;
  std::vector<uint8_t> p = {0x11, 0x10, 0x20, 0x01, 0x08, 0x11, 0x04, 0x10, 0x00};
  // With 100 as the starting VCN the runs cover 100-115 at 0x20, 116-123 sparse and 124-127 at
  // 0x30. The last start is relative to 0x20, because the sparse run does not move the base.
  l.AppendRuns(p.data(), (int)p.size(), 100);
  auto r = Runs(l);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].vcn, 100u);
  EXPECT_EQ(l.VcnToLcn(105), 0x25u);
  EXPECT_EQ(l.VcnToLcn(117), ~0ULL);  // sparse
  EXPECT_EQ(l.VcnToLcn(99), ~0ULL);
  // 0x31 is the second cluster of the run that starts at VCN 124, hence 125.
  EXPECT_EQ(l.LcnToVcn(0x31), 125u);
  EXPECT_EQ(l.LcnToVcn(0x1000), ~0ULL);
  EXPECT_TRUE(l.ContainsLcn(0x20));
  // The last run holds 0x30 to 0x33, so 0x34 is the first cluster past it.
  EXPECT_FALSE(l.ContainsLcn(0x34));
  // Sparse clusters count towards the total: 16 + 8 + 4 = 28.
  EXPECT_EQ(l.GetTotalClusters(), 0x10u + 8 + 4);
  // A start five bytes wide, 0x0504030201. All of its bytes are present, yet nothing may be added
  // and the three earlier runs must stay.
  std::vector<uint8_t> bad = {0x51, 1, 1, 2, 3, 4, 5, 0};
  l.AppendRuns(bad.data(), (int)bad.size(), 0);
  EXPECT_EQ(l.Count(), 3u);
}

TEST(NtfsRunList, SortIsStableAndCopy) {
  NtfsRunList l;
  // The initialiser order is lcn, vcn, length. Two runs share VCN 20, and they must keep the order
  // in which they were added, 1 before 3.
  l.Add({1, 20, 5});
  l.Add({2, 0, 5});
  l.Add({3, 20, 1});
  l.SortByVcn();
  auto r = Runs(l);
  EXPECT_EQ(r[0].lcn, 2u);
  EXPECT_EQ(r[1].lcn, 1u);
  EXPECT_EQ(r[2].lcn, 3u);
  NtfsRunList c;
  l.CopyTo(c);
  EXPECT_EQ(c.Count(), 3u);
}

TEST(NtfsRunList, SaveForm) {
  MemoryRSData rs;
  NtfsRunList l;
  l.Add({10, 0, 5});
  l.Save(&rs);
  // The saved form is an 8-byte count and then 24 bytes a run, so one run takes 32 bytes. The
  // order on disk is lcn, length, vcn, which differs from the order of the members.
  std::vector<uint8_t> expect(32, 0);
  Put64(expect, 0, 1);
  Put64(expect, 8, 10);
  Put64(expect, 16, 5);
  Put64(expect, 24, 0);
  EXPECT_EQ(rs.Bytes(), expect);
  NtfsRunList back;
  back.Load(&rs);
  ASSERT_EQ(back.Count(), 1u);
  EXPECT_EQ(back.Begin()->lcn, 10u);
  EXPECT_EQ(back.Begin()->length, 5u);
  // A count larger than the section: the stream's exception, no huge allocation.
  std::vector<uint8_t> b(16, 0);
  // Eight bytes remain after the count, less than a single 24-byte run needs.
  Put64(b, 0, 0xFFFFFFFFFFFFULL);
  MemoryRSData bad(b);
  NtfsRunList none;
  EXPECT_THROW(none.Load(&bad), CRSException);
}

TEST(NtfsRunList, CollectDataRuns) {
  RecordBuilder b;
  b.AddStdInfo(0);
  b.AddFileName(5, u"f");
  b.AddNonResident(0x80, {0x11, 0x04, 0x40, 0x00}, 0, 3, 16384, 16000, 16000);
  // The named stream has a run of its own at 0x10. It must add neither that run nor its size to
  // the result.
  b.AddNonResident(0x80, {0x11, 0x02, 0x10, 0x00}, 0, 1, 8192, 8000, 8000, u"ads");
  auto r = b.Finish();
  NtfsRunList l;
  uint64_t size = 0;
  ASSERT_TRUE(CollectNtfsDataRunsFromRecord(r.data(), l, true, &size));
  EXPECT_EQ(size, 16000u);
  ASSERT_EQ(l.Count(), 1u);
  EXPECT_EQ(l.Begin()->lcn, 0x40u);
  uint8_t spc = 0;
  EXPECT_TRUE(GetNtfsClusterSizeFromMftRecord(r.data(), &spc));
  // 16384 allocated bytes over 4 clusters make 4096 bytes a cluster, or eight sectors of 512.
  EXPECT_EQ(spc, 8);

  RecordBuilder res;
  res.AddResident(0x80, {1, 2, 3});
  NtfsRunList l2;
  // An unnamed resident value has no runs to collect, which is a failure. A record whose sole data
  // attribute is named succeeds with an empty list instead.
  EXPECT_FALSE(CollectNtfsDataRunsFromRecord(res.Finish().data(), l2, false, nullptr));
  RecordBuilder named;
  named.AddResident(0x80, {1, 2, 3}, u"x");
  NtfsRunList l3;
  EXPECT_TRUE(CollectNtfsDataRunsFromRecord(named.Finish().data(), l3, false, nullptr));
  EXPECT_TRUE(l3.IsEmpty());
  // VCN span disagreeing with the pairs fails only with the check.
  RecordBuilder span;
  // VCN 0 to 9 spans ten clusters while the pairs describe four.
  span.AddNonResident(0x80, {0x11, 0x04, 0x40, 0x00}, 0, 9, 16384, 16000, 16000);
  auto sr = span.Finish();
  NtfsRunList l4, l5;
  EXPECT_FALSE(CollectNtfsDataRunsFromRecord(sr.data(), l4, true, nullptr));
  EXPECT_TRUE(CollectNtfsDataRunsFromRecord(sr.data(), l5, false, nullptr));
}

TEST(NtfsRunList, ParseMftRecordInfo) {
  RecordBuilder b(1024, 1, 0);
  b.AddStdInfo(0x06);
  b.AddFileName(5, u"$MFT");
  b.AddNonResident(0x80, {0x11, 0x40, 0x04, 0x00}, 0, 63, 262144, 262144, 262144);
  auto r = b.Finish();
  MFTRecordInfo info;
  // The pairs put 64 clusters at LCN 4, and 262144 / 64 = 4096 bytes gives 8 sectors a cluster.
  // Sector 32 is then 4 * 8, where the MFT starts.
  ASSERT_TRUE(ParseMFTRecordInfo(r.data(), 32, info));
  EXPECT_EQ(info.u64Sector, 32u);
  EXPECT_EQ(info.bySectorsPerCluster, 8);
  EXPECT_EQ(info.runs.Count(), 1u);
  MemoryRSData rs;
  info.Save(&rs);
  MFTRecordInfo back;
  back.Load(&rs);
  EXPECT_EQ(back.u64Sector, 32u);
  // A 1024-byte record takes two 512-byte sectors, and that value must survive the round trip as
  // well.
  EXPECT_EQ(back.bySectorsPerRecord, 2);
  EXPECT_EQ(back.runs.Count(), 1u);
  // Cluster size that cannot be derived: data size 0.
  RecordBuilder z(1024, 1, 0);
  z.AddStdInfo(0x06);
  z.AddFileName(5, u"$MFT");
  z.AddNonResident(0x80, {0x11, 0x40, 0x04, 0x00}, 0, 63, 0, 0, 0);
  MFTRecordInfo none;
  EXPECT_FALSE(ParseMFTRecordInfo(z.Finish().data(), 32, none));
}

namespace {
// An INDX buffer of 4096 bytes with entries naming the given parents.
std::vector<uint8_t> Indx(const std::vector<uint64_t>& parents, uint16_t count = 9, uint32_t alloc = 4072) {
  std::vector<uint8_t> r(4096, 0);
  std::memcpy(r.data(), "INDX", 4);
  Put16(r, 4, 40);
  Put16(r, 6, count);
  Put64(r, 8, 77);
  Put64(r, 16, 3);
  // The offset is counted from the node header at 24, so the first entry lies at 24 + 40 = 64,
  // behind the 18-byte update sequence array at 40.
  Put32(r, 24, 40);
  size_t pos = 64;
  for (uint64_t p : parents) {
    Put16(r, pos + 8, 88);
    Put16(r, pos + 10, 80);
    // The file name key begins 16 bytes into the entry, and its first field is the parent
    // reference.
    Put64(r, pos + 16, p);
    Put64(r, pos + 56, 4096);
    Put64(r, pos + 64, 100);
    r[pos + 80] = 3;
    pos += 88;
  }
  // Closing entry: 16 bytes with no key, and flag 2 marks it as the last.
  Put16(r, pos + 8, 16);
  Put16(r, pos + 12, 2);
  pos += 16;
  // Bytes in use also count from 24. With two parents the entries end at 64 + 176 + 16 = 256, so
  // 232 is stored.
  Put32(r, 28, static_cast<uint32_t>(pos - 24));
  Put32(r, 32, alloc);
  Put16(r, 40, 5);
  // The sector tails held zero, so the saved copies in the array can stay zero.
  for (int i = 0; i < 8; ++i) Put16(r, i * 512 + 510, 5);
  return r;
}
}  // namespace

TEST(NtfsIndex, IndxRecords) {
  // The low 48 bits are the record number 0x27 and the top 16 the sequence number 1.
  // GetIndxFirstEntryParent returns the record number alone.
  auto r = Indx({0x1000000000027ULL, 0x1000000000027ULL});
  EXPECT_TRUE(CheckIndxRecordHeader(r.data(), 4096));
  EXPECT_TRUE(ValidateIndxRecord(r.data(), 4096));
  EXPECT_EQ(GetIndxFirstEntryParent(r.data()), 0x27u);
  EXPECT_EQ(GetIndxRecordVcn(r.data()), 3u);
  EXPECT_EQ(GetIndxRecordLsn(r.data()), 77u);
  auto other = Indx({0x1000000000027ULL, 0x1000000000028ULL});
  EXPECT_FALSE(ValidateIndxRecord(other.data(), 4096));
  auto seq = Indx({0x1000000000027ULL, 0x2000000000027ULL});  // sequence number differs
  EXPECT_FALSE(ValidateIndxRecord(seq.data(), 4096));
  auto torn = r;
  // One sector tail no longer matches the update sequence number 5, as after a write that was cut
  // short.
  Put16(torn, 2 * 512 + 510, 9);
  EXPECT_FALSE(ValidateIndxRecord(torn.data(), 4096));
  // A 4096-byte buffer has eight sectors and needs a count of 9, the number itself plus one saved
  // word for each sector.
  auto wrongCount = Indx({0x27}, 8);
  EXPECT_FALSE(CheckIndxRecordHeader(wrongCount.data(), 4096));
  auto big = r;
  // As a signed 32-bit number this is -256, which a plain upper limit would let through.
  Put32(big, 28, 0xFFFFFF00);
  EXPECT_FALSE(CheckIndxRecordHeader(big.data(), 4096));
  // Entries that claim to run past the buffer end stop the walk inside it.
  auto tail = r;
  // 24 + 4066 = 4090 leaves six bytes, too few for a 16-byte entry header.
  Put32(tail, 24, 4066);  // an entry header at 4090
  Put32(tail, 28, 4071);
  EXPECT_FALSE(CheckIndxEntries(tail.data(), 4096));
}

TEST(NtfsIndex, IndexRootCommonParent) {
  auto make = [](const std::vector<uint64_t>& parents, uint32_t inUseOverride = 0) {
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
    // The count starts at the node header at 16, so one parent gives 16 + 88 + 16 = 120. An
    // override of 0 means that this computed value is used.
    Put32(v, 20, inUseOverride ? inUseOverride : static_cast<uint32_t>(pos + 16 - 16));
    RecordBuilder b(1024, 3);
    size_t o = b.AddResident(0x90, v, u"$I30");
    // Finish returns a reference into b, and plain auto makes a copy that outlives it.
    auto r = b.Finish();
    return std::make_pair(r, o);
  };
  // The sequence numbers 2 and 3 differ but the record number agrees, and that is enough here,
  // unlike in ValidateIndxRecord.
  auto [r1, o1] = make({0x2000000000030ULL, 0x3000000000030ULL});
  EXPECT_EQ(GetIndexRootCommonParent(r1.data() + o1), 0x30u);
  auto [r2, o2] = make({0x30, 0x31});
  EXPECT_EQ(GetIndexRootCommonParent(r2.data() + o2), ~0ULL);
  auto [r3, o3] = make({0x30}, 8);  // bytes in use below 16
  EXPECT_EQ(GetIndexRootCommonParent(r3.data() + o3), ~0ULL);
  // Adding the node header's offset 16 to this value wraps to 0 in 32 bits.
  auto [r4, o4] = make({0x30}, 0xFFFFFFF0u);
  EXPECT_EQ(GetIndexRootCommonParent(r4.data() + o4), ~0ULL);
}

TEST(NtfsIndex, RcrdAndClusterStart) {
  std::vector<uint8_t> p(4096, 0);
  std::memcpy(p.data(), "RCRD", 4);
  Put16(p, 4, 40);
  Put16(p, 6, 9);
  Put16(p, 40, 3);
  for (int i = 0; i < 8; ++i) Put16(p, i * 512 + 510, 3);
  EXPECT_TRUE(IsValidRcrdPage(p.data()));
  // The word at 48 is 0, while the sector tails still hold 3.
  Put16(p, 4, 48);
  EXPECT_FALSE(IsValidRcrdPage(p.data()));
  // Cluster 5 of a volume that starts at sector 100 begins at 100 + 8 * 5 = 140. The last check
  // passes that same 140 with zero sectors per cluster, which must be refused.
  EXPECT_TRUE(IsClusterStartSector(100 + 8 * 5, 5, 100, 8));
  EXPECT_FALSE(IsClusterStartSector(100 + 8 * 5 + 1, 5, 100, 8));
  EXPECT_FALSE(IsClusterStartSector(140, 5, 100, 0));
}
