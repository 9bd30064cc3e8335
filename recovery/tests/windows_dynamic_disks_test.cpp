// The dynamic disks that Windows Server 2003 R2 and 2008 R2 made (19 disks, two
// disk groups, 11 volumes, each an NTFS holding test.txt): every volume as the
// LDM reader assembles it, whole and with disks left out, read through the
// NTFS tree builder and saved through the saver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "filesystem/file_node.h"
#include "filesystem/ntfs/ntfs_volume_builder.h"
#include "platform/testsupport/testsupport.h"
#include "recovery/file_saver.h"
#include "storage/volumes/dynamic_volume_assembly.h"
#include "storage/testing/scripted_device_io.h"
#include "storage/volume_device.h"
#include "storage/volume_recognition.h"

namespace {

const char* const kTestText = "Filesystem test";

struct WindowsVolume {
  const char* group;  // disk group name
  const char* name;   // LDM volume name
  int type;           // DYNAMIC_*
  uint64_t sectors;
  const char* label;  // the NTFS volume label
  std::vector<const char*> disks;  // the members' disks, in member order
};

// As ldmtool reads the disks (the host test below checks it), with the labels
// that Windows gave the file systems.
const std::vector<WindowsVolume>& Volumes() {
  static const std::vector<WindowsVolume> v = {
      {"Red-nzv8x6obywgDg0", "Volume1", DYNAMIC_SIMPLE, 96256, "Simple", {"2003r2-simple-1"}},
      {"Red-nzv8x6obywgDg0", "Volume2", DYNAMIC_SPANNED, 192512, "Spanned", {"2003r2-spanned-2", "2003r2-spanned-1"}},
      {"Red-nzv8x6obywgDg0", "Stripe1", DYNAMIC_STRIPED, 122880, "Striped", {"2003r2-striped-1", "2003r2-striped-2"}},
      {"Red-nzv8x6obywgDg0", "Volume3", DYNAMIC_MIRROR, 96256, "Mirrored", {"2003r2-mirrored-1", "2003r2-mirrored-2"}},
      {"Red-nzv8x6obywgDg0", "Raid1", DYNAMIC_RAID5, 192512, "Raid5",
       {"2003r2-raid5-3", "2003r2-raid5-2", "2003r2-raid5-1"}},
      {"Red-nzv8x6obywgDg0", "Volume4", DYNAMIC_SPANNED, 69632, "Spanned2", {"2003r2-striped-1", "2003r2-striped-2"}},
      {"WIN-ERRDJSBDAVF-Dg0", "Volume1", DYNAMIC_SPANNED, 129024, "Spanned", {"2008r2-spanned-1", "2008r2-spanned-2"}},
      {"WIN-ERRDJSBDAVF-Dg0", "Volume2", DYNAMIC_STRIPED, 65536, "Striped", {"2008r2-striped-1", "2008r2-striped-2"}},
      {"WIN-ERRDJSBDAVF-Dg0", "Volume3", DYNAMIC_MIRROR, 32768, "Mirrored", {"2008r2-mirrored-1", "2008r2-mirrored-2"}},
      {"WIN-ERRDJSBDAVF-Dg0", "Volume4", DYNAMIC_RAID5, 65536, "Raid5",
       {"2008r2-raid5-1", "2008r2-raid5-2", "2008r2-raid5-3"}},
      {"WIN-ERRDJSBDAVF-Dg0", "Volume5", DYNAMIC_SPANNED, 190464, "Spanned2",
       {"2008r2-raid5-1", "2008r2-striped-1", "2008r2-mirrored-1"}},
  };
  return v;
}

const std::vector<std::string>& DiskNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const char* os : {"2003r2", "2008r2"})
      for (const char* kind : {"simple-1", "spanned-1", "spanned-2", "striped-1", "striped-2", "mirrored-1",
                               "mirrored-2", "raid5-1", "raid5-2", "raid5-3"})
        if (std::strcmp(os, "2008r2") != 0 || std::strcmp(kind, "simple-1") != 0)
          n.push_back(std::string(os) + "-" + kind);
    return n;
  }();
  return names;
}

std::string DiskFile(const std::string& disk) { return "ldm/ldm-" + disk + ".img"; }

bool HaveDisks() {
  for (const std::string& d : DiskNames())
    if (!lmxtest::FixtureExists(DiskFile(d))) return false;
  return true;
}

#define REQUIRE_DISKS()                                                                          \
  do {                                                                                           \
    if (!HaveDisks())                                                                            \
      LMX_SKIP_OR_FAIL_UNDER_CI("the Windows-made dynamic disks are missing (tests/fixtures/fetch-ldm-disks)"); \
  } while (0)

// The disks opened as image files, all but those left out, read by ReadDynamicVolumes.
struct Assembled {
  std::vector<std::unique_ptr<CImageFileDevice>> disks;
  DynamicVolumeRecordList records;
  explicit Assembled(const std::vector<std::string>& leftOut = {}) {
    std::list<IStorageDevice*> list;
    for (const std::string& d : DiskNames()) {
      if (std::find(leftOut.begin(), leftOut.end(), d) != leftOut.end()) continue;
      disks.emplace_back(new CImageFileDevice(lmxtest::FixturePath(DiskFile(d)).c_str()));
      EXPECT_TRUE(disks.back()->Open()) << d;
      list.push_back(disks.back().get());
    }
    ScriptedDeviceIo io;  // drive letters from a script, never from the machine
    ScopedDeviceIo scope(&io);
    ReadDynamicVolumes(list, &records);
  }
  ~Assembled() {
    for (DYNAMIC_VOLUME_RECORD* r : records) delete r->pDevice;
    FreeDynamicVolumeRecords(&records);
  }
  DYNAMIC_VOLUME_RECORD* Find(const WindowsVolume& v) const {
    for (DYNAMIC_VOLUME_RECORD* r : records) {
      const DYNAMIC_VOLUME_DESCRIPTOR& d = static_cast<CDynamicVolumeDevice*>(r->pDevice)->Descriptor();
      if (std::strcmp(d.szDiskGroupName, v.group) == 0 && std::strcmp(d.szVolumeName, v.name) == 0) return r;
    }
    return nullptr;
  }
};

std::string Trace(const WindowsVolume& v) { return std::string(v.group) + "/" + v.name; }

CFileNode* Child(CFileNode* folder, const char* name) {
  for (CFileNode* c = folder->m_firstChild; c; c = c->m_nextSibling)
    if (c->m_properties && std::strcmp(c->m_properties->GetName(), name) == 0) return c;
  return nullptr;
}

// Builds the volume's tree and saves test.txt from its root: the saved bytes.
std::string SaveTestText(IStorageDevice* volume, const std::string& dir, std::string* rootFolders = nullptr) {
  NtfsTreeBuildParams params;
  CFileSystemNode* root = BuildNtfsFileTree(params, volume, nullptr);
  EXPECT_NE(nullptr, root);
  if (!root) return "";
  if (rootFolders)
    for (CFileNode* c = root->m_firstChild; c; c = c->m_nextSibling)
      if (c->m_properties && (c->m_properties->GetAttributes() & 0x10))
        *rootFolders += std::string(rootFolders->empty() ? "" : " ") + c->m_properties->GetName();
  std::string text;
  CFileNode* file = Child(root, "test.txt");
  EXPECT_NE(nullptr, file);
  if (file) {
    EXPECT_EQ(15u, file->m_properties->GetSize());
    std::string out = dir + "test.txt";
    FILE_SAVE_CONTEXT ctx{nullptr, volume, 0, 1, false, 0};
    EXPECT_EQ(SAVE_OK, SaveFileData(&ctx, file, out.c_str()));
    EXPECT_FALSE(ctx.filePartial);
    std::vector<uint8_t> bytes = lmxtest::ReadFileBytes(out);
    text.assign(bytes.begin(), bytes.end());
    std::remove(out.c_str());
  }
  FreeFileTree(root);
  return text;
}

}  // namespace

// Every volume of both groups, its record and its test.txt through the tree builder and the saver.
TEST(WindowsDynamicDisks, EveryVolumeAssemblesAndGivesItsFile) {
  REQUIRE_DISKS();
  Assembled as;
  EXPECT_EQ(Volumes().size(), as.records.size());
  std::string dir = lmxtest::MakeTempDir("windyn");
  for (const WindowsVolume& v : Volumes()) {
    SCOPED_TRACE(Trace(v));
    DYNAMIC_VOLUME_RECORD* r = as.Find(v);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(uint32_t(v.type), r->pDevice->GetVolumeType());
    EXPECT_EQ(v.sectors, r->llTotalSectors);
    EXPECT_EQ(v.sectors, r->pDevice->GetTotalSectors());
    EXPECT_EQ(FS_NTFS, r->fsType);
    EXPECT_STREQ(v.label, r->szLabel);
    EXPECT_STREQ(GetDynamicVolumeTypeName(v.type - DYNAMIC_SIMPLE), r->szTypeName);
    std::string folders;
    EXPECT_EQ(kTestText, SaveTestText(r->pDevice, dir, &folders));
    // 2003 R2 keeps a "System Volume Information" folder in the root; 2008 R2
    // keeps its transaction-log metafiles under $Extend\$RmMetadata, names the
    // system-file table does not list, so with $Extend itself left out they are
    // orphans and land in a lost folder.
    if (std::strcmp(v.group, "Red-nzv8x6obywgDg0") == 0)
      EXPECT_EQ("System Volume Information", folders);
    else
      EXPECT_EQ("LostFiles1", folders);
  }
}

// Redundant volumes with any one member's disk left out still read in full:
// every sector as with all disks there, and test.txt through the tree.
TEST(WindowsDynamicDisks, MirrorsAndRaid5WithOneDiskOut) {
  REQUIRE_DISKS();
  std::string dir = lmxtest::MakeTempDir("windyn-degraded");
  Assembled whole;
  for (const WindowsVolume& v : Volumes()) {
    if (v.type != DYNAMIC_MIRROR && v.type != DYNAMIC_RAID5) continue;
    DYNAMIC_VOLUME_RECORD* all = whole.Find(v);
    ASSERT_NE(nullptr, all) << Trace(v);
    for (const char* out : v.disks) {
      SCOPED_TRACE(Trace(v) + " without " + out);
      Assembled as({out});
      DYNAMIC_VOLUME_RECORD* r = as.Find(v);
      ASSERT_NE(nullptr, r);
      EXPECT_EQ(v.sectors, r->pDevice->GetTotalSectors());
      EXPECT_STREQ(v.label, r->szLabel);
      std::vector<uint8_t> a(1024 * 512), b(1024 * 512);
      uint64_t differing = 0;
      for (uint64_t s = 0; s < v.sectors; s += 1024) {
        uint64_t n = std::min<uint64_t>(1024, v.sectors - s);
        ASSERT_TRUE(all->pDevice->ReadSectors(a.data(), s, n));
        ASSERT_TRUE(r->pDevice->ReadSectors(b.data(), s, n)) << "sector " << s;
        if (std::memcmp(a.data(), b.data(), size_t(n) * 512) != 0) ++differing;
      }
      EXPECT_EQ(0u, differing);
      EXPECT_EQ(kTestText, SaveTestText(r->pDevice, dir));
    }
  }
}

// A spanned volume with a member's disk missing reads zeros there. Without its
// first member (the boot sector) it opens from the backup boot sector at its
// end where the last member is there and the MFT or its mirror lies elsewhere;
// without another one it gives what the present members hold (test.txt lives
// in its MFT record) or no tree, and never crashes.
TEST(WindowsDynamicDisks, SpannedVolumeWithADiskMissing) {
  REQUIRE_DISKS();
  std::string dir = lmxtest::MakeTempDir("windyn-spanned");
  int trees = 0, none = 0;
  for (const WindowsVolume& v : Volumes()) {
    if (v.type != DYNAMIC_SPANNED) continue;
    for (const char* out : v.disks) {
      SCOPED_TRACE(Trace(v) + " without " + out);
      Assembled as({out});
      DYNAMIC_VOLUME_RECORD* r = as.Find(v);
      ASSERT_NE(nullptr, r);
      EXPECT_EQ(v.sectors, r->pDevice->GetTotalSectors());
      NtfsTreeBuildParams params;
      CFileSystemNode* root = BuildNtfsFileTree(params, r->pDevice, nullptr);
      if (!root) {
        ++none;
        continue;
      }
      ++trees;
      FreeFileTree(root);
      EXPECT_EQ(kTestText, SaveTestText(r->pDevice, dir));
    }
  }
  EXPECT_EQ(4, none);  // three of the first members, and the middle one of the 3-disk volume
  EXPECT_EQ(5, trees);
}

#ifndef _WIN32  // runs ldmtool
namespace {
using lmxtest::JsonField;
using lmxtest::ShellOutput;
// The quoted strings of a JSON list field.
std::vector<std::string> JsonList(const std::string& json, const std::string& name) {
  std::vector<std::string> out;
  size_t at = json.find("\"" + name + "\" : [");
  if (at == std::string::npos) return out;
  size_t end = json.find(']', at);
  at = json.find('[', at);
  while ((at = json.find('"', at + 1)) != std::string::npos && at < end) {
    size_t close = json.find('"', at + 1);
    out.push_back(json.substr(at + 1, close - at - 1));
    at = close;
  }
  return out;
}
}  // namespace

// The table above and our reader against ldmtool's reading of the same disks:
// each volume's type, size and members, and the record's size and label.
TEST(WindowsDynamicDisks, VolumesAsLdmtoolReadsThem) {
  REQUIRE_DISKS();
  if (ShellOutput("command -v ldmtool").empty()) LMX_SKIP_OR_FAIL_UNDER_CI("ldmtool is not installed (scripts/setup installs it)");
  std::string ldm = "ldmtool";
  for (const std::string& d : DiskNames()) ldm += " -d " + lmxtest::FixtureDir() + "/" + DiskFile(d);
  ldm += " show ";
  std::vector<std::string> groups = JsonList("{\"g\" : " + ShellOutput(ldm.substr(0, ldm.size() - 5) + "scan") + "}", "g");
  ASSERT_EQ(2u, groups.size());
  Assembled as;
  size_t seen = 0;
  for (const std::string& guid : groups) {
    std::string group = ShellOutput(ldm + "diskgroup " + guid);
    std::string name = JsonField(group, "name");
    for (const std::string& volume : JsonList(group, "volumes")) {
      SCOPED_TRACE(name + "/" + volume);
      const WindowsVolume* v = nullptr;
      for (const WindowsVolume& w : Volumes())
        if (name == w.group && volume == w.name) v = &w;
      ASSERT_NE(nullptr, v);
      ++seen;
      std::string json = ShellOutput(ldm + "volume " + guid + " " + volume);
      static const char* const kTypes[] = {"simple", "mirrored", "spanned", "striped", "RAID5"};
      EXPECT_EQ(kTypes[v->type - DYNAMIC_SIMPLE], JsonField(json, "type")) << json;
      EXPECT_EQ(std::to_string(v->sectors), JsonField(json, "size")) << json;
      std::vector<std::string> members;
      for (const std::string& part : JsonList(json, "partitions")) {
        std::string disk = JsonField(ShellOutput(ldm + "partition " + guid + " " + part), "disk");
        std::string device = JsonField(ShellOutput(ldm + "disk " + guid + " " + disk), "device");
        size_t slash = device.find_last_of('/');
        members.push_back(device.substr(slash + 1));
      }
      std::vector<std::string> want;
      for (const char* d : v->disks) want.push_back("ldm-" + std::string(d) + ".img");
      EXPECT_EQ(want, members);
      DYNAMIC_VOLUME_RECORD* r = as.Find(*v);
      ASSERT_NE(nullptr, r);
      EXPECT_EQ(JsonField(json, "size"), std::to_string(r->llTotalSectors));
      EXPECT_EQ(uint32_t(v->type), r->pDevice->GetVolumeType());
      EXPECT_STREQ(v->label, r->szLabel);
    }
  }
  EXPECT_EQ(Volumes().size(), seen);
}
#endif
