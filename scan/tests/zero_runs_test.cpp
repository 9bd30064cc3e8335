// The scan hands a run of blocks an image file says are holes to the
// collectors as one run of zeros: each collector ends as if it had read them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "scan/buffer_storage_device.h"
#include "scan/file_system_collectors.h"
#include "scan/intelligent_search_controller.h"
#include "scan/raw_search_controller.h"
#include "scan/scan_threads.h"
#include "scan/testing/raw_scan_loop.h"
#include "scan/tests/scan_test_util.h"
#include "storage/scan_settings.h"

namespace {

// Bytes in memory whose all-zero requests read as holes, as a sparse image
// file's do when read beside.
class HoleyDevice : public MemoryDevice {
 public:
  using MemoryDevice::MemoryDevice;
  bool ReadsBeside() override { return true; }
  int TryReadBeside(uint8_t* buffer, uint64_t first, uint64_t count) override {
    const uint64_t total = GetTotalSectors();
    if (first > total || count > total - first) return kTriedNot;
    const uint8_t* p = Sector(first);
    const size_t n = size_t(count) * kSectorSize;
    bool zero = true;
    for (size_t i = 0; i < n && zero; ++i) zero = p[i] == 0;
    if (zero) return kTriedHole;
    std::memcpy(buffer, p, n);
    return kTriedRead;
  }
};

// The same bytes read whole, beside others: its zeros are no holes.
class DenseDevice : public MemoryDevice {
 public:
  using MemoryDevice::MemoryDevice;
  bool ReadsBeside() override { return true; }
  int TryReadBeside(uint8_t* buffer, uint64_t first, uint64_t count) override {
    return ReadSectors(buffer, first, count) ? kTriedRead : kTriedNot;
  }
};

// The devices the scan is run on: holes, and zeros read whole beside
// others or one request at a time, go the same way.
enum class Reads { Holes, Dense, OneAtATime };
std::unique_ptr<MemoryDevice> DeviceOf(Reads reads, std::vector<uint8_t> bytes) {
  if (reads == Reads::Holes) return std::unique_ptr<MemoryDevice>(new HoleyDevice(std::move(bytes)));
  if (reads == Reads::Dense) return std::unique_ptr<MemoryDevice>(new DenseDevice(std::move(bytes)));
  return std::unique_ptr<MemoryDevice>(new MemoryDevice(std::move(bytes)));
}
const char* NameOf(Reads reads) {
  return reads == Reads::Holes ? " holes" : reads == Reads::Dense ? " dense" : " one at a time";
}

// Scan threads, how the lanes go, and whether holes go whole, for one scan.
class ScopedScan {
 public:
  ScopedScan(unsigned threads, bool meet, bool holesWhole) {
    SetScanThreadCountForTests(threads);
    SetSideBySideSavingMicrosForTests(0);
    SetLanesMeetEveryBlockForTests(meet);
    SetScanPassesHolesWhole(holesWhole);
  }
  ~ScopedScan() {
    SetScanThreadCountForTests(0);
    SetSideBySideSavingMicrosForTests(-1);
    SetLanesMeetEveryBlockForTests(false);
    SetScanPassesHolesWhole(true);
  }
};

// Records the blocks and the runs of zeros it is given; with takeRuns it
// takes a run whole, else as the default does, block by block.
class RecordingCollector : public IFileSystemSearchController {
 public:
  explicit RecordingCollector(bool takeRuns) : m_takeRuns(takeRuns) {}
  void SetDevice(IStorageDevice* d) override { m_device = d; }
  void SetBlockSectors(uint32_t) override {}
  void BeginSearch() override {}
  BOOL AnalyzeBlock(uint64_t first, uint64_t count, SearchStats* stats) override {
    std::vector<uint8_t> buf(size_t(count) * 512);
    bool zero = true;
    if (!m_device->ReadSectors(buf.data(), first, count)) readsOk = false;
    for (uint8_t b : buf) zero = zero && b == 0;
    log << "B" << first << "+" << count << (zero ? "z " : " ");
    stats->BlockCounters[0] += 1;
    stats->FATFolders += 1;
    return TRUE;
  }
  void AnalyzeZeroBlocks(uint64_t first, uint64_t blocks, uint32_t blockSectors, SearchStats* stats) override {
    if (!m_takeRuns) return IFileSystemSearchController::AnalyzeZeroBlocks(first, blocks, blockSectors, stats);
    log << "Z" << first << "x" << blocks << " ";
    // What the blocks would have added, one by one.
    stats->FATFolders += int64_t(blocks);
    stats->BlockCounters[0] += 1;
    const uint8_t* zeros = dynamic_cast<CStorageDeviceWithCache*>(m_device)->PeekLoadedSectors(
        first + (blocks - 1) * blockSectors + 7, 3);
    if (!zeros || zeros[0] || zeros[3 * 512 - 1]) readsOk = false;
  }
  void CollectPartitions(SearchedPartitionList&) override {}
  void SetResultTarget(CRawFileInfoContainer*) override {}
  void SaveState(IRSData*) override {}
  void LoadState(IRSData*) override {}
  int GetControllerKind() override { return 9; }

  std::ostringstream log;
  bool readsOk = true;

 private:
  bool m_takeRuns;
  IStorageDevice* m_device = nullptr;
};

class Progress : public IIntelligentSearchCallback {
 public:
  void SetProgress(uint64_t p) override { last = p; }
  void SetRange(uint64_t, uint64_t) override {}
  int IsCancelled() override { return 0; }
  int PumpMessages() override { return 0; }
  void GetStatistics(SearchStats*) override {}
  void SetStatistics(const SearchStats* s) override { stats = *s; }
  uint64_t last = 0;
  alignas(8) SearchStats stats{};
};

TEST(ZeroRunsTest, HoleBlocksGoAsRunsAndTheDefaultTakesThemOneByOne) {
  // 41 blocks, the last one short: data in blocks 0-2, 10 and 39 (there in
  // a block's last byte).
  std::vector<uint8_t> bytes(size_t(40 * 1000 + 300) * 512);
  for (uint64_t b : {0, 1, 2, 10}) bytes[size_t(b * 1000 + 5) * 512 + 17] = 1;
  bytes[size_t(40 * 1000) * 512 - 1] = 1;
  for (Reads reads : {Reads::Holes, Reads::Dense, Reads::OneAtATime})
    for (unsigned threads : {1u, 2u, 8u}) {
      if (reads != Reads::Holes && threads != 2) continue;
      for (bool meet : {true, false}) {
        for (bool whole : {true, false}) {
          ScopedScan scope(threads, meet, whole);
          std::unique_ptr<MemoryDevice> device = DeviceOf(reads, bytes);
          RecordingCollector runs(true), blocks(false);
          Progress progress;
          {
            CIntelligentSearchController driver;
            driver.SetDevice(device.get());
            driver.AddController(&runs);
            driver.AddController(&blocks);
            driver.Search(&progress);
          }
          const std::string label =
              std::to_string(threads) + (meet ? " meeting" : " own pace") + (whole ? "" : " read") + NameOf(reads);
          std::string each;
          for (uint64_t b = 0; b < 41; ++b) {
            const bool data = b <= 2 || b == 10 || b == 39;
            each += "B" + std::to_string(b * 1000) + "+" + std::to_string(b == 40 ? 300 : 1000) + (data ? " " : "z ");
          }
          EXPECT_EQ(blocks.log.str(), each) << label;
          EXPECT_TRUE(blocks.readsOk) << label;
          EXPECT_TRUE(runs.readsOk) << label;
          // The short last block is no run's.
          const std::string taken =
              "B0+1000 B1000+1000 B2000+1000 Z3000x7 B10000+1000 Z11000x28 B39000+1000 B40000+300z ";
          EXPECT_EQ(runs.log.str(), whole ? taken : each) << label;
          EXPECT_EQ(progress.last, 40u) << label;
          // Every block counted once by each, the block counter that of the last block.
          EXPECT_EQ(progress.stats.FATFolders, 82) << label;
          EXPECT_EQ(progress.stats.BlockCounters[0], 2) << label;
        }
      }
    }
}

// The carver's ring after a run of empty blocks is as after pushing them one
// by one: a ring not yet full, one that fills up, one long full, and a run
// that does not follow the blocks held.
TEST(ZeroRunsTest, EmptyBlocksPushedAtOnceLeaveTheRingAsOneByOne) {
  struct Case {
    uint64_t before, empty, emptyFrom;
  } cases[] = {{0, 3, 0}, {5, 3, 5}, {5, 20, 5}, {25, 45, 25}, {25, 7, 90}};
  std::vector<uint8_t> block(1000 * 512);
  for (const Case& c : cases) {
    CBufferStorageDevice one, all;
    one.Init(0, 1000, 20);
    all.Init(0, 1000, 20);
    for (uint64_t b = 0; b < c.before; ++b) {
      block[0] = uint8_t(b + 1);
      one.PushBlock(block.data(), b * 1000, 1000);
      all.PushBlock(block.data(), b * 1000, 1000);
    }
    for (uint64_t b = 0; b < c.empty; ++b) one.PushBlock(nullptr, (c.emptyFrom + b) * 1000, 0);
    all.PushEmptyBlocks(c.emptyFrom * 1000, c.empty);
    const uint64_t next = (c.emptyFrom + c.empty) * 1000;
    block[0] = 0xEE;
    one.PushBlock(block.data(), next, 1000);
    all.PushBlock(block.data(), next, 1000);
    const std::string label = std::to_string(c.before) + " then " + std::to_string(c.empty);
    EXPECT_EQ(all.GetFirstBufferedSector(), one.GetFirstBufferedSector()) << label;
    EXPECT_EQ(all.GetHeldSectors(), one.GetHeldSectors()) << label;
    const std::vector<RingBlock> a = all.HeldBlocks(), b = one.HeldBlocks();
    ASSERT_EQ(a.size(), b.size()) << label;
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(!a[i].bytes, !b[i].bytes) << label << ", block " << i;
      if (a[i].bytes && b[i].bytes) {
        EXPECT_EQ(a[i].bytes.get()[0], b[i].bytes.get()[0]) << label << ", block " << i;
      }
    }
    uint8_t sector[512];
    EXPECT_TRUE(all.ReadSectors(sector, next, 1)) << label;
    EXPECT_EQ(sector[0], 0xEE) << label;
  }
}

std::string Describe(const SearchStats& s, const SearchKindCounts& k, const SearchedPartitionList& found,
                     const CRawFileInfoContainer& hits) {
  std::ostringstream o;
  int64_t c[16];
  std::memcpy(c, &s, sizeof c);
  for (int64_t v : c) o << v << " ";
  o << "| " << k.EXTSuperblocks << " " << k.EXTGroupTables << " " << k.EXFATBootRegions << " " << k.EXFATEntrySets
    << "\n";
  for (const CSearchedPartitionInfo* p : found)
    o << "found " << p->GetKind() << " " << p->m_nFileSystemType << " " << p->m_u64PartitionStartSector << " "
      << p->m_dwPartitionSectors << " " << unsigned(p->m_bySectorsPerCluster) << " " << p->m_u64DataAreaStartSector
      << " " << p->m_u64Weight << " " << p->m_u64FoldersMatch << " " << p->m_u64FilesMatch << " " << p->m_dRank << " "
      << p->m_nSuggested << "\n";
  for (const CRawFileInfo* h : hits.Hits())
    o << "hit " << h->llStartSector << " " << h->llFileSize << " " << h->dwFileType << "\n";
  return o.str();
}

// Every collector of the scan and the carver over the device; what the
// scan's pages show of it, and the carved hits (sized on the device where
// the scan left them unsized, as the tree does).
std::string ScanWithEveryCollector(IStorageDevice* device) {
  ResetScanSettingsForTests();
  CNTFSSearchController::ResetCarries();
  SearchControllerList list;
  AddFileSystemCollectors(&list);
  CRAWSearchController raw;
  list.push_back(&raw);
  CRawFileInfoContainer hits;
  scantest::ScanResult r = scantest::RunScan(device, list, &hits);
  SearchKindCounts kinds;
  for (IFileSystemSearchController* c : list) c->AddKindCounts(&kinds);
  lmxtest::SizeLeftOnDevice(&hits, device);
  const std::string text = Describe(r.stats, kinds, r.found, hits);
  for (IFileSystemSearchController* c : list)
    if (c != &raw) delete c;
  return text;
}

// Volumes made by the tools and carvable files, with holes between them and
// inside them, placed at shifts that put their structures at every place in
// a block; a hole to the end.
TEST(ZeroRunsTest, EveryCollectorEndsAsIfItHadReadTheHoles) {
  SCAN_NEEDS_FIXTURES("ntfs.img", "fat16.img", "ext2-groups.img", "exfat-small.img", "carve-small.img");
  const char* images[] = {"ntfs.img", "fat16.img", "ext2-groups.img", "exfat-small.img", "carve-small.img"};
  std::vector<std::vector<uint8_t>> bytes;
  for (const char* name : images) bytes.push_back(scantest::LoadFixture(name));
  for (uint64_t shift : {0, 1, 7, 333, 999}) {
    std::vector<uint8_t> disk;
    uint64_t at = 2048 + shift;
    for (const std::vector<uint8_t>& b : bytes) {
      scantest::PlaceAt(disk, at, b);
      at += b.size() / 512 + 5000 + shift;
    }
    // Before a hole, by hand: a record whose second sector (update sequence
    // number 0) is the hole's first, and a superblock in the last sectors
    // of a block.
    at = (at + 1999) / 1000 * 1000;
    std::vector<uint8_t> record(bytes[0].begin() + (32 + 2 * 16) * 512, bytes[0].begin() + (32 + 2 * 17) * 512);
    const size_t usa = record[4] | record[5] << 8;
    record[usa] = record[usa + 1] = record[510] = record[511] = record[1022] = record[1023] = 0;
    scantest::PlaceAt(disk, at + 999, record);
    std::vector<uint8_t> superblock(bytes[2].begin() + 1024, bytes[2].begin() + 2048);
    scantest::PlaceAt(disk, at + 3000 - 3 - shift % 5, superblock);
    disk.resize(size_t(at + 20000) * 512);
    HoleyDevice device(disk);
    std::string want;
    {
      ScopedScan scope(1, true, false);
      want = ScanWithEveryCollector(&device);
    }
    // Zeros read whole go as runs too.
    for (Reads reads : {Reads::Dense, Reads::OneAtATime}) {
      ScopedScan scope(reads == Reads::Dense ? 4 : 1, reads != Reads::Dense, true);
      std::unique_ptr<MemoryDevice> dense = DeviceOf(reads, disk);
      EXPECT_EQ(ScanWithEveryCollector(dense.get()), want) << "shift " << shift << NameOf(reads);
    }
    ASSERT_NE(want.find("found"), std::string::npos);
    ASSERT_NE(want.find("hit"), std::string::npos);
    for (unsigned threads : {1u, 4u}) {
      for (bool meet : {true, false}) {
        ScopedScan scope(threads, meet, true);
        EXPECT_EQ(ScanWithEveryCollector(&device), want)
            << "shift " << shift << ", " << threads << (meet ? " meeting" : " own pace");
      }
    }
  }
  ResetScanSettingsForTests();
}

}  // namespace
