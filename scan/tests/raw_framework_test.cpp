#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "scan/raw/raw_analysers.h"
#include "scan/raw_analyser.h"
#include "scan/raw_search_controller.h"
#include "scan/testing/raw_scan_loop.h"
#include "storage/scan_settings.h"
#include "storage/testing/memory_device.h"

namespace {

// Every sector's first eight bytes hold its own number; the rest a byte of it.
void NumberSectors(MemoryDevice& d) {
  for (uint64_t s = 0; s < d.GetTotalSectors(); ++s) {
    std::memset(d.Sector(s), int(s & 0x7F) | 0x80, 512);
    std::memcpy(d.Sector(s), &s, 8);
  }
}
uint64_t NumberAt(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Records each read; refuses reads past its end or, with clip, serves them
// up to the end and leaves a pattern behind.
class RecordingDevice : public MemoryDevice {
 public:
  using MemoryDevice::MemoryDevice;
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override {
    log.push_back({first, count});
    uint64_t total = GetTotalSectors();
    if (clip && first < total && count > total - first) {
      std::memset(buffer, 0xEE, size_t(count) * 512);
      return MemoryDevice::ReadSectors(buffer, first, total - first);
    }
    return MemoryDevice::ReadSectors(buffer, first, count);
  }
  struct Read {
    uint64_t first, count;
  };
  std::vector<Read> log;
  bool clip = false;
};

class RawFramework : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetScanSettingsForTests();
    ResetRawFileAnalyserListForTests();
    ResetRawFileWindowBufferForTests();
  }
  void TearDown() override {
    ResetScanSettingsForTests();
    ResetRawFileAnalyserListForTests();
  }
};

TEST_F(RawFramework, WindowReaderReadsOneWindowPerHalfMegabyte) {
  RecordingDevice d(5000);
  NumberSectors(d);
  RawFileWindowReader r;
  r.Attach(&d, 100);
  ASSERT_NE(r.GetBytesAt(0), nullptr);
  EXPECT_EQ(NumberAt(r.GetBytesAt(0)), 100u);
  const uint8_t* p = r.GetBytesAt(524287);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], uint8_t(((100 + 1023) & 0x7F) | 0x80));
  ASSERT_EQ(d.log.size(), 1u);
  EXPECT_EQ(d.log[0].first, 100u);
  EXPECT_EQ(d.log[0].count, 1025u);
  EXPECT_EQ(NumberAt(r.GetBytesAt(524288)), 1124u);
  EXPECT_EQ(d.log.back().first, 1124u);
  r.GetBytesAt(0);
  EXPECT_EQ(d.log.size(), 3u);
  EXPECT_EQ(r.GetLoadedWindow(), 0);
}

TEST_F(RawFramework, WindowReaderNearTheEndServesOnlyTheDevicesSectors) {
  struct Case {
    const char* name;
    uint64_t left;  // sectors from the file's start to the device's end
    bool clip;
  } cases[] = {{"100 left, refusing", 100, false}, {"1024 left, refusing", 1024, false},
               {"100 left, clipping", 100, true}, {"1024 left, clipping", 1024, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetRawFileWindowBufferForTests();
    RecordingDevice d(3000);
    NumberSectors(d);
    d.clip = c.clip;
    RawFileWindowReader r;
    r.Attach(&d, 3000 - c.left);
    const uint8_t* p = r.GetBytesAt(0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(NumberAt(p), 3000 - c.left);
    const uint8_t* lastSector = r.GetBytesAt((c.left - 1) * 512);
    ASSERT_NE(lastSector, nullptr);
    EXPECT_EQ(NumberAt(lastSector), 2999u);
    // Past the end: nothing, and what follows the last sector in the buffer is zero.
    EXPECT_EQ(r.GetBytesAt(c.left * 512), nullptr);
    if (c.left < 1025) {
      for (int i = 512; i < 1024; ++i) ASSERT_EQ(lastSector[i], 0) << i;
    }
  }
}

TEST_F(RawFramework, WindowReaderAtOrPastTheEndAndOnARefusingDevice) {
  RecordingDevice d(2000);
  NumberSectors(d);
  RawFileWindowReader r;
  r.Attach(&d, 2000);
  EXPECT_EQ(r.GetBytesAt(0), nullptr);
  r.Attach(&d, 5000);
  EXPECT_EQ(r.GetBytesAt(0), nullptr);
  r.Attach(&d, 0);
  ASSERT_NE(r.GetBytesAt(0), nullptr);
  d.failAll = true;
  EXPECT_EQ(r.GetBytesAt(524288), nullptr);
  EXPECT_EQ(r.GetLoadedWindow(), 0);
  r.Attach(&d, 0);
  EXPECT_EQ(r.GetBytesAt(0), nullptr);
  EXPECT_EQ(r.GetLoadedWindow(), -1);
}

// A ring of 20 blocks of 1000 sectors filled from a numbered device.
struct Ring {
  CBufferStorageDevice ring;
  MemoryDevice source{30000};
  Ring() {
    NumberSectors(source);
    ring.Init(0, 1000, 20);
  }
  void Push(uint64_t block, uint32_t readSectors = 1000) { ring.PushBlock(source.Sector(block * 1000), block * 1000, readSectors); }
};

TEST_F(RawFramework, RingReadsAcrossItsPhysicalEndInDeviceOrder) {
  Ring r;
  for (uint64_t b = 0; b < 20; ++b) {
    EXPECT_FALSE(r.ring.IsFull());
    r.Push(b);
  }
  EXPECT_TRUE(r.ring.IsFull());
  r.Push(20);  // slots 0..999 now hold sectors 20000..20999
  EXPECT_EQ(r.ring.GetFirstBufferedSector(), 1000u);
  std::vector<uint8_t> buf(1025 * 512);
  ASSERT_TRUE(r.ring.ReadSectors(buf.data(), 19700, 1025));
  for (uint64_t k = 0; k < 1025; ++k) ASSERT_EQ(NumberAt(&buf[k * 512]), 19700 + k);
  EXPECT_EQ(r.ring.GetRefusedReads(), 0u);
}

TEST_F(RawFramework, RingRefusesAndCountsWhatItDoesNotHold) {
  Ring r;
  for (uint64_t b = 0; b <= 20; ++b) r.Push(b);  // holds 1000..20999
  std::vector<uint8_t> buf(4 * 512);
  EXPECT_FALSE(r.ring.ReadSectors(buf.data(), 999, 2));
  EXPECT_FALSE(r.ring.ReadSectors(buf.data(), 20999, 2));
  EXPECT_EQ(r.ring.GetRefusedReads(), 2u);
  EXPECT_TRUE(r.ring.ReadSectors(buf.data(), 1000, 1));
  EXPECT_TRUE(r.ring.ReadSectors(buf.data(), 20998, 2));
  EXPECT_EQ(r.ring.GetRefusedReads(), 2u);
  EXPECT_EQ(r.ring.GetTotalSectors(), 21000u);
}

TEST_F(RawFramework, RingRefusesBlocksThatWereNotRead) {
  Ring r;
  r.Push(0);
  r.Push(1, 0);    // its read failed
  r.Push(2, 500);  // the device ended half-way
  std::vector<uint8_t> buf(4 * 512);
  EXPECT_TRUE(r.ring.ReadSectors(buf.data(), 998, 2));
  EXPECT_FALSE(r.ring.ReadSectors(buf.data(), 999, 2));
  EXPECT_FALSE(r.ring.ReadSectors(buf.data(), 1500, 1));
  EXPECT_TRUE(r.ring.ReadSectors(buf.data(), 2498, 2));
  EXPECT_FALSE(r.ring.ReadSectors(buf.data(), 2499, 2));
  EXPECT_EQ(r.ring.GetRefusedReads(), 3u);
}

TEST_F(RawFramework, RingTakesABlockWithoutItsBytes) {
  Ring r;
  r.Push(0);
  r.ring.PushBlock(nullptr, 1000, 1000);  // no walk will read it: in place, not kept
  r.Push(2);
  EXPECT_EQ(r.ring.GetFirstBufferedSector(), 0u);
  EXPECT_EQ(r.ring.GetHeldSectors(), 3000u);
  std::vector<uint8_t> buf(2 * 512);
  EXPECT_FALSE(r.ring.ReadSectors(buf.data(), 1500, 1));
  EXPECT_FALSE(r.ring.ReadSectors(buf.data(), 999, 2));
  EXPECT_EQ(r.ring.GetRefusedReads(), 2u);
  ASSERT_TRUE(r.ring.ReadSectors(buf.data(), 2000, 1));
  EXPECT_EQ(NumberAt(buf.data()), 2000u);
  ASSERT_TRUE(r.ring.ReadSectors(buf.data(), 999, 1));
  EXPECT_EQ(NumberAt(buf.data()), 999u);
}

TEST_F(RawFramework, RingRestartsAtABlockThatDoesNotFollow) {
  Ring r;
  r.Push(0);
  r.Push(1);
  r.Push(3);
  EXPECT_EQ(r.ring.GetFirstBufferedSector(), 3000u);
  EXPECT_EQ(r.ring.GetHeldSectors(), 1000u);
  std::vector<uint8_t> buf(512);
  EXPECT_FALSE(r.ring.ReadSectors(buf.data(), 1500, 1));
  ASSERT_TRUE(r.ring.ReadSectors(buf.data(), 3500, 1));
  EXPECT_EQ(NumberAt(buf.data()), 3500u);
}

// ---------------------------------------------------------------- controller

// A stand-in analyser: matches sectors that start with its tag.
class FakeAnalyser : public IRawFileAnalyser {
 public:
  FakeAnalyser(int32_t type, const char* tag) : m_tag(tag) { nAnalyserType = type; }
  ~FakeAnalyser() override {
    if (deleted) *deleted = true;
  }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override {
    if (throwOnMatch) throw std::runtime_error("match");
    hit->dwFileType = uint32_t(nAnalyserType);
    if (std::memcmp(sector, m_tag, 4) != 0) {
      hit->llFileSize = leakSize;  // an answer for a file that is not there
      return FALSE;
    }
    if (headerSize) hit->llFileSize = headerSize;  // most formats say nothing of their size here
    return TRUE;
  }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override {
    ++sized;
    if (throwOnSize) throw std::runtime_error("size");
    ringFirst = device->GetTotalSectors();
    std::vector<uint8_t> buf(512);
    readOk = device->ReadSectors(buf.data(), hit->llStartSector + readAt, 1);
    hit->dwFileType = 999;
    hit->llFileSize = computedSize;
    return TRUE;
  }
  const char* m_tag;
  uint64_t leakSize = 0, headerSize = 0, computedSize = 4096, readAt = 0, ringFirst = 0;
  bool throwOnMatch = false, throwOnSize = false, readOk = false;
  bool* deleted = nullptr;
  int sized = 0;
};

// The RAW search with the given analysers in place of the registry's.
class FakeSearch : public CRAWSearchController {
 public:
  std::vector<IRawFileAnalyser*> fakes;
  void BeginSearch() override {
    CRAWSearchController::BeginSearch();
    CRawFileAnalyserList* list = GetRawFileAnalyserList();
    list->Clear();
    for (IRawFileAnalyser* f : fakes) list->Add(f);
  }
};

void Tag(MemoryDevice& d, uint64_t sector, const char* tag) { std::memcpy(d.Sector(sector), tag, 4); }

TEST_F(RawFramework, ZipSignatureMakesAHitAndCountsIt) {
  MemoryDevice d(10);
  const uint8_t pk[4] = {0x50, 0x4B, 0x03, 0x04};
  std::memcpy(d.Sector(0), pk, 4);
  std::memcpy(d.Sector(1) + 4, pk, 4);  // first four bytes zero: never a start
  CRAWSearchController c;
  CRawFileInfoContainer hits;
  SearchStats s = lmxtest::RunRawSearch(&c, &d, &hits);
  ASSERT_EQ(hits.GetCount(), 1u);
  CRawFileInfo* h = hits.Hits().front();
  EXPECT_EQ(h->llStartSector, 0u);
  EXPECT_EQ(h->dwFileType, 68u);
  EXPECT_EQ(h->dwAnalyserType, 68u);
  EXPECT_EQ(s.FilesIdentified, 1);
  EXPECT_EQ(s.TotalFilesFound, 1);
}

TEST_F(RawFramework, FirstMatchingAnalyserWinsAndARejectersSizeDoesNotLeak) {
  MemoryDevice d(10);
  Tag(d, 3, "BBBB");
  FakeSearch c;
  FakeAnalyser* a = new FakeAnalyser(1, "AAAA");
  FakeAnalyser* b = new FakeAnalyser(2, "BBBB");
  FakeAnalyser* b2 = new FakeAnalyser(3, "BBBB");
  a->leakSize = 12345;
  b2->headerSize = 777;
  c.fakes = {a, b, b2};
  CRawFileInfoContainer hits;
  lmxtest::RunRawSearch(&c, &d, &hits);
  ASSERT_EQ(hits.GetCount(), 1u);
  EXPECT_EQ(hits.Hits().front()->dwAnalyserType, 2u);
  EXPECT_EQ(hits.Hits().front()->llFileSize, 0u);
}

TEST_F(RawFramework, AThrowingMatchIsNoMatch) {
  MemoryDevice d(4);
  Tag(d, 1, "BBBB");
  FakeSearch c;
  FakeAnalyser* a = new FakeAnalyser(1, "BBBB");
  a->throwOnMatch = true;
  c.fakes = {a, new FakeAnalyser(2, "BBBB")};
  CRawFileInfoContainer hits;
  lmxtest::RunRawSearch(&c, &d, &hits);
  ASSERT_EQ(hits.GetCount(), 1u);
  EXPECT_EQ(hits.Hits().front()->dwAnalyserType, 2u);
}

TEST_F(RawFramework, AHitIsSizedWhenItsBlockLeavesTheRing) {
  MemoryDevice d(22000);
  NumberSectors(d);
  Tag(d, 500, "SIZE");
  FakeSearch c;
  FakeAnalyser* f = new FakeAnalyser(7, "SIZE");
  f->readAt = 19499;  // sector 19999, the last the ring holds then
  c.fakes = {f};
  CRawFileInfoContainer hits;
  lmxtest::RunRawSearch(&c, &d, &hits);
  ASSERT_EQ(hits.GetCount(), 1u);
  EXPECT_EQ(f->sized, 1);
  EXPECT_EQ(f->ringFirst, 20000u);  // the ring ended at 19999 while sizing
  EXPECT_TRUE(f->readOk);
  EXPECT_EQ(hits.Hits().front()->llFileSize, 4096u);
  EXPECT_EQ(hits.Hits().front()->dwFileType, 999u);
  EXPECT_EQ(c.GetRing()->GetFirstBufferedSector(), 2000u);  // after blocks 20 and 21
}

TEST_F(RawFramework, AWalkThatMetTheRingsEdgeLeavesNoSize) {
  struct Case {
    const char* name;
    uint64_t readAt;
    bool throwOnSize;
  } cases[] = {{"past the ring", 19500, false}, {"throws", 0, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    MemoryDevice d(22000);
    NumberSectors(d);
    Tag(d, 500, "SIZE");
    FakeSearch c;
    FakeAnalyser* f = new FakeAnalyser(7, "SIZE");
    f->readAt = k.readAt;
    f->throwOnSize = k.throwOnSize;
    c.fakes = {f};
    CRawFileInfoContainer hits;
    lmxtest::RunRawSearch(&c, &d, &hits);
    ASSERT_EQ(hits.GetCount(), 1u);
    EXPECT_EQ(f->sized, 1);
    EXPECT_EQ(hits.Hits().front()->llFileSize, 0u);
    EXPECT_EQ(hits.Hits().front()->dwFileType, 7u);
  }
}

TEST_F(RawFramework, AFailedBlockReadIsNoFileData) {
  // Block 3 cannot be read: a walk from block 0 that touches it finds no size.
  class FailingBlock : public MemoryDevice {
   public:
    using MemoryDevice::MemoryDevice;
    BOOL ReadSectors(uint8_t* b, uint64_t first, uint64_t count) override {
      if (first < 4000 && first + count > 3000) return FALSE;
      return MemoryDevice::ReadSectors(b, first, count);
    }
  } d(22000);
  NumberSectors(d);
  Tag(d, 10, "SIZE");
  Tag(d, 11, "SIZE");
  FakeSearch c;
  FakeAnalyser* f = new FakeAnalyser(7, "SIZE");
  f->readAt = 3000;
  c.fakes = {f};
  CRawFileInfoContainer hits;
  lmxtest::RunRawSearch(&c, &d, &hits);
  ASSERT_EQ(hits.GetCount(), 2u);
  EXPECT_EQ(hits.Hits().front()->llFileSize, 0u);  // 10 + 3000 lies in block 3
  EXPECT_EQ(hits.Hits().back()->llFileSize, 0u);
}

TEST_F(RawFramework, AMissedBlockRestartsTheRingAndLeavesPendingHitsUnsized) {
  MemoryDevice d(45000);
  NumberSectors(d);
  Tag(d, 500, "SIZE");
  Tag(d, 5500, "SIZE");
  FakeSearch c;
  FakeAnalyser* f = new FakeAnalyser(7, "SIZE");
  c.fakes = {f};
  CRawFileInfoContainer hits;
  lmxtest::RunRawSearch(&c, &d, &hits, [](uint64_t i) { return i == 3; });
  ASSERT_EQ(hits.GetCount(), 2u);
  // The hit before the gap is never sized in the ring; the one after it is,
  // from a ring that starts at block 4.
  EXPECT_EQ(hits.Hits().front()->llFileSize, 0u);
  EXPECT_EQ(f->sized, 1);
  EXPECT_EQ(hits.Hits().back()->llFileSize, 4096u);
  EXPECT_EQ(f->ringFirst, 25000u);
}

TEST_F(RawFramework, SizesAreClippedToTheDeviceAndCappedAtTheMaximum) {
  GetScanSettings()->RawSettings.llMaxRawFileSize = 1000000;
  MemoryDevice d(22000);
  // A compiled-help header claiming 2^63 bytes at sector 21000.
  uint8_t* chm = d.Sector(21000);
  std::memcpy(chm, "ITSF", 4);
  chm[8] = 0x60;
  const uint8_t guid[16] = {0x10, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11, 0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC};
  std::memcpy(chm + 24, guid, 16);
  std::memcpy(chm + 40, guid, 16);
  chm[40] = 0x11;
  chm[96] = 0xFE;
  chm[97] = 0x01;
  chm[111] = 0x80;  // u64 at 104 = 2^63
  Tag(d, 100, "SIZE");
  std::vector<uint32_t> ids = {12};
  GetScanSettings()->RawSettings.vecRawTypeIds = ids;
  FakeSearch c;
  FakeAnalyser* f = new FakeAnalyser(7, "SIZE");
  f->computedSize = 1ULL << 40;
  c.fakes = {new FileCHMAnalyser(), f};
  CRawFileInfoContainer hits;
  lmxtest::RunRawSearch(&c, &d, &hits);
  ASSERT_NE(hits.FindBySector(21000), nullptr);
  EXPECT_EQ(hits.FindBySector(21000)->llFileSize, 1000u * 512);
  ASSERT_NE(hits.FindBySector(100), nullptr);
  EXPECT_EQ(hits.FindBySector(100)->llFileSize, 1000000u);
}

TEST_F(RawFramework, ASmallDeviceIsNeverSizedDuringTheScan) {
  MemoryDevice d(15000);
  Tag(d, 500, "SIZE");
  FakeSearch c;
  FakeAnalyser* f = new FakeAnalyser(7, "SIZE");
  c.fakes = {f};
  CRawFileInfoContainer hits;
  lmxtest::RunRawSearch(&c, &d, &hits);
  EXPECT_EQ(hits.GetCount(), 1u);
  EXPECT_EQ(f->sized, 0);
  EXPECT_EQ(c.GetPendingCount(), 0u);
  EXPECT_FALSE(c.GetRing()->IsFull());
}

TEST_F(RawFramework, WithNoAnalyserNoBlockIsRead) {
  GetScanSettings()->RawSettings.vecRawTypeIds = {20, 26};
  RecordingDevice d(3000);
  CRAWSearchController c;
  CRawFileInfoContainer hits;
  CStorageDeviceWithCache cache(&d);
  c.SetResultTarget(&hits);
  c.SetDevice(&d);
  c.SetBlockSectors(1000);
  c.BeginSearch();
  for (uint64_t b = 0; b < 3; ++b) c.AnalyzeBlock(b * 1000, 1000, nullptr);
  c.EndSearch();
  EXPECT_TRUE(d.log.empty());
  EXPECT_EQ(c.GetRing()->GetHeldSectors(), 0u);
}

TEST_F(RawFramework, ZipWithAStoredZipInsideGivesTwoHits) {
  MemoryDevice d(3);
  const uint8_t pk[4] = {0x50, 0x4B, 0x03, 0x04};
  std::memcpy(d.Sector(0), pk, 4);
  std::memcpy(d.Sector(1), pk, 4);
  CRAWSearchController c;
  CRawFileInfoContainer hits;
  lmxtest::RunRawSearch(&c, &d, &hits);
  EXPECT_EQ(hits.GetCount(), 2u);
}

// ---------------------------------------------------------------- registry and names

std::vector<int32_t> Types(const CRawFileAnalyserList* l) {
  std::vector<int32_t> v;
  for (IRawFileAnalyser* a : *l) v.push_back(a->nAnalyserType);
  return v;
}

TEST_F(RawFramework, RegistryAddsTheAnalysersOfEachId) {
  CRawFileAnalyserList l;
  std::vector<uint32_t> ids = {21};
  RebuildRawFileAnalyserList(&l, &ids);
  ASSERT_EQ(l.GetCount(), 2u);
  EXPECT_NE(dynamic_cast<FileOLEAnalyser*>(*l.begin()), nullptr);
  EXPECT_NE(dynamic_cast<FileLowDocAnalyser*>(*std::next(l.begin())), nullptr);
  ids = {20, 26};
  RebuildRawFileAnalyserList(&l, &ids);
  EXPECT_TRUE(l.IsEmpty());
  RebuildRawFileAnalyserList(&l, nullptr);
  EXPECT_TRUE(l.IsEmpty());

  ids.clear();
  for (uint32_t id = 1; id <= kRawTypePPTX; ++id) ids.push_back(id);
  RebuildRawFileAnalyserList(&l, &ids);
  // Every built-in id's analysers in id order: 88 of them.
  EXPECT_EQ(Types(&l), (std::vector<int32_t>{1,  2,  44, 55, 46, 6,  7,  55, 9,  10, 55, 12, 55, 55, 15, 16, 55, 32,
                                             19, 44, 21, 22, 23, 24, 25, 27, 28, 29, 30, 31, 31, 32, 33, 34, 44, 36,
                                             37, 38, 44, 40, 41, 42, 44, 44, 45, 46, 47, 44, 44, 50, 51, 52, 44, 54,
                                             55, 56, 44, 64, 58, 59, 60, 61, 44, 55, 44, 64, 44, 64, 66, 44, 68,
                                             69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 83, 83}));
  // Ids of no built-in type stand for the user's types.
  ids = {0};
  RebuildRawFileAnalyserList(&l, &ids);
  EXPECT_EQ(Types(&l), (std::vector<int32_t>{-1}));
  ids = {1000, 1001};
  RebuildRawFileAnalyserList(&l, &ids);
  EXPECT_EQ(Types(&l), (std::vector<int32_t>{-1, -1}));
  ids = {86};
  RebuildRawFileAnalyserList(&l, &ids);
  EXPECT_EQ(Types(&l), (std::vector<int32_t>{-1}));
  // The full set: one of each of the 62 format classes, then the user scripts'.
  l.Clear();
  AddAllRawFileAnalysers(&l);
  EXPECT_EQ(l.GetCount(), 63u);
  EXPECT_EQ(Types(&l).back(), -1);
}

TEST_F(RawFramework, RebuildDeletesThePreviousAnalysers) {
  CRawFileAnalyserList l;
  bool deleted = false;
  FakeAnalyser* f = new FakeAnalyser(1, "AAAA");
  f->deleted = &deleted;
  l.Add(f);
  std::vector<uint32_t> ids = {68};
  RebuildRawFileAnalyserList(&l, &ids);
  EXPECT_TRUE(deleted);
  RebuildRawFileAnalyserList(&l, &ids);
  EXPECT_EQ(l.GetCount(), 1u);
}

TEST_F(RawFramework, NamesAndDescriptionsForEveryId) {
  EXPECT_STREQ(GetRawFileTypeName(0), "Raw");
  EXPECT_STREQ(GetRawFileTypeName(21), "DOC");
  EXPECT_STREQ(GetRawFileTypeName(27), "FH11");
  EXPECT_STREQ(GetRawFileTypeName(68), "ZIP");
  EXPECT_STREQ(GetRawFileTypeDescription(44), "Compound file");
  EXPECT_STREQ(GetRawFileTypeName(kRawType7Z), "7Z");
  EXPECT_STREQ(GetRawFileTypeDescription(kRawTypeHEIC), "High Efficiency Image file");
  for (uint32_t id = 1; id <= kRawTypePPTX; ++id) {
    EXPECT_NE(GetRawFileTypeName(id)[0], 0) << id;
    EXPECT_NE(GetRawFileTypeDescription(id)[0], 0) << id;
  }
  for (uint32_t id : {kRawTypePPTX + 1, 999u, 1000u, 1999u, 2000u, 0xFFFFFFFFu}) {
    EXPECT_STREQ(GetRawFileTypeName(id), "") << id;
    EXPECT_STREQ(GetRawFileTypeDescription(id), "") << id;
  }
  SetRawFileTypeName(1000, "ABCDEF");
  EXPECT_STREQ(GetRawFileTypeName(1000), "ABCD");
  SetRawFileTypeName(68, "XXX");
  EXPECT_STREQ(GetRawFileTypeName(68), "ZIP");
  ResetRawFileTypeTablesForTests();
  EXPECT_STREQ(GetRawFileTypeName(1000), "");
}

}  // namespace
