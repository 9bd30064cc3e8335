// The quick search on disks partitioned as today's tools do it (every
// partition on a 1 MiB boundary, GPT or MBR), made by sfdisk, mkfs.fat,
// mkfs.exfat, mkntfs and mke2fs, with their tables and first sectors damaged
// the ways disks are.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "filesystem/deleted_tree_builders.h"
#include "filesystem/file_node.h"
#include "filesystem/file_properties.h"
#include "filesystem/tests/tree_test_util.h"
#include "platform/testsupport/testsupport.h"
#include "scan/file_system_collectors.h"
#include "scan/lost_partition_search.h"
#include "scan/partition_table_dump.h"
#include "scan/partition_ranking.h"
#include "filesystem/fat_searched_partition_info.h"
#include "filesystem/ntfs_searched_partition_info.h"
#include "scan/tests/lost_partition_test_util.h"
#include "storage/partition_table.h"
#include "storage/volume_device.h"

namespace {

// The disks are made by the Linux tools: the host build runs these.
#ifndef _WIN32
bool HaveTools() {
  return lmxtest::ShellOutput("for t in sfdisk mkfs.fat mkfs.exfat mkntfs mke2fs mcopy ntfscp; do command -v $t; done | wc -l")
             .find('7') != std::string::npos;
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int Shell(const std::string& script) { return std::system(("set -e; " + script).c_str()); }

// Partition starts and sizes (1 MiB multiples) of the test disk: FAT32, exFAT, NTFS, ext4.
const uint64_t kStarts[4] = {2048, 133120, 264192, 468992};
const uint64_t kSizes[4] = {131072, 131072, 204800, 131072};
const FS_TYPE kTypes[4] = {FS_FAT32, FS_EXFAT, FS_NTFS, FS_EXT4};
const char* const kLabels[4] = {"FATV", "LMXEXFAT", "NTV", "EXTV"};
// A live file of the exFAT fixture and its sha256, from its manifest.
const char kExfatFile[] = "Documents/Reports/data.bin";

std::string ManifestHash(const std::string& image, const std::string& path) {
  return lmxtest::ShellOutput("awk -F'\\t' '$1 == \"" + path + "\" { printf \"%s\", $3 }' '" +
                              lmxtest::FixturePath(image) + ".manifest'");
}
const uint64_t kDiskSectors = 300 * 2048;

// The disk, its table of the given label (gpt or dos), and a.bin in the FAT32
// and ext4 volumes; the file is dir/a.bin.
std::string MakeDisk(const std::string& dir, const std::string& label) {
  const std::string img = dir + "/" + label + ".img";
  const bool gpt = label == "gpt";
  std::string table = "label: " + label + "\n";
  const char* gptTypes[4] = {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7",
                             "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "0FC63DAF-8483-4772-8E79-3D69D8477DE4"};
  const char* dosTypes[4] = {"c", "7", "7", "83"};
  for (int i = 0; i < 4; ++i)
    table += "start=" + std::to_string(kStarts[i]) + ", size=" + std::to_string(kSizes[i]) +
             ", type=" + (gpt ? gptTypes[i] : dosTypes[i]) + (gpt ? ", name=\"part " + std::to_string(i + 1) + "\"" : "") +
             "\n";
  const std::string d = "'" + dir + "'";
  const std::string s =
      "cd " + d + "; rm -f " + label +
      ".img p*.img; yes 'lost partition payload' | head -c 150000 > a.bin; mkdir -p tree; cp a.bin tree/;"
      "truncate -s " +
      std::to_string(kDiskSectors * 512) + " " + label +
      ".img;"
      "printf '" +
      table + "' | sfdisk -q " + label +
      ".img >/dev/null;"
      "truncate -s 64M p1.img; mkfs.fat -F 32 -n FATV p1.img >/dev/null; mcopy -i p1.img a.bin ::/a.bin;"
      "cp --sparse=always '" +
      lmxtest::FixturePath("exfat.img") +
      "' p2.img;"
      "truncate -s 100M p3.img; mkntfs -q -F -Q -L NTV -p 0 p3.img >/dev/null 2>&1;"
      "ntfscp -f p3.img a.bin a.bin >/dev/null 2>&1;"
      "truncate -s 64M p4.img; mke2fs -q -F -t ext4 -L EXTV -d tree p4.img;"
      "dd if=p1.img of=" +
      label + ".img bs=512 seek=" + std::to_string(kStarts[0]) +
      " conv=notrunc,sparse status=none;"
      "dd if=p2.img of=" +
      label + ".img bs=512 seek=" + std::to_string(kStarts[1]) +
      " conv=notrunc,sparse status=none;"
      "dd if=p3.img of=" +
      label + ".img bs=512 seek=" + std::to_string(kStarts[2]) +
      " conv=notrunc,sparse status=none;"
      "dd if=p4.img of=" +
      label + ".img bs=512 seek=" + std::to_string(kStarts[3]) +
      " conv=notrunc,sparse status=none;"
      "rm -f p*.img";
  return Shell(s) == 0 ? img : std::string();
}

void Zero(const std::string& img, uint64_t first, uint64_t count) {
  ASSERT_EQ(0, Shell("dd if=/dev/zero of='" + img + "' bs=512 seek=" + std::to_string(first) +
                   " count=" + std::to_string(count) + " conv=notrunc status=none"));
}

struct Found {
  std::unique_ptr<losttest::KeepingCallback> cb;
  std::unique_ptr<CImageFileDevice> disk;
};

Found QuickSearch(const std::string& img) {
  Found f;
  f.disk.reset(new CImageFileDevice(img.c_str()));
  f.cb.reset(new losttest::KeepingCallback);
  if (!f.disk->Open()) return f;
  const auto recognizers = NewLostPartitionRecognizers();
  CLostPartitionSearchController search;
  search.SetDevice(f.disk.get());
  for (const auto& r : recognizers) search.AddController(r.get());
  search.AddSearchAlgorithms(255);
  search.AddTodaysAlignments();
  search.Search(f.cb.get());
  return f;
}

// The sha256 of path in the tree built on the volume, "" when it is not there.
std::string FileHash(FS_TYPE type, IStorageDevice* volume, const std::string& path) {
  CFileSystemNode* root = BuildDeletedTree(type, volume, nullptr, TRUE);
  if (!root) return "";
  std::string hash;
  treetest::Walk w = treetest::WalkTree(root);
  auto it = w.byPath.find(path);
  std::vector<uint8_t> bytes;
  if (it != w.byPath.end() && treetest::ReadThroughRuns(volume, it->second, &bytes)) hash = lmxtest::Sha256Hex(bytes);
  FreeFileTree(root);
  return hash;
}

struct Damage {
  const char* label;  // gpt or dos
  const char* what;
  bool tables;        // the MBR's entries, or both GPT copies' headers and arrays
  bool primaryHeader, primaryArray;
  bool firstSectors;  // each volume's first 4 sectors (the ext superblock among them)
  uint32_t source;    // what every hit is to be found from
};

TEST(LostPartitionAligned, EveryVolumeOfATodayDiskWhateverWasWiped) {
  if (!HaveTools()) LMX_SKIP_OR_FAIL_UNDER_CI("sfdisk, mkfs.fat, mkfs.exfat, mkntfs, mke2fs or mtools missing");
  if (!lmxtest::FixtureExists("exfat.img")) GTEST_SKIP() << "fixture images not made";
  const std::string dir = lmxtest::MakeTempDir("aligned");
  const Damage cases[] = {
      {"gpt", "nothing", false, false, false, false, kLostFromPrimaryGpt},
      {"gpt", "the primary header", false, true, false, false, kLostFromBackupGpt},
      {"gpt", "the primary array", false, false, true, false, kLostFromBackupGpt},
      {"gpt", "both copies", true, false, false, false, kLostFromBootSector},
      {"gpt", "both copies and the first sectors", true, false, false, true, kLostFromBackupBootSector},
      {"dos", "the table", true, false, false, false, kLostFromBootSector},
      {"dos", "the table and the first sectors", true, false, false, true, kLostFromBackupBootSector},
  };
  std::string made[2];
  for (const Damage& c : cases) {
    SCOPED_TRACE(std::string(c.label) + ", wiped: " + c.what);
    const bool gpt = std::string(c.label) == "gpt";
    std::string& intact = made[gpt ? 0 : 1];
    if (intact.empty()) intact = MakeDisk(dir, c.label);
    ASSERT_FALSE(intact.empty());
    const std::string img = dir + "/damaged.img";
    ASSERT_EQ(0, Shell("cp --sparse=always '" + intact + "' '" + img + "'"));
    if (c.tables && gpt) {
      Zero(img, 1, 33);
      Zero(img, kDiskSectors - 33, 33);
    } else if (c.tables) {
      Zero(img, 0, 1);
    }
    if (c.primaryHeader) Zero(img, 1, 1);
    if (c.primaryArray) Zero(img, 2, 32);
    if (c.firstSectors)
      for (uint64_t s : kStarts) Zero(img, s, 4);
    Found f = QuickSearch(img);
    ASSERT_EQ(4u, f.cb->found.size());
    for (int i = 0; i < 4; ++i) {
      const LOST_PARTITION_INFO& h = f.cb->found[size_t(i)];
      SCOPED_TRACE(kLabels[i]);
      EXPECT_EQ(kStarts[i], uint64_t(h.llStartSector));
      // NTFS counts its sectors without the copy of its boot sector at the end.
      EXPECT_EQ(kTypes[i] == FS_NTFS ? kSizes[i] - 1 : kSizes[i],
                uint64_t(h.llSectorCount));
      EXPECT_EQ(int32_t(kTypes[i]), h.fsType);
      EXPECT_STREQ(kLabels[i], std::string(h.szLabel, strnlen(h.szLabel, sizeof h.szLabel)).c_str());
      EXPECT_STREQ(LostPartitionSourceName(c.source), LostPartitionSourceName(h.nSource));
    }
    // The found table, applied by sfdisk to a blank disk of the same size, is
    // the table sfdisk dumps of the intact disk: starts, sizes and types, and
    // where a GPT copy still held, unique GUIDs and names too.
    {
      std::list<LOST_PARTITION_INFO*> hits;
      for (LOST_PARTITION_INFO& h : f.cb->found) hits.push_back(&h);
      bool isGpt = !gpt;
      const std::vector<DumpPartition> found = DumpPartitionsOfHits(f.disk.get(), hits, &isGpt);
      EXPECT_EQ(gpt, isGpt);
      const std::string table = SfdiskDumpText(isGpt, found);
      // The file as the wizard and lmximage write it holds the same text.
      ASSERT_EQ(int(found.size()), WriteFoundTableFile(dir + "/found.sfdisk", f.disk.get(), hits));
      const std::vector<uint8_t> file = ReadWholeFile(dir + "/found.sfdisk");
      EXPECT_EQ(table, std::string(file.begin(), file.end()));
      const bool full = c.source == kLostFromPrimaryGpt || c.source == kLostFromBackupGpt;
      // sfdisk's own lines, cut to the fields the found table has.
      const std::string cut = full ? "sed -n 's/^[^:]*: *\\(start=.*\\)/\\1/p'" : "sed -n 's/^[^:]*: *\\(start=[^,]*, *size=[^,]*, *type=[^,]*\\).*/\\1/p'";
      const std::string squeeze = " | tr -s ' ' | sed 's/= /=/g'";
      const std::string want = lmxtest::ShellOutput("sfdisk -d '" + intact + "' | " + cut + squeeze);
      ASSERT_EQ(0, Shell("cd '" + dir + "'; rm -f blank.img; truncate -s " + std::to_string(kDiskSectors * 512) +
                         " blank.img; sfdisk -q blank.img < found.sfdisk >/dev/null"));
      const std::string got = lmxtest::ShellOutput("sfdisk -d '" + dir + "/blank.img' | " + cut + squeeze);
      EXPECT_FALSE(want.empty());
      EXPECT_EQ(want, got) << table;
    }
    // The files come back from every volume, through the copies of their
    // boot sectors and superblocks when their first sectors are gone.
    const std::string want = lmxtest::Sha256Hex(ReadWholeFile(dir + "/a.bin"));
    EXPECT_EQ(want, FileHash(FS_FAT32, f.cb->found[0].pDevice, "a.bin"));
    const std::string exfatWant = ManifestHash("exfat.img", kExfatFile);
    EXPECT_EQ(64u, exfatWant.size());
    EXPECT_EQ(exfatWant, FileHash(FS_EXFAT, f.cb->found[1].pDevice, kExfatFile));
    EXPECT_EQ(want, FileHash(FS_NTFS, f.cb->found[2].pDevice, "a.bin"));
    EXPECT_EQ(want, FileHash(FS_EXT4, f.cb->found[3].pDevice, "a.bin"));
  }
}

// A 3 TiB disk (sparse) whose NTFS partition starts past 2^32 sectors: the table
// gives it at its 64-bit start, and with both GPT copies wiped the quick search finds it.
TEST(LostPartitionAligned, NtfsPastTwoToTheThirtySecondSectorOfAThreeTebibyteDisk) {
  if (!HaveTools()) LMX_SKIP_OR_FAIL_UNDER_CI("sfdisk, mkntfs missing");
  const std::string dir = lmxtest::MakeTempDir("far");
  const std::string img = dir + "/far.img";
  const uint64_t start = (1ull << 32) + 2048;
  ASSERT_EQ(0, Shell("cd '" + dir + "'; truncate -s 3T far.img; printf 'label: gpt\\nstart=" + std::to_string(start) +
                   ", size=131072, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, name=\"far\"\\n' | sfdisk -q far.img"
                   " >/dev/null; truncate -s 64M n.img; mkntfs -q -F -Q -L FAR -p 0 n.img >/dev/null 2>&1;"
                   " yes 'far payload' | head -c 70000 > a.bin; ntfscp -f n.img a.bin a.bin >/dev/null 2>&1;"
                   " dd if=n.img of=far.img bs=512 seek=" + std::to_string(start) +
                   " conv=notrunc,sparse status=none; rm n.img"));
  {
    CImageFileDevice disk(img.c_str());
    ASSERT_TRUE(disk.Open());
    BasicPartitionList list;
    ASSERT_EQ(1, EnumerateDiskPartitions(&disk, &list));
    EXPECT_EQ(start, list.front()->llStartSector);
    EXPECT_EQ(FS_NTFS, list.front()->fsType);
    EXPECT_EQ("primary GPT, \"far\"", PartitionSourceText(*list.front()));
    FreeBasicPartitionList(&list, true);
  }
  const uint64_t sectors = 3ull << 31;
  Zero(img, 1, 33);
  Zero(img, sectors - 33, 33);
  Found f = QuickSearch(img);
  ASSERT_EQ(1u, f.cb->found.size());
  EXPECT_EQ(start, uint64_t(f.cb->found[0].llStartSector));
  EXPECT_EQ(131071u, uint64_t(f.cb->found[0].llSectorCount));
  EXPECT_EQ(int32_t(FS_NTFS), f.cb->found[0].fsType);
  EXPECT_EQ(kLostFromBootSector, f.cb->found[0].nSource);
  // Its file comes back from past 2^32 sectors.
  EXPECT_EQ(lmxtest::Sha256Hex(ReadWholeFile(dir + "/a.bin")), FileHash(FS_NTFS, f.cb->found[0].pDevice, "a.bin"));
}

// A GPT disk of 4096-byte sectors (the fixture): its partitions from the
// primary GPT, from the backup with the primary gone, and from their boot
// sectors with both copies gone.
TEST(LostPartitionAligned, FourKilobyteGptFromEitherCopyAndFromItsVolumes) {
  if (!lmxtest::FixtureExists("gpt4k.img")) GTEST_SKIP() << "fixture images not made";
  const std::string dir = lmxtest::MakeTempDir("gpt4k");
  const std::string img = dir + "/g.img";
  ASSERT_EQ(0, Shell("cp --sparse=always '" + lmxtest::FixturePath("gpt4k.img") + "' '" + img + "'"));
  struct Step {
    uint64_t wipeFirst, wipeCount;  // in 512-byte sectors, from the end when wipeFirst is ~0
    uint32_t source;
  } steps[] = {{0, 0, kLostFromPrimaryGpt}, {8, 40, kLostFromBackupGpt}, {~0ull, 48, kLostFromBootSector}};
  for (const Step& s : steps) {
    SCOPED_TRACE(LostPartitionSourceName(s.source));
    if (s.wipeCount) {
      CImageFileDevice d(img.c_str());
      ASSERT_TRUE(d.Open());
      const uint64_t total = d.GetTotalSectors();
      d.Close();
      Zero(img, s.wipeFirst == ~0ull ? total - s.wipeCount : s.wipeFirst, s.wipeCount);
    }
    Found f = QuickSearch(img);
    ASSERT_EQ(2u, f.cb->found.size());
    EXPECT_EQ(2048u, uint64_t(f.cb->found[0].llStartSector));
    EXPECT_EQ(int32_t(FS_NTFS), f.cb->found[0].fsType);
    EXPECT_EQ(34816u, uint64_t(f.cb->found[1].llStartSector));
    EXPECT_EQ(int32_t(FS_FAT16), f.cb->found[1].fsType);
    for (const LOST_PARTITION_INFO& h : f.cb->found) EXPECT_EQ(s.source, h.nSource);
  }
}

// Volumes whose first sectors are gone, found from copies the 1 MiB walk does
// not meet at a boundary: NTFS and exFAT of 4096-byte sectors on a GPT disk of
// 4 KiB sectors (the copies' places counted in 4 KiB sectors), and an NTFS
// partition sized in sectors, its backup boot sector short of the next
// boundary, on a GPT and on an MBR disk. Each file comes back exact.
TEST(LostPartitionAligned, CopiesOffTheBoundariesWithTheFirstSectorsGone) {
  if (!HaveTools()) LMX_SKIP_OR_FAIL_UNDER_CI("sfdisk, mkntfs missing");
  if (!lmxtest::FixtureExists("gpt4k.img") || !lmxtest::FixtureExists("gpt4k-exfat.img"))
    GTEST_SKIP() << "fixture images not made";
  const std::string dir = lmxtest::MakeTempDir("offbound");
  const std::string payload = dir + "/a.bin";
  ASSERT_EQ(0, Shell("yes 'off the boundary' | head -c 90000 > '" + payload + "'"));
  // An NTFS partition of 100,001 sectors at 2048, a FAT32 one at the next
  // 1 MiB boundary after it, on a disk of table label.
  auto makeOdd = [&](const std::string& label) {
    const bool gpt = label == "gpt";
    const std::string img = dir + "/odd-" + label + ".img";
    const std::string t = gpt ? "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7" : "7";
    const std::string ft = gpt ? "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7" : "c";
    const std::string script =
        "cd '" + dir + "'; rm -f n.img f.img '" + img + "'; truncate -s 200M '" + img +
        "';"
        "printf 'label: " +
        label + "\\nstart=2048, size=100001, type=" + t + "\\nstart=102400, size=131072, type=" + ft +
        "\\n' | sfdisk -q '" + img +
        "' >/dev/null;"
        "truncate -s $((100001 * 512)) n.img; mkntfs -q -F -Q -L ODD -p 0 n.img >/dev/null 2>&1;"
        "ntfscp -f n.img a.bin a.bin >/dev/null 2>&1;"
        "truncate -s 64M f.img; mkfs.fat -F 32 -n NEXT f.img >/dev/null;"
        "dd if=n.img of='" +
        img +
        "' bs=512 seek=2048 conv=notrunc,sparse status=none;"
        "dd if=f.img of='" +
        img + "' bs=512 seek=102400 conv=notrunc,sparse status=none; rm -f n.img f.img";
    return Shell(script) == 0 ? img : std::string();
  };
  struct Case {
    const char* what;
    std::string source;     // the disk: a fixture or a disk made here
    bool gpt4k;             // a GPT of 4 KiB blocks (header and array in 4 KiB sectors)
    uint64_t start, count;  // the volume to be found (512-byte sectors)
    FS_TYPE type;
    std::string file, want;  // a file in it and its sha256
  };
  const std::string payloadHash = lmxtest::Sha256Hex(ReadWholeFile(payload));
  const Case cases[] = {
      {"NTFS of 4096-byte sectors", lmxtest::FixturePath("gpt4k.img"), true, 2048, 32768 - 8, FS_NTFS, "", ""},
      {"exFAT of 4096-byte sectors", lmxtest::FixturePath("gpt4k-exfat.img"), true, 2048, 131072, FS_EXFAT,
       kExfatFile, ""},
      {"NTFS ending off the boundary, GPT", makeOdd("gpt"), false, 2048, 100000, FS_NTFS, "a.bin", payloadHash},
      {"NTFS ending off the boundary, MBR", makeOdd("dos"), false, 2048, 100000, FS_NTFS, "a.bin", payloadHash},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.source.empty());
    const std::string img = dir + "/damaged.img";
    ASSERT_EQ(0, Shell("cp --sparse=always '" + c.source + "' '" + img + "'"));
    uint64_t total = 0;
    {
      CImageFileDevice d(img.c_str());
      ASSERT_TRUE(d.Open());
      total = d.GetTotalSectors();
    }
    // Both tables, and the volume's first 4 KiB.
    const uint64_t scale = c.gpt4k ? 8 : 1;
    Zero(img, 0, 34 * scale);
    Zero(img, total - 33 * scale, 33 * scale);
    Zero(img, c.start, 8);
    Found f = QuickSearch(img);
    const LOST_PARTITION_INFO* hit = nullptr;
    for (const LOST_PARTITION_INFO& h : f.cb->found)
      if (h.llStartSector == c.start) hit = &h;
    ASSERT_NE(nullptr, hit);
    EXPECT_EQ(c.count, uint64_t(hit->llSectorCount));
    EXPECT_EQ(int32_t(c.type), hit->fsType);
    EXPECT_EQ(kLostFromBackupBootSector, hit->nSource);
    // The file: from the fixture's manifest, or the one put in here.
    std::string file = c.file, want = c.want;
    if (file.empty()) {
      file = lmxtest::ShellOutput(
          "awk -F'\\t' 'NR > 1 && $4 == \"file\" && $5 == \"live\" && $2 > 4096 { print $1; exit }' '" +
          lmxtest::FixturePath("ntfs-4k.img") + ".manifest' | tr -d '\\n'");
      want = ManifestHash("ntfs-4k.img", file);
    } else if (want.empty()) {
      want = ManifestHash("exfat-4k.img", file);
    }
    ASSERT_EQ(64u, want.size()) << file;
    EXPECT_EQ(want, FileHash(c.type, hit->pDevice, file));
  }
}

// The full scan's ranking: an entry of the backup GPT (the primary wiped) or
// both boot sectors make a found partition High; a low score alone does not.
TEST(LostPartitionAligned, BackupGptEntriesAndBothBootSectorsRankHigh) {
  if (!HaveTools()) LMX_SKIP_OR_FAIL_UNDER_CI("sfdisk missing");
  const std::string dir = lmxtest::MakeTempDir("rankgpt");
  const std::string img = dir + "/r.img";
  ASSERT_EQ(0, Shell("cd '" + dir + "'; truncate -s 64M r.img; printf 'label: gpt\\nstart=2048, size=40960, "
                     "type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n' | sfdisk -q r.img >/dev/null"));
  Zero(img, 1, 33);
  CImageFileDevice disk(img.c_str());
  ASSERT_TRUE(disk.Open());
  CSearchedPartitionInfo listed, elsewhere;
  listed.m_u64PartitionStartSector = 2048;
  elsewhere.m_u64PartitionStartSector = 4096;
  CSearchedNTFSPartitionInfo bothNtfs, firstOnly;
  bothNtfs.m_dwEvidenceFlags = NTFS_EVIDENCE_FIRST_DBR | NTFS_EVIDENCE_LAST_DBR;
  firstOnly.m_dwEvidenceFlags = NTFS_EVIDENCE_FIRST_DBR | NTFS_EVIDENCE_MFT;
  CFATSearchedPartitionInfo bothFat;
  bothFat.m_dwFatEvidenceFlags = FAT_EVIDENCE_FAT32_DBR | FAT_EVIDENCE_FAT32_BACKUP_DBR;
  for (CSearchedPartitionInfo* p : std::vector<CSearchedPartitionInfo*>{&listed, &elsewhere, &bothNtfs, &firstOnly, &bothFat}) {
    p->m_dRank = 0.2;
    if (p != &listed && p != &elsewhere) p->m_u64PartitionStartSector = 8192;
  }
  SearchedPartitionList list = {&listed, &elsewhere, &bothNtfs, &firstOnly, &bothFat};
  RaiseConfirmedPartitions(list, &disk);
  EXPECT_EQ(1.0, listed.m_dRank);
  EXPECT_EQ(0.2, elsewhere.m_dRank);
  EXPECT_EQ(1.0, bothNtfs.m_dRank);
  EXPECT_EQ(0.2, firstOnly.m_dRank);
  EXPECT_EQ(1.0, bothFat.m_dRank);
}

#endif  // _WIN32

LOST_PARTITION_INFO* Hit(uint64_t start, uint64_t count, uint32_t source) {
  LOST_PARTITION_INFO* h = new LOST_PARTITION_INFO();
  h->llStartSector = start;
  h->llSectorCount = count;
  h->nSource = source;
  return h;
}

TEST(LostPartitionAligned, OverlappingHitsAreRankedByTheirEvidenceAndAllKept) {
  std::list<LOST_PARTITION_INFO*> found = {
      Hit(5000, 100, kLostFromBootSector),        Hit(2048, 4096, kLostFromBackupBootSector),
      Hit(3000, 500, kLostFromBootSector),        Hit(2100, 1000, kLostFromBackupGpt),
      Hit(10000, 10, kLostFromBackupBootSector),  Hit(9000, 2000, kLostFromPrimaryGpt),
  };
  RankLostPartitions(&found);
  std::vector<std::pair<uint64_t, uint32_t>> got;
  for (LOST_PARTITION_INFO* h : found) {
    got.push_back({h->llStartSector, h->nSource});
    delete h;
  }
  const std::vector<std::pair<uint64_t, uint32_t>> want = {
      {2100, kLostFromBackupGpt}, {3000, kLostFromBootSector}, {5000, kLostFromBootSector},
      {2048, kLostFromBackupBootSector}, {9000, kLostFromPrimaryGpt}, {10000, kLostFromBackupBootSector}};
  EXPECT_EQ(want, got);
}

}  // namespace
