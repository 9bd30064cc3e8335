#include <gtest/gtest.h>

#include <cstdio>

#include "storage/ntfs_boot_sector.h"
#include "filesystem/ntfs/ntfs_record.h"
#include "filesystem/tests/memory_rsdata.h"
#include "scan/ntfs_builtin_tables.h"
#include "scan/ntfs_mft_tracker.h"
#include "scan/ntfs_system_file_evidence.h"
#include "scan/tests/scan_test_util.h"
#include "storage/scan_settings.h"

using scantest::LoadFixture;

namespace {

std::vector<CSearchedNTFSPartitionInfo*> NtfsRecords(const SearchedPartitionList& list) {
  std::vector<CSearchedNTFSPartitionInfo*> out;
  for (CSearchedPartitionInfo* p : list)
    if (p->GetKind() == 0) out.push_back(static_cast<CSearchedNTFSPartitionInfo*>(p));
  return out;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& img, uint64_t sector, size_t sectors) {
  return std::vector<uint8_t>(img.begin() + sector * 512, img.begin() + (sector + sectors) * 512);
}

struct NtfsImage {
  std::vector<uint8_t> img = LoadFixture("ntfs.img");
  CNTFSDBR boot;
  NtfsImage() { boot.Assign(img.data()); }
  uint64_t T() const { return static_cast<uint32_t>(boot.GetTotalSectors()); }
  uint64_t Spc() const { return boot.GetSectorsPerCluster(); }
  uint64_t MftSector() const { return boot.GetMftLcn() * Spc(); }
  // MFT record k (1024 bytes) as it lies on disk.
  std::vector<uint8_t> Record(int k) const { return Slice(img, MftSector() + 2 * k, 2); }
  // A valid record of an ordinary file.
  std::vector<uint8_t> OrdinaryRecord() const {
    for (int k = 24; k < 200; ++k) {
      std::vector<uint8_t> r = Record(k);
      if (!ValidateNtfsFileRecord(r.data(), 1024) || IsNtfsExtensionRecord(r.data()) ||
          IsNtfsDirectoryRecord(r.data()))
        continue;
      NtfsFileRecord f;
      if (f.Open(r.data(), 1024, false) && GetNtfsSystemFileNumber(f) < 0) {
        f.Release();
        return r;
      }
    }
    return {};
  }
  // The first INDX record whose entries name a folder other than the root.
  uint64_t IndxSector() const {
    for (uint64_t s = 0; s + 8 <= img.size() / 512; ++s) {
      if (std::memcmp(&img[s * 512], "INDX", 4) != 0) continue;
      std::vector<uint8_t> r = Slice(img, s, 8);
      IndexRecordInfo info;
      if (ParseIndexRecordInfo(r.data(), s, info)) return s;
    }
    return ~0ULL;
  }
};

// A controller fed blocks by hand, as the driver would.
struct ManualScan {
  explicit ManualScan(IStorageDevice* dev) {
    ntfs.SetDevice(dev);
    ntfs.SetBlockSectors(1000);
    ntfs.BeginSearch();
  }
  void Blocks(uint64_t total) {
    for (uint64_t f = 0; f < total; f += 1000) ntfs.AnalyzeBlock(f, total - f < 1000 ? total - f : 1000, &stats);
  }
  CNTFSSearchController ntfs;
  alignas(8) SearchStats stats{};
};

TEST(NtfsSearchTest, AHealthyVolumeIsFoundWithBothBootSectorsAndItsMftPair) {
  SCAN_NEEDS_FIXTURES("ntfs.img");
  NtfsImage v;
  std::vector<uint8_t> disk(2048 * 512, 0);
  scantest::PlaceAt(disk, 2048, v.img);
  disk.resize(disk.size() + 2048 * 512);
  MemoryDevice dev(disk);
  CNTFSSearchController ntfs;
  scantest::ScanResult r = scantest::RunScan(&dev, {&ntfs});
  std::vector<CSearchedNTFSPartitionInfo*> recs = NtfsRecords(r.found);
  ASSERT_EQ(recs.size(), 1u);
  CSearchedNTFSPartitionInfo* p = recs[0];
  EXPECT_EQ(p->m_u64PartitionStartSector, 2048u);
  EXPECT_EQ(p->m_bySectorsPerCluster, v.Spc());
  // As long as the boot sector says (mkntfs made 32767 sectors, short of
  // whole 8-sector clusters), the clusters only those wholly inside.
  ASSERT_NE(v.T() % v.Spc(), 0u);
  EXPECT_EQ(p->m_dwPartitionSectors, v.T());
  EXPECT_EQ(p->m_u64TotalClusters, v.T() / v.Spc());
  EXPECT_EQ(p->m_dwEvidenceFlags & 0x0Fu, 0x07u);  // both boot sectors, the $MFT pair
  EXPECT_EQ(p->m_u64MftSector, 2048 + v.MftSector());
  EXPECT_EQ(p->m_u64AttrDefMatch, 5u);
  EXPECT_EQ(p->m_u64LogFileMatch, 0u);  // mkntfs leaves $LogFile all 0xFF
  EXPECT_GE(p->m_u64FoldersMatch, 1u);
  // mkntfs writes the later upper-case table: every sector counts.
  EXPECT_EQ(p->m_u64UpcaseMatch, 256u);
  EXPECT_EQ(p->m_u64Weight, 70u);
  EXPECT_EQ(p->m_nSuggested, 1);
  EXPECT_EQ(r.stats.NTFSBootRecords, 2);
  EXPECT_GT(r.stats.NTFSFileRecords, 0);
  EXPECT_FALSE(ntfs.MftRecords().empty());
  EXPECT_FALSE(ntfs.FileRecordRuns().empty());
}

TEST(NtfsSearchTest, AVolumeWithoutItsFirstBootSectorIsFoundFromTheBackupAndTheMft) {
  SCAN_NEEDS_FIXTURES("ntfs.img");
  NtfsImage v;
  std::vector<uint8_t> disk(2048 * 512, 0);
  scantest::PlaceAt(disk, 2048, v.img);
  // GCC 12 at -O2 misses that PlaceAt grew the disk past this sector.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
  std::memset(disk.data() + 2048 * 512, 0, 512);
#pragma GCC diagnostic pop
  disk.resize(disk.size() + 2048 * 512);
  MemoryDevice dev(disk);
  CNTFSSearchController ntfs;
  scantest::ScanResult r = scantest::RunScan(&dev, {&ntfs});
  ASSERT_FALSE(r.found.empty());
  auto* best = static_cast<CSearchedNTFSPartitionInfo*>(r.found[0]);
  EXPECT_EQ(best->m_u64PartitionStartSector, 2048u);
  EXPECT_EQ(best->m_dwEvidenceFlags & 0x07u, 0x06u);  // backup boot sector and $MFT pair
  EXPECT_EQ(best->m_nSuggested, 1);
  EXPECT_EQ(best->m_dwPartitionSectors, v.T());
}

TEST(NtfsSearchTest, ProposalsFromAStructureThatNamesItsCluster) {
  struct Case {
    uint64_t s, n, c;
    int64_t first;  // -1: none
  };
  const Case cases[] = {
      {1000, 10, 8, 920}, {1000, 125, 8, 0},  {1000, 126, 8, -1}, {1000, 1, 8, 992},
      {1000, 1, 4, -1},   {1000, 0, 8, -1},
      // A cluster number from disk whose product wraps to exactly s.
      {1000, (1ull << 61) + 125, 8, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    CSearchedNTFSPartitionInfo* p = BuildPartitionInfoAccordingtoFileRecord(c.s, c.n, c.c, 16, 5000);
    EXPECT_EQ(p != nullptr, c.first >= 0);
    if (p) {
      EXPECT_EQ(p->m_u64DataAreaStartSector, uint64_t(c.first));
      EXPECT_EQ(p->m_u64TotalClusters, (5000 - uint64_t(c.first)) / c.c);
      EXPECT_EQ(p->m_dwPartitionSectors, c.c * p->m_u64TotalClusters);
      EXPECT_EQ(p->m_dwEvidenceFlags, 16u);
    }
    delete p;
  }
}

// A boot sector with total sector count t, put at s and at s + t.
void PutBoot(MemoryDevice& dev, const NtfsImage& v, uint64_t s, uint64_t t) {
  std::memcpy(dev.Sector(s), v.img.data(), 512);
  for (int i = 0; i < 8; ++i) dev.Sector(s)[0x28 + i] = static_cast<uint8_t>(t >> (8 * i));
}

TEST(NtfsSearchTest, BootSectorAndBackupPairUp) {
  SCAN_NEEDS_FIXTURES("ntfs.img");
  NtfsImage v;
  struct Case {
    uint64_t first, t, device;
    std::vector<std::pair<uint64_t, uint32_t>> expect;  // start, flags
  };
  const Case cases[] = {
      // Both copies: one candidate with bits 1 and 2; the backup reading one
      // volume length before the first sector disappears.
      {30000, 20000, 100000, {{30000, 3}}},
      // No room before: the backup names the first one, nothing below sector 0.
      {5000, 8000, 100000, {{5000, 3}}},
      // A volume cut by the device's end: as long as what is left of it.
      {90000, 20000, 100000, {{70000, 2}, {90000, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    MemoryDevice dev(c.device);
    PutBoot(dev, v, c.first, c.t);
    if (c.first + c.t < c.device) PutBoot(dev, v, c.first + c.t, c.t);
    ManualScan m(&dev);
    m.Blocks(c.device);
    auto& items = m.ntfs.Candidates().Items();
    ASSERT_EQ(items.size(), c.expect.size());
    size_t i = 0;
    for (auto& kv : items) {
      EXPECT_EQ(kv.second->m_u64DataAreaStartSector, c.expect[i].first);
      EXPECT_EQ(kv.second->m_dwEvidenceFlags, c.expect[i].second);
      if (c.expect[i].second == 1 && c.first + c.t > c.device) {
        uint64_t len = c.device - c.first;
        EXPECT_EQ(kv.second->m_dwPartitionSectors, len);
      }
      ++i;
    }
    EXPECT_EQ(m.stats.NTFSBootRecords, c.first + c.t < c.device ? 2 : 1);
  }
}

TEST(NtfsSearchTest, BootSectorsGiveNoEvidenceWhenTheSettingIsOff) {
  SCAN_NEEDS_FIXTURES("ntfs.img");
  NtfsImage v;
  MemoryDevice dev(50000);
  PutBoot(dev, v, 1000, 20000);
  GetScanSettings()->bUseBootRecords = FALSE;
  ManualScan m(&dev);
  m.Blocks(50000);
  ResetScanSettingsForTests();
  EXPECT_EQ(m.ntfs.Candidates().Size(), 0u);
  EXPECT_EQ(m.stats.NTFSBootRecords, 0);
}

TEST(NtfsSearchTest, RecordsAcrossABlockEndAreAnalysedOnceAtTheirOwnSector) {
  SCAN_NEEDS_FIXTURES("ntfs.img");
  NtfsImage v;
  uint64_t indx = v.IndxSector();
  ASSERT_NE(indx, ~0ULL);
  MemoryDevice dev(3000);
  std::vector<uint8_t> file = v.OrdinaryRecord();
  ASSERT_FALSE(file.empty());
  std::memcpy(dev.Sector(999), file.data(), 1024);
  std::memcpy(dev.Sector(1997), &v.img[indx * 512], 4096);
  ManualScan m(&dev);
  m.Blocks(3000);
  EXPECT_EQ(m.stats.NTFSFileRecords, 1);
  ASSERT_EQ(m.ntfs.FileRecordRuns().size(), 1u);
  EXPECT_EQ(m.ntfs.FileRecordRuns()[0].u64FirstSector, 999u);
  EXPECT_EQ(m.ntfs.IndexRecordCount(), 1u);
}

TEST(NtfsSearchTest, AnIndexRecordIsValidatedOnlyOverTheBytesTheBlockHolds) {
  SCAN_NEEDS_FIXTURES("ntfs.img");
  NtfsImage v;
  uint64_t indx = v.IndxSector();
  ASSERT_NE(indx, ~0ULL);
  // An INDX record held at 1996 whose rest the last, short block (2000..2002)
  // cannot complete, and an INDX record that starts there with 3 sectors left.
  MemoryDevice dev(2003);
  std::memcpy(dev.Sector(1996), &v.img[indx * 512], 4 * 512);
  std::memcpy(dev.Sector(2000), &v.img[indx * 512], 3 * 512);
  // Its other 5 sectors lie where the previous block left them in the read
  // buffer: read past the 3 sectors held, they would complete it.
  std::memcpy(dev.Sector(1003), &v.img[(indx + 3) * 512], 5 * 512);
  ManualScan m(&dev);
  m.Blocks(2003);
  EXPECT_EQ(m.ntfs.IndexRecordCount(), 0u);
  // The same record whole inside a block is taken.
  MemoryDevice whole(3000);
  std::memcpy(whole.Sector(2000), &v.img[indx * 512], 8 * 512);
  ManualScan w(&whole);
  w.Blocks(3000);
  EXPECT_EQ(w.ntfs.IndexRecordCount(), 1u);
}

std::vector<uint8_t> RecordPage(bool good = true);

TEST(NtfsSearchTest, CarriesOfAnEarlierScanAreEmptiedByTheNext) {
  SCAN_NEEDS_FIXTURES("ntfs.img");
  NtfsImage v;
  uint64_t indx = v.IndxSector();
  ASSERT_NE(indx, ~0ULL);
  // Scan 1 ends holding an INDX record, a FILE record and a log page's first
  // sectors, all cut by the device's end at sector 2000.
  MemoryDevice a(2000);
  std::memcpy(a.Sector(1995), &v.img[indx * 512], 512 * 3);
  std::vector<uint8_t> file = v.OrdinaryRecord();
  ASSERT_FALSE(file.empty());
  std::memcpy(a.Sector(1999), file.data(), 512);
  std::vector<uint8_t> page = RecordPage();
  MemoryDevice a2(3000);
  std::memcpy(a2.Sector(2997), page.data(), 512 * 3);
  {
    ManualScan m(&a2);
    m.Blocks(3000);
    m.ntfs.EndSearch();
  }
  {
    ManualScan m(&a);
    m.Blocks(2000);
    m.ntfs.EndSearch();
  }
  // Scan 2, of another device: an INDX record below the old held sectors, and
  // at sector 2000 the rest of what scan 1 held.
  MemoryDevice b(3000);
  std::memcpy(b.Sector(100), &v.img[indx * 512], 4096);
  std::memcpy(b.Sector(2000), file.data() + 512, 512);
  {
    ManualScan m(&b);
    m.Blocks(3000);
    EXPECT_EQ(m.ntfs.IndexRecordCount(), 1u);
    EXPECT_EQ(m.stats.NTFSFileRecords, 0);
  }
  MemoryDevice b2(4000);
  std::memcpy(b2.Sector(3000), page.data() + 3 * 512, 5 * 512);
  ManualScan m(&b2);
  m.Blocks(4000);
  EXPECT_TRUE(m.ntfs.LogFileAnalyser()->PageSectors().Runs().empty());
}

TEST(NtfsSearchTest, AFailedBlockReadIsReadAgainSectorBySector) {
  SCAN_NEEDS_FIXTURES("ntfs.img");
  NtfsImage v;
  MemoryDevice dev(v.img);
  CNTFSSearchController healthy;
  scantest::ScanResult h = scantest::RunScan(&dev, {&healthy}, nullptr, false);
  dev.unreadable = {1500};
  CNTFSSearchController ntfs;
  scantest::ScanResult r = scantest::RunScan(&dev, {&ntfs}, nullptr, false);
  EXPECT_EQ(r.stats.NTFSBootRecords, h.stats.NTFSBootRecords);
  EXPECT_GE(r.stats.NTFSFileRecords, h.stats.NTFSFileRecords - 1);
  for (CSearchedNTFSPartitionInfo* p : NtfsRecords(r.found)) EXPECT_NE(p->m_u64DataAreaStartSector, 1000u);
}

TEST(NtfsSearchTest, CollectPartitionsHandsTheRecordsOverOnce) {
  SCAN_NEEDS_FIXTURES("ntfs.img");
  NtfsImage v;
  MemoryDevice dev(v.img);
  SearchedPartitionList first, second;
  {
    CNTFSSearchController ntfs;
    scantest::RunScan(&dev, {&ntfs}, nullptr, false);
    ntfs.CollectPartitions(first);  // the scan's own call handed them out already
    ntfs.CollectPartitions(second);
  }
  EXPECT_TRUE(first.empty());
  EXPECT_TRUE(second.empty());
  CNTFSSearchController ntfs;
  ManualScan m(&dev);
  m.Blocks(dev.GetTotalSectors());
  m.ntfs.EndSearch();
  m.ntfs.CollectPartitions(first);
  m.ntfs.CollectPartitions(second);
  EXPECT_FALSE(first.empty());
  EXPECT_TRUE(second.empty());
  for (CSearchedPartitionInfo* p : first) delete p;
}

CSearchedNTFSPartitionInfo* Candidate(uint64_t start, uint32_t flags) {
  auto* p = new CSearchedNTFSPartitionInfo();
  p->m_u64DataAreaStartSector = start;
  p->m_bySectorsPerCluster = 8;
  p->m_dwEvidenceFlags = flags;
  p->m_dwPartitionSectors = 8;
  return p;
}

TEST(NtfsSearchTest, EndSearchPrunesWeakCandidatesOfLongLists) {
  struct Case {
    int count;
    uint32_t flags;
    size_t left;
  };
  const Case cases[] = {{1000, 8, 1000}, {1001, 8, 1000}, {1001, 16 | 8, 1001},
                        {49, 32, 49},    {50, 32, 0},     {50, 32 | 1, 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    MemoryDevice dev(10);
    ManualScan m(&dev);
    for (int i = 0; i < c.count; ++i) m.ntfs.Candidates().Insert(Candidate(1000 + 16 * i, c.flags));
    m.ntfs.EndSearch();
    EXPECT_EQ(m.ntfs.Candidates().Size(), c.left);
    if (c.count == 1001 && c.left == 1000) {  // the last one went
      EXPECT_EQ(m.ntfs.Candidates().Items().rbegin()->second->m_u64DataAreaStartSector, 1000u + 16 * 999);
    }
  }
}

TEST(NtfsSearchTest, TheMftTrackerGroupsTheSystemRecordsOfOneVolume) {
  SCAN_NEEDS_FIXTURES("ntfs.img");
  NtfsImage v;
  std::vector<uint8_t> ordinary = v.OrdinaryRecord();
  ASSERT_FALSE(ordinary.empty());
  const uint64_t volume = 100000, base = volume + v.MftSector();
  const uint64_t mirror = volume + v.boot.GetMftMirrLcn() * v.Spc();
  for (bool withMirr : {true, false}) {
    SCOPED_TRACE(withMirr);
    std::vector<MFTRecordInfo*> mfts;
    NtfsCandidateSet set;
    {
      NtfsMftTracker t(&mfts, &set, 200000);
      for (int k = 0; k <= 8; ++k) {
        if (k == 1 && !withMirr) continue;
        std::vector<uint8_t> r = v.Record(k);
        t.OnRecord(r.data(), base + 2 * k, true);
        EXPECT_TRUE(t.IsGroupOpen());
      }
      EXPECT_EQ(set.Size(), 0u);
      t.OnRecord(ordinary.data(), base + 18, true);  // 18 sectors on: the group closes
      EXPECT_FALSE(t.IsGroupOpen());
      EXPECT_EQ(t.PairCount(), withMirr ? 1u : 0u);
      ASSERT_EQ(set.Size(), 1u);
      EXPECT_EQ(set.Items().begin()->second->m_dwEvidenceFlags, 8u);  // a single $MFT
      EXPECT_EQ(set.Items().begin()->second->m_u64DataAreaStartSector, volume);
      EXPECT_EQ(set.Items().begin()->second->m_u64MftSector, base);
      if (withMirr) {
        // The copy in $MFTMirr finds the primary where its volume says: a pair.
        for (int k = 0; k <= 3; ++k) {
          std::vector<uint8_t> r = v.Record(k);
          t.OnRecord(r.data(), mirror + 2 * k, true);
        }
        t.OnRecord(ordinary.data(), mirror + 8, true);
        ASSERT_EQ(set.Size(), 1u);
        EXPECT_EQ(set.Items().begin()->second->m_dwEvidenceFlags, 4u);
      }
    }
    for (MFTRecordInfo* m : mfts) delete m;
  }
  // An ordinary record right after $MFT closes the group at once; a group
  // still open at the end is not evaluated.
  std::vector<MFTRecordInfo*> mfts;
  NtfsCandidateSet set;
  {
    NtfsMftTracker t(&mfts, &set, 200000);
    std::vector<uint8_t> r0 = v.Record(0);
    t.OnRecord(r0.data(), 100000 + v.MftSector(), true);
    t.OnRecord(ordinary.data(), 100002 + v.MftSector(), true);
    EXPECT_FALSE(t.IsGroupOpen());
    EXPECT_EQ(set.Size(), 1u);
    t.OnRecord(r0.data(), 150000 + v.MftSector(), true);
    EXPECT_TRUE(t.IsGroupOpen());
  }
  EXPECT_EQ(set.Size(), 1u);
  for (MFTRecordInfo* m : mfts) delete m;
}

// A restart page and a log record page, made by hand.
std::vector<uint8_t> RestartPage() {
  std::vector<uint8_t> p(4096, 0);
  std::memcpy(p.data(), "RSTR", 4);
  p[4] = 30;
  p[6] = 9;
  p[30] = 0x34;
  p[31] = 0x12;
  const char16_t* n = u"NTFS";
  for (int i = 0; i < 4; ++i) p[144 + 2 * i] = static_cast<uint8_t>(n[i]);
  for (int k = 0; k < 8; ++k) {
    p[512 * k + 510] = 0x34;
    p[512 * k + 511] = 0x12;
  }
  return p;
}

std::vector<uint8_t> RecordPage(bool good) {
  std::vector<uint8_t> p(4096, 0x11);
  std::memcpy(p.data(), "RCRD", 4);
  p[4] = 40;
  p[5] = 0;
  p[6] = 9;
  p[7] = 0;
  p[40] = 0x78;
  p[41] = 0x56;
  for (int k = 0; k < 8; ++k) {
    p[512 * k + 510] = 0x78;
    p[512 * k + 511] = good || k != 5 ? 0x56 : 0x57;
  }
  return p;
}

TEST(NtfsSearchTest, RestartPagesProposeOnceTheLogFileRecordIsKnown) {
  SCAN_NEEDS_FIXTURES("ntfs.img");
  NtfsImage v;
  std::vector<uint8_t> page = RestartPage();
  ASSERT_TRUE(NtfsLogFileAnalyser::IsRestartPage(page.data()));
  std::vector<uint8_t> log = v.Record(2);
  SystemFileRecordInfo info;
  ASSERT_TRUE(ParseSystemFileRecordInfo(log.data(), 0, true, info));
  uint64_t n = info.runs.VcnToLcn(0);
  uint64_t s = 500000 + n * v.Spc();
  NtfsCandidateSet set;
  NtfsLogFileAnalyser a(&set, 1000000);
  a.AnalyzeRSTRRecord(s);
  a.AnalyzeRSTRRecord(s + 8);
  EXPECT_EQ(set.Size(), 0u);
  a.OfferLogFileRecord(log.data(), 500000 + v.MftSector() + 4);
  ASSERT_EQ(set.Size(), 1u);
  EXPECT_EQ(set.Items().begin()->second->m_dwEvidenceFlags, 64u | 128u);
  EXPECT_EQ(set.Items().begin()->second->m_u64DataAreaStartSector, 500000u);
}

TEST(NtfsSearchTest, LogRecordPagesAreCountedOnceEvenWhenSplitAcrossBlocks) {
  NtfsLogFileAnalyser::ResetCarry();
  NtfsCandidateSet set;
  NtfsLogFileAnalyser a(&set, 100000);
  std::vector<uint8_t> b1(1000 * 512, 0), b2(1000 * 512, 0);
  std::vector<uint8_t> good = RecordPage(), bad = RecordPage(false);
  std::memcpy(b1.data() + 100 * 512, bad.data(), 4096);   // skipped as a whole
  std::memcpy(b1.data() + 108 * 512, good.data(), 4096);  // counted
  std::memcpy(b1.data() + 997 * 512, good.data(), 3 * 512);
  std::memcpy(b2.data(), good.data() + 3 * 512, 5 * 512);
  a.ScanBlock(b1.data(), 0, 1000);
  a.ScanBlock(b2.data(), 1000, 1000);
  const auto& runs = a.PageSectors().Runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].first, 108u);
  EXPECT_EQ(runs[0].count, 8u);
  EXPECT_EQ(runs[1].first, 997u);
  EXPECT_EQ(runs[1].count, 8u);
}

TEST(NtfsSearchTest, SystemFileSectorsMatchOnlyTheBuiltInImages) {
  const uint8_t* image = NtfsBuiltinAttrDefImage();
  std::vector<uint8_t> s(image + 512, image + 1024);
  EXPECT_TRUE(NtfsSystemFileMatcher::MatchesSector(NtfsSystemFileMatcher::AttrDef, s.data()));
  std::vector<uint8_t> shifted(512, 0);
  std::memcpy(shifted.data() + 1, s.data(), 511);
  EXPECT_FALSE(NtfsSystemFileMatcher::MatchesSector(NtfsSystemFileMatcher::AttrDef, shifted.data()));
  const uint8_t* up = NtfsBuiltinUpcaseImage();
  EXPECT_TRUE(NtfsSystemFileMatcher::MatchesSector(NtfsSystemFileMatcher::UpCase, up + 512 * 7));
  EXPECT_FALSE(NtfsSystemFileMatcher::MatchesSector(NtfsSystemFileMatcher::UpCase, up + 512 * 7 + 2));
  const uint16_t* t = NtfsBuiltinUpcaseTable();
  EXPECT_EQ(t['a'], 'A');
  EXPECT_EQ(t[0x3B1], 0x391);
  EXPECT_EQ(t['A'], 'A');
  // A sector of the later table matches where it differs from the built-in one.
  const uint8_t* later = NtfsLaterUpcaseImage();
  ASSERT_NE(std::memcmp(later + 512 * 2, up + 512 * 2, 512), 0);
  EXPECT_TRUE(NtfsSystemFileMatcher::MatchesSector(NtfsSystemFileMatcher::UpCase, later + 512 * 2));
  // Its sector of U+2D00 to U+2DFF begins with U+10A0, the capital of U+2D00.
  EXPECT_EQ(later[512 * 0x2D + 1], 0x10);
  EXPECT_TRUE(NtfsSystemFileMatcher::MatchesSector(NtfsSystemFileMatcher::UpCase, later + 512 * 0x2D));
  std::vector<uint8_t> changed(later + 512 * 2, later + 512 * 3);
  changed[2 * 0x80] ^= 1;
  EXPECT_FALSE(NtfsSystemFileMatcher::MatchesSector(NtfsSystemFileMatcher::UpCase, changed.data()));
}

// The two upper-case tables: the one NTFS 3.1 formatting writes (64,900
// characters map to themselves) and the later one (64,563).
TEST(NtfsSearchTest, TheUpcaseTablesMapAsTheFormattersWrite) {
  struct Case {
    const uint16_t* table;
    int identities;
    uint16_t c, upper;
  } cases[] = {
      {NtfsBuiltinUpcaseTable(), 64900, 0x0180, 0x0180},  // b with stroke: no capital yet
      {NtfsBuiltinUpcaseTable(), 64900, 0x01FB, 0x01FA},
      {NtfsBuiltinUpcaseTable(), 64900, 0x1F80, 0x1F80},
      {NtfsLaterUpcaseTable(), 64563, 0x0180, 0x0243},
      {NtfsLaterUpcaseTable(), 64563, 0x1F80, 0x1F88},
      {NtfsLaterUpcaseTable(), 64563, 0x2C30, 0x2C00},
  };
  for (const Case& c : cases) {
    int identities = 0;
    for (uint32_t k = 0; k < 65536; ++k) identities += c.table[k] == k;
    EXPECT_EQ(c.identities, identities);
    EXPECT_EQ(c.upper, c.table[c.c]) << std::hex << c.c;
  }
  for (const uint8_t* image : {NtfsBuiltinUpcaseImage(), NtfsLaterUpcaseImage()}) {
    const uint16_t* table = image == NtfsBuiltinUpcaseImage() ? NtfsBuiltinUpcaseTable() : NtfsLaterUpcaseTable();
    for (uint32_t k = 0; k < 65536; k += 4099) EXPECT_EQ(table[k], image[2 * k] | image[2 * k + 1] << 8);
  }
}

namespace {

// NTFS volumes that formatters wrote: mkntfs's fixture, and two that Windows
// made on dynamic disks (a simple volume of Windows Server 2003 R2 and one plex
// of a mirror of 2008 R2, each one contiguous stretch of its disk).
struct FormattedVolume {
  const char* image;
  uint64_t start;  // the volume's first sector in the image
  const uint8_t* (*table)();  // the upper-case table it holds
};
const FormattedVolume kFormattedVolumes[] = {
    {"ntfs.img", 0, NtfsLaterUpcaseImage},
    {"ldm/ldm-2003r2-simple-1.img", 63, NtfsBuiltinUpcaseImage},
    {"ldm/ldm-2008r2-mirrored-1.img", 63 + 65, NtfsLaterUpcaseImage},
};

}  // namespace

// Every sector of the volumes' $UpCase counts, in the table they hold; one
// entry changed loses that sector.
TEST(NtfsSearchTest, UpcaseEvidenceOfRealVolumesCountsEverySector) {
  for (const FormattedVolume& v : kFormattedVolumes) {
    SCOPED_TRACE(v.image);
    if (!lmxtest::FixtureExists(v.image)) LMX_SKIP_OR_FAIL_UNDER_CI(std::string("no fixture ") + v.image);
    std::vector<uint8_t> disk = LoadFixture(v.image);
    if (v.start == 0) {  // the standalone volume, on a disk with room around it
      std::vector<uint8_t> padded(2048 * 512, 0);
      scantest::PlaceAt(padded, 2048, disk);
      padded.resize(padded.size() + 2048 * 512);
      disk.swap(padded);
    }
    uint64_t start = v.start ? v.start : 2048;
    // Where the table's sector 0x1F (Greek extended, in both tables) lies on the disk.
    const uint8_t* sector = v.table() + 512 * 0x1F;
    size_t at = 0;
    while (at + 512 <= disk.size() && std::memcmp(&disk[at], sector, 512) != 0) at += 512;
    ASSERT_LT(at, disk.size());
    for (int changed : {0, 1}) {
      if (changed) disk[at + 2 * 0x10] ^= 0x01;  // the entry of U+1F10
      MemoryDevice dev(disk);
      CNTFSSearchController ntfs;
      scantest::ScanResult r = scantest::RunScan(&dev, {&ntfs}, nullptr, false);
      CSearchedNTFSPartitionInfo* found = nullptr;
      for (CSearchedNTFSPartitionInfo* p : NtfsRecords(r.found))
        if (p->m_u64DataAreaStartSector == start && (!found || p->m_u64Weight > found->m_u64Weight)) found = p;
      ASSERT_NE(nullptr, found);
      EXPECT_EQ(changed ? 255u : 256u, found->m_u64UpcaseMatch);
    }
  }
}

// The evidence Windows' own volumes give: both boot sectors, both copies of
// the MFT's first records (on 2008 R2 the $MFTMirr lies before the $MFT),
// both restart pages, the whole $UpCase and $AttrDef.
TEST(NtfsSearchTest, WindowsVolumesPairTheirMftWhicheverCopyComesFirst) {
  for (const FormattedVolume& v : kFormattedVolumes) {
    if (v.start == 0) continue;
    SCOPED_TRACE(v.image);
    if (!lmxtest::FixtureExists(v.image)) LMX_SKIP_OR_FAIL_UNDER_CI(std::string("no fixture ") + v.image);
    MemoryDevice dev(LoadFixture(v.image));
    CNTFSSearchController ntfs;
    scantest::ScanResult r = scantest::RunScan(&dev, {&ntfs}, nullptr, false);
    CSearchedNTFSPartitionInfo* found = nullptr;
    for (CSearchedNTFSPartitionInfo* p : NtfsRecords(r.found))
      if (p->m_u64DataAreaStartSector == v.start) found = p;
    ASSERT_NE(nullptr, found);
    const uint32_t want = NTFS_EVIDENCE_FIRST_DBR | NTFS_EVIDENCE_LAST_DBR | NTFS_EVIDENCE_MFT_PAIR |
                          NTFS_EVIDENCE_FIRST_RSTR | NTFS_EVIDENCE_SECOND_RSTR;
    EXPECT_EQ(want, found->m_dwEvidenceFlags & (want | NTFS_EVIDENCE_MFT | NTFS_EVIDENCE_MFTMIRR));
    EXPECT_EQ(90u, found->m_u64Weight);
  }
}

// Log record pages inside the $LogFile: a log of 2 MiB (mkntfs's and Windows'
// on small volumes) can never hold 10000 sectors of them; the same share of
// its own size, 313 sectors, counts.
TEST(NtfsSearchTest, LogRecordsCountByTheShareOfTheLogTheyFill) {
  SCAN_NEEDS_FIXTURES("ntfs.img");
  NtfsImage v;
  SystemFileRecordInfo log;
  std::vector<uint8_t> record = v.Record(2);
  ASSERT_TRUE(ParseSystemFileRecordInfo(record.data(), 0, true, log));
  const uint64_t logFirst = log.runs.VcnToLcn(0) * v.Spc();
  ASSERT_EQ(4096u, log.runs.GetTotalClusters() * v.Spc());
  const std::vector<uint8_t> page = RecordPage();
  for (uint64_t pages : {0, 39, 40}) {
    SCOPED_TRACE(pages);
    std::vector<uint8_t> disk(2048 * 512, 0);
    std::vector<uint8_t> volume = v.img;
    // After the two restart pages.
    for (uint64_t k = 0; k < pages; ++k) std::memcpy(&volume[(logFirst + 16 + 8 * k) * 512], page.data(), 4096);
    scantest::PlaceAt(disk, 2048, volume);
    disk.resize(disk.size() + 2048 * 512);
    MemoryDevice dev(disk);
    CNTFSSearchController ntfs;
    scantest::ScanResult r = scantest::RunScan(&dev, {&ntfs}, nullptr, false);
    std::vector<CSearchedNTFSPartitionInfo*> recs = NtfsRecords(r.found);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(8 * pages, recs[0]->m_u64LogFileMatch);
    EXPECT_EQ(pages >= 40 ? 80u : 70u, recs[0]->m_u64Weight);
  }
}

#ifndef _WIN32  // runs host tools
// The tables byte for byte as the volumes hold them, read by The Sleuth Kit.
TEST(NtfsSearchTest, TheUpcaseTablesAreWhatTheFormattersWrite) {
  if (!scantest::HasTool("icat")) LMX_SKIP_OR_FAIL_UNDER_CI("sleuthkit missing");
  std::string dir = lmxtest::MakeTempDir("upcase");
  for (const FormattedVolume& v : kFormattedVolumes) {
    SCOPED_TRACE(v.image);
    if (!lmxtest::FixtureExists(v.image)) LMX_SKIP_OR_FAIL_UNDER_CI(std::string("no fixture ") + v.image);
    std::string cmd = "icat -o " + std::to_string(v.start) + " " + lmxtest::FixtureDir() + "/" + v.image +
                      " 10 > " + dir + "upcase.bin";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::vector<uint8_t> written = scantest::ReadWhole(dir + "upcase.bin");
    ASSERT_EQ(written.size(), kNtfsUpcaseImageBytes);
    EXPECT_EQ(std::memcmp(written.data(), v.table(), kNtfsUpcaseImageBytes), 0);
  }
}

TEST(NtfsSearchTest, TheBuiltInAttrDefIsWhatMkntfsWrites) {
  if (!scantest::HasTool("icat")) LMX_SKIP_OR_FAIL_UNDER_CI("sleuthkit missing");
  SCAN_NEEDS_FIXTURES("ntfs.img");
  std::string dir = lmxtest::MakeTempDir("attrdef");
  std::string cmd = "icat " + lmxtest::FixtureDir() + "/ntfs.img 4 > " + dir + "attrdef.bin";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::vector<uint8_t> written = scantest::ReadWhole(dir + "attrdef.bin");
  ASSERT_EQ(written.size(), kNtfsAttrDefImageBytes);
  EXPECT_EQ(std::memcmp(written.data(), NtfsBuiltinAttrDefImage(), kNtfsAttrDefImageBytes), 0);
}
#endif

TEST(NtfsSearchTest, SectorRunsCountOnlyInsideRealRuns) {
  SectorRunSet set;
  for (uint64_t s : {10, 11, 12, 20, 13, 40}) set.Add(s);
  ASSERT_EQ(set.Runs().size(), 3u);
  EXPECT_EQ(set.Runs()[0].count, 4u);
  EXPECT_EQ(set.CountInRange(11, 20), 4u);
  NtfsRunList runs;
  runs.Add(NtfsRun{1, 0, 1});         // sectors 8..15 of a volume at 0 with 8 per cluster
  runs.Add(NtfsRun{~0ULL, 1, 5});     // sparse: covers nothing
  runs.Add(NtfsRun{5, 6, 0});         // empty: covers nothing
  EXPECT_EQ(set.CountInRuns(runs, 0, 8), 4u);
  EXPECT_EQ(set.CountInRuns(runs, 32, 1), 0u);
}

TEST(NtfsSearchTest, StateFormsRoundTrip) {
  SCAN_NEEDS_FIXTURES("ntfs.img");
  CSearchedNTFSPartitionInfo a;
  a.m_u64DataAreaStartSector = 2048;
  a.m_u64VolumeSerialNumber = 0x1122334455667788ull;
  a.m_dwEvidenceFlags = 0x27;
  a.m_bUseMft = 1;
  a.m_u64TotalClusters = 4095;
  a.m_u64AttrDefMatch = 5;
  a.m_u64MftSector = 2080;
  MemoryRSData rs;
  a.Save(&rs);
  EXPECT_EQ(rs.bytes.size(), 161u);
  CSearchedNTFSPartitionInfo b;
  b.Load(&rs);
  EXPECT_EQ(b.m_u64VolumeSerialNumber, a.m_u64VolumeSerialNumber);
  EXPECT_EQ(b.m_dwSectorsPerFileRecord, 2u);
  EXPECT_EQ(b.m_dwEvidenceFlags, 0x27u);
  EXPECT_EQ(b.m_bUseMft, 1);
  EXPECT_EQ(b.m_u64TotalClusters, 4095u);
  EXPECT_EQ(b.m_u64AttrDefMatch, 5u);
  EXPECT_EQ(b.m_u64UpcaseMatch, ~0ULL);
  EXPECT_EQ(b.m_u64MftSector, 2080u);
  EXPECT_EQ(b.m_u64SectorsFromSystemFiles, ~0ULL);

  NtfsImage v;
  MemoryDevice dev(v.img);
  CNTFSSearchController ntfs;
  scantest::RunScan(&dev, {&ntfs}, nullptr, false);
  MemoryRSData st;
  ntfs.SaveState(&st);
  CNTFSSearchController restored;
  restored.LoadState(&st);
  EXPECT_EQ(st.Remaining(), 0u);
  ASSERT_EQ(restored.MftRecords().size(), ntfs.MftRecords().size());
  ASSERT_EQ(restored.FileRecordRuns().size(), ntfs.FileRecordRuns().size());
  for (size_t i = 0; i < ntfs.FileRecordRuns().size(); ++i) {
    EXPECT_EQ(restored.FileRecordRuns()[i].u64FirstSector, ntfs.FileRecordRuns()[i].u64FirstSector);
    EXPECT_EQ(restored.FileRecordRuns()[i].u64RecordCount, ntfs.FileRecordRuns()[i].u64RecordCount);
  }
  for (size_t i = 0; i < ntfs.MftRecords().size(); ++i)
    EXPECT_EQ(restored.MftRecords()[i]->u64Sector, ntfs.MftRecords()[i]->u64Sector);
}

}  // namespace
