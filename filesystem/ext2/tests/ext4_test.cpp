#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "filesystem/ext2/ext2_extents.h"
#include "filesystem/ext2/ext2_journal.h"
#include "filesystem/ext2/ext2_tree_builder.h"
#include "filesystem/file_node.h"
#include "filesystem/file_properties.h"
#include "filesystem/tests/memory_rsdata.h"
#include "filesystem/tests/tree_stream.h"
#include "filesystem/tests/tree_test_util.h"
#include "platform/memory_use.h"
#include "platform/testsupport/testsupport.h"
#include "storage/allocation.h"
#include "storage/ext2_superblock.h"
#include "storage/testing/memory_device.h"

namespace {

// A tree saved to a recovery-state stream and loaded back.
struct ReloadedTree {
  explicit ReloadedTree(CFileNode* root) {
    MemoryRSData stream;
    treestream::SaveTree(root, &stream);
    stream.pos = 0;
    back = treestream::LoadTree(&stream);
    if (back) walk = treetest::WalkTree(back);
  }
  ~ReloadedTree() {
    if (back) FreeFileTree(back);
  }
  CFileNode* back = nullptr;
  treetest::Walk walk;
};

// The non-empty lines of a file beside the fixtures.
std::set<std::string> FixtureLines(const std::string& name) {
  std::set<std::string> out;
  std::ifstream in(lmxtest::FixturePath(name));
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.insert(line);
  return out;
}

std::set<std::string> OracleHashes(const std::string& image, const char* tool) {
  return FixtureLines(image + "." + tool);
}

struct KernelImage {
  const char* name;
  FS_TYPE type;
};

class KernelExtImageTest : public ::testing::TestWithParam<KernelImage> {};

// Volumes written and deleted through the kernel's driver: every live file
// by path, size and content; every deleted file that the journal still
// maps, by content; at least every file the peer tools recover.
TEST_P(KernelExtImageTest, LiveAndDeletedFilesMatchTheManifestAndThePeers) {
  const std::string image = GetParam().name;
  if (!lmxtest::FixtureExists(image)) GTEST_SKIP() << "no fixture images";
  MemoryDevice dev(lmxtest::ReadFileBytes(lmxtest::FixturePath(image)));
  Ext2TreeBuilder builder;
  CFileSystemNode* root = BuildExt2FileTree(&dev, nullptr, &builder);
  ASSERT_NE(nullptr, root);
  EXPECT_EQ(GetParam().type, root->GetFileSystemType());
  treetest::Walk w = treetest::WalkTree(root);
  EXPECT_FALSE(w.revisited);
  std::set<std::string> deletedHashes;
  for (auto& kv : w.byPath) {
    IFileProperties* p = kv.second->m_properties;
    if (!(p->GetState() & 1) || (p->GetAttributes() & 0x10)) continue;
    std::vector<uint8_t> data;
    if (treetest::ReadThroughRuns(&dev, kv.second, &data)) deletedHashes.insert(lmxtest::Sha256Hex(data));
  }
  int live = 0, deleted = 0;
  for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest(image)) {
    SCOPED_TRACE(e.path);
    if (e.kind == "symlink") continue;
    if (e.state == "live") {
      auto it = w.byPath.find(treetest::StoredPath(e.path));
      ASSERT_NE(w.byPath.end(), it);
      IFileProperties* p = it->second->m_properties;
      EXPECT_EQ(0, p->GetState() & 1);
      EXPECT_EQ(e.kind == "dir", (p->GetAttributes() & 0x10) != 0);
      if (e.kind == "dir") continue;
      EXPECT_EQ(e.size, p->GetSize());
      {
        // A short name and few runs live in the object itself.
        CExt2FileProperties* x = static_cast<CExt2FileProperties*>(p);
        uint32_t pairs = 0;
        x->GetPairs(&pairs);
        const size_t parts =
            Ext2HeldLength(static_cast<size_t>(x->GetNameLength()), pairs) + (x->GetHeldBytes() ? sizeof(void*) : 0);
        EXPECT_EQ(parts > 60, x->PartsOutside()) << parts;
      }
      // Inline contents live in the inode, not in blocks the runs name.
      if (image == "ext4-inline.img" && e.size <= 60 + 96) continue;
      std::vector<uint8_t> data;
      ASSERT_TRUE(treetest::ReadThroughRuns(&dev, it->second, &data) || e.size == 0);
      EXPECT_EQ(e.sha256, lmxtest::Sha256Hex(data));
      ++live;
      continue;
    }
    if (e.kind != "file" || (image == "ext4-inline.img" && e.size <= 60 + 96)) continue;
    EXPECT_TRUE(deletedHashes.count(e.sha256)) << "deleted file not recovered";
    // Where the journal holds its folder's earlier block, the name comes back too.
    auto it = w.byPath.find(treetest::StoredPath(e.path));
    EXPECT_NE(w.byPath.end(), it) << "deleted file without its path";
    ++deleted;
  }
  EXPECT_GT(live, 5);
  EXPECT_GT(deleted, 4);
  for (const char* tool : {"extundelete", "ext4magic"})
    for (const std::string& h : OracleHashes(image, tool)) EXPECT_TRUE(deletedHashes.count(h)) << tool << " " << h;
  FreeFileTree(root);
}

INSTANTIATE_TEST_SUITE_P(Images, KernelExtImageTest,
                         ::testing::Values(KernelImage{"ext4-1k.img", FS_EXT4}, KernelImage{"ext4-4k.img", FS_EXT4},
                                           KernelImage{"ext4-inline.img", FS_EXT4},
                                           KernelImage{"ext3-kernel.img", FS_EXT3},
                                           KernelImage{"ext4-metabg.img", FS_EXT4}));

// ---------------------------------------------------------------- blocks a later file took

// The tree of an image's bytes with its nodes by path.
struct BuiltTree {
  explicit BuiltTree(IStorageDevice* dev) : root(BuildExt2FileTree(dev, nullptr, &builder)) {
    if (root) walk = treetest::WalkTree(root);
  }
  ~BuiltTree() {
    if (root) FreeFileTree(root);
  }
  bool Overwritten(const std::string& path) const {
    auto it = walk.byPath.find(path);
    return it != walk.byPath.end() && (it->second->m_properties->GetAttributes() & FILE_ATTR_POSSIBLY_OVERWRITTEN);
  }
  Ext2TreeBuilder builder;
  CFileSystemNode* root;
  treetest::Walk walk;
};

class KernelExtReuseTest : public ::testing::TestWithParam<KernelImage> {};

// Through the kernel: a deleted file whose blocks a file written after it
// took is possibly overwritten; one deleted after that, whose blocks stay
// free, comes back whole and unmarked; no live file is marked.
TEST_P(KernelExtReuseTest, DeletedFilesWhoseBlocksALiveFileTookArePossiblyOverwritten) {
  const std::string image = GetParam().name;
  if (!lmxtest::FixtureExists(image)) GTEST_SKIP() << "no fixture images";
  MemoryDevice dev(lmxtest::ReadFileBytes(lmxtest::FixturePath(image)));
  BuiltTree t(&dev);
  ASSERT_NE(nullptr, t.root);
  EXPECT_EQ(GetParam().type, t.root->GetFileSystemType());
  const std::set<std::string> reused = FixtureLines(image + ".reused");
  ASSERT_FALSE(reused.empty());
  int marked = 0, whole = 0;
  std::set<std::string> deletedHashes;  // what the deleted files' blocks hold now
  for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest(image)) {
    SCOPED_TRACE(e.path);
    if (e.kind != "file" || e.size == 0) continue;
    auto it = t.walk.byPath.find(e.path);
    ASSERT_NE(t.walk.byPath.end(), it);
    const bool overwritten = t.Overwritten(e.path);
    std::vector<uint8_t> now;
    if (e.state == "deleted" && treetest::ReadThroughRuns(&dev, it->second, &now))
      deletedHashes.insert(lmxtest::Sha256Hex(now));
    if (e.state == "deleted" && reused.count(e.path)) {
      EXPECT_TRUE(overwritten);
      marked += overwritten;
      continue;
    }
    EXPECT_FALSE(overwritten);
    std::vector<uint8_t> data;
    ASSERT_TRUE(treetest::ReadThroughRuns(&dev, it->second, &data));
    EXPECT_EQ(e.sha256, lmxtest::Sha256Hex(data));
    whole += e.state == "deleted";
  }
  EXPECT_EQ(static_cast<int>(reused.size()), marked);
  EXPECT_EQ(1, whole);
  for (const char* tool : {"extundelete", "ext4magic"})
    for (const std::string& h : OracleHashes(image, tool)) EXPECT_TRUE(deletedHashes.count(h)) << tool << " " << h;

  // The mark is kept by the recovery state.
  ReloadedTree loaded(t.root);
  ASSERT_NE(nullptr, loaded.back);
  for (auto& kv : t.walk.byPath) {
    SCOPED_TRACE(kv.first);
    ASSERT_TRUE(loaded.walk.byPath.count(kv.first));
    EXPECT_EQ(kv.second->m_properties->GetAttributes(), loaded.walk.byPath[kv.first]->m_properties->GetAttributes());
  }
}

INSTANTIATE_TEST_SUITE_P(Images, KernelExtReuseTest,
                         ::testing::Values(KernelImage{"ext4-reuse.img", FS_EXT4},
                                           KernelImage{"ext3-reuse.img", FS_EXT3}));

// ---------------------------------------------------------------- folders of several extents

// Folders whose blocks lie in two extents and in an extent tree, with names
// in the last bytes of their last block (a deleted one among them): the tree
// holds every path the peer lists, live and deleted, and no other, and every
// file's content.
TEST(Ext4FolderExtents, EveryNameOfEveryBlockAsThePeerListsIt) {
  const std::string image = "ext4-dirs.img";
  if (!lmxtest::FixtureExists(image)) GTEST_SKIP() << "no fixture images";
  MemoryDevice dev(lmxtest::ReadFileBytes(lmxtest::FixturePath(image)));
  BuiltTree t(&dev);
  ASSERT_NE(nullptr, t.root);
  EXPECT_FALSE(t.walk.revisited);
  std::set<std::string> peer, ours;
  for (const std::string& line : FixtureLines(image + ".fls"))
    if (line.find("$OrphanFiles") == std::string::npos) peer.insert(line);
  ASSERT_GT(peer.size(), 55u + 223u);
  for (auto& kv : t.walk.byPath)
    ours.insert(std::string(kv.second->m_properties->GetState() & 1 ? "deleted" : "live") + "\t" + kv.first);
  EXPECT_EQ(peer, ours);
  int files = 0, deleted = 0;
  for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest(image)) {
    if (e.kind != "file") continue;
    SCOPED_TRACE(e.path);
    auto it = t.walk.byPath.find(e.path);
    ASSERT_NE(t.walk.byPath.end(), it);
    std::vector<uint8_t> data;
    ASSERT_TRUE(treetest::ReadThroughRuns(&dev, it->second, &data));
    EXPECT_EQ(e.sha256, lmxtest::Sha256Hex(data));
    ++files;
    deleted += e.state == "deleted";
  }
  EXPECT_GT(files, 250);
  EXPECT_EQ(2, deleted);
}

// Either sign marks the file: the live bitmap alone (the later file's inode
// wiped) or the later file's blocks alone (its bits cleared from the bitmap).
TEST(Ext2JournalReuse, EitherTheLiveBitmapOrALiveFileMarksTheBlocksTaken) {
  const std::string image = "ext4-reuse.img";
  if (!lmxtest::FixtureExists(image)) GTEST_SKIP() << "no fixture images";
  const std::vector<uint8_t> made = lmxtest::ReadFileBytes(lmxtest::FixturePath(image));
  int64_t newcomer = -1;
  for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest(image))
    if (e.path == "d/newcomer.bin") newcomer = e.meta;
  ASSERT_GT(newcomer, 0);
  MemoryDevice dev(made);
  std::vector<uint32_t> blocks;  // reused.bin's, as the journal's copy of its inode maps them
  {
    BuiltTree t(&dev);
    ASSERT_NE(nullptr, t.root);
    auto it = t.walk.byPath.find("d/reused.bin");
    ASSERT_NE(t.walk.byPath.end(), it);
    std::unique_ptr<IDataRunList> runs(it->second->m_properties->GetDataRunList());
    for (DATA_RUN* r = runs ? runs->GetFirstRun() : nullptr; r; r = runs->GetNextRun())
      for (uint64_t k = 0; k < r->count; ++k) blocks.push_back(static_cast<uint32_t>(r->start + k));
  }
  ASSERT_FALSE(blocks.empty());
  CExt2FileSystem fs(&dev, 2);
  const uint32_t bs = fs.GetBlockSize(), first = fs.GetSuperBlock().FirstDataBlock();
  const uint32_t bpg = fs.GetSuperBlock().BlocksPerGroup();
  uint32_t inodeBlock = 0, inodeOffset = 0;
  ASSERT_TRUE(fs.LocateInode(static_cast<uint32_t>(newcomer), &inodeBlock, &inodeOffset));
  struct Case {
    const char* name;
    bool clearBits, wipeNewcomer, marked;
  };
  const Case cases[] = {{"as written", false, false, true},
                        {"the bitmap says free", true, false, true},
                        {"no live inode holds them", false, true, true},
                        {"neither", true, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = made;
    if (c.clearBits)
      for (uint32_t b : blocks) {
        const uint32_t bit = (b - first) % bpg;
        bytes[static_cast<size_t>(fs.GetBlockBitmapBlock((b - first) / bpg)) * bs + bit / 8] &=
            static_cast<uint8_t>(~(1u << (bit % 8)));
      }
    if (c.wipeNewcomer)
      std::fill_n(bytes.begin() + static_cast<size_t>(inodeBlock) * bs + inodeOffset, fs.GetInodeSize(), 0);
    MemoryDevice changed(bytes);
    BuiltTree t(&changed);
    ASSERT_NE(nullptr, t.root);
    EXPECT_EQ(c.wipeNewcomer, !t.walk.byPath.count("d/newcomer.bin"));
    ASSERT_TRUE(t.walk.byPath.count("d/reused.bin"));
    EXPECT_EQ(c.marked, t.Overwritten("d/reused.bin"));
  }
}

// ---------------------------------------------------------------- files without a name

// home/user/deleted.bin with every folder entry that named it (the journal's
// copies included) pointed nowhere: only the journal's copy of its inode
// gives it, and it goes to the lost folder by its inode number; the image as
// made has no lost folder. The folder comes back from the recovery state.
TEST(Ext2JournalLostFiles, FilesOnlyTheJournalGivesThatNothingNamesGoToTheLostFolder) {
  const std::string image = "ext4-1k.img";
  if (!lmxtest::FixtureExists(image)) GTEST_SKIP() << "no fixture images";
  std::vector<uint8_t> bytes = lmxtest::ReadFileBytes(lmxtest::FixturePath(image));
  {
    MemoryDevice made(bytes);
    BuiltTree t(&made);
    ASSERT_NE(nullptr, t.root);
    EXPECT_TRUE(t.walk.byPath.count("home/user/deleted.bin"));
    EXPECT_FALSE(t.walk.byPath.count("LostFiles1"));
  }
  lmxtest::ManifestEntry file;
  for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest(image))
    if (e.path == "home/user/deleted.bin") file = e;
  ASSERT_GT(file.meta, 0);
  const std::string name = "deleted.bin";
  int unnamed = 0;
  for (auto at = bytes.begin(); (at = std::search(at + 1, bytes.end(), name.begin(), name.end())) != bytes.end();) {
    const size_t i = static_cast<size_t>(at - bytes.begin());
    if (i < 8 || bytes[i - 2] != name.size()) continue;  // an entry: inode, record length, name length, type
    std::fill_n(bytes.begin() + static_cast<long>(i) - 8, 4, 0);
    ++unnamed;
  }
  ASSERT_GT(unnamed, 0);
  MemoryDevice dev(bytes);
  BuiltTree t(&dev);
  ASSERT_NE(nullptr, t.root);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(file.meta));
  const std::string lostPath = std::string("LostFiles1/Inode_") + hex;
  EXPECT_FALSE(t.walk.byPath.count("home/user/deleted.bin"));
  ASSERT_TRUE(t.walk.byPath.count("LostFiles1"));
  IFileProperties* folder = t.walk.byPath["LostFiles1"]->m_properties;
  EXPECT_TRUE(folder->GetAttributes() & FILE_ATTR_DIRECTORY);
  EXPECT_EQ(FILE_STATE_VIRTUAL_FOLDER, folder->GetState());
  ASSERT_TRUE(t.walk.byPath.count(lostPath));
  CFileNode* lost = t.walk.byPath[lostPath];
  EXPECT_TRUE(lost->m_properties->GetState() & FILE_STATE_DELETED);
  std::vector<uint8_t> data;
  ASSERT_TRUE(treetest::ReadThroughRuns(&dev, lost, &data));
  EXPECT_EQ(file.sha256, lmxtest::Sha256Hex(data));
  for (auto& kv : t.walk.byPath)
    if (kv.first.rfind("LostFiles1/", 0) == 0) {
      EXPECT_TRUE(kv.second->m_properties->GetState() & FILE_STATE_DELETED);
    }

  ReloadedTree loaded(t.root);
  ASSERT_NE(nullptr, loaded.back);
  EXPECT_TRUE(loaded.walk.byPath.count(lostPath));
  EXPECT_EQ(t.walk.byPath.size(), loaded.walk.byPath.size());
}

// home/user/deleted.bin's inode in a sector of its table that does not read,
// while the journal's copy of its folder still names it: that sector costs
// its inodes only; every other live file is listed with its contents.
TEST(Ext2JournalNames, AJournalNameOfAnInodeInAnUnreadableSectorCostsOnlyThatSector) {
  const std::string image = "ext4-1k.img";
  if (!lmxtest::FixtureExists(image)) GTEST_SKIP() << "no fixture images";
  MemoryDevice dev(lmxtest::ReadFileBytes(lmxtest::FixturePath(image)));
  const std::vector<lmxtest::ManifestEntry> manifest = lmxtest::ReadManifest(image);
  CExt2FileSystem fs(&dev, 2);
  auto sectorOf = [&](int64_t inode) {
    uint32_t block = 0, offset = 0;
    if (inode <= 0 || !fs.LocateInode(static_cast<uint32_t>(inode), &block, &offset)) return uint64_t(0);
    return fs.GetPartitionStart() + uint64_t(block) * fs.GetSectorsPerBlock() + offset / kSectorSize;
  };
  uint64_t bad = 0;
  for (const lmxtest::ManifestEntry& e : manifest)
    if (e.path == "home/user/deleted.bin") bad = sectorOf(e.meta);
  ASSERT_NE(0u, bad);
  dev.unreadable.insert(bad);
  BuiltTree t(&dev);
  ASSERT_NE(nullptr, t.root);
  int live = 0;
  for (const lmxtest::ManifestEntry& e : manifest) {
    if (e.state != "live" || e.kind == "symlink" || sectorOf(e.meta) == bad) continue;
    SCOPED_TRACE(e.path);
    auto it = t.walk.byPath.find(treetest::StoredPath(e.path));
    ASSERT_NE(t.walk.byPath.end(), it);
    if (e.kind != "file") continue;
    std::vector<uint8_t> data;
    ASSERT_TRUE(treetest::ReadThroughRuns(&dev, it->second, &data) || e.size == 0);
    EXPECT_EQ(e.sha256, lmxtest::Sha256Hex(data));
    ++live;
  }
  EXPECT_GT(live, 100);
}

// ---------------------------------------------------------------- extent trees by hand

// A volume of 64 blocks of 1 KiB; the tree's blocks are set by the test.
struct ExtentVolume {
  static const uint32_t kBlockSize = 1024;
  std::vector<uint8_t> bytes = std::vector<uint8_t>(64 * kBlockSize, 0);
  uint8_t* Block(uint32_t b) { return bytes.data() + static_cast<size_t>(b) * kBlockSize; }
  Ext2ExtentMap::BlockReader Reader() {
    return [this](uint64_t b, uint8_t* out) {
      if (b >= 64) return false;
      std::memcpy(out, Block(static_cast<uint32_t>(b)), kBlockSize);
      return true;
    };
  }
};

void Header(uint8_t* p, uint16_t entries, uint16_t max, uint16_t depth) {
  Ext2Put16(p, kExt2ExtentMagic);
  Ext2Put16(p + 2, entries);
  Ext2Put16(p + 4, max);
  Ext2Put16(p + 6, depth);
}
void Leaf(uint8_t* p, uint32_t logical, uint16_t len, uint64_t physical) {
  Ext2Put32(p, logical);
  Ext2Put16(p + 4, len);
  Ext2Put16(p + 6, static_cast<uint16_t>(physical >> 32));
  Ext2Put32(p + 8, static_cast<uint32_t>(physical));
}
void Index(uint8_t* p, uint32_t logical, uint64_t child) {
  Ext2Put32(p, logical);
  Ext2Put32(p + 4, static_cast<uint32_t>(child));
  Ext2Put16(p + 8, static_cast<uint16_t>(child >> 32));
}

TEST(Ext2Extents, DepthTwoTreeWithHolesAndUninitialisedExtents) {
  ExtentVolume v;
  uint8_t root[60] = {};
  Header(root, 1, 4, 2);
  Index(root + 12, 0, 10);
  Header(v.Block(10), 2, 84, 1);
  Index(v.Block(10) + 12, 0, 11);
  Index(v.Block(10) + 24, 100, 12);
  Header(v.Block(11), 2, 84, 0);
  Leaf(v.Block(11) + 12, 0, 3, 20);
  Leaf(v.Block(11) + 24, 5, 32768 + 2, 30);  // uninitialised: zeros
  Header(v.Block(12), 1, 84, 0);
  Leaf(v.Block(12) + 12, 100, 4, 40);
  Ext2ExtentMap m;
  m.Load(root, ExtentVolume::kBlockSize, 64, v.Reader());
  EXPECT_EQ(3u, m.Extents().size());
  EXPECT_EQ(20u, m.Lookup(0));
  EXPECT_EQ(22u, m.Lookup(2));
  EXPECT_EQ(0u, m.Lookup(3));   // a hole
  EXPECT_EQ(0u, m.Lookup(5));   // uninitialised
  EXPECT_EQ(2u, m.HoleSpan(3));
  EXPECT_EQ(2u, m.HoleSpan(5));
  EXPECT_EQ(93u, m.HoleSpan(7));
  EXPECT_EQ(43u, m.Lookup(103));
  EXPECT_EQ(UINT64_MAX, m.HoleSpan(104));
  EXPECT_EQ(3u, m.TreeBlocks().size());
}

struct HostileTree {
  const char* what;
  void (*make)(uint8_t* root, ExtentVolume& v);
  size_t extents;
};

const HostileTree kHostileTrees[] = {
    {"an index that points at itself",
     [](uint8_t* root, ExtentVolume& v) {
       Header(root, 1, 4, 2);
       Index(root + 12, 0, 10);
       Header(v.Block(10), 2, 84, 1);
       Index(v.Block(10) + 12, 0, 10);
       Index(v.Block(10) + 24, 50, 11);
       Header(v.Block(11), 1, 84, 0);
       Leaf(v.Block(11) + 12, 50, 1, 30);
     },
     1},  // block 10 is read once; its second child still counts
    {"depth 65535", [](uint8_t* root, ExtentVolume&) { Header(root, 1, 4, 65535); }, 0},
    {"children past the volume and 48-bit blocks",
     [](uint8_t* root, ExtentVolume&) {
       Header(root, 3, 4, 0);
       Leaf(root + 12, 0, 4, 62);            // runs past block 63
       Leaf(root + 24, 10, 1, 1ull << 40);   // far outside
       Leaf(root + 36, 20, 1, 5);
     },
     1},
    {"overlapping extents",
     [](uint8_t* root, ExtentVolume&) {
       Header(root, 3, 4, 0);
       Leaf(root + 12, 0, 10, 20);
       Leaf(root + 24, 5, 10, 40);
       Leaf(root + 36, 10, 2, 50);
     },
     2},
    {"more entries than the node holds",
     [](uint8_t* root, ExtentVolume&) {
       Header(root, 60000, 60000, 0);
       Leaf(root + 12, 0, 1, 20);
     },
     1},
    {"an index loop across two blocks at the same depth",
     [](uint8_t* root, ExtentVolume& v) {
       Header(root, 2, 4, 1);
       Index(root + 12, 0, 10);
       Index(root + 24, 10, 10);
       Header(v.Block(10), 1, 84, 0);
       Leaf(v.Block(10) + 12, 0, 1, 33);
     },
     1},
};

TEST(Ext2Extents, HostileTreesEndWhereTheyStopMakingSense) {
  for (const HostileTree& t : kHostileTrees) {
    SCOPED_TRACE(t.what);
    ExtentVolume v;
    uint8_t root[60] = {};
    t.make(root, v);
    Ext2ExtentMap m;
    m.Load(root, ExtentVolume::kBlockSize, 64, v.Reader());
    EXPECT_EQ(t.extents, m.Extents().size());
    for (const Ext2Extent& e : m.Extents()) EXPECT_LE(e.physical + e.count, 64u);
  }
}

// ---------------------------------------------------------------- journal log by hand

void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

struct JournalLog {
  static const uint32_t kBlockSize = 1024;
  std::vector<std::vector<uint8_t>> blocks;
  explicit JournalLog(uint32_t n, uint32_t incompat = 0, uint32_t next = 100)
      : blocks(n, std::vector<uint8_t>(kBlockSize, 0)) {
    uint8_t* sb = blocks[0].data();
    PutBe32(sb, kJbd2Magic);
    PutBe32(sb + 4, 4);
    PutBe32(sb + 12, kBlockSize);
    PutBe32(sb + 16, n);
    PutBe32(sb + 20, 1);
    PutBe32(sb + 24, next);
    PutBe32(sb + 40, incompat);
  }
  // A descriptor at b naming fsBlocks (8-byte tags), its copies after it.
  void Descriptor(uint32_t b, uint32_t sequence, const std::vector<uint32_t>& fsBlocks) {
    uint8_t* d = blocks[b].data();
    PutBe32(d, kJbd2Magic);
    PutBe32(d + 4, 1);
    PutBe32(d + 8, sequence);
    uint32_t at = 12;
    for (size_t i = 0; i < fsBlocks.size(); ++i) {
      PutBe32(d + at, fsBlocks[i]);
      uint16_t flags = static_cast<uint16_t>((i ? 2 : 0) | (i + 1 == fsBlocks.size() ? 8 : 0));
      d[at + 6] = static_cast<uint8_t>(flags >> 8);
      d[at + 7] = static_cast<uint8_t>(flags);
      at += 8 + (i ? 0 : 16);
    }
  }
  std::function<bool(uint32_t, uint8_t*)> Reader() {
    return [this](uint32_t b, uint8_t* out) {
      if (b >= blocks.size()) return false;
      std::memcpy(out, blocks[b].data(), kBlockSize);
      return true;
    };
  }
};

TEST(Ext2JournalLog, CopiesNewestFirstAcrossAWrapOfTheLogAndOfTheSequence) {
  JournalLog log(8, 0, 5);
  log.Descriptor(1, 0xFFFFFFFEu, {300});     // before the sequence numbers wrapped
  log.Descriptor(3, 3, {300, 301});
  log.Descriptor(7, 4, {300});               // its copy wraps to block 1... which is a descriptor: still read
  Ext2Journal j;
  j.ParseLog(log.Reader(), 8, JournalLog::kBlockSize);
  std::vector<Ext2JournalCopy> c = j.CopiesOf(300);
  ASSERT_EQ(3u, c.size());
  EXPECT_EQ(4u, c[0].sequence);
  EXPECT_EQ(1u, c[0].journalBlock);
  EXPECT_EQ(3u, c[1].sequence);
  EXPECT_EQ(4u, c[1].journalBlock);
  EXPECT_EQ(0xFFFFFFFEu, c[2].sequence);
  ASSERT_EQ(1u, j.CopiesOf(301).size());
  EXPECT_EQ(5u, j.CopiesOf(301)[0].journalBlock);
}

TEST(Ext2JournalLog, HostileLogsGiveNoCopiesOutsideTheJournal) {
  {
    JournalLog log(4);
    PutBe32(log.blocks[0].data(), 0x12345678);  // wrong magic
    log.Descriptor(1, 1, {10});
    Ext2Journal j;
    j.ParseLog(log.Reader(), 4, JournalLog::kBlockSize);
    EXPECT_TRUE(j.IsEmpty());
  }
  {
    // Tags filling the whole descriptor, far more than the log holds after it.
    JournalLog log(4);
    std::vector<uint32_t> many(40, 7);
    log.Descriptor(2, 1, many);
    // A revoke block that names every block.
    uint8_t* r = log.blocks[3].data();
    PutBe32(r, kJbd2Magic);
    PutBe32(r + 4, 5);
    PutBe32(r + 12, JournalLog::kBlockSize);
    for (uint32_t at = 16; at + 4 <= JournalLog::kBlockSize; at += 4) PutBe32(r + at, at);
    Ext2Journal j;
    j.ParseLog(log.Reader(), 4, JournalLog::kBlockSize);
    for (const Ext2JournalCopy& c : j.CopiesOf(7)) {
      EXPECT_GE(c.journalBlock, 1u);
      EXPECT_LT(c.journalBlock, 4u);
    }
  }
}

// ---------------------------------------------------------------- inode times

#ifndef _WIN32
// Times are turned into local FILETIMEs a quarter of an hour at a time:
// every second around a change to and from summer time, and a span of years,
// comes out as the conversion of that time alone gives it.
TEST(Ext2Times, LocalTimesAcrossChangesOfTheUtcOffset) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  auto direct = [](uint32_t t) {
    FILETIME ft = {0, 0};
    Ext2LocalFileTime(static_cast<int32_t>(t), &ft);
    return static_cast<uint64_t>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
  };
  auto cached = [](uint32_t t) {
    FILETIME ft = Ext2TimeToFileTime(t);
    return static_cast<uint64_t>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
  };
  // 2024-03-31 01:00 UTC (to summer time) and 2024-10-27 01:00 UTC (back).
  for (uint32_t change : {1711846800u, 1729990800u})
    for (uint32_t t = change - 7200; t < change + 7200; ++t) ASSERT_EQ(direct(t), cached(t)) << t;
  for (uint32_t t = 1; t < 2000000000u; t += 7777777u) EXPECT_EQ(direct(t), cached(t)) << t;
  EXPECT_EQ(0u, cached(0));
  EXPECT_EQ(0u, cached(0x80000000u));
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}
#endif

// ---------------------------------------------------------------- superblock rules

TEST(Ext4SuperBlock, FeaturesTheReaderCannotReadAreRefusedWithAReason) {
  struct Case {
    uint32_t incompat, roCompat;
    bool readable;
  } cases[] = {
      {0x0002 | 0x0040 | 0x0080 | 0x0200, 0x0400 | 0x0008 | 0x0020 | 0x0040, true},
      {0x0002 | 0x0040 | 0x8000 | 0x20000, 0, true},  // inline data, casefold
      {0x0002 | 0x10000, 0, false},                   // encrypt
      {0x0002 | 0x0001, 0, false},                    // compression
      {0x0002, 0x0200, false},                        // bigalloc
  };
  for (const Case& c : cases) {
    uint8_t b[1024] = {};
    Ext2Put32(b + 96, c.incompat);
    Ext2Put32(b + 100, c.roCompat);
    CExt2SuperBlock sb(b);
    EXPECT_EQ(c.readable, sb.UnreadableReason() == nullptr) << std::hex << c.incompat << " " << c.roCompat;
  }
}

// mke2fs -g 1024 on ext4 (48 groups where 6 of the largest would do): read;
// the same geometry without the ext4 features is refused as before, and so
// are groups smaller than mke2fs makes.
TEST(Ext4SuperBlock, GroupsSmallerThanTheLargestAreReadOnExt4) {
  const std::string image = "ext4-metabg.img";
  if (!lmxtest::FixtureExists(image)) GTEST_SKIP() << "no fixture images";
  const std::vector<uint8_t> bytes = lmxtest::ReadFileBytes(lmxtest::FixturePath(image));
  ASSERT_GE(bytes.size(), 2048u);
  struct Case {
    const char* name;
    bool ext2, tinyGroups, valid;
  } cases[] = {{"as made", false, false, true},
               // mke2fs -t ext2 -g makes groups this small too.
               {"as ext2", true, false, true},
               {"groups of 128 blocks", false, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> b(bytes.begin() + 1024, bytes.begin() + 2048);
    if (c.ext2) {
      Ext2Put32(b.data() + 92, 0);
      Ext2Put32(b.data() + 96, 0x0002);
      Ext2Put32(b.data() + 100, 0);
    }
    if (c.tinyGroups) Ext2Put32(b.data() + 32, 128);
    CExt2SuperBlock sb(b.data());
    sb.Normalize();
    EXPECT_EQ(c.valid, sb.IsValid() != FALSE);
  }
}

}  // namespace

// ---------------------------------------------------------------- out of memory

// Out of memory at every point of the build: never a crash or a leak; every
// file listed is a file of the whole tree (by inode and size; one the linking
// could not reach hangs at the root), the tree is marked with its count, and
// once the ceiling is high enough the tree is whole again.
TEST(Ext2OutOfMemory, ThePartListedIsKeptAndCounted) {
  const std::string image = "ext4-4k.img";
  if (!lmxtest::FixtureExists(image)) GTEST_SKIP() << "no fixture images";
  MemoryDevice dev(lmxtest::ReadFileBytes(lmxtest::FixturePath(image)));
  auto filesOf = [](CFileSystemNode* root) {
    std::set<std::pair<uint32_t, uint64_t>> files;
    for (auto& kv : treetest::WalkTree(root).byPath) {
      auto* p = static_cast<CExt2FileProperties*>(kv.second->m_properties);
      if (!(p->GetAttributes() & FILE_ATTR_DIRECTORY)) files.insert({p->m_inode, p->GetSize()});
    }
    return files;
  };
  Ext2TreeBuilder wholeBuilder;
  CFileSystemNode* whole = BuildExt2FileTree(&dev, nullptr, &wholeBuilder);
  ASSERT_NE(nullptr, whole);
  EXPECT_FALSE(whole->m_outOfMemory);
  const auto all = filesOf(whole);
  int partial = 0;
  bool wholeAgain = false;
  for (size_t limit = 256; limit < (64u << 20) && !wholeAgain; limit = limit * 5 / 4) {
    SCOPED_TRACE(limit);
    Ext2TreeBuilder builder;
    SetTreeBlockLimit(limit);
    CFileSystemNode* root = BuildExt2FileTree(&dev, nullptr, &builder);
    SetTreeBlockLimit(0);
    if (!root) continue;
    const auto listed = filesOf(root);
    for (const auto& f : listed) EXPECT_TRUE(all.count(f)) << "inode " << f.first;
    if (root->m_outOfMemory) {
      EXPECT_EQ(listed.size(), root->m_listedFiles);
      if (!listed.empty() && listed.size() < all.size()) ++partial;
    } else {
      EXPECT_EQ(all, listed);
      wholeAgain = true;
    }
    FreeFileTree(root);
  }
  EXPECT_GT(partial, 0);
  EXPECT_TRUE(wholeAgain);
  FreeFileTree(whole);
}

// The bytes a file holds in its inode (inline data, a short link's target)
// are stored once its properties are made: a ceiling at any point of making
// them leaves either the whole properties or nothing behind.
TEST(Ext2OutOfMemory, PropertiesOfBytesInTheInodeAreWholeOrNone) {
  struct Case {
    const char* image;
    bool inlineData;  // else a short link
  };
  for (const Case& c : {Case{"ext4-inline.img", true}, Case{"ext2-128.img", false}}) {
    SCOPED_TRACE(c.image);
    if (!lmxtest::FixtureExists(c.image)) LMX_SKIP_OR_FAIL_UNDER_CI(std::string("no fixture image ") + c.image);
    MemoryDevice dev(lmxtest::ReadFileBytes(lmxtest::FixturePath(c.image)));
    CExt2FileSystem fs(&dev, 2);
    Ext2TreeBuilder builder;
    int files = 0, refused = 0;
    for (uint32_t n = 2; n <= fs.GetSuperBlock().InodesCount(); ++n) {
      Ext2Inode inode(&fs);
      inode.Load(n);
      if (!inode.IsPlausible() || inode.DTime() || inode.IsDirectory() || inode.RawSize() == 0 ||
          (c.inlineData ? !inode.HasInlineData() : !inode.IsFastSymlink()))
        continue;
      ++files;
      CExt2FileProperties* whole = builder.MakeProperties(inode);
      EXPECT_GT(whole->GetHeldLength(), 0u) << n;
      const std::string expected(reinterpret_cast<const char*>(whole->GetHeldBytes()), whole->GetHeldLength());
      CExt2FileProperties* p = nullptr;
      for (size_t limit = 1; !p && limit < 4096; limit += 4) {
        lmx::MemoryUseScope use(lmx::MemoryUse::kListing);
        SetOperationMemoryLimit(lmx::MemoryUse::kListing, limit);
        try {
          p = builder.MakeProperties(inode);
        } catch (const std::bad_alloc&) {
          ++refused;
        }
        SetOperationMemoryLimit(lmx::MemoryUse::kListing, 0);
      }
      ASSERT_NE(nullptr, p) << n;
      EXPECT_EQ(expected, std::string(reinterpret_cast<const char*>(p->GetHeldBytes()), p->GetHeldLength())) << n;
      builder.DiscardProperties(p);
      builder.DiscardProperties(whole);
    }
    EXPECT_GT(files, 0);
    EXPECT_GT(refused, files);
  }
}
