// The found partitions of the whole-disk scan and its collectors through the
// state-file sections: every record kind and every collector kind comes back.
#include <gtest/gtest.h>

#include <vector>

#include "filesystem/fat_searched_partition_info.h"
#include "filesystem/ntfs_searched_partition_info.h"
#include "filesystem/tests/memory_rsdata.h"
#include "recovery/state_sections.h"
#include "scan/ext2_search_controller.h"
#include "scan/fat_search_controller.h"
#include "scan/intelligent_search_controller.h"
#include "scan/ntfs_search_controller.h"

namespace {

// One record of each kind goes through a single save and load. Each gets distinct non-zero values
// in fields of its own type, so a record rebuilt as the wrong type, or with only its common part,
// fails a check below.
TEST(FoundPartitionState, EveryRecordKindComesBackWithItsOwnFields) {
  SearchedPartitionList list;
  auto* n = new CSearchedNTFSPartitionInfo();
  n->m_u64DataAreaStartSector = 2048;
  n->m_dwEvidenceFlags = 0x27;
  n->m_u64MftSector = 2080;
  auto* f = new CFATSearchedPartitionInfo();
  f->m_nFileSystemType = 2;
  f->m_dwFatEvidenceFlags = 0x2C4;
  f->m_dwRootLocation = 2;
  auto* e = new CExt2SearchedPartitionInfo();
  e->m_u64DescriptorTableSector = 4;
  e->m_dwLowestSuperBlockValid = 1;
  auto* b = new CSearchedPartitionInfo();
  b->m_u64Weight = 7;
  // The order matters: positions 0 to 3 are also the kind numbers the loaded records must report,
  // and the casts further down rely on it.
  list = {n, f, e, b};
  MemoryRSData rs;
  ASSERT_EQ(SaveSearchedPartitions(&rs, list), 1);
  // An 8-byte header, a 4-byte word per record, then bodies of 161 (NTFS), 83 (FAT), 77 (Ext2) and
  // 65 (plain): 410 bytes. No sector count here needs a high word, so nothing follows the records.
  EXPECT_EQ(rs.bytes.size(), 8u + 4 * 4 + 161 + 83 + 77 + 65);
  SearchedPartitionList back;
  ASSERT_EQ(LoadSearchedPartitions(&back, &rs), 1);
  // A fatal check, because the indexing below would run past the end of a shorter list.
  ASSERT_EQ(back.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(back[i]->GetKind(), static_cast<int>(i == 3 ? 3 : i));
  EXPECT_EQ(static_cast<CSearchedNTFSPartitionInfo*>(back[0])->m_u64MftSector, 2080u);
  EXPECT_EQ(static_cast<CFATSearchedPartitionInfo*>(back[1])->m_dwFatEvidenceFlags, 0x2C4u);
  EXPECT_EQ(static_cast<CExt2SearchedPartitionInfo*>(back[2])->m_u64DescriptorTableSector, 4u);
  EXPECT_EQ(back[3]->m_u64Weight, 7u);
  // The loader builds new objects, so both lists are freed separately.
  for (CSearchedPartitionInfo* p : list) delete p;
  for (CSearchedPartitionInfo* p : back) delete p;
}

// Volumes of 2 TiB and more: the count's high word follows the records, and a
// list written before (no high words, no flag) still loads.
TEST(FoundPartitionState, SectorCountsPastThirtyTwoBitsComeBackAndOlderListsLoad) {
  auto* big = new CSearchedNTFSPartitionInfo();
  big->m_u64PartitionStartSector = (1ull << 32) + 2048;
  // The low word is 5 and the high word 3, so the two halves can be told apart after loading.
  big->m_dwPartitionSectors = (3ull << 32) + 5;
  auto* small = new CSearchedPartitionInfo();
  small->m_dwPartitionSectors = 4096;
  SearchedPartitionList list = {big, small};
  MemoryRSData rs;
  ASSERT_EQ(SaveSearchedPartitions(&rs, list), 1);
  // One large count is enough to add a 4-byte high word for both records, the small one included:
  // 8 + 8 + 226 + 8 = 250 bytes.
  EXPECT_EQ(rs.bytes.size(), 8u + 2 * 4 + 161 + 65 + 2 * 4);
  SearchedPartitionList back;
  ASSERT_EQ(LoadSearchedPartitions(&back, &rs), 1);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0]->m_u64PartitionStartSector, (1ull << 32) + 2048);
  EXPECT_EQ(back[0]->m_dwPartitionSectors, (3ull << 32) + 5);
  EXPECT_EQ(back[1]->m_dwPartitionSectors, 4096u);
  // Nothing left over shows that the loader consumed the high words too.
  EXPECT_EQ(rs.Remaining(), 0u);
  for (CSearchedPartitionInfo* p : back) delete p;
  back.clear();
  // The same list as files were written before: the plain count, the low words only.
  std::vector<uint8_t> old(rs.bytes.begin(), rs.bytes.end() - 8);
  // Byte 7 is the top byte of the header's second little-endian word, which carries the flag. The
  // count of 2 sits in the low byte and survives.
  old[7] = 0;
  MemoryRSData before(old);
  ASSERT_EQ(LoadSearchedPartitions(&back, &before), 1);
  ASSERT_EQ(back.size(), 2u);
  // Without its high word, (3 << 32) + 5 comes back as 5.
  EXPECT_EQ(back[0]->m_dwPartitionSectors, 5u);
  EXPECT_EQ(back[1]->m_dwPartitionSectors, 4096u);
  EXPECT_EQ(before.Remaining(), 0u);
  for (CSearchedPartitionInfo* p : list) delete p;
  for (CSearchedPartitionInfo* p : back) delete p;
}

// The source of each lost partition comes back; a list written before sources
// were kept loads with every partition found by its boot sector.
TEST(FoundPartitionState, LostPartitionSourcesComeBackAndOlderListsLoad) {
  LostPartitionList list;
  for (uint32_t source : {kLostFromBackupGpt, kLostFromBootSector, kLostFromBackupBootSector}) {
    LOST_PARTITION_INFO* r = new LOST_PARTITION_INFO();
    r->llStartSector = (1ull << 32) + source;
    // The low 32 bits of this count are zero, so a truncated value would load as 0.
    r->llSectorCount = 1ull << 33;
    r->fsType = 3;
    r->nSource = source;
    list.push_back(r);
  }
  MemoryRSData rs;
  ASSERT_EQ(SavePartitionList(&rs, list, list.front()), 1);
  // The count, three 76-byte records, 4 bytes more, then one 4-byte source per record at the very
  // end: 248 bytes.
  EXPECT_EQ(rs.bytes.size(), 4u + 3 * 76 + 4 + 3 * 4);
  LostPartitionList back;
  LOST_PARTITION_INFO* chosen = nullptr;
  ASSERT_EQ(LoadPartitionList(&back, &chosen, nullptr, &rs), 1);
  ASSERT_EQ(back.size(), 3u);
  // The choice must point into the newly loaded list, not at the saved object.
  EXPECT_EQ(chosen, back.front());
  std::vector<uint32_t> sources;
  for (LOST_PARTITION_INFO* r : back) {
    sources.push_back(r->nSource);
    EXPECT_EQ(r->llSectorCount, 1ull << 33);
  }
  EXPECT_EQ(sources, (std::vector<uint32_t>{kLostFromBackupGpt, kLostFromBootSector, kLostFromBackupBootSector}));
  FreeLostPartitionList(&back);
  // Dropping the last 12 bytes removes exactly the three sources.
  std::vector<uint8_t> old(rs.bytes.begin(), rs.bytes.end() - 12);
  old[3] = 0;  // the count without its flag
  MemoryRSData before(old);
  ASSERT_EQ(LoadPartitionList(&back, &chosen, nullptr, &before), 1);
  ASSERT_EQ(back.size(), 3u);
  for (LOST_PARTITION_INFO* r : back) EXPECT_EQ(r->nSource, uint32_t(kLostFromBootSector));
  EXPECT_EQ(before.Remaining(), 0u);
  FreeLostPartitionList(&back);
  FreeLostPartitionList(&list);
}

TEST(FoundPartitionState, EveryCollectorKindComesBack) {
  std::vector<IFileSystemSearchController*> saved;
  // The kinds are deliberately out of numeric order, so a loader that took the position for the
  // kind would fail.
  for (uint32_t kind : {1u, 0u, 3u, 2u, 4u}) saved.push_back(NewSearchControllerOfKind(kind));
  EXPECT_EQ(NewSearchControllerOfKind(100), nullptr);
  MemoryRSData rs;
  ASSERT_EQ(SaveSearchControllers(&rs, saved), 1);
  std::vector<IFileSystemSearchController*> back;
  // The loader gets the factory as an argument and creates its collectors through it.
  ASSERT_EQ(LoadSearchControllers(&back, &rs, &NewSearchControllerOfKind), 1);
  ASSERT_EQ(back.size(), saved.size());
  // Only the kind is compared here, not what a collector has gathered.
  for (size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i]->GetControllerKind(), saved[i]->GetControllerKind());
  for (IFileSystemSearchController* c : saved) delete c;
  for (IFileSystemSearchController* c : back) delete c;
}

}  // namespace
