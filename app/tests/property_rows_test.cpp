/*
 * Builds small file trees and partition records in memory and checks the name and value rows
 * derived from them for display. A test fills a properties object, hangs it under a file-system
 * node whose type, start sector and cluster size steer the result, and reads the rows back by name
 * or in order. The rows depend on both the node's type and the real class of the properties, so
 * mismatched pairs are tested too. Found and lost partitions are checked from their records alone,
 * without a tree.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>

#include "app/properties/property_rows.h"
#include "app/wizard/deleted_files_view.h"
#include "filesystem/fat_searched_partition_info.h"
#include "filesystem/file_properties.h"
#include "filesystem/ntfs_searched_partition_info.h"

namespace {

std::string Value(const PropertyRows& rows, const std::string& name) {
  for (const PropertyRow& r : rows)
    if (r.name == name) return r.value;
  return "<none>";
}

// Keeps the rows' order, so comparing the result with a literal list also fails on an extra,
// missing or moved row.
std::vector<std::string> Names(const PropertyRows& rows) {
  std::vector<std::string> out;
  for (const PropertyRow& r : rows) out.push_back(r.name);
  return out;
}

// Each run is copied into its own allocation for the list. The list ends with this function, so
// the packed result must not depend on it.
PACKED_RUN_LIST* Packed(const std::vector<DATA_RUN>& runs) {
  CNoneResidentNTFSDataRunList list;
  for (const DATA_RUN& r : runs) list.AddRun(new DATA_RUN(r));
  return PackRunList(&list);
}

// A file-system node of the type with one child holding props.
struct Tree {
  CFileSystemNode* fs;
  CFileNode* child;
  // props becomes the child's properties and passes to the tree, so a caller must not delete it or
  // hand it to a second Tree.
  Tree(FS_TYPE type, uint64_t start, int spc, IFileProperties* props) {
    fs = NewFileSystemNode();
    fs->SetFileSystemType(type);
    fs->SetFileSystemInfo(start, spc);
    // The root needs properties of its own, because some tests ask for its rows as well as the
    // child's.
    MY_FILE_PROPERTIES r = {};
    std::strcpy(r.name, "vol");
    r.attributes = FILE_ATTR_DIRECTORY;
    fs->m_properties = CPlainFileProperties::Create(&r);
    child = NewFileNode();
    child->m_properties = props;
    fs->AddChild(child);
  }
  ~Tree() { FreeFileTree(fs); }
};

CFATFileProperties* Fat(const char* name, uint16_t attributes, uint32_t first, uint32_t parent) {
  CFATFileProperties* p = NewFatFileProperties();
  p->SetName(name);
  p->m_attributes = attributes;
  p->m_firstCluster = first;
  p->m_parentCluster = parent;
  return p;
}

// The first sector of a cluster is (cluster - 2) x sectors per cluster + start sector: cluster 3
// gives 1 x 8 + 1000 = 1008. Clusters 0 and 1 have no place in the data area and show "-". The
// last case gives 4294967293 x 128 + 1000, far beyond 32 bits.
TEST(PropertyRows, FatSectorsIn64BitsAndDashBelowCluster2) {
  struct Case {
    uint32_t cluster;
    int spc;
    const char* sector;
  } cases[] = {
      {0, 8, "-"}, {1, 8, "-"}, {2, 8, "1000"}, {3, 8, "1008"},
      {1u << 28, 64, "17179870056"},  // (2^28 - 2) x 64 + 1000 passes 2^32
      {0xFFFFFFFFu, 128, "549755814504"},
  };
  for (const Case& c : cases) {
    Tree t(FS_FAT32, 1000, c.spc, Fat("DIR", FILE_ATTR_DIRECTORY, c.cluster, 5));
    PropertyRows rows = FilePropertyRows(t.child);
    EXPECT_EQ(c.sector, Value(rows, "Sector")) << c.cluster;
    // The cluster itself is shown as a signed number, so 0xFFFFFFFF appears as -1 although its
    // sector is computed unsigned.
    EXPECT_EQ(std::to_string(static_cast<int>(c.cluster)), Value(rows, "Cluster"));
    // The same number now serves as a file's parent cluster, which must follow the same rule under
    // another FAT type.
    Tree f(FS_FAT16, 1000, c.spc, Fat("F.TXT", 0, 9, c.cluster));
    EXPECT_EQ(c.sector, Value(FilePropertyRows(f.child), "Parent Sector")) << c.cluster;
  }
}

TEST(PropertyRows, FatFolderAndFileRows) {
  CFATFileProperties* file = Fat("A.TXT", 0, 102, 7);
  file->m_state = FILE_STATE_DELETED;
  // Runs count clusters from the start of the data area, where the first is number 2, so the
  // file's first cluster 102 is the run start 100.
  file->SetPackedRuns(Packed({{100, 8}, {500, 16}}));
  Tree t(FS_FAT12, 63, 4, file);
  PropertyRows rows = FilePropertyRows(t.child);
  // A plain file shows where its parent lies but, unlike a folder, has no Cluster or Sector row of
  // its own.
  EXPECT_EQ((std::vector<std::string>{"Name", "Parent", "Parent Sector", "Deleted", "Lost", "Cross Link", "Temp",
                                      "Lay out"}),
            Names(rows));
  // FAT layouts add 2 to each run start, 100 and 500 becoming 102 and 502; the lengths 8 and 16
  // stay as they are.
  EXPECT_EQ("102: 8 - 502: 16.", Value(rows, "Lay out"));
  EXPECT_EQ("Yes", Value(rows, "Deleted"));
  EXPECT_EQ("No", Value(rows, "Temp"));
  // Parent cluster 7 with 4 sectors per cluster: (7 - 2) x 4 + 63 = 83.
  EXPECT_EQ("83", Value(rows, "Parent Sector"));
  // The root of the file system is a file-system node: its geometry first.
  PropertyRows root = FilePropertyRows(t.fs);
  ASSERT_GE(root.size(), 2u);
  EXPECT_EQ("Sector Per Cluster", root[0].name);
  EXPECT_EQ("4", root[0].value);
  EXPECT_EQ("Start Sector", root[1].name);
  EXPECT_EQ("63", root[1].value);
  // Cluster 2: the file system's start sector.
  Tree d(FS_FAT16, 63, 4, Fat("D", FILE_ATTR_DIRECTORY, 2, 0));
  EXPECT_EQ("63", Value(FilePropertyRows(d.child), "Sector"));
}

TEST(PropertyRows, ExfatFileSaysWhenItsContentIsAGuess) {
  // The row is present in both rounds and only its value changes, so a user can tell "No" from a
  // file system that does not report it; the FAT12 file above has no such row.
  for (bool guessed : {false, true}) {
    CFATFileProperties* file = Fat("photo.jpg", 0, 40, 5);
    file->m_state = FILE_STATE_DELETED;
    if (guessed) file->m_attributes |= FILE_ATTR_CONTENT_GUESSED;
    file->SetPackedRuns(Packed({{38, 3}}));
    Tree t(FS_EXFAT, 6144, 8, file);
    PropertyRows rows = FilePropertyRows(t.child);
    EXPECT_EQ((std::vector<std::string>{"Name", "Parent", "Parent Sector", "Deleted", "Lost", "Cross Link", "Temp",
                                        "Lay out", "Content Guessed"}),
              Names(rows));
    EXPECT_EQ(guessed ? "Yes" : "No", Value(rows, "Content Guessed"));
    // Parent cluster 5 with 8 sectors per cluster: (5 - 2) x 8 + 6144 = 6168.
    EXPECT_EQ("6168", Value(rows, "Parent Sector"));
  }
}

TEST(PropertyRows, NtfsResidentAndNonResident) {
  CNTFSFileProperties* resident = NewNtfsFileProperties();
  resident->SetRecordSector(777);
  resident->m_size = 42;
  resident->m_attributes = FILE_ATTR_COMPRESSED;
  {
    CResidentNTFSDataRunList list;
    // 0x98 is where the content begins inside the record at sector 777; it comes back below as the
    // decimal Offset 152.
    list.SetRun(777, 1, 0x98);
    resident->SetPackedRuns(PackRunList(&list));
  }
  Tree r(FS_NTFS, 2048, 8, resident);
  PropertyRows rows = FilePropertyRows(r.child);
  EXPECT_EQ("777", Value(rows, "Record sector"));
  EXPECT_EQ("Yes", Value(rows, "Resident"));
  EXPECT_EQ("42", Value(rows, "Size"));
  EXPECT_EQ("152", Value(rows, "Offset"));
  // Resident content has no runs of its own, so Offset takes the place of the layout row.
  EXPECT_EQ("<none>", Value(rows, "Lay out"));
  EXPECT_EQ("Yes", Value(rows, "Compressed"));
  EXPECT_EQ("No", Value(rows, "Encrypted"));

  CNTFSFileProperties* plain = NewNtfsFileProperties();
  plain->SetPackedRuns(Packed({{100, 8}, {500, 16}}));
  Tree n(FS_NTFS, 2048, 8, plain);
  rows = FilePropertyRows(n.child);
  EXPECT_EQ("No", Value(rows, "Resident"));
  // NTFS clusters count from 0, so the run starts appear unchanged, where the same runs in a FAT
  // file show 102 and 502.
  EXPECT_EQ("100: 8 - 500: 16.", Value(rows, "Lay out"));
}

TEST(PropertyRows, RawFileAndOtherTypes) {
  CRAWFileProperties* raw = NewRawFileProperties();
  raw->SetName("carved.jpg");
  raw->SetDataExtent(5000, 1000);
  Tree t(FS_RAW, 0, 1, raw);
  PropertyRows rows = FilePropertyRows(t.child);
  EXPECT_EQ((std::vector<std::string>{"Name", "DataAreaSector", "Lay out"}), Names(rows));
  // 1000 bytes do not fit in one sector of 512, so the length is rounded up to 2 sectors.
  EXPECT_EQ("5000: 2.", Value(rows, "Lay out"));
  // A file put together from pieces says so, and from which sectors.
  CRAWFileProperties* split = NewRawFileProperties();
  split->SetName("FILE001.JPG");
  const DATA_RUN pieces[] = {{128, 16}, {160, 112}};
  // The pieces hold 16 + 112 = 128 sectors or 65536 bytes, so the size of 65246 ends inside the
  // last sector.
  split->SetDataRuns(pieces, 2, 65246);
  Tree s(FS_RAW, 0, 1, split);
  rows = FilePropertyRows(s.child);
  EXPECT_EQ((std::vector<std::string>{"Name", "DataAreaSector", "Lay out", "Reassembled"}), Names(rows));
  EXPECT_EQ("128: 16 - 160: 112.", Value(rows, "Lay out"));
  // The sector ranges include their last sector: 128 + 16 - 1 = 143 and 160 + 112 - 1 = 271.
  EXPECT_EQ("Yes, from 2 pieces: sectors 128-143, 160-271", Value(rows, "Reassembled"));
  Tree e(FS_EXT2, 0, 1, NewExt2FileProperties());
  // An ext file with no flag set has nothing to report and gives an empty list, as a null node
  // does.
  EXPECT_TRUE(FilePropertyRows(e.child).empty());
  EXPECT_TRUE(FilePropertyRows(nullptr).empty());
}

TEST(PropertyRows, ExtFileWhoseBlocksAreInUseAgainSaysSo) {
  for (FS_TYPE type : {FS_EXT2, FS_EXT3, FS_EXT4}) {
    CExt2FileProperties* p = NewExt2FileProperties();
    p->SetName("reused.bin");
    p->m_state = FILE_STATE_DELETED;
    p->m_attributes = FILE_ATTR_POSSIBLY_OVERWRITTEN;
    Tree t(type, 0, 2, p);
    PropertyRows rows = FilePropertyRows(t.child);
    // The warning is the whole list: neither the name nor the deleted state set above brings a row
    // of its own.
    EXPECT_EQ((std::vector<std::string>{"Possibly Overwritten"}), Names(rows));
    EXPECT_EQ("Yes", Value(rows, "Possibly Overwritten"));
  }
}

// The deleted-files view folder holds RAW properties under the volume's
// FAT or NTFS type: read as its own class, never as the type's.
TEST(PropertyRows, ViewFolderAndKindMismatch) {
  for (FS_TYPE type : {FS_FAT16, FS_FAT32, FS_NTFS}) {
    CFileSystemNode* volume = NewFileSystemNode();
    volume->SetFileSystemType(type);
    volume->SetFileSystemInfo(63, 8);
    CRAWFileProperties* rp = NewRawFileProperties();
    rp->SetName("Q:");
    rp->m_attributes = FILE_ATTR_DIRECTORY;
    volume->m_properties = rp;
    CFileNode* file = NewFileNode();
    CRAWFileProperties* fp = NewRawFileProperties();
    fp->SetName("x.txt");
    fp->m_state = FILE_STATE_DELETED;
    file->m_properties = fp;
    volume->AddChild(file);
    // Lets every file pass, so the view is built whatever the file is called.
    struct Accept : IFileFilter {
      bool Match(IFileProperties*) override { return true; }
    } all;
    CFileSystemNode* view = BuildDeletedFilesTree(volume, &all);
    ASSERT_NE(nullptr, view);
    PropertyRows rows = FilePropertyRows(view);
    EXPECT_EQ("Sector Per Cluster", rows[0].name) << type;
    EXPECT_EQ("Q:", Value(rows, "Name"));
    // The volume's own properties are RAW, so reading them as the FAT or NTFS class would take
    // fields that are not there; the rows special to those classes must be absent.
    EXPECT_EQ("<none>", Value(rows, "Sector"));
    EXPECT_EQ("<none>", Value(rows, "Record sector"));
    // Order matters here: the view's own properties go first and the pointer is cleared, then just
    // the nodes are freed, because the file's properties still belong to the volume's tree.
    delete view->m_properties;  // its files share the volume's
    view->m_properties = nullptr;
    FreeFileTreeNodesOnly(view);
    // A file of the wrong class under the type.
    Tree t(type, 63, 8, NewRawFileProperties());
    rows = FilePropertyRows(t.child);
    EXPECT_EQ("<none>", Value(rows, "Parent Sector"));
    EXPECT_EQ("<none>", Value(rows, "Record sector"));
    // Rows that do not need the type's own class still appear, here with the default "No".
    EXPECT_EQ("No", Value(rows, "Deleted"));
    // The volume goes last, since it owns the properties that the view shared.
    FreeFileTreeAll(volume);
  }
}

TEST(PropertyRows, LayoutTextIsBounded) {
  CNoneResidentNTFSDataRunList list;
  // Starts 10 apart keep neighbouring runs from touching, so none of the 100000 could be joined to
  // the one before.
  for (uint64_t k = 0; k < 100000; ++k) list.AddRun(new DATA_RUN{k * 10, 1});
  const std::string text = RunListText(&list, 0);
  EXPECT_EQ(0u, text.find("0: 1 - 10: 1 - "));
  // The run at 9990 is number 1000 (k = 999); after it the text breaks off with "...", and the
  // next run, at 10000, must not appear.
  EXPECT_NE(std::string::npos, text.find(" - 9990: 1 - ..."));
  EXPECT_EQ(std::string::npos, text.find("10000: 1"));
  EXPECT_LT(text.size(), 20000u);
  CNoneResidentNTFSDataRunList empty;
  // A list without runs still gives the closing full stop.
  EXPECT_EQ(".", RunListText(&empty, 0));
  CNoneResidentNTFSDataRunList exact;
  // Filled to exactly the limit, so this list has no run to leave out.
  for (uint64_t k = 0; k < kLayoutRunLimit; ++k) exact.AddRun(new DATA_RUN{k, 1});
  EXPECT_EQ('.', RunListText(&exact, 0).back());
}

TEST(PropertyRows, FoundExfatPartition) {
  // An exFAT partition is recorded in the base class itself, so its rows come from base fields
  // chosen by the type number.
  CSearchedPartitionInfo exfat;
  exfat.m_nFileSystemType = FS_EXFAT;
  exfat.m_u64PartitionStartSector = 2048;
  exfat.m_u64DataAreaStartSector = 6144;
  exfat.m_bySectorsPerCluster = 8;
  exfat.m_dwPartitionSectors = 131072;
  exfat.m_u64FoldersMatch = 18;
  exfat.m_u64FilesMatch = 55;
  PropertyRows rows = FoundPartitionRows(&exfat);
  EXPECT_EQ("EXFAT", Value(rows, "File System"));
  EXPECT_EQ("2048", Value(rows, "Partition Start Sector"));
  EXPECT_EQ("18", Value(rows, "Folders match"));
  EXPECT_EQ("55", Value(rows, "Files match"));
  // Row names differ in case between the kinds of partition: the FAT rows below have "Partition
  // Sectors Count", and Value matches exactly.
  EXPECT_EQ("6144", Value(rows, "data area start sector"));
  EXPECT_EQ("131072", Value(rows, "partition sectors count"));
}

TEST(PropertyRows, FoundPartitions) {
  CFATSearchedPartitionInfo fat;
  fat.m_nFileSystemType = 1;
  // Three pieces of evidence are set, so each kind of row has both a present and an absent example
  // below.
  fat.m_dwFatEvidenceFlags = FAT_EVIDENCE_FAT16_DBR | FAT_EVIDENCE_FOUND_FAT1 | FAT_EVIDENCE_FILES;
  fat.m_u64PartitionStartSector = 63;
  fat.m_wReservedSectors = 4;
  fat.m_dwSectorsPerFat = 200;
  fat.m_u64DataAreaStartSector = 500;
  fat.m_bySectorsPerCluster = 16;
  // Greater than 2147483647, so a row that formatted the count as a signed 32-bit number would
  // show it negative.
  fat.m_dwPartitionSectors = 3000000000u;
  PropertyRows rows = FoundPartitionRows(&fat);
  ASSERT_EQ(16u, rows.size());
  EXPECT_EQ("Rank", rows[0].name);
  EXPECT_EQ("100%", rows[0].value);
  EXPECT_EQ(247u, rows[0].labelId);
  // Sixteen rows carry consecutive label ids, 247 to 262, so inserting a row shifts the ids of
  // those after it.
  EXPECT_EQ(262u, rows[15].labelId);
  EXPECT_EQ("FAT16", Value(rows, "File System"));
  EXPECT_EQ("Yes", Value(rows, "From FAT16 DBR"));
  // Absent evidence is shown in two ways: "-" for a source that did not contribute, "No" for a FAT
  // copy that was not found.
  EXPECT_EQ("-", Value(rows, "From FAT12 DBR"));
  EXPECT_EQ("Yes", Value(rows, "From files analysis"));
  EXPECT_EQ("Yes", Value(rows, "Found FAT1"));
  EXPECT_EQ("No", Value(rows, "Found FAT2"));
  EXPECT_EQ("3000000000", Value(rows, "Partition Sectors Count"));
  EXPECT_EQ("4", Value(rows, "Reserved Sectors"));

  CSearchedNTFSPartitionInfo ntfs;
  ntfs.m_dwEvidenceFlags = NTFS_EVIDENCE_FIRST_DBR | NTFS_EVIDENCE_FILES;
  ntfs.m_bUseMft = 1;
  rows = FoundPartitionRows(&ntfs);
  // The leading blanks are part of the row name and must be given when looking it up.
  EXPECT_EQ("  From first boot record", rows[0].name);
  EXPECT_EQ("Yes", rows[0].value);
  EXPECT_EQ("-", Value(rows, "  From last boot record"));
  EXPECT_EQ("Yes", Value(rows, "  From files analysis"));
  EXPECT_EQ("Yes", Value(rows, "Use$MFT"));
  EXPECT_EQ("No", Value(rows, "ProcessFilesfrom$MFTonly"));
  // The test sets no $MFT sector, so this is the record's initial value, printed signed.
  EXPECT_EQ("-1", Value(rows, "$MFTSector"));

  // A record whose type says FAT or NTFS but whose class is the base's.
  for (int type : {0, 2, 3}) {
    CSearchedPartitionInfo base;
    base.m_nFileSystemType = type;
    base.m_dwPartitionSectors = 99;
    rows = FoundPartitionRows(&base);
    // The real class decides, not the type number: reading this object as a derived record would
    // go past its end, so just three base rows are given.
    EXPECT_EQ((std::vector<std::string>{"partition sectors count", "data area start sector", "sectors per cluster"}),
              Names(rows))
        << type;
  }
  // The arguments are start and count, but the rows come in the opposite order, with the total of
  // 1000000 first.
  rows = LostPartitionRows(63, 1000000);
  EXPECT_EQ((std::vector<std::string>{"Total Sector", "Start Sector"}), Names(rows));
  EXPECT_EQ("1000000", rows[0].value);
}

}  // namespace
