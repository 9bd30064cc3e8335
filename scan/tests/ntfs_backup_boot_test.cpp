// The whole-disk scan on a GPT disk made by sgdisk, mkfs.fat and mkntfs, with
// free space after the NTFS volume, whose copy of the boot sector at the
// volume's last sector must speak for that volume and start none of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "filesystem/file_node.h"
#include "filesystem/file_properties.h"
#include "filesystem/ntfs_searched_partition_info.h"
#include "platform/testsupport/testsupport.h"
#include "scan/tests/found_tree_test_util.h"
#include "scan/tests/scan_test_util.h"
#include "storage/scan_settings.h"
#include "storage/volume_device.h"

namespace {

#ifndef _WIN32
// The volumes lie back to back, 2048 + 81920 = 83968, so the NTFS volume takes sectors 83968 to
// 165887 and its boot sector copy sits in 165887.
const uint64_t kFatStart = 2048, kFatSectors = 81920;
const uint64_t kNtfsStart = 83968, kNtfsSectors = 81920;
// A volume of 81919 sectors wrongly started at the copy would end at 165887 + 81919 = 247806,
// still inside the 409600 sectors, so the disk's end cannot rule it out.
const uint64_t kDiskSectors = 200 * 2048;  // free space after the NTFS volume

// With set -e the script stops at its first failing command and the result is nonzero; in a
// pipeline only the last command's status counts.
int Shell(const std::string& script) { return std::system(("set -e; " + script).c_str()); }

// command -v prints one line per tool it finds, so the count reaches 5 only when none is missing;
// searching for the digit tolerates padding around it.
bool HaveTools() {
  return lmxtest::ShellOutput("for t in sgdisk mkfs.fat mkntfs ntfscp sha256sum; do command -v $t; done | wc -l")
             .find('5') != std::string::npos;
}

// The disk with a.bin in the NTFS volume; both GPT copies zeroed.
std::string MakeDisk(const std::string& dir) {
  const std::string n = std::to_string(kNtfsSectors);
  // mkntfs gets the start sector through -p because ntfs.img is a plain file with no partition to
  // ask. conv=notrunc keeps the rest of disk.img when a piece is written into it. The GPT goes in
  // sectors 1 to 33 and in the last 33, while sector 0 keeps its protective MBR.
  const std::string s =
      "cd '" + dir + "'; rm -f disk.img fat.img ntfs.img;"
      "yes 'backup boot sector payload' | head -c 300000 > a.bin;"
      "truncate -s " + std::to_string(kDiskSectors * 512) + " disk.img;"
      "sgdisk -n 1:" + std::to_string(kFatStart) + ":+" + std::to_string(kFatSectors) + " -t 1:0700"
      " -n 2:" + std::to_string(kNtfsStart) + ":+" + n + " -t 2:0700 disk.img >/dev/null;"
      "truncate -s " + std::to_string(kFatSectors * 512) + " fat.img; mkfs.fat -F 32 fat.img >/dev/null;"
      "truncate -s " + std::to_string(kNtfsSectors * 512) + " ntfs.img;"
      "mkntfs -q -F -Q -p " + std::to_string(kNtfsStart) + " ntfs.img >/dev/null 2>&1;"
      "ntfscp -f ntfs.img a.bin a.bin >/dev/null 2>&1;"
      "dd if=fat.img of=disk.img bs=512 seek=" + std::to_string(kFatStart) + " conv=notrunc,sparse status=none;"
      "dd if=ntfs.img of=disk.img bs=512 seek=" + std::to_string(kNtfsStart) + " conv=notrunc,sparse status=none;"
      "dd if=/dev/zero of=disk.img bs=512 seek=1 count=33 conv=notrunc status=none;"
      "dd if=/dev/zero of=disk.img bs=512 seek=" + std::to_string(kDiskSectors - 33) +
      " count=33 conv=notrunc status=none; rm -f fat.img ntfs.img";
  // An empty path tells the caller that some step failed.
  return Shell(s) == 0 ? dir + "/disk.img" : std::string();
}

TEST(NtfsBackupBootSector, EndsTheVolumeItCopiesAndStartsNone) {
  if (!HaveTools()) LMX_SKIP_OR_FAIL_UNDER_CI("sgdisk, mkfs.fat, mkntfs or ntfscp missing");
  const std::string dir = lmxtest::MakeTempDir("ntfsbackup");
  const std::string intact = MakeDisk(dir);
  ASSERT_FALSE(intact.empty());
  // sha256sum prints 64 hex digits and then a name; the length check below catches a command that
  // printed nothing.
  const std::string want = lmxtest::ShellOutput("sha256sum < '" + dir + "/a.bin'").substr(0, 64);
  ASSERT_EQ(64u, want.size());
  // Each volume's first sector zeroed, or none: the NTFS volume is one
  // volume either way.
  for (bool zeroed : {true, false}) {
    SCOPED_TRACE(zeroed ? "first sectors zeroed" : "boot sectors intact");
    // Copied afresh from the intact disk in each pass, so the sectors zeroed in the first pass are
    // back in the second.
    const std::string img = dir + "/damaged.img";
    ASSERT_EQ(0, Shell("cp --sparse=always '" + intact + "' '" + img + "'"));
    if (zeroed) {
      for (uint64_t s : {kFatStart, kNtfsStart}) {
        ASSERT_EQ(0, Shell("dd if=/dev/zero of='" + img + "' bs=512 seek=" + std::to_string(s) +
                           " count=1 conv=notrunc status=none"));
      }
    }
    // The carries are static and outlive a controller, so sectors held from an earlier scan could
    // otherwise join this one.
    ResetScanSettingsForTests();
    CNTFSSearchController::ResetCarries();
    CImageFileDevice disk(img.c_str());
    ASSERT_TRUE(disk.IsOpen());
    scantest::Collectors c;
    scantest::ScanResult r = scantest::RunScan(&disk, c.List());
    std::vector<CSearchedPartitionInfo*> ntfs;
    std::string listed;
    // Only NTFS results count here; the FAT volume may be listed too. The start and length of each
    // go into the failure message.
    for (CSearchedPartitionInfo* p : r.found) {
      if (p->m_nFileSystemType != FS_NTFS) continue;
      ntfs.push_back(p);
      listed += std::to_string(p->m_u64PartitionStartSector) + "+" + std::to_string(p->m_dwPartitionSectors) + " ";
    }
    ASSERT_EQ(1u, ntfs.size()) << listed;
    CSearchedPartitionInfo* p = ntfs[0];
    EXPECT_EQ(kNtfsStart, p->m_u64PartitionStartSector);
    // One less than the partition, 81919, since the length in an NTFS boot sector leaves out the
    // sector that holds the copy.
    EXPECT_EQ(kNtfsSectors - 1, uint64_t(p->m_dwPartitionSectors));
    EXPECT_TRUE(p->m_nSuggested);
    // Required in both passes: the copy has to be credited to this volume even when the first boot
    // sector is there to describe it.
    EXPECT_TRUE(static_cast<CSearchedNTFSPartitionInfo*>(p)->m_dwEvidenceFlags & NTFS_EVIDENCE_LAST_DBR);
    // A right start and length are not enough: the file's content must also come back through the
    // found record, in the first pass without the boot sector at its start.
    CFileSystemNode* root = c.ntfs.BuildFileSystem(p, &disk, 0, nullptr);
    ASSERT_NE(root, nullptr);
    foundtest::TreeIndex t = foundtest::IndexTree(root);
    auto it = t.byPath.find("a.bin");
    ASSERT_NE(it, t.byPath.end());
    EXPECT_EQ(want, lmxtest::Sha256Hex(foundtest::ReadContent(&disk, it->second)));
    FreeFileTree(root);
  }
  // Leaves default settings for the tests that run after this one.
  ResetScanSettingsForTests();
}
#endif

}  // namespace
