// The search on a disk whose partitions sfdisk placed at cylinder boundaries
// (tests/fixtures/make-images, cyl.img).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "filesystem/ext2/ext2_fs.h"
#include "filesystem/ext2/ext2_tree_builder.h"
#include "filesystem/fat/fat_tree_builder.h"
#include "filesystem/file_node.h"
#include "filesystem/file_properties.h"
#include "filesystem/ntfs/ntfs_file_reader.h"
#include "filesystem/ntfs/ntfs_volume_builder.h"
#include "filesystem/tests/tree_test_util.h"
#include "platform/testsupport/testsupport.h"
#include "scan/lost_partition_search.h"
#include "scan/lost_stacked_rows.h"
#include "scan/tests/lost_partition_test_util.h"
#include "storage/disk_device.h"
#include "storage/partition_table.h"
#include "storage/testing/scripted_device_io.h"
#include "storage/unreadable_sectors.h"
#include "storage/volumes/stacked_volume_collection.h"
#include "storage/volume_device.h"

namespace {

const char kDisk[] = "cyl.img";

// The disk with sector 0 (its table) read as zeros.
class WipedTable : public IStorageDevice {
 public:
  explicit WipedTable(IStorageDevice* inner) : m_inner(inner) {}
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override {
    if (!m_inner->ReadSectors(buffer, first, count)) return FALSE;
    if (first == 0 && count > 0) std::memset(buffer, 0, kSectorSize);
    return TRUE;
  }
  uint64_t GetTotalSectors() override { return m_inner->GetTotalSectors(); }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }

 private:
  IStorageDevice* m_inner;
};

struct Expected {
  uint64_t start;
  std::string volume;
  FS_TYPE type;
  std::string label;
};

uint64_t ImageSectors(const std::string& volume) {
  CImageFileDevice image(lmxtest::FixturePath(volume).c_str());
  return image.Open() ? image.GetTotalSectors() : 0;
}

Expected Describe(uint64_t start, const std::string& v) {
  if (v == "fat32.img") return {start, v, FS_FAT32, "LMX32"};
  if (v == "fat16.img") return {start, v, FS_FAT16, "LMX16"};
  if (v == "ntfs.img") return {start, v, FS_NTFS, "LMXNTFS"};
  if (v == "ntfs-small.img") return {start, v, FS_NTFS, "LMXSMALL"};
  return {start, v, FS_EXT2, v.substr(0, v.size() - 4)};
}

// Every volume on the disk: the table's, and those "cyl.img.lost" names
// (start, sectors, volume), which have no table entry.
std::vector<Expected> ExpectedVolumes() {
  std::vector<Expected> out;
  for (const lmxtest::PartitionEntry& p : lmxtest::ReadPartitions(kDisk))
    if (!p.volume.empty()) out.push_back(Describe(p.start, p.volume));
  std::vector<uint8_t> text = losttest::LoadFixture(std::string(kDisk) + ".lost");
  std::istringstream lines(std::string(text.begin(), text.end()));
  std::string line;
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    uint64_t start = 0, sectors = 0;
    std::string volume;
    if (f >> start >> sectors >> volume) out.push_back(Describe(start, volume));
  }
  return out;
}

// The starts of the volumes the table does not list.
std::vector<uint64_t> LostStarts() {
  std::vector<uint64_t> out;
  std::set<uint64_t> table;
  for (const lmxtest::PartitionEntry& p : lmxtest::ReadPartitions(kDisk)) table.insert(p.start);
  for (const Expected& e : ExpectedVolumes())
    if (!table.count(e.start)) out.push_back(e.start);
  return out;
}

// The three recognisers over the 255-head walk.
void RunQuickSearch(IStorageDevice* dev, losttest::KeepingCallback* cb) {
  CPartitionFATSearchController fat;
  CPartitionNTFSSearchController ntfs;
  CPartitionEXT2SearchController ext2;
  CPartitionEXFATSearchController exfat;
  CLostPartitionSearchController s;
  s.SetDevice(dev);
  s.AddController(&fat);
  s.AddController(&ntfs);
  s.AddController(&ext2);
  s.AddController(&exfat);
  s.AddSearchAlgorithms(255);
  s.Search(cb);
}

class CylinderDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lmxtest::FixtureExists(kDisk)) GTEST_SKIP() << "no fixture images";
    disk.reset(new CImageFileDevice(lmxtest::FixturePath(kDisk).c_str()));
    ASSERT_TRUE(disk->Open());
  }
  void RunSearch(IStorageDevice* dev, losttest::KeepingCallback* cb) { RunQuickSearch(dev, cb); }
  // Each volume found once, as it is, and nothing else.
  void CheckFound(const losttest::KeepingCallback& cb) {
    std::vector<Expected> expected = ExpectedVolumes();
    ASSERT_EQ(5u, expected.size());
    for (const Expected& e : expected) {
      SCOPED_TRACE(e.volume);
      ASSERT_EQ(1, std::count_if(cb.found.begin(), cb.found.end(),
                                 [&](const LOST_PARTITION_INFO& f) { return f.llStartSector == e.start; }));
      const LOST_PARTITION_INFO* f = cb.At(e.start);
      EXPECT_EQ(e.type, int32_t(f->fsType));
      EXPECT_STREQ(e.label.c_str(), f->szLabel);
      // NTFS counts its sectors without the backup boot sector at the end.
      uint64_t sectors = ImageSectors(e.volume) - (e.type == FS_NTFS ? 1 : 0);
      EXPECT_EQ(sectors, uint64_t(f->llSectorCount));
      ASSERT_NE(nullptr, static_cast<IStorageDevice*>(f->pDevice));
      EXPECT_EQ(sectors, f->pDevice->GetTotalSectors());
    }
    // The small NTFS's backup boot sector sits on a cylinder start and is no partition.
    EXPECT_EQ(5u, cb.found.size());
  }
  std::unique_ptr<CImageFileDevice> disk;
};

TEST_F(CylinderDisk, TableIntact) {
  losttest::KeepingCallback cb;
  RunSearch(disk.get(), &cb);
  CheckFound(cb);
  // What the wizard keeps: the hits whose start no table entry has.
  BasicPartitionList table;
  EnumerateDiskPartitions(disk.get(), &table);
  std::set<uint64_t> starts;
  for (BASIC_PARTITION_RECORD* r : table) starts.insert(r->llStartSector);
  FreeBasicPartitionList(&table, true);
  std::vector<uint64_t> lost;
  for (const LOST_PARTITION_INFO& f : cb.found)
    if (!starts.count(uint64_t(f.llStartSector))) lost.push_back(uint64_t(f.llStartSector));
  EXPECT_EQ(LostStarts(), lost);
  EXPECT_EQ(1u, lost.size());
}

TEST_F(CylinderDisk, TableWiped) {
  WipedTable wiped(disk.get());
  losttest::KeepingCallback cb;
  RunSearch(&wiped, &cb);
  CheckFound(cb);
}

// Every live file's content read through the tree. A file with several
// names (NTFS record, ext inode) shows under one of them and is left out.
int CheckTree(CFileSystemNode* root, IStorageDevice* window, const std::string& volume, FS_TYPE) {
  treetest::Walk w = treetest::WalkTree(root);
  EXPECT_FALSE(w.revisited);
  std::map<int64_t, int> names;
  std::vector<lmxtest::ManifestEntry> manifest = lmxtest::ReadManifest(volume);
  for (const lmxtest::ManifestEntry& e : manifest) ++names[e.meta];
  int checked = 0;
  for (const lmxtest::ManifestEntry& e : manifest) {
    if (e.state != "live" || e.kind != "file" || e.size == 0) continue;
    if (e.meta >= 0 && names[e.meta] > 1) continue;
    if (e.path.rfind("Compressed/", 0) == 0) continue;  // its runs hold the compressed form
    SCOPED_TRACE(e.path);
    auto it = w.byPath.find(treetest::StoredPath(e.path));
    if (it == w.byPath.end()) {
      ADD_FAILURE() << "not in the tree";
      continue;
    }
    std::vector<uint8_t> data;
    std::unique_ptr<IDataRunList> runs(it->second->m_properties->GetDataRunList());
    if (runs && runs->IsResident()) {
      data.resize(kNtfsResidentDataBuffer);
      uint64_t len = 0;
      EXPECT_TRUE(ReadNtfsResidentData(window, it->second, &len, data.data()));
      data.resize(static_cast<size_t>(len));
    } else {
      EXPECT_TRUE(treetest::ReadThroughRuns(window, it->second, &data));
    }
    EXPECT_EQ(e.sha256, lmxtest::Sha256Hex(data));
    ++checked;
  }
  return checked;
}

TEST_F(CylinderDisk, EachHitsTreeHoldsItsFiles) {
  losttest::KeepingCallback cb;
  RunSearch(disk.get(), &cb);
  for (const Expected& e : ExpectedVolumes()) {
    SCOPED_TRACE(e.volume);
    const LOST_PARTITION_INFO* f = cb.At(e.start);
    ASSERT_NE(nullptr, f);
    CFileSystemNode* root = nullptr;
    if (e.type == FS_NTFS) {
      NtfsTreeBuildParams params;
      root = BuildNtfsFileTree(params, f->pDevice, nullptr);
    } else if (e.type == FS_EXT2) {
      Ext2TreeBuilder builder;
      root = BuildExt2FileTree(f->pDevice, nullptr, &builder);
    } else {
      FatQuickBuildParams params;
      root = BuildFatFileTreeQuick(nullptr, MakeFatQuickBuildRecord(e.type), f->pDevice, &params, TRUE);
    }
    ASSERT_NE(nullptr, root);
    EXPECT_GE(CheckTree(root, f->pDevice, e.volume, e.type), 3);
    FreeFileTree(root);
  }
}

// The live ext2 partition of "cyl-backup.img" starts off the cylinders; the
// copy of its superblock in block group 1 sits where a volume at cylinder 2
// would keep its own. That copy is no partition start, table or no table.
TEST(CylinderBackupDisk, BackupSuperblockOnACylinderIsNoPartition) {
  const char name[] = "cyl-backup.img";
  if (!lmxtest::FixtureExists(name)) GTEST_SKIP() << "no fixture images";
  CImageFileDevice disk(lmxtest::FixturePath(name).c_str());
  ASSERT_TRUE(disk.Open());
  const std::vector<lmxtest::PartitionEntry> parts = lmxtest::ReadPartitions(name);
  ASSERT_EQ(1u, parts.size());
  const uint64_t start = parts[0].start, copyAt = 2 * 16065;
  ASSERT_EQ(copyAt, start + 16384);
  // The copy alone passes as a volume: only the search tells it apart.
  EXPECT_EQ(FS_EXT2, CExt2Volume(&disk, copyAt).GetFileSystemType());
  EXPECT_EQ(FS_EXT2, CExt2Volume(&disk, start).GetFileSystemType());
  WipedTable wiped(&disk);
  for (IStorageDevice* dev : {static_cast<IStorageDevice*>(&disk), static_cast<IStorageDevice*>(&wiped)}) {
    losttest::KeepingCallback cb;
    RunQuickSearch(dev, &cb);
    EXPECT_EQ(0u, cb.found.size());
    // The recogniser asked at the real start still takes the volume.
    CPartitionEXT2SearchController ext2;
    ext2.SetDevice(dev);
    LOST_PARTITION_INFO info = {};
    uint8_t sector[kSectorSize] = {};
    ASSERT_TRUE(ext2.RecognizePartition(sector, start, &info));
    EXPECT_EQ(FS_EXT2, int32_t(info.fsType));
    EXPECT_EQ(uint64_t(parts[0].sectors), uint64_t(info.llSectorCount));
    delete info.pDevice;
  }
}

}  // namespace

namespace {

// The ext4 volume at the start of cylinder 1, its table wiped: the quick
// search finds it as EXT4 with its label and its length.
TEST(Ext4WipedDisk, TheQuickSearchFindsTheVolume) {
  if (!lmxtest::FixtureExists("ext4-wiped.img")) GTEST_SKIP() << "no fixture images";
  CImageFileDevice disk(lmxtest::FixturePath("ext4-wiped.img").c_str());
  ASSERT_TRUE(disk.Open());
  losttest::KeepingCallback cb;
  RunQuickSearch(&disk, &cb);
  const lmxtest::PartitionEntry p = lmxtest::ReadPartitions("ext4-wiped.img").at(0);
  const LOST_PARTITION_INFO* f = cb.At(p.start);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(FS_EXT4, int32_t(f->fsType));
  EXPECT_STREQ("ext4-1k", f->szLabel);
  EXPECT_EQ(ImageSectors(p.volume), uint64_t(f->llSectorCount));
}

}  // namespace

// The search of a healthy image while a disk that fails every read is open
// beside it (probed for array members): the disk's failed reads are its own,
// and the image's count has none of them.
TEST(LostPartitionUnreadable, AFailingDiskBesideAHealthyImageIsNotChargedToIt) {
  if (!lmxtest::FixtureExists(kDisk)) GTEST_SKIP() << "no fixture images";
  ScriptedDeviceIo io;
  ScopedDeviceIo scope(&io);
  ScriptedDevice& d = io.Device("\\\\.\\PHYSICALDRIVE0");
  d.hasGeometry = true;
  d.geometry.Cylinders.QuadPart = 1;
  d.geometry.TracksPerCylinder = 1;
  d.geometry.SectorsPerTrack = 1;
  d.geometry.MediaType = FixedMedia;
  d.hasLength = true;
  d.lengthBytes = 4096 * 512;
  for (uint64_t s = 0; s < 4096; ++s) d.badSectors.insert(s);
  auto disk = std::make_shared<CDiskDevice>(0);
  ASSERT_EQ(4096u, disk->GetTotalSectors());
  auto image = std::make_shared<CImageFileDevice>(lmxtest::FixturePath(kDisk).c_str());
  ASSERT_TRUE(image->Open());

  const uint64_t before = UnreadableNotes::AllThreadsCount();
  uint64_t ofImage = 0, ofDisk = 0;
  {
    CUnreadableSectorsLog searched("searching for lost partitions", image.get());
    CUnreadableSectorsLog failing("searching for lost partitions", disk.get());
    std::vector<StackedMember> others;
    AddImageCandidates(disk, "Disk 0", &others);
    losttest::KeepingCallback cb;
    RunQuickSearch(image.get(), &cb);
    EXPECT_FALSE(cb.found.empty());
    LostStackedRows rows = FindLostStackedRows(image, "the disk searched", others);
    FreeLostStackedRows(&rows);
    ofImage = searched.Count();
    ofDisk = failing.Count();
  }
  EXPECT_GT(UnreadableNotes::AllThreadsCount() - before, 0u);  // the disk's probe did fail
  EXPECT_EQ(0u, ofImage);
  EXPECT_EQ(UnreadableNotes::AllThreadsCount() - before, ofDisk);

  // The image read with a bad stretch of its own: its count is what it could not read, the disk's still apart.
  ScriptedDevice& f = io.ImageFile(lmxtest::FixturePath(kDisk));
  f.badSectors = {63, 64, 65};
  CImageFileDevice failingImage(lmxtest::FixturePath(kDisk).c_str());
  ASSERT_TRUE(failingImage.Open());
  CUnreadableSectorsLog searched("searching for lost partitions", &failingImage);
  std::vector<StackedMember> others;
  AddImageCandidates(disk, "Disk 0", &others);
  std::vector<uint8_t> buf(128 * kSectorSize);
  failingImage.ReadSectors(buf.data(), 0, 128);
  EXPECT_EQ(3u, searched.Count());
}
