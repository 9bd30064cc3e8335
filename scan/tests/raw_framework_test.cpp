#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <zlib.h>

#include "platform/testsupport/testsupport.h"
#include "scan/raw/chm_analyser.h"
#include "scan/raw/lowdoc_analyser.h"
#include "scan/raw/ole_analyser.h"
#include "scan/raw/zip_analyser.h"
#include "scan/raw_analyser.h"
#include "scan/raw_search_controller.h"
#include "scan/scan_threads.h"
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

// A view reads as the ring did when it was taken, however many blocks are
// pushed after it or wherever the ring starts again; a block pushed held is
// served from its own buffer.
TEST_F(RawFramework, ARingViewKeepsWhatTheRingHeldWhenItWasTaken) {
  CBufferStorageDevice ring;
  MemoryDevice source{90000};
  NumberSectors(source);
  ring.Init(0, 1000, 20);
  std::vector<std::shared_ptr<uint8_t>> held;
  auto push = [&](uint64_t b, uint32_t read = 1000) {
    if (b % 3 == 0) {  // every third block handed over rather than copied
      std::shared_ptr<uint8_t> p(new uint8_t[1000 * 512], std::default_delete<uint8_t[]>());
      std::memcpy(p.get(), source.Sector(b * 1000), 1000 * 512);
      held.push_back(p);
      ring.PushHeldBlock(p, b * 1000, read);
    } else {
      ring.PushBlock(source.Sector(b * 1000), b * 1000, read);
    }
  };
  for (uint64_t b = 0; b < 25; ++b) push(b, b == 7 || b == 9 ? 0 : 1000);  // held: 5000..24999
  CBufferRingView view(&ring);
  EXPECT_EQ(view.GetTotalSectors(), 25000u);
  EXPECT_EQ(view.GetFirstSector(), 5000u);
  for (uint64_t b = 25; b < 70; ++b) push(b);
  push(80);  // the ring starts again
  std::vector<uint8_t> buf(3025 * 512);
  ASSERT_TRUE(view.ReadSectors(buf.data(), 20990, 3010));  // across copied and held blocks
  for (uint64_t k = 0; k < 3010; ++k) ASSERT_EQ(NumberAt(&buf[k * 512]), 20990 + k);
  EXPECT_FALSE(view.ReadSectors(buf.data(), 24990, 11));  // past the view
  EXPECT_FALSE(view.ReadSectors(buf.data(), 4999, 2));
  EXPECT_FALSE(view.ReadSectors(buf.data(), 9500, 1));  // block 9 was not read
  EXPECT_EQ(view.GetRefusedReads(), 3u);
  EXPECT_EQ(ring.GetRefusedReads(), 0u);
  ASSERT_TRUE(ring.ReadSectors(buf.data(), 80000, 1000));
  EXPECT_EQ(NumberAt(buf.data()), 80000u);
  EXPECT_FALSE(ring.ReadSectors(buf.data(), 69000, 1));
}

// A reader that copies a window of a ring view in steps serves, at every
// offset a walk may ask for, the bytes a whole window gives, holds no more
// than it, and changes the view's refusals exactly when a whole window does:
// windows held whole, reaching past the view, into a block that was not read
// and into one read in part, and a device that is no view.
TEST_F(RawFramework, AWindowCopiedInStepsReadsAsAWholeWindow) {
  CBufferStorageDevice ring;
  MemoryDevice source{40000};
  NumberSectors(source);
  ring.Init(0, 1000, 20);
  for (uint64_t b = 0; b < 20; ++b) ring.PushBlock(source.Sector(b * 1000), b * 1000, b == 12 ? 0 : b == 15 ? 400 : 1000);
  struct Case {
    const char* name;
    uint64_t start;
    bool view;
  } cases[] = {{"held whole", 100, true},          {"two windows held", 2000, true},
               {"past the view's end", 19500, true}, {"into an unread block", 11500, true},
               {"into a block read in part", 14200, true}, {"held whole, not a view", 100, false}};
  const uint64_t offsets[] = {0,      100,    511,    512,    32255,  32256,  32767,  32768, 65000,
                              300000, 524287, 524288, 524800, 600000, 1048575, 1048576, 300};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct Seen {
      bool got;
      std::vector<uint8_t> bytes;
      uint32_t held;
      uint64_t refusedBefore;
    };
    std::vector<Seen> seen[2];
    uint64_t refused[2];
    for (int stepped = 0; stepped < 2; ++stepped) {
      ResetRawFileWindowBufferForTests();
      CBufferRingView view(&ring);
      IStorageDevice* device = c.view ? static_cast<IStorageDevice*>(&view) : &source;
      RawFileWindowReader r;
      if (stepped) r.AttachInSteps(device, c.start);
      else r.Attach(device, c.start);
      for (uint64_t o : offsets) {
        Seen s{};
        s.refusedBefore = view.GetRefusedReads();
        const uint8_t* p = r.GetBytesAt(o, &s.held);
        s.got = p != nullptr;
        if (p) s.bytes.assign(p, p + 512);
        seen[stepped].push_back(s);
      }
      refused[stepped] = view.GetRefusedReads();
    }
    for (size_t k = 0; k < seen[0].size(); ++k) {
      SCOPED_TRACE(offsets[k]);
      const Seen &whole = seen[0][k], &steps = seen[1][k];
      ASSERT_EQ(steps.got, whole.got);
      EXPECT_EQ(steps.bytes, whole.bytes);
      EXPECT_LE(steps.held, whole.held);
      EXPECT_EQ(steps.held > 0, whole.held > 0);
      EXPECT_EQ(steps.refusedBefore > 0, whole.refusedBefore > 0);
    }
    EXPECT_EQ(refused[1] > 0, refused[0] > 0);
  }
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
  GetScanSettings()->RawSettings.vecRawTypeIds = {};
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

// ---------------------------------------------------------------- sizing without rescans

// Counts the bytes read from it.
class ByteCountingDevice : public MemoryDevice {
 public:
  using MemoryDevice::MemoryDevice;
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override {
    bytes += count * 512;
    return MemoryDevice::ReadSectors(buffer, first, count);
  }
  uint64_t bytes = 0;
};

void PutU16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v) {
  PutU16(p, uint16_t(v));
  PutU16(p + 2, uint16_t(v >> 16));
}

// An archive of members whose sizes follow their data, every local header at
// the start of a sector (so each is a hit), planted at sector first; each
// member's data holds a false end record. With end, the central directory
// follows, then an end record that closes the archive as seen from the
// sixth member's header (so that one hit has a size of its own), then the
// archive's end record; without, the archive stops after its members. Its
// length.
uint64_t PlantDescriptorZip(MemoryDevice& d, uint64_t first, uint32_t members, uint32_t memberSectors, bool end) {
  uint8_t* base = d.Sector(first);
  uint64_t at = 0;
  for (uint32_t m = 0; m < members; ++m, at += uint64_t(memberSectors) * 512) {
    uint8_t* h = base + at;
    PutU32(h, 0x04034B50);
    PutU16(h + 4, 20);
    PutU16(h + 6, 0x8);
    PutU16(h + 26, 5);
    std::memcpy(h + 30, "a.bin", 5);
    PutU32(h + 700, 0x06054B50);
    PutU32(h + 700 + 12, 1);
    PutU32(h + 700 + 16, 2);
    PutU32(h + uint64_t(memberSectors) * 512 - 16, 0x08074B50);
  }
  if (!end) return at;
  const uint64_t directory = at;
  for (uint32_t m = 0; m < members; ++m, at += 51) {
    PutU32(base + at, 0x02014B50);
    PutU16(base + at + 28, 5);
  }
  PutU32(base + at, 0x06054B50);
  PutU32(base + at + 16, uint32_t(at - 5ULL * memberSectors * 512));
  at += 22;
  PutU32(base + at, 0x06054B50);
  PutU32(base + at + 12, uint32_t(at - directory));
  PutU32(base + at + 16, uint32_t(directory));
  PutU16(base + at + 20, 3);
  return at + 25;
}

// The size a hit's walk finds on a copy of the device, alone on a thread of
// its own (so that no earlier walk's findings are used), capped and clipped
// as the search and the tree do.
uint64_t SizeAlone(const MemoryDevice& d, uint64_t sector) {
  uint64_t size = 0;
  std::thread t([&] {
    MemoryDevice copy(d.bytes);
    CRawFileInfo hit{};
    hit.llStartSector = sector;
    FileZIPAnalyser a;
    if (!a.ComputeFileSize(&hit, &copy)) hit.llFileSize = 0;
    const uint64_t max = GetScanSettings()->RawSettings.llMaxRawFileSize;
    const uint64_t room = (copy.GetTotalSectors() - sector) * 512;
    size = hit.llFileSize < max ? hit.llFileSize : max;
    if (size > room) size = room;
  });
  t.join();
  return size;
}

// Every local header inside an archive is a hit; sized in the scan's ring and
// then on the device, each keeps the size its own walk gives, while the bytes
// between the headers and the end record are searched about once, not once
// per header.
TEST_F(RawFramework, HeadersInsideOneArchiveShareItsEndRecordSearch) {
  struct Case {
    const char* name;
    uint32_t members, memberSectors;
    bool end;
  } cases[] = {
      {"closed, inside the ring", 40, 200, true},
      {"closed, longer than the ring", 24, 1000, true},
      {"without an end record", 24, 1000, false},
  };
  GetScanSettings()->RawSettings.vecRawTypeIds = {68};
  const uint64_t max = 14000000;
  GetScanSettings()->RawSettings.llMaxRawFileSize = max;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ByteCountingDevice d(40000);
    const uint64_t length = PlantDescriptorZip(d, 300, k.members, k.memberSectors, k.end);
    CRAWSearchController c;
    CRawFileInfoContainer hits;
    lmxtest::RunRawSearch(&c, &d, &hits);
    const uint64_t scanned = d.bytes;
    lmxtest::SizeLeftOnDevice(&hits, &d);
    ASSERT_EQ(hits.GetCount(), k.members);
    // Each as its own walk alone sizes it (a few, for time).
    uint32_t index = 0;
    for (CRawFileInfo* h : hits.Hits()) {
      SCOPED_TRACE(h->llStartSector);
      if (index < 3 || index == 5 || index == 6 || index + 1 == k.members) {
        EXPECT_EQ(h->llFileSize, SizeAlone(d, h->llStartSector));
      }
      ++index;
    }
    if (k.end) {
      EXPECT_EQ(hits.FindBySector(300)->llFileSize, length);
      EXPECT_NE(hits.FindBySector(300 + 5 * k.memberSectors)->llFileSize, 0u);
    }
    // Sized on the device: the searches together read each byte up to the
    // last one's maximum about once (a walk of its own for each header
    // would read the maximum each).
    EXPECT_LT(d.bytes - scanned, length + max + k.members * 1600000ULL);
  }
}

// A gzip of 2 GiB of zeros, 2 MB long: 2048 copies of one flushed block of
// 1 MiB of zeros, then the final block and the trailer.
std::vector<uint8_t> GzipBomb() {
  std::vector<uint8_t> zeros(1 << 20, 0), block(1 << 16), tail(64);
  z_stream zs = {};
  EXPECT_EQ(Z_OK, deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY));
  zs.next_in = zeros.data();
  zs.avail_in = uInt(zeros.size());
  zs.next_out = block.data();
  zs.avail_out = uInt(block.size());
  EXPECT_EQ(Z_OK, deflate(&zs, Z_FULL_FLUSH));
  block.resize(block.size() - zs.avail_out);
  zs.next_out = tail.data();
  zs.avail_out = uInt(tail.size());
  EXPECT_EQ(Z_STREAM_END, deflate(&zs, Z_FINISH));
  tail.resize(tail.size() - zs.avail_out);
  deflateEnd(&zs);
  std::vector<uint8_t> g = {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 2, 3};
  uLong crc = crc32(0, zeros.data(), uInt(zeros.size())), whole = crc;
  for (int i = 1; i < 2048; ++i) whole = crc32_combine(whole, crc, z_off_t(zeros.size()));
  for (int i = 0; i < 2048; ++i) g.insert(g.end(), block.begin(), block.end());
  g.insert(g.end(), tail.begin(), tail.end());
  for (int i = 0; i < 4; ++i) g.push_back(uint8_t(whole >> (8 * i)));
  for (int i = 0; i < 4; ++i) g.push_back(0);  // 2^31 modulo 2^32
  return g;
}

// Such files one after the other: each is carved as long as its own stream,
// whatever its content comes to; under a maximum shorter than the stream,
// as long as the maximum allows.
TEST_F(RawFramework, AGzipBombIsCarvedToTheEndOfItsOwnStream) {
  const std::vector<uint8_t> bomb = GzipBomb();
  ASSERT_LT(bomb.size(), 4608u * 512);
  const uint64_t copies = 16;
  MemoryDevice d(copies * 4608);
  for (uint64_t i = 0; i < copies; ++i) std::memcpy(d.Sector(i * 4608), bomb.data(), bomb.size());
  GetScanSettings()->RawSettings.vecRawTypeIds = {29};
  struct Case {
    const char* name;
    uint64_t max;
    bool whole;
  } cases[] = {{"the default maximum", 50000000, true}, {"a maximum shorter than the stream", 1500000, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    GetScanSettings()->RawSettings.llMaxRawFileSize = k.max;
    CRAWSearchController c;
    CRawFileInfoContainer hits;
    lmxtest::RunRawSearch(&c, &d, &hits);
    lmxtest::SizeLeftOnDevice(&hits, &d);
    ASSERT_EQ(hits.GetCount(), copies);
    for (CRawFileInfo* h : hits.Hits()) {
      EXPECT_EQ(h->llFileSize, k.whole ? bomb.size() : k.max);
      if (k.whole) {
        EXPECT_EQ(lmxtest::Sha256Hex(d.Sector(h->llStartSector), bomb.size()), lmxtest::Sha256Hex(bomb));
      }
    }
  }
}

// Gzip members of many lengths (some longer than the ring, some running past
// its edge, some damaged): sized on other threads from views of the ring they
// get the sizes of the one-thread search, during the scan and after it.
TEST_F(RawFramework, GzipMembersSizedOnOtherThreadsGetTheSizesOfOneThread) {
  MemoryDevice d(70000);
  uint32_t x = 12345;
  auto next = [&] { return x = x * 1103515245u + 12345u; };
  std::vector<uint8_t> content;
  uint64_t at = 3;
  while (at < 68000) {
    const uint32_t kind = next() >> 28;
    size_t length = kind < 14 ? 200 + (next() >> 20) % 60000 : 1000000 + (next() >> 8) % 9000000;
    content.resize(length);
    for (size_t i = 0; i < length; ++i)
      content[i] = kind == 15 ? uint8_t(next() >> 24) : uint8_t("the quick brown fox "[(i * 7 + (next() >> 29)) % 20]);
    std::vector<uint8_t> out(compressBound(uLong(length)) + 64);
    z_stream zs = {};
    ASSERT_EQ(Z_OK, deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY));
    zs.next_in = content.data();
    zs.avail_in = uInt(length);
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    ASSERT_EQ(Z_STREAM_END, deflate(&zs, Z_FINISH));
    out.resize(out.size() - zs.avail_out);
    deflateEnd(&zs);
    std::vector<uint8_t> g = {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 3};
    g.insert(g.end(), out.begin(), out.end());
    for (int i = 0; i < 8; ++i) g.push_back(0);
    if (kind == 4 && g.size() > 100) g[g.size() / 2] ^= 0x55;  // damaged
    const uint64_t sectors = (g.size() + 511) / 512;
    if (at + sectors >= 70000) break;
    std::memcpy(d.Sector(at), g.data(), g.size());
    at += sectors + (next() >> 30);
  }
  GetScanSettings()->RawSettings.vecRawTypeIds = {29};
  auto sizes = [&](unsigned threads, bool after) {
    SetScanThreadCountForTests(threads);
    CRAWSearchController c;
    CRawFileInfoContainer hits;
    lmxtest::RunRawSearch(&c, &d, &hits);
    if (after) lmxtest::SizeLeftOnDevice(&hits, &d);
    std::vector<std::pair<uint64_t, uint64_t>> v;
    for (CRawFileInfo* h : hits.Hits()) v.push_back({h->llStartSector, h->llFileSize});
    return v;
  };
  for (bool after : {false, true}) {
    SCOPED_TRACE(after);
    const auto one = sizes(1, after);
    ASSERT_GT(one.size(), 50u);
    size_t zero = 0;
    for (const auto& h : one) zero += h.second == 0;
    if (!after) {
      EXPECT_GT(zero, 0u);  // some walks met the ring's edge
    }
    for (unsigned threads : {2u, 8u}) EXPECT_EQ(sizes(threads, after), one) << threads;
  }
  SetScanThreadCountForTests(0);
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
  ids = {20, 26};  // a DLL and an EXE are one format
  RebuildRawFileAnalyserList(&l, &ids);
  EXPECT_EQ(Types(&l), (std::vector<int32_t>{26, 26}));
  RebuildRawFileAnalyserList(&l, nullptr);
  EXPECT_TRUE(l.IsEmpty());

  ids.clear();
  for (uint32_t id = 1; id <= kRawTypeBZ2; ++id) ids.push_back(id);
  RebuildRawFileAnalyserList(&l, &ids);
  // Every built-in id's analysers in id order: 92 of them.
  EXPECT_EQ(Types(&l), (std::vector<int32_t>{1,  2,  44, 55, 46, 6,  7,  55, 9,  10, 55, 12, 55, 55, 15, 16, 55, 32,
                                             19, 26, 44, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 31, 32, 33, 34,
                                             44, 36, 37, 38, 44, 40, 41, 42, 44, 44, 45, 46, 47, 44, 44, 50, 51, 52,
                                             44, 54, 55, 56, 44, 64, 58, 59, 60, 61, 44, 55, 44, 64, 44, 64, 66, 44,
                                             68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 83, 83,
                                             86, 87}));
  // Ids of no built-in type stand for the user's types.
  ids = {0};
  RebuildRawFileAnalyserList(&l, &ids);
  EXPECT_EQ(Types(&l), (std::vector<int32_t>{-1}));
  ids = {1000, 1001};
  RebuildRawFileAnalyserList(&l, &ids);
  EXPECT_EQ(Types(&l), (std::vector<int32_t>{-1, -1}));
  ids = {BuiltinRawTypeCount() + 1};
  RebuildRawFileAnalyserList(&l, &ids);
  EXPECT_EQ(Types(&l), (std::vector<int32_t>{-1}));
  // The full set: one of each format class of the list, the user scripts' last.
  l.Clear();
  AddAllRawFileAnalysers(&l);
  EXPECT_GE(l.GetCount(), 66u);
  EXPECT_EQ(l.GetCount(), kRawAnalyserClassCount);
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
  for (uint32_t id = 1; id <= BuiltinRawTypeCount(); ++id) {
    EXPECT_NE(GetRawFileTypeName(id)[0], 0) << id;
    EXPECT_NE(GetRawFileTypeDescription(id)[0], 0) << id;
  }
  for (uint32_t id : {BuiltinRawTypeCount() + 1, 999u, 1000u, 1999u, 2000u, 0xFFFFFFFFu}) {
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
