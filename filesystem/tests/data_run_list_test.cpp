/*
 * Checks that lists of data runs survive packing into NTFS mapping pairs and unpacking again, and
 * that the list kinds differ where they should. A shared table drives the encoder, the decoder and
 * the packed holder over the same bytes, so the three must agree. Later tests cover which lists
 * merge touching runs, how decoding ends at damaged bytes, and the two stored records: the plain
 * list record and the packed one. The helpers turn a list into a vector of runs, so that
 * comparisons do not depend on the list's own cursor.
 */
#include "filesystem/data_run_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "filesystem/rsdata_io.h"
#include "filesystem/tests/memory_rsdata.h"

namespace {

// As a run's start this value marks a hole. Such a run packs with a start width of 0, so it has
// count bytes but no start bytes.
const uint64_t S = kSparseRunStart;

typedef std::vector<DATA_RUN> Runs;

// Copies the runs out while walking. The walk moves the list's internal cursor, so a caller in the
// middle of its own GetNextRun loop would lose its place.
Runs RunsOf(IDataRunList* list) {
  Runs out;
  for (DATA_RUN* r = list->GetFirstRun(); r; r = list->GetNextRun()) out.push_back(*r);
  return out;
}

void ExpectRuns(const Runs& want, const Runs& got) {
  // A size mismatch returns from this helper only, before the loop could index past the shorter
  // vector. The calling test carries on.
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(want[i].start, got[i].start) << "run " << i;
    EXPECT_EQ(want[i].count, got[i].count) << "run " << i;
  }
}

// Goes through a raw list because that kind does not merge touching runs, so the encoder sees the
// runs exactly as the table has them. An encoder that returns null gives an empty vector, which
// then fails the comparison with the expected bytes.
std::vector<uint8_t> Encode(const Runs& runs) {
  CRAWDataRunList list;
  for (const DATA_RUN& r : runs) list.AddRun(r.start, r.count);
  uint32_t length = 0;
  std::unique_ptr<uint8_t[]> bytes(EncodeMappingPairs(&list, &length));
  if (!bytes) return {};
  return std::vector<uint8_t>(bytes.get(), bytes.get() + length);
}

// The low half of a pair's first byte is the width of the count, the high half the width of the
// start. In 0x21, 0x02, 0x00, 0x08 one count byte gives 2 and two little-endian start bytes give
// 0x0800 = 2048. A zero byte ends the list.
struct PackCase {
  const char* what;
  Runs runs;
  std::vector<uint8_t> pairs;
};

// Runs and the mapping pairs they pack to.
std::vector<PackCase> PackCases() {
  // Starts are stored as signed differences from the last run that is not sparse. Going from 100
  // back to 50 gives -50, the byte 0xCE. In "sparse between" the hole leaves the base alone, so
  // 1100 is stored as 1100 - 1000 = 100 = 0x64. Counts keep a clear sign bit too, which is why 200
  // takes the two bytes 0xC8, 0x00.
  return {
      {"one run of 2 at 2048", {{2048, 2}}, {0x21, 0x02, 0x00, 0x08, 0x00}},
      {"going back", {{100, 10}, {50, 5}}, {0x11, 0x0A, 0x64, 0x11, 0x05, 0xCE, 0x00}},
      {"carved-folder extent", {{S, 0}}, {0x01, 0x00, 0x00}},
      {"sparse between", {{1000, 200}, {S, 16}, {1100, 8}},
       {0x22, 0xC8, 0x00, 0xE8, 0x03, 0x01, 0x10, 0x11, 0x08, 0x64, 0x00}},
      {"delta -8388608 in three bytes", {{8388608, 1}, {0, 1}},
       {0x41, 0x01, 0x00, 0x00, 0x80, 0x00, 0x31, 0x01, 0x00, 0x00, 0x80, 0x00}},
      {"delta 8388608 needs four", {{8388608, 1}}, {0x41, 0x01, 0x00, 0x00, 0x80, 0x00, 0x00}},
      {"count 128 takes two bytes", {{1, 128}}, {0x12, 0x80, 0x00, 0x01, 0x00}},
      {"count 127 takes one", {{1, 127}}, {0x11, 0x7F, 0x01, 0x00}},
      {"delta -129", {{200, 1}, {71, 1}}, {0x21, 0x01, 0xC8, 0x00, 0x21, 0x01, 0x7F, 0xFF, 0x00}},
      {"delta -128", {{200, 1}, {72, 1}}, {0x21, 0x01, 0xC8, 0x00, 0x11, 0x01, 0x80, 0x00}},
      {"start 0", {{0, 3}}, {0x11, 0x03, 0x00, 0x00}},
      {"leading sparse run", {{S, 4}, {10, 1}}, {0x01, 0x04, 0x11, 0x01, 0x0A, 0x00}},
      {"count above 2^63 keeps all 8 bytes", {{5, 0x8000000000000005ull}},
       {0x18, 0x05, 0, 0, 0, 0, 0, 0, 0x80, 0x05, 0x00}},
      {"large start", {{0x123456789ABull, 0x10000}},
       {0x63, 0x00, 0x00, 0x01, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01, 0x00}},
  };
}

TEST(DataRunPacking, PackAndUnpackTable) {
  for (const PackCase& c : PackCases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.pairs, Encode(c.runs));
    CNoneResidentNTFSDataRunList decoded;
    EXPECT_EQ(1, DecodeMappingPairs(&decoded, c.pairs.data(), static_cast<int>(c.pairs.size())));
    ExpectRuns(c.runs, RunsOf(&decoded));

    PACKED_RUN_LIST packed;
    uint8_t* adopted = new uint8_t[c.pairs.size()];
    std::copy(c.pairs.begin(), c.pairs.end(), adopted);
    // Only a pointer is handed over, so the length checked next has to come from walking the pairs
    // to their terminator. The test does not free the array afterwards.
    packed.AdoptPairs(adopted);
    EXPECT_EQ(c.pairs.size(), GetPackedRunListLength(&packed));
    std::unique_ptr<IDataRunList> unpacked(UnpackRunList(&packed));
    ASSERT_TRUE(unpacked);
    EXPECT_EQ(DATA_RUN_LIST_NTFS_NONRESIDENT, unpacked->GetType());
    ExpectRuns(c.runs, RunsOf(unpacked.get()));

    PACKED_RUN_LIST copied;
    copied.SetPairs(c.pairs.data(), static_cast<uint32_t>(c.pairs.size()));
    EXPECT_EQ(c.pairs, std::vector<uint8_t>(copied.Pairs(), copied.Pairs() + c.pairs.size()));
    EXPECT_EQ(c.pairs.size(), GetPackedRunListLength(&copied));
  }
}

// Pairs of one extent sit in the object; longer ones in a block of their own,
// and both unpack to the same runs.
TEST(DataRunPacking, InlineAndPooledPairsRoundTrip) {
  for (size_t count : {1, 2, 3, 4, 40}) {
    std::vector<DATA_RUN> runs;
    // The first run needs 1 + 1 + 2 bytes, as 1000 takes two, and each later one 3, as its start
    // differs by 10. With the terminator the lengths are 5, 8, 11, 14 and, for 40 runs, 122, which
    // puts lists on both sides of the inline limit.
    for (size_t i = 0; i < count; ++i) runs.push_back({1000 + 10 * i, 1 + i});
    std::unique_ptr<PACKED_RUN_LIST> packed(PackRuns(runs.data(), runs.size()));
    ASSERT_TRUE(packed);
    const uint32_t length = GetPackedRunListLength(packed.get());
    const uint8_t* p = packed->Pairs();
    const uint8_t* object = reinterpret_cast<const uint8_t*>(packed.get());
    // The bytes count as inline when their address falls within the object itself. That must hold
    // exactly when the length is within kInlinePairBytes.
    EXPECT_EQ(length <= PACKED_RUN_LIST::kInlinePairBytes, p >= object && p < object + sizeof(PACKED_RUN_LIST))
        << count;
    std::unique_ptr<IDataRunList> unpacked(UnpackRunList(packed.get()));
    ASSERT_TRUE(unpacked);
    ExpectRuns(runs, RunsOf(unpacked.get()));
    // Setting no bytes empties the holder whichever of the two places held the pairs.
    packed->SetPairs(nullptr, 0);
    EXPECT_EQ(nullptr, packed->Pairs());
  }
}

// The width is the fewest bytes whose top bit still gives the right sign. 128 is 0x80, which one
// byte would read back as -128, so it takes two. In the same way 1 << 55 sets the top bit of the
// seventh byte and needs an eighth. Zero still takes one byte.
TEST(DataRunPacking, SignedByteWidth) {
  struct {
    int64_t v;
    int w;
  } cases[] = {{0, 1},       {127, 1},     {-128, 1},       {-1, 1},          {128, 2},
               {-129, 2},    {0x7FFF, 2},  {0x8000, 3},     {-8388608, 3},    {8388608, 4},
               {INT64_MAX, 8}, {INT64_MIN, 8}, {1LL << 55, 8}, {(1LL << 55) - 1, 7}};
  for (auto& c : cases) EXPECT_EQ(c.w, GetSignedByteWidth(c.v)) << c.v;
}

// Having nothing to pack or unpack is reported as null, or as length 0, and not as an empty
// object, so callers must test the pointer before using it.
TEST(DataRunPacking, EmptyAndNullLists) {
  CFATDataRunList empty;
  EXPECT_EQ(nullptr, PackRunList(&empty));
  EXPECT_EQ(nullptr, PackRunList(nullptr));
  EXPECT_EQ(nullptr, EncodeMappingPairs(&empty));
  EXPECT_EQ(nullptr, UnpackRunList(nullptr));
  PACKED_RUN_LIST noBytes;
  EXPECT_EQ(nullptr, UnpackRunList(&noBytes));
  EXPECT_EQ(0u, GetPackedRunListLength(&noBytes));
  EXPECT_EQ(0u, GetPackedRunListLength(nullptr));
}

TEST(DataRunPacking, OnlyTerminatorUnpacksToEmptyNonResident) {
  PACKED_RUN_LIST packed;
  packed.AdoptPairs(new uint8_t[1]{0});
  std::unique_ptr<IDataRunList> list(UnpackRunList(&packed));
  ASSERT_TRUE(list);
  EXPECT_EQ(nullptr, list->GetFirstRun());
  // A nonzero offset is what turns the same bytes into a resident list.
  packed.residentOffset = 0x18;
  EXPECT_EQ(nullptr, UnpackRunList(&packed));  // resident needs a run
}

// The offset travels beside the pairs, and being nonzero it makes unpacking choose the resident
// type.
TEST(DataRunPacking, ResidentKeepsItsOffset) {
  CResidentNTFSDataRunList resident;
  resident.SetRun(123456, 1, 0x98);
  std::unique_ptr<PACKED_RUN_LIST> packed(PackRunList(&resident));
  ASSERT_TRUE(packed);
  EXPECT_EQ(0x98, packed->residentOffset);
  std::unique_ptr<IDataRunList> back(UnpackRunList(packed.get()));
  ASSERT_TRUE(back);
  EXPECT_EQ(DATA_RUN_LIST_NTFS_RESIDENT, back->GetType());
  EXPECT_EQ(1, back->IsResident());
  EXPECT_EQ(0x98u, back->GetResidentOffset());
  ExpectRuns({{123456, 1}}, RunsOf(back.get()));
}

// The kind of the source list is lost in packing: FAT, ext2 and raw lists come back as the NTFS
// non-resident kind with offset 0. The runs end at 15 and resume at 40, so the FAT list has
// nothing to merge and all three give the same result.
TEST(DataRunPacking, EveryNonResidentKindUnpacksAsNtfs) {
  CFATDataRunList fat;
  DATA_RUN a = {10, 5}, b = {40, 2};
  fat.AddRun(&a);
  fat.AddRun(&b);
  CExt2DataRunList ext2;
  ext2.AddRun(&a);
  ext2.AddRun(&b);
  CRAWDataRunList raw;
  raw.AddRun(10, 5);
  raw.AddRun(40, 2);
  for (IDataRunList* list : {static_cast<IDataRunList*>(&fat), static_cast<IDataRunList*>(&ext2),
                             static_cast<IDataRunList*>(&raw)}) {
    std::unique_ptr<PACKED_RUN_LIST> packed(PackRunList(list));
    ASSERT_TRUE(packed);
    EXPECT_EQ(0, packed->residentOffset);
    std::unique_ptr<IDataRunList> back(UnpackRunList(packed.get()));
    EXPECT_EQ(DATA_RUN_LIST_NTFS_NONRESIDENT, back->GetType());
    EXPECT_EQ(0, back->IsResident());
    ExpectRuns({{10, 5}, {40, 2}}, RunsOf(back.get()));
  }
}

TEST(DataRunLists, Iteration) {
  CRAWDataRunList list;
  EXPECT_EQ(nullptr, list.GetFirstRun());
  list.AddRun(1, 2);
  list.AddRun(5, 6);
  ASSERT_TRUE(list.GetFirstRun());
  EXPECT_EQ(1u, list.GetFirstRun()->start);
  // The GetFirstRun call just above reset the cursor to the first run, so this reaches the second
  // run, and the next call finds the end.
  ASSERT_TRUE(list.GetNextRun());
  EXPECT_EQ(nullptr, list.GetNextRun());
  EXPECT_EQ(nullptr, list.GetNextRun());  // stays at the end
  EXPECT_EQ(1u, list.GetFirstRun()->start);  // and restarts
}

TEST(DataRunLists, FatMerges) {
  CFATDataRunList list;
  // Run b starts at 10 + 5 = 15 and so extends a to 8. Run d starts at S + 4, just where the hole
  // would end by plain addition, so it checks that sparse runs are excluded from merging.
  DATA_RUN a = {10, 5}, b = {15, 3}, c = {30, 1}, sparse = {S, 4}, d = {S + 4, 1};
  list.AddRun(&a);
  list.AddRun(&b);
  ExpectRuns({{10, 8}}, RunsOf(&list));
  list.AddRun(&c);
  list.AddRun(&sparse);
  list.AddRun(&d);  // nothing merges after a sparse run
  ExpectRuns({{10, 8}, {30, 1}, {S, 4}, {S + 4, 1}}, RunsOf(&list));
}

TEST(DataRunLists, Ext2Merging) {
  CExt2DataRunList list;
  // Holes are runs that start at 0 here, not at the sparse marker. Two of them in a row join by
  // adding counts, 3 + 2 = 5, while data runs join only where one ends and the next begins: 100 +
  // 4 = 104 joins, 200 does not.
  DATA_RUN hole3 = {0, 3}, hole2 = {0, 2}, a = {100, 4}, b = {104, 1}, c = {200, 1};
  list.AddRun(&hole3);
  list.AddRunMerging(&hole2);
  ExpectRuns({{0, 5}}, RunsOf(&list));
  list.AddRunMerging(&a);
  list.AddRunMerging(&b);
  list.AddRunMerging(&c);
  ExpectRuns({{0, 5}, {100, 5}, {200, 1}}, RunsOf(&list));
  list.AddRun(&c);  // plain AddRun always appends
  EXPECT_EQ(4u, list.GetRunCount());
}

TEST(DataRunLists, RawAndDecodeNeverMerge) {
  CRAWDataRunList raw;
  raw.AddRun(1, 1);
  raw.AddRun(2, 1);
  EXPECT_EQ(2u, raw.GetRunCount());
  // The second pair adds 1 to the first start and gives 2, directly after the first run, yet the
  // two stay apart.
  const uint8_t pairs[] = {0x11, 0x01, 0x01, 0x11, 0x01, 0x01, 0x00};
  CNoneResidentNTFSDataRunList decoded;
  DecodeMappingPairs(&decoded, pairs, sizeof pairs);
  ExpectRuns({{1, 1}, {2, 1}}, RunsOf(&decoded));
}

// Damage does not show in the return value, which is 1 in all these cases; it shows only as
// missing runs. In the third case 0x80 is -128, and 5 - 128 falls below 0, so that run is dropped.
TEST(DataRunLists, DecodeStopsAtDamageKeepingEarlierRuns) {
  struct {
    std::vector<uint8_t> bytes;
    // Kept apart from the vector's size so that it can cut the bytes short, be 0 or be negative.
    int length;
    Runs runs;
  } cases[] = {
      {{0x11, 0x01, 0x05, 0x19, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00}, 15, {{5, 1}}},  // width 9
      {{0x11, 0x01, 0x05, 0x21, 0x01}, 5, {{5, 1}}},                               // overrun
      {{0x11, 0x01, 0x05, 0x11, 0x01, 0x80, 0x00}, 7, {{5, 1}}},                   // start below 0
      {{0x11, 0x01, 0x05, 0x11, 0x01, 0x05, 0x00}, 3, {{5, 1}}},                   // length ends it
      {{0x11, 0x01, 0x05, 0x00}, 0, {}},
      {{0x11, 0x01, 0x05, 0x00}, -4, {}},
  };
  for (auto& c : cases) {
    CNoneResidentNTFSDataRunList list;
    EXPECT_EQ(1, DecodeMappingPairs(&list, c.bytes.data(), c.length));
    ExpectRuns(c.runs, RunsOf(&list));
  }
}

TEST(DataRunLists, ListRecordRoundTrip) {
  CExt2DataRunList list;
  DATA_RUN a = {7, 9}, b = {S, 3};
  list.AddRun(&a);
  list.AddRun(&b);
  MemoryRSData store;
  list.Save(&store);
  // A 4-byte count comes first, then 16 bytes for each run, so two runs take 36 bytes. A resident
  // list adds 4 bytes at the end for its offset.
  EXPECT_EQ(4u + 2 * 16, store.Bytes().size());
  CExt2DataRunList back;
  back.Load(&store);
  ExpectRuns({{7, 9}, {S, 3}}, RunsOf(&back));

  CResidentNTFSDataRunList resident;
  resident.SetRun(99, 1, 0x50);
  MemoryRSData store2;
  resident.Save(&store2);
  EXPECT_EQ(4u + 16 + 4, store2.Bytes().size());
  CResidentNTFSDataRunList residentBack;
  residentBack.Load(&store2);
  EXPECT_EQ(0x50u, residentBack.GetResidentOffset());
  ExpectRuns({{99, 1}}, RunsOf(&residentBack));

  CFATDataRunList empty;
  MemoryRSData store3;
  empty.Save(&store3);
  CFATDataRunList emptyBack;
  emptyBack.Load(&store3);
  EXPECT_EQ(0u, emptyBack.GetRunCount());
}

TEST(DataRunLists, DamagedListRecordThrows) {
  MemoryRSData huge;
  // The record claims 0xFFFFFFFF runs with no run bytes behind the count, and loading must refuse
  // it.
  rsio::PutU32(&huge, 0xFFFFFFFFu);
  CFATDataRunList list;
  EXPECT_THROW(list.Load(&huge), CRSException);

  CRAWDataRunList full;
  full.AddRun(1, 2);
  full.AddRun(3, 4);
  MemoryRSData store;
  full.Save(&store);
  // Tries all proper prefixes of the 36 bytes. A cut at 20 leaves one complete run but a count of
  // two, so even an end between runs has to throw.
  for (size_t cut = 0; cut < store.Bytes().size(); ++cut) {
    MemoryRSData part(std::vector<uint8_t>(store.Bytes().begin(), store.Bytes().begin() + cut));
    CRAWDataRunList back;
    EXPECT_THROW(back.Load(&part), CRSException) << cut;
  }
}

// ---- packed-list record ----

std::vector<uint8_t> PackedRecord(uint32_t length, const std::vector<uint8_t>& pairs, uint16_t offset) {
  // Writes the length as given without comparing it with the pairs, which lets the tests below
  // build records that contradict themselves. The 16-bit resident offset comes last.
  MemoryRSData s;
  rsio::PutU32(&s, length);
  rsio::PutBytes(&s, pairs.data(), static_cast<uint32_t>(pairs.size()));
  rsio::PutU16(&s, offset);
  return s.Bytes();
}

TEST(PackedRunRecord, RoundTrip) {
  CRAWDataRunList list;
  list.AddRun(2048, 2);
  std::unique_ptr<PACKED_RUN_LIST> packed(PackRunList(&list));
  MemoryRSData store;
  SavePackedRunList(&store, packed.get());
  EXPECT_EQ(PackedRecord(5, {0x21, 0x02, 0x00, 0x08, 0x00}, 0), store.Bytes());
  std::unique_ptr<PACKED_RUN_LIST> back(LoadPackedRunList(&store));
  ASSERT_TRUE(back);
  EXPECT_EQ(5u, GetPackedRunListLength(back.get()));
  // Nothing may be left over: the loader has to read the offset behind the pairs as well, or
  // whatever follows in the stream would be misread.
  EXPECT_EQ(0u, store.Remaining());

  MemoryRSData resident(PackedRecord(3, {0x01, 0x01, 0x00}, 0x40));
  std::unique_ptr<PACKED_RUN_LIST> r(LoadPackedRunList(&resident));
  ASSERT_TRUE(r);
  EXPECT_EQ(0x40, r->residentOffset);
  EXPECT_EQ(nullptr, LoadPackedRunList(nullptr));
}

// A record whose bytes contradict its length throws. With an early terminator the walk ends after
// 1 byte while the length says 4; in the last case 0x21 asks for three more bytes and only two lie
// within the length.
TEST(PackedRunRecord, ImpossibleRecordsThrow) {
  struct {
    const char* what;
    std::vector<uint8_t> record;
  } cases[] = {
      {"no bytes at all", PackedRecord(0, {}, 0)},
      {"length far beyond any list", PackedRecord(0xFFFFFFF0u, {0x00}, 0)},
      {"length just above the limit", PackedRecord(kMaxPackedRunListBytes + 1, {0x00}, 0)},
      {"terminator missing", PackedRecord(3, {0x01, 0x01, 0x01}, 0)},
      {"terminator early", PackedRecord(4, {0x00, 0x01, 0x01, 0x00}, 0)},
      {"width above 8", PackedRecord(4, {0x0A, 0x01, 0x01, 0x00}, 0)},
      {"pair runs past the length", PackedRecord(3, {0x21, 0x01, 0x00}, 0)},
  };
  for (auto& c : cases) {
    MemoryRSData store(c.record);
    EXPECT_THROW(LoadPackedRunList(&store), CRSException) << c.what;
  }
}

// Running out of stream gives null here, unlike the plain list record, which throws. The full
// record is 4 + 5 + 2 = 11 bytes, so cuts at 9 and 10 hold all the pairs and still fail for want
// of the whole offset.
TEST(PackedRunRecord, ShortStreamGivesNoRuns) {
  const std::vector<uint8_t> full = PackedRecord(5, {0x21, 0x02, 0x00, 0x08, 0x00}, 0);
  for (size_t cut = 0; cut < full.size(); ++cut) {
    MemoryRSData part(std::vector<uint8_t>(full.begin(), full.begin() + cut));
    EXPECT_EQ(nullptr, LoadPackedRunList(&part)) << cut;
  }
  // A length that the limit allows but the section does not hold: read in
  // steps, so it fails at the section's end without a large allocation.
  MemoryRSData big(PackedRecord(kMaxPackedRunListBytes, {0x21, 0x02, 0x00, 0x08, 0x00}, 0));
  EXPECT_EQ(nullptr, LoadPackedRunList(&big));
}

}  // namespace
