// Volumes made by the real tools, damaged as disks damage them (unreadable
// sectors served by the scripted failing device, sizes and extents edited by
// debugfs): what the damage does not touch is listed and saved exactly, and
// the report says "saved" only for exact files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "filesystem/deleted_tree_builders.h"
#include "filesystem/file_node.h"
#include "filesystem/tests/tree_test_util.h"
#include "platform/kelmtrace/kelmtrace.h"
#include "platform/testsupport/testsupport.h"
#include "recovery/file_recover_callback.h"
#include "recovery/file_saver.h"
#include "storage/testing/scripted_device_io.h"
#include "storage/volume_device.h"

#ifndef _WIN32  // makes its volumes with the host's tools
namespace {

bool HasTool(const char* name) {
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

bool Shell(const std::string& cmd) { return std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()) == 0; }

std::string Output(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// Generated contents in which every 16 bytes differ.
std::vector<uint8_t> Content(int seed, size_t size) {
  std::vector<uint8_t> b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>((i / 16 * 131 + seed * 977 + i % 16 * 7) ^ (i >> 11));
  return b;
}

struct Source {
  std::string dir;                          // the tree put on the volume
  std::map<std::string, std::string> hash;  // path inside the volume -> sha256
};

// count files under dir/sub of size base + k * step, named <stem>NNN.bin.
void AddFiles(Source* s, const std::string& sub, int count, size_t base, size_t step, int seed,
              const char* stem = "f") {
  Shell("mkdir -p '" + s->dir + sub + "'");
  for (int k = 0; k < count; ++k) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%03d.bin", stem, k);
    std::vector<uint8_t> b = Content(seed + k, base + step * k);
    const std::string rel = sub.empty() ? name : sub + "/" + name;
    ASSERT_TRUE(lmxtest::WriteFileBytes(s->dir + rel, b.data(), b.size()));
    s->hash[rel] = lmxtest::Sha256Hex(b.data(), b.size());
  }
}

std::string PathOf(CFileNode* n) {
  std::string path;
  for (; n && n->m_parent && n->m_properties; n = n->m_parent)
    path = std::string(n->m_properties->GetName()) + (path.empty() ? "" : "/") + path;
  return path;
}

bool IsFolder(CFileNode* n) { return n->m_properties && (n->m_properties->GetAttributes() & 0x10); }

// Every node below root by path.
std::map<std::string, CFileNode*> Nodes(CFileNode* root) {
  std::map<std::string, CFileNode*> out;
  std::vector<CFileNode*> stack{root};
  while (!stack.empty()) {
    CFileNode* n = stack.back();
    stack.pop_back();
    for (CFileNode* c = n->m_firstChild; c; c = c->m_nextSibling) stack.push_back(c);
    if (n != root && n->m_properties) out[PathOf(n)] = n;
  }
  return out;
}

struct Report : IFileSaveFailures {
  void FileFailed(const char* name, const char* reason) override { failed[name] = reason; }
  void FileSavedInPart(const char* name, const char* reason) override { partial[name] = reason; }
  std::map<std::string, std::string> failed, partial;
};

uint64_t g_free = 0;
bool SmallDestination(const char*, uint64_t* available) {
  *available = g_free;
  return true;
}

// The path below dest where a file named name was saved.
std::string FoundPath(const std::string& dest, const std::string& name) {
  std::string found = Output("cd '" + dest + "' && find . -type f -name '" + name + "' | head -1");
  while (!found.empty() && found.back() == '\n') found.pop_back();
  return found;
}

struct SaveResult {
  std::string dest;
  int exact = 0;       // saved, and equal by sha256 to what was put in
  int wrong = 0;       // saved, reported whole, and not what was put in
  uint32_t partial = 0;
  uint32_t failed = 0;
  Report report;
};

// Ticks the files the tree lists of the source (live, or deleted ones), saves
// them below a new folder and checks each against what was put in.
SaveResult SaveAndCheck(CFileSystemNode* root, IStorageDevice* device, const Source& src, bool deleted) {
  SaveResult r;
  std::map<std::string, CFileNode*> nodes = Nodes(root);
  for (auto& kv : nodes) {
    const bool isDeleted = (kv.second->m_properties->GetState() & 1) != 0;
    const bool take = !IsFolder(kv.second) && isDeleted == deleted && src.hash.count(kv.first);
    kv.second->m_properties->SetCheckState(take ? CHECK_STATE_CHECKED : CHECK_STATE_UNCHECKED);
  }
  UpdateFolderCheckStates(root);
  const std::string dest = lmxtest::MakeTempDir("damaged-save");
  r.dest = dest;
  RecoverFolderParams params{};
  params.failures = &r.report;
  params.destination = const_cast<char*>(dest.c_str());
  params.folder = root;
  params.device = device;
  EXPECT_TRUE(RecoverFolderTree(&params));
  r.partial = params.partialFiles;
  r.failed = params.failedFiles;
  for (const auto& kv : src.hash) {
    auto it = nodes.find(kv.first);
    if (it == nodes.end()) continue;
    const std::string name = it->second->m_properties->GetName();
    if (r.report.failed.count(name) || r.report.partial.count(name)) continue;
    // Saved below the destination's folder named after the tree's root, in the same folders.
    std::string found = Output("find '" + dest + "' -type f -path '*/" + kv.first + "' | head -1");
    while (!found.empty() && (found.back() == '\n')) found.pop_back();
    if (found.empty()) continue;
    if (lmxtest::Sha256Hex(lmxtest::ReadFileBytes(found)) == kv.second)
      ++r.exact;
    else
      ++r.wrong;
  }
  return r;
}

int LiveFiles(CFileNode* root, const Source& src) {
  int n = 0;
  for (auto& kv : Nodes(root))
    if (!IsFolder(kv.second) && src.hash.count(kv.first) && !(kv.second->m_properties->GetState() & 1)) ++n;
  return n;
}

// An ext4 volume with 1 KiB blocks and a journal: 20 files in d1, 5 in d3.
struct Ext4Volume {
  Source src;
  std::string image;
  uint64_t journalFirst = 0, journalBlocks = 0;  // in blocks
  uint64_t inodeTable = 0;
};

void MakeExt4(Ext4Volume* v, const std::string& tag) {
  v->src.dir = lmxtest::MakeTempDir(tag) + "src/";
  AddFiles(&v->src, "d1", 20, 1500, 1500, 1);
  AddFiles(&v->src, "d3", 5, 10, 7, 50);
  v->image = v->src.dir + "../v.img";
  ASSERT_TRUE(Shell("mke2fs -q -F -t ext4 -b 1024 -E root_owner=0:0 -d '" + v->src.dir + "' '" + v->image + "' 8M"));
  const std::string stat = Output("debugfs -R 'stat <8>' '" + v->image + "' 2>/dev/null");
  // The journal's last extent holds most of it: (17-1023):611-1617
  size_t at = stat.rfind("):");
  ASSERT_NE(std::string::npos, at);
  unsigned long long a = 0, b = 0;
  ASSERT_EQ(2, std::sscanf(stat.c_str() + at + 2, "%llu-%llu", &a, &b));
  v->journalFirst = a;
  v->journalBlocks = b - a + 1;
  const std::string stats = Output("debugfs -R stats '" + v->image + "' 2>/dev/null");
  at = stats.find("inode table at ");
  ASSERT_NE(std::string::npos, at);
  v->inodeTable = std::strtoull(stats.c_str() + at + 15, nullptr, 10);
}

// The sector of the image where the file put in at path begins.
uint64_t SectorOf(const std::string& image, const Source& src, const std::string& path) {
  const std::vector<uint8_t> img = lmxtest::ReadFileBytes(image);
  const std::vector<uint8_t> file = lmxtest::ReadFileBytes(src.dir + path);
  if (file.size() < 64) return 0;
  for (size_t at = 0; at + 64 <= img.size(); at += 512)
    if (std::memcmp(img.data() + at, file.data(), 64) == 0) return at / 512;
  return 0;
}

// A FAT volume made by mkfs.fat (FAT 12, 16 or 32, sectors, sectors per cluster)
// holding the source, copied by mtools.
std::string MakeFat(const Source& src, int bits, int sectors, int spc) {
  const std::string image = src.dir + "../fat.img";
  Shell("rm -f '" + image + "'");
  if (!Shell("mkfs.fat -F " + std::to_string(bits) + " -s " + std::to_string(spc) + " -C '" + image + "' " +
           std::to_string(sectors / 2)))
    return "";
  if (!Shell("cd '" + src.dir + "' && MTOOLS_NO_VFAT=0 mcopy -s -Q -i '" + image + "' * ::/")) return "";
  return image;
}

// A 64 MiB exFAT volume (4 KiB clusters) made by mkfs.exfat and written
// through exfat-fuse on a loop device: fill(mount point) writes into it, then
// remove(mount point) deletes from it in a second mount. Empty when the
// volume cannot be mounted here.
template <class Fill, class Remove>
std::string MakeExfat(const std::string& dir, Fill fill, Remove remove) {
  const std::string image = dir + "exfat.img", mnt = dir + "mnt";
  if (!Shell("rm -f '" + image + "' && truncate -s 64M '" + image + "' && mkfs.exfat -c 4K '" + image +
           "' && mkdir -p '" + mnt + "'"))
    return "";
  for (int pass = 0; pass < 2; ++pass) {
    std::string loop = Output("losetup -f --show '" + image + "' 2>/dev/null");
    while (!loop.empty() && loop.back() == '\n') loop.pop_back();
    if (loop.empty()) return "";
    if (!Shell("mount.exfat-fuse '" + loop + "' '" + mnt + "'")) {
      Shell("losetup -d '" + loop + "'");
      return "";
    }
    if (pass == 0) fill(mnt + "/");
    else remove(mnt + "/");
    const bool unmounted = Shell("sync && umount '" + mnt + "'");
    Shell("losetup -d '" + loop + "'");
    if (!unmounted) return "";
  }
  return image;
}

#define NEED_TOOLS(...)                                        \
  for (const char* t : {__VA_ARGS__})                          \
    if (!HasTool(t)) LMX_SKIP_OR_FAIL_UNDER_CI(std::string(t) + " missing");

}  // namespace

TEST(DamagedExt4, UnreadableJournalSectorsCostNoFile) {
  NEED_TOOLS("mke2fs", "debugfs");
  Ext4Volume v;
  MakeExt4(&v, "ext4-journal");
  for (uint64_t count : {0, 64, 128}) {
    SCOPED_TRACE(count);
    ScriptedDeviceIo io;
    ScopedDeviceIo scope(&io);
    ScriptedDevice& d = io.ImageFile(v.image);
    for (uint64_t s = 0; s < count; ++s) d.badSectors.insert((v.journalFirst + 100) * 2 + s);
    CImageFileDevice device(v.image.c_str());
    CFileSystemNode* root = BuildDeletedTree(FS_EXT4, &device, nullptr, TRUE);
    ASSERT_NE(nullptr, root);
    EXPECT_EQ(25, LiveFiles(root, v.src));
    SaveResult r = SaveAndCheck(root, &device, v.src, false);
    EXPECT_EQ(25, r.exact);
    EXPECT_EQ(0, r.wrong);
    FreeFileTree(root);
  }
}

TEST(DamagedExt4, AnUnreadableSectorOfTheInodeTableCostsOnlyItsInodes) {
  NEED_TOOLS("mke2fs", "debugfs");
  Ext4Volume v;
  MakeExt4(&v, "ext4-itable");
  // 256-byte inodes: the table's sector 40 holds inodes 81-82, unused.
  ScriptedDeviceIo io;
  ScopedDeviceIo scope(&io);
  ScriptedDevice& d = io.ImageFile(v.image);
  d.badSectors.insert(v.inodeTable * 2 + 40);
  CImageFileDevice device(v.image.c_str());
  const std::string log = v.src.dir + "../build.log";
  InitLog(log.c_str(), LOGLEVEL_INFO, LOGTYPE_FILE);
  CFileSystemNode* root = BuildDeletedTree(FS_EXT4, &device, nullptr, TRUE);
  CloseLog();
  ASSERT_NE(nullptr, root);
  EXPECT_EQ(25, LiveFiles(root, v.src));
  // The loss is told: the two inodes of that sector.
  const std::vector<uint8_t> text = lmxtest::ReadFileBytes(log);
  EXPECT_NE(std::string::npos, std::string(text.begin(), text.end())
                                   .find("2 inode(s) lie in unreadable sectors of the inode tables: they are not listed."));
  SaveResult r = SaveAndCheck(root, &device, v.src, false);
  EXPECT_EQ(25, r.exact);
  FreeFileTree(root);
}

// 200 unreadable sectors inside the last of 30 files: the skip after the run
// of failures costs that file only; the files below it read whole.
TEST(DamagedFat, ASkipInsideOneFileCostsNoOtherFile) {
  NEED_TOOLS("mkfs.fat", "mcopy");
  Source src;
  src.dir = lmxtest::MakeTempDir("fat-skip") + "src/";
  AddFiles(&src, "", 29, 3000, 500, 7);
  std::vector<uint8_t> big = Content(99, 300000);
  ASSERT_TRUE(lmxtest::WriteFileBytes(src.dir + "z-last.bin", big.data(), big.size()));
  src.hash["z-last.bin"] = lmxtest::Sha256Hex(big.data(), big.size());
  const std::string image = MakeFat(src, 16, 32768, 4);
  ASSERT_FALSE(image.empty());
  const uint64_t at = SectorOf(image, src, "z-last.bin");
  ASSERT_GT(at, 0u);
  ScriptedDeviceIo io;
  ScopedDeviceIo scope(&io);
  ScriptedDevice& d = io.ImageFile(image);
  for (uint64_t s = at + 100; s < at + 300; ++s) d.badSectors.insert(s);
  CImageFileDevice device(image.c_str());
  CFileSystemNode* root = BuildDeletedTree(FS_FAT16, &device, nullptr, TRUE);
  ASSERT_NE(nullptr, root);
  SaveResult r = SaveAndCheck(root, &device, src, false);
  EXPECT_EQ(29, r.exact);
  EXPECT_EQ(1u, r.partial);
  EXPECT_EQ(1u, r.report.partial.count("z-last.bin"));
  EXPECT_EQ(0, r.wrong);
  FreeFileTree(root);
}

// One unreadable sector in each place of an exFAT volume's metadata: the root
// folder's last sector (4127 on the fixture), a sector of the FAT, the
// allocation bitmap: what lies elsewhere is still listed.
TEST(DamagedExfat, AnUnreadableMetadataSectorCostsOnlyTheEntriesInIt) {
  if (!lmxtest::FixtureExists("exfat.img")) LMX_SKIP_OR_FAIL_UNDER_CI("fixture exfat.img");
  const std::string path = lmxtest::FixturePath("exfat.img");
  size_t clean = 0;
  {
    CImageFileDevice device(path.c_str());
    CFileSystemNode* root = BuildDeletedTree(FS_EXFAT, &device, nullptr, TRUE);
    ASSERT_NE(nullptr, root);
    clean = Nodes(root).size();
    // A deleted folder read on past its length takes no entries of its subfolder:
    // every deleted file listed is one the manifest names there.
    std::set<std::string> named;
    for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest("exfat.img")) named.insert(e.path);
    for (auto& kv : Nodes(root)) {
      bool ascii = true;
      for (unsigned char ch : kv.first) ascii = ascii && ch < 0x80;
      if (ascii && (kv.second->m_properties->GetState() & 1)) {
        EXPECT_EQ(1u, named.count(kv.first)) << kv.first;
      }
    }
    FreeFileTree(root);
  }
  ASSERT_GT(clean, 50u);
  // Root folder 4120-4127 (its entries lie in its first sectors), FAT 2048-2175.
  for (uint64_t bad : {4127, 4126, 2100, 2048}) {
    SCOPED_TRACE(bad);
    ScriptedDeviceIo io;
    ScopedDeviceIo scope(&io);
    io.ImageFile(path).badSectors = {bad};
    CImageFileDevice device(path.c_str());
    CFileSystemNode* root = BuildDeletedTree(FS_EXFAT, &device, nullptr, TRUE);
    ASSERT_NE(nullptr, root);
    // At most the 16 entries of the sector (a file takes three or more).
    EXPECT_GE(Nodes(root).size() + 16, clean);
    FreeFileTree(root);
  }
}

// A folder of 120 files deleted whole through exfat-fuse, which frees its
// chain: read over the clusters its length takes, its files keep their
// folder and are saved exactly.
TEST(DamagedExfat, ADeletedFolderWhoseChainWasFreedIsReadWhole) {
  NEED_TOOLS("mkfs.exfat", "mount.exfat-fuse", "losetup");
  // Empty names first, as a copy of a whole folder makes them: the folder's
  // clusters lie together; or each file copied in turn: the folder's clusters
  // lie between the files' (and the folder shrinks to one as its files go).
  for (bool together : {true, false}) {
    SCOPED_TRACE(together ? "the folder's clusters together" : "the folder's clusters between its files'");
    Source src;
    const std::string dir = lmxtest::MakeTempDir("exfat-folder");
    src.dir = dir + "src/";
    AddFiles(&src, "Big folder", 120, 700, 37, 3);
    const std::string image = MakeExfat(
        dir,
        [&](const std::string& m) {
          Shell("mkdir -p '" + m + "Big folder'");
          if (together) {
            for (const auto& kv : src.hash) Shell("touch '" + m + kv.first + "'");
            Shell("sync");
          }
          for (const auto& kv : src.hash) Shell("cp '" + src.dir + kv.first + "' '" + m + kv.first + "'");
        },
        [&](const std::string& m) { Shell("rm -rf '" + m + "Big folder'"); });
    if (image.empty()) LMX_SKIP_OR_FAIL_UNDER_CI("exfat-fuse cannot mount here");
    CImageFileDevice device(image.c_str());
    CFileSystemNode* root = BuildDeletedTree(FS_EXFAT, &device, nullptr, FALSE);
    ASSERT_NE(nullptr, root);
    int listed = 0;
    for (auto& kv : Nodes(root)) listed += src.hash.count(kv.first) > 0;
    EXPECT_EQ(120, listed);
    SaveResult r = SaveAndCheck(root, &device, src, true);
    EXPECT_EQ(120, r.exact);
    EXPECT_EQ(0, r.wrong);
    FreeFileTree(root);
  }
}

// A folder of 120 files deleted whole by mdeltree, which frees its chain:
// read on over the free clusters after its first that hold folder entries,
// its files keep their folder (FAT16 with 2 KiB clusters, FAT32 and FAT12
// with 512-byte ones) and are saved exactly.
TEST(DamagedFat, ADeletedFolderWhoseChainWasFreedIsReadWhole) {
  NEED_TOOLS("mkfs.fat", "mcopy", "mdeltree");
  struct Case {
    int bits, sectors, spc;
    FS_TYPE type;
  };
  for (const Case& c : {Case{16, 32768, 4, FS_FAT16}, Case{32, 80000, 1, FS_FAT32}, Case{12, 2880, 1, FS_FAT12}}) {
    SCOPED_TRACE(c.bits);
    Source src;
    src.dir = lmxtest::MakeTempDir("fat-folder") + "src/";
    // Long names: a deleted short name loses its first character.
    AddFiles(&src, "Big folder", 120, 700, 17, 5, "Long file name ");
    const std::string image = src.dir + "../fat.img";
    std::string cmd = "mkfs.fat -F " + std::to_string(c.bits) + " -s " + std::to_string(c.spc) + " -C '" + image +
                      "' " + std::to_string(c.sectors / 2) + " && mmd -i '" + image + "' '::/Big folder' && : > '" +
                      src.dir + "../empty'";
    ASSERT_TRUE(Shell(cmd));
    // Empty names first, as a copy of a whole folder makes them: the folder's clusters lie together.
    cmd = "true";
    for (const auto& kv : src.hash) cmd += " && mcopy -i '" + image + "' '" + src.dir + "../empty' '::/" + kv.first + "'";
    for (const auto& kv : src.hash) cmd += " && mcopy -o -i '" + image + "' '" + src.dir + kv.first + "' '::/" + kv.first + "'";
    cmd += " && mdeltree -i '" + image + "' '::/Big folder'";
    ASSERT_TRUE(Shell(cmd));
    CImageFileDevice device(image.c_str());
    CFileSystemNode* root = BuildDeletedTree(c.type, &device, nullptr, FALSE);
    ASSERT_NE(nullptr, root);
    int listed = 0;
    for (auto& kv : Nodes(root)) listed += src.hash.count(kv.first) > 0;
    EXPECT_EQ(120, listed);
    SaveResult r = SaveAndCheck(root, &device, src, true);
    EXPECT_EQ(120, r.exact);
    EXPECT_EQ(0, r.wrong);
    FreeFileTree(root);
  }
}

// Sizes and extents that lie, set by debugfs on an ext4 file of 30 000 bytes
// in one extent (30 blocks of 1 KiB): listed with the inode's 64-bit size,
// saved as far as its extents hold and reported in part, never "saved"; a
// destination with 2 MiB free takes a file that claims 1 TiB.
TEST(DamagedExt4, SizesAndExtentsThatLieAreSavedAsFarAsTheExtentsHold) {
  NEED_TOOLS("mke2fs", "debugfs");
  struct Case {
    const char* what;
    std::string edit;   // debugfs -w requests on the file's inode
    uint64_t listed;    // the size the tree gives
    uint64_t saved;     // bytes written
    uint64_t real;      // of them, the file's own bytes (the rest its last block's slack)
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"1 TiB", "sif F size 1099511627776", 1ull << 40, 30720, 30000, "its data runs end before its size"},
      {"2^63-1", "sif F size 9223372036854775807", 0x7FFFFFFFFFFFFFFFull, 30720, 30000,
       "its data runs end before its size"},
      // The extent cut to 15 blocks, a second one for blocks 15-29 past the volume's end.
      {"extent outside",
       "sif F block[0] 193290; sif F block[4] 15; sif F block[6] 15; sif F block[7] 15; sif F block[8] 99999999",
       30000, 15360, 15360, "its data runs reach outside the volume"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Source src;
    src.dir = lmxtest::MakeTempDir("ext4-sizes") + "src/";
    ASSERT_TRUE(Shell("mkdir -p '" + src.dir + "'"));
    std::vector<uint8_t> bytes = Content(77, 30000);
    ASSERT_TRUE(lmxtest::WriteFileBytes(src.dir + "lies.bin", bytes.data(), bytes.size()));
    src.hash["lies.bin"] = lmxtest::Sha256Hex(bytes.data(), bytes.size());
    const std::string image = src.dir + "../v.img";
    ASSERT_TRUE(Shell("mke2fs -q -F -t ext4 -b 1024 -d '" + src.dir + "' '" + image + "' 8M"));
    std::string edit = c.edit;
    for (size_t at; (at = edit.find(" F ")) != std::string::npos;) edit.replace(at, 3, " /lies.bin ");
    for (size_t from = 0; from < edit.size();) {
      size_t end = edit.find("; ", from);
      if (end == std::string::npos) end = edit.size();
      ASSERT_TRUE(Shell("debugfs -w -R '" + edit.substr(from, end - from) + "' '" + image + "'"));
      from = end + 2;
    }
    CImageFileDevice device(image.c_str());
    CFileSystemNode* root = BuildDeletedTree(FS_EXT4, &device, nullptr, TRUE);
    ASSERT_NE(nullptr, root);
    std::map<std::string, CFileNode*> nodes = Nodes(root);
    ASSERT_TRUE(nodes.count("lies.bin"));
    EXPECT_EQ(c.listed, nodes["lies.bin"]->m_properties->GetSize());
    g_free = 2u << 20;
    SetSaveSpaceQueryForTests(SmallDestination);
    SaveResult r = SaveAndCheck(root, &device, src, false);
    SetSaveSpaceQueryForTests(nullptr);
    EXPECT_EQ(0, r.exact);
    EXPECT_EQ(0u, r.failed);
    EXPECT_EQ(1u, r.partial);
    EXPECT_EQ(c.reason, r.report.partial["lies.bin"]);
    const std::vector<uint8_t> saved = lmxtest::ReadFileBytes(r.dest + "/" + FoundPath(r.dest, "lies.bin"));
    EXPECT_EQ(c.saved, saved.size());
    ASSERT_GE(saved.size(), c.real);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + static_cast<long>(c.real), saved.begin()));
    FreeFileTree(root);
  }
}

// A FAT16 volume of 40 long-named files in its root folder and 60 in a folder
// of several clusters: an unreadable sector of the root folder or of the
// folder costs only the files whose entries lie in it (16 entries, a file
// takes three); unreadable sectors in both FATs, at different places, cost
// nothing (each copy fills the other's).
TEST(DamagedFat, AnUnreadableFolderOrFatSectorCostsOnlyTheEntriesInIt) {
  NEED_TOOLS("mkfs.fat", "mcopy");
  Source src;
  src.dir = lmxtest::MakeTempDir("fat-sectors") + "src/";
  AddFiles(&src, "", 40, 600, 50, 11, "Root file with a long name ");
  AddFiles(&src, "Folder", 60, 900, 30, 13, "Folder file with a long name ");
  const std::string image = MakeFat(src, 16, 32768, 4);
  ASSERT_FALSE(image.empty());
  const std::vector<uint8_t> img = lmxtest::ReadFileBytes(image);
  const uint32_t reserved = img[14] | img[15] << 8, perFat = img[22] | img[23] << 8;
  const uint32_t rootEntries = img[17] | img[18] << 8;
  const uint64_t fat1 = reserved, fat2 = reserved + perFat, root = reserved + 2ull * perFat;
  const uint64_t data = root + rootEntries * 32 / 512;
  // The folder's first sector: the one that starts with its "." entry (its cluster is 4 sectors).
  uint64_t folder = 0;
  for (uint64_t s = data; s < img.size() / 512 && !folder; ++s)
    if (std::memcmp(&img[s * 512], ".          ", 11) == 0) folder = s;
  ASSERT_GT(folder, 0u);
  struct Case {
    const char* what;
    std::set<uint64_t> bad;
    int mostLost;
  };
  for (const Case& c : {Case{"root folder", {root + 2}, 7}, Case{"folder", {folder + 2}, 7},
                        Case{"both FATs", {fat1 + 1, fat2 + 2}, 0}}) {
    SCOPED_TRACE(c.what);
    ScriptedDeviceIo io;
    ScopedDeviceIo scope(&io);
    io.ImageFile(image).badSectors = c.bad;
    CImageFileDevice device(image.c_str());
    CFileSystemNode* root = BuildDeletedTree(FS_FAT16, &device, nullptr, TRUE);
    ASSERT_NE(nullptr, root);
    SaveResult r = SaveAndCheck(root, &device, src, false);
    EXPECT_GE(r.exact, 100 - c.mostLost);
    EXPECT_EQ(0, r.wrong);
    EXPECT_EQ(0u, r.partial);
    FreeFileTree(root);
  }
}

// Every live file of the image's clean listing by path with its bytes' hash,
// and the sectors their data takes.
void CleanListing(const std::string& path, FS_TYPE type, std::map<std::string, std::string>* clean,
                  std::set<uint64_t>* dataSectors) {
  CImageFileDevice device(path.c_str());
  CFileSystemNode* root = BuildDeletedTree(type, &device, nullptr, TRUE);
  ASSERT_NE(nullptr, root);
  std::vector<uint8_t> bytes;
  for (auto& kv : treetest::WalkTree(root).byPath) {
    CFileNode* n = kv.second;
    if (IsFolder(n) || (n->m_properties->GetState() & 1)) continue;
    if (!treetest::ReadThroughRuns(&device, n, &bytes)) continue;
    (*clean)[kv.first] = lmxtest::Sha256Hex(bytes.data(), bytes.size());
    uint64_t start = 0;
    int spc = 0;
    std::unique_ptr<IDataRunList> runs(n->m_properties->GetDataRunList());
    if (!runs || runs->IsResident() || !n->GetFileSystemInfo(&start, &spc)) continue;
    for (DATA_RUN* r = runs->GetFirstRun(); r; r = runs->GetNextRun())
      if (r->start != kSparseRunStart)
        for (uint64_t k = 0; k < r->count * spc && k < 1u << 20; ++k) dataSectors->insert(start + r->start * spc + k);
  }
  FreeFileTree(root);
}

// Of the clean listing's files, the entries lost with these sectors
// unreadable: a file not listed at its path with its bytes, or the folder it
// was lost with (counted once).
size_t LostEntries(const std::string& path, FS_TYPE type, const std::map<std::string, std::string>& clean,
                   const std::set<uint64_t>& bad) {
  ScriptedDeviceIo io;
  ScopedDeviceIo scope(&io);
  io.ImageFile(path).badSectors = bad;
  CImageFileDevice device(path.c_str());
  CFileSystemNode* root = BuildDeletedTree(type, &device, nullptr, TRUE);
  std::set<std::string> lostEntries;
  std::map<std::string, CFileNode*> byPath;
  if (root) byPath = treetest::WalkTree(root).byPath;
  std::vector<uint8_t> bytes;
  for (const auto& kv : clean) {
    auto it = byPath.find(kv.first);
    if (it != byPath.end() && treetest::ReadThroughRuns(&device, it->second, &bytes) &&
        lmxtest::Sha256Hex(bytes.data(), bytes.size()) == kv.second)
      continue;
    std::string entry = kv.first;
    for (size_t slash = 0; (slash = kv.first.find('/', slash)) != std::string::npos; ++slash) {
      if (!byPath.count(kv.first.substr(0, slash))) {
        entry = kv.first.substr(0, slash);
        break;
      }
    }
    lostEntries.insert(entry);
  }
  if (root) FreeFileTree(root);
  return lostEntries.size();
}

// An unreadable sector in the MFT costs the record it lies in, not the batch
// of records read with it: on the NTFS fixture, each of 40 records' second
// sector in turn.
TEST(DamagedNtfs, AnUnreadableMftSectorCostsOnlyItsRecord) {
  if (!lmxtest::FixtureExists("ntfs.img")) LMX_SKIP_OR_FAIL_UNDER_CI("fixture ntfs.img");
  const std::string path = lmxtest::FixturePath("ntfs.img");
  std::map<std::string, std::string> clean;
  std::set<uint64_t> dataSectors;
  CleanListing(path, FS_NTFS, &clean, &dataSectors);
  ASSERT_GE(clean.size(), 20u);
  const std::vector<uint8_t> img = lmxtest::ReadFileBytes(path);
  const uint64_t spc = img[13], mftLcn = img[48] | img[49] << 8 | img[50] << 16 | uint64_t(img[51]) << 24;
  for (uint64_t record = 64; record < 104; ++record) {
    const size_t lost = LostEntries(path, FS_NTFS, clean, {mftLcn * spc + record * 2 + 1});
    EXPECT_LE(lost, 1u) << "record " << record;
  }
}

// One unreadable sector at each of a fixture volume's first 64 sectors and at
// each of its metadata sectors (those that hold bytes and no live file's
// data), one run each: no run loses more files than the sector can hold
// entries of (a file lost is one of the clean listing's exact files that is
// not listed at its path with its bytes). The boot sector and superblock,
// whose backups other readers take, are left out.
struct SweepCase {
  const char* image;
  FS_TYPE type;
  std::vector<uint64_t> skip;  // boot sector, superblock and their like
  size_t holds;                // entries one sector holds at most
};

class DamageSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(DamageSweep, NoSectorCostsMoreFilesThanItHolds) {
  const SweepCase& c = GetParam();
  if (!lmxtest::FixtureExists(c.image)) LMX_SKIP_OR_FAIL_UNDER_CI(std::string("fixture ") + c.image);
  const std::string path = lmxtest::FixturePath(c.image);
  std::map<std::string, std::string> clean;
  std::set<uint64_t> dataSectors;
  CleanListing(path, c.type, &clean, &dataSectors);
  ASSERT_GE(clean.size(), 3u);
  const std::vector<uint8_t> img = lmxtest::ReadFileBytes(path);
  std::vector<uint64_t> sectors;
  for (uint64_t s = 0; s < img.size() / 512; ++s) {
    if (std::count(c.skip.begin(), c.skip.end(), s)) continue;
    bool nonzero = false;
    for (size_t i = 0; i < 512 && !nonzero; ++i) nonzero = img[s * 512 + i] != 0;
    if (s < 64 || (nonzero && !dataSectors.count(s))) sectors.push_back(s);
  }
  size_t worst = 0;
  uint64_t worstSector = 0;
  for (uint64_t bad : sectors) {
    const size_t lost = LostEntries(path, c.type, clean, {bad});
    EXPECT_LE(lost, c.holds) << "unreadable sector " << bad;
    if (lost > 2) std::printf("  sector %llu: %zu lost\n", static_cast<unsigned long long>(bad), lost);
    if (lost > worst) {
      worst = lost;
      worstSector = bad;
    }
  }
  std::printf("%s: %zu runs, %zu live files; at most %zu lost (sector %llu)\n", c.image, sectors.size(),
              clean.size(), worst, static_cast<unsigned long long>(worstSector));
}

INSTANTIATE_TEST_SUITE_P(
    OneVolumePerFamily, DamageSweep,
    ::testing::Values(SweepCase{"fat12.img", FS_FAT12, {0}, 16}, SweepCase{"ext2-128.img", FS_EXT2, {2, 3, 4, 5}, 42},
                      SweepCase{"ext3-256.img", FS_EXT3, {2, 3, 4, 5}, 42},
                      SweepCase{"exfat.img", FS_EXFAT, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
                                                        18, 19, 20, 21, 22, 23}, 16},
                      SweepCase{"ntfs-small.img", FS_NTFS, {0}, 16}),
    [](const ::testing::TestParamInfo<SweepCase>& info) {
      std::string n = info.param.image;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });
#endif
