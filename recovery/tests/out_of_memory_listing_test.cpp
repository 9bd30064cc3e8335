// Listings that run out of memory, for every tree build: the tree-block
// ceiling is lowered step by step from a few blocks to the whole tree, so
// that memory runs out at every stage (folders, files, linking, the lost
// folder). Never a crash or a leak; what is listed is marked with its count,
// and every file listed saves to the bytes the whole listing saves, which for
// the fixture volumes are those their manifests hold.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "filesystem/apfs/apfs_tree_builder.h"
#include "filesystem/apfs/image_tests/apfs_writer.h"
#include "filesystem/exfat/exfat_tree_builder.h"
#include "filesystem/fat/fat_tree_builder.h"
#include "filesystem/file_node.h"
#include "filesystem/hfsplus/hfsplus_tree_builder.h"
#include "filesystem/tests/image_tree_check.h"
#include "filesystem/tree_block_pool.h"
#include "platform/testsupport/testsupport.h"
#include "recovery/file_saver.h"
#include "scan/tests/scan_test_util.h"
#include "scan/exfat_search_controller.h"
#include "scan/intelligent_search_controller.h"
#include "storage/testing/memory_device.h"
#include "storage/volume_device.h"

namespace {

struct Key {
  std::string name;
  uint64_t size;
  bool deleted;
  bool operator<(const Key& o) const { return std::tie(name, size, deleted) < std::tie(o.name, o.size, o.deleted); }
};

std::string BaseName(const std::string& path) {
  size_t s = path.find_last_of('/');
  return s == std::string::npos ? path : path.substr(s + 1);
}

// The files of a tree by name, size and deletion.
std::map<Key, std::vector<CFileNode*>> FilesOf(CFileNode* root) {
  std::map<Key, std::vector<CFileNode*>> files;
  std::vector<CFileNode*> stack{root};
  while (!stack.empty()) {
    CFileNode* n = stack.back();
    stack.pop_back();
    for (CFileNode* c = n->m_firstChild; c; c = c->m_nextSibling) stack.push_back(c);
    IFileProperties* p = n->m_properties;
    if (n == root || !p || (p->GetAttributes() & FILE_ATTR_DIRECTORY)) continue;
    files[{p->GetName(), p->GetSize(), (p->GetState() & FILE_STATE_DELETED) != 0}].push_back(n);
  }
  return files;
}

uint64_t CountFiles(const std::map<Key, std::vector<CFileNode*>>& files) {
  uint64_t n = 0;
  for (const auto& kv : files) n += kv.second.size();
  return n;
}

class Saver {
 public:
  explicit Saver(IStorageDevice* dev) : m_dev(dev), m_dir(lmxtest::MakeTempDir("oom-save")) {}
  std::string Sha(CFileNode* node) {
    const std::string out = m_dir + "f" + std::to_string(m_n++);
    FILE_SAVE_CONTEXT ctx{nullptr, m_dev, 0, 1, false, 0};
    if (SaveFileData(&ctx, node, out.c_str()) != SAVE_OK) return "not saved";
    const std::string sha = lmxtest::Sha256Hex(lmxtest::ReadFileBytes(out));
    std::remove(out.c_str());
    return sha;
  }

 private:
  IStorageDevice* m_dev;
  std::string m_dir;
  int m_n = 0;
};

// What a fixture put in: name, size, deletion -> sha256 (names held twice left out).
typedef std::map<Key, std::string> Oracle;

Oracle FromManifest(const std::string& image) {
  Oracle o;
  std::map<Key, int> seen;
  for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest(image)) {
    if (e.kind != "file" || (e.state == "deleted" && !e.intact)) continue;
    const Key k{BaseName(e.path), e.size, e.state == "deleted"};
    if (++seen[k] == 1)
      o[k] = e.sha256;
    else
      o.erase(k);
  }
  return o;
}

// tests/fixtures/make-hfsplus's manifest: "/path<TAB>size<TAB>sha256", every file live.
Oracle FromHfsManifest(const std::string& path) {
  Oracle o;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, size, sha;
    if (!std::getline(fields, name, '\t') || !std::getline(fields, size, '\t') || !std::getline(fields, sha, '\t'))
      continue;
    if (sha == "-" || sha.size() != 64) continue;
    o[{BaseName(name), std::stoull(size), false}] = sha;
  }
  return o;
}

// The whole listing first (checked against the oracle where there is one),
// then the listings under ever higher ceilings.
void CheckOutOfMemory(IStorageDevice* dev, const std::function<CFileSystemNode*()>& build, const Oracle& oracle) {
  Saver saver(dev);
  CFileSystemNode* whole = build();
  ASSERT_NE(nullptr, whole);
  EXPECT_FALSE(whole->m_outOfMemory);
  const auto all = FilesOf(whole);
  std::map<Key, std::string> shaOf;
  int matched = 0;
  for (const auto& kv : all) {
    if (kv.second.size() != 1) continue;
    shaOf[kv.first] = saver.Sha(kv.second[0]);
    auto o = oracle.find(kv.first);
    if (o == oracle.end()) continue;
    EXPECT_EQ(o->second, shaOf[kv.first]) << kv.first.name;
    ++matched;
  }
  if (!oracle.empty()) {
    EXPECT_GE(matched, 3);
  }
  int partial = 0;
  bool wholeAgain = false;
  for (size_t limit = 256; limit < (64u << 20) && !wholeAgain; limit = limit * 5 / 4) {
    SCOPED_TRACE(limit);
    SetTreeBlockLimit(limit);
    CFileSystemNode* root = build();
    SetTreeBlockLimit(0);
    if (!root) continue;
    const auto listed = FilesOf(root);
    const uint64_t files = CountFiles(listed);
    if (root->m_outOfMemory) {
      EXPECT_EQ(files, root->m_listedFiles);
      EXPECT_NE(std::string::npos, OutOfMemoryText(files).find(" " + std::to_string(files) + " " + FilesNoun(files)));
      int saved = 0;
      for (const auto& kv : listed) {
        // An ext inode the linking could not reach hangs at the root, named by its number.
        if (!all.count(kv.first)) {
          EXPECT_EQ(0u, kv.first.name.rfind("Inode_", 0)) << kv.first.name;
          continue;
        }
        auto sha = shaOf.find(kv.first);
        if (kv.second.size() != 1 || sha == shaOf.end()) continue;
        EXPECT_EQ(sha->second, saver.Sha(kv.second[0])) << kv.first.name;
        ++saved;
      }
      if (saved > 0 && files < CountFiles(all)) ++partial;
    } else {
      EXPECT_EQ(CountFiles(all), files);
      wholeAgain = true;
    }
    FreeFileTree(root);
  }
  // A volume of a few files goes from none listed to all at one step of the ceiling.
  if (CountFiles(all) >= 10) {
    EXPECT_GT(partial, 0);
  }
  EXPECT_TRUE(wholeAgain);
  FreeFileTree(whole);
}

struct VolumeCase {
  const char* name;
  // The image's path, empty when it cannot be had.
  std::function<std::string()> image;
  std::function<CFileSystemNode*(IStorageDevice*)> build;
  std::function<Oracle(const std::string&)> oracle;
};

std::string MainFixture(const char* name) {
  return lmxtest::FixtureExists(name) ? lmxtest::FixturePath(name) : std::string();
}

std::string ScriptFixture(const char* script, const char* name) {
  const std::string folder = imagetree::FixtureFolder(script);
  return folder.empty() ? std::string() : folder + "/" + name;
}

// mkapfs's container (tests/fixtures/make-apfs) with folders of files put in by
// the tests' writer; written beside the test's other files.
const std::vector<apfswriter::Entry>& ApfsEntries() {
  static const std::vector<apfswriter::Entry> entries = [] {
    std::vector<apfswriter::Entry> e;
    for (int d = 0; d < 4; ++d) {
      apfswriter::Entry folder;
      folder.path = "/Folder" + std::to_string(d);
      folder.folder = true;
      e.push_back(folder);
      for (int f = 0; f < 12; ++f) {
        apfswriter::Entry file;
        file.path = folder.path + "/file-" + std::to_string(d * 100 + f) + ".bin";
        for (int i = 0; i < 700 + 331 * f; ++i) file.data.push_back(static_cast<uint8_t>(i * 7 + d * 13 + f));
        e.push_back(file);
      }
    }
    return e;
  }();
  return entries;
}

std::string FilledApfs() {
  const std::string folder = imagetree::FixtureFolder("make-apfs");
  if (folder.empty()) return std::string();
  apfswriter::Container c(lmxtest::ReadFileBytes(folder + "/apfs.img"));
  c.Commit(ApfsEntries(), false);
  const std::string path = lmxtest::MakeTempDir("oom-apfs") + "filled.img";
  if (!lmxtest::WriteFileBytes(path, c.Bytes().data(), c.Bytes().size())) return std::string();
  return path;
}

Oracle ApfsOracle() {
  Oracle o;
  for (const apfswriter::Entry& e : ApfsEntries())
    if (!e.folder) o[{BaseName(e.path), e.data.size(), false}] = lmxtest::Sha256Hex(e.data);
  return o;
}

CFileSystemNode* QuickFat(IStorageDevice* dev, FS_TYPE type) {
  FatQuickBuildParams params;
  return BuildFatFileTreeQuick(nullptr, MakeFatQuickBuildRecord(type), dev, &params, TRUE);
}

const VolumeCase kVolumes[] = {
    {"fat32", [] { return MainFixture("fat32.img"); }, [](IStorageDevice* d) { return QuickFat(d, FS_FAT32); },
     [](const std::string&) { return FromManifest("fat32.img"); }},
    {"fat16", [] { return MainFixture("fat16.img"); }, [](IStorageDevice* d) { return QuickFat(d, FS_FAT16); },
     [](const std::string&) { return FromManifest("fat16.img"); }},
    {"exfat", [] { return MainFixture("exfat.img"); },
     [](IStorageDevice* d) { return BuildExfatFileTree(d, nullptr, TRUE); },
     [](const std::string&) { return FromManifest("exfat.img"); }},
    {"hfsplus", [] { return ScriptFixture("make-hfsplus", "hfsplus.img"); },
     [](IStorageDevice* d) { return BuildHfsPlusFileTree(d, nullptr, TRUE); },
     [](const std::string& image) {
       return FromHfsManifest(image.substr(0, image.rfind('/')) + "/hfsplus.manifest");
     }},
    {"apfs", FilledApfs, [](IStorageDevice* d) { return BuildApfsFileTree(d, nullptr, TRUE); },
     [](const std::string&) { return ApfsOracle(); }},
};

class VolumeOutOfMemory : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(VolumeOutOfMemory, ThePartListedIsCountedAndSaves) {
  const VolumeCase& c = GetParam();
  const std::string image = c.image();
  if (image.empty()) LMX_SKIP_OR_FAIL_UNDER_CI(std::string("no fixture image for ") + c.name);
  CImageFileDevice dev(image.c_str());
  ASSERT_TRUE(dev.Open());
  CheckOutOfMemory(
      &dev, [&] { return c.build(&dev); }, c.oracle(image));
}

INSTANTIATE_TEST_SUITE_P(Builders, VolumeOutOfMemory, ::testing::ValuesIn(kVolumes),
                         [](const ::testing::TestParamInfo<VolumeCase>& i) { return std::string(i.param.name); });

// The found trees of the whole-disk scan, each suggested partition of the
// disks built through its collector.
class FoundOutOfMemory : public ::testing::TestWithParam<const char*> {};

TEST_P(FoundOutOfMemory, ThePartListedIsCountedAndSaves) {
  const std::string image = GetParam();
  SCAN_NEEDS_FIXTURES(image.c_str());
  MemoryDevice dev(scantest::LoadFixture(image));
  scantest::Collectors cs;
  CEXFATSearchController exfat;
  SearchControllerList list = cs.List();
  list.push_back(&exfat);
  scantest::ScanResult scan = scantest::RunScan(&dev, list);
  int built = 0;
  for (CSearchedPartitionInfo* p : scan.found) {
    if (!p->m_nSuggested) continue;
    SCOPED_TRACE("partition at sector " + std::to_string(p->m_u64PartitionStartSector));
    CheckOutOfMemory(
        &dev, [&] { return BuildFileSystemWithControllers(list, p, &dev, 0, nullptr); }, Oracle());
    ++built;
  }
  EXPECT_GE(built, 2);
}

INSTANTIATE_TEST_SUITE_P(Disks, FoundOutOfMemory, ::testing::Values("cyl.img", "exfat-cyl.img"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           std::string n = i.param;
                           for (char& ch : n)
                             if (ch == '-' || ch == '.') ch = '_';
                           return n;
                         });

}  // namespace
