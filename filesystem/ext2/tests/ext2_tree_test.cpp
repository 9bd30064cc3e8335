#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "filesystem/ext2/ext2_fs.h"
#include "filesystem/ext2/ext2_inode.h"
#include "filesystem/ext2/ext2_tree_builder.h"
#include "filesystem/file_node.h"
#include "filesystem/file_properties.h"
#include "filesystem/tests/tree_test_util.h"
#include "platform/testsupport/testsupport.h"
#include "storage/testing/memory_device.h"

namespace {

std::unique_ptr<MemoryDevice> LoadImage(const std::string& name) {
  return std::make_unique<MemoryDevice>(lmxtest::ReadFileBytes(lmxtest::FixturePath(name)));
}

CFileSystemNode* Build(IStorageDevice* dev, IDIRBuildCallback* cb = nullptr) {
  Ext2TreeBuilder builder;
  return BuildExt2FileTree(dev, cb, &builder);
}

// Nodes by inode number.
std::map<uint32_t, CFileNode*> ByInode(const treetest::Walk& w) {
  std::map<uint32_t, CFileNode*> m;
  for (auto& kv : w.byPath) m[static_cast<CExt2FileProperties*>(kv.second->m_properties)->m_inode] = kv.second;
  return m;
}

// Named as every kind's root is ("1 EXT3"), the volume's name as its label.
std::string RootName(const std::string& image) { return image.compare(0, 4, "ext3") == 0 ? "1 EXT3" : "1 EXT2"; }
std::string RootLabel(const std::string& image) { return image.substr(0, image.size() - 4); }

// Inode number of a manifest entry (its meta column).
uint32_t Meta(const lmxtest::ManifestEntry& e) { return static_cast<uint32_t>(e.meta); }

class Ext2ImageTest : public ::testing::TestWithParam<const char*> {};

TEST_P(Ext2ImageTest, TreeMatchesTheManifest) {
  const std::string image = GetParam();
  if (!lmxtest::FixtureExists(image)) GTEST_SKIP() << "no fixture images";
  auto dev = LoadImage(image);
  treetest::CountingCallback cb;
  CFileSystemNode* root = Build(dev.get(), &cb);
  ASSERT_NE(nullptr, root);
  EXPECT_EQ(RootName(image), root->m_properties->GetName());
  ASSERT_NE(nullptr, root->GetLabel());
  EXPECT_EQ(RootLabel(image), std::string(root->GetLabel()));
  EXPECT_EQ(image.compare(0, 4, "ext3") == 0 ? FS_EXT3 : FS_EXT2, root->GetFileSystemType());
  ASSERT_EQ(2u, cb.texts.size());
  EXPECT_EQ("Reading files", cb.texts[0]);
  EXPECT_EQ("Building directory tree...", cb.texts[1]);

  treetest::Walk w = treetest::WalkTree(root);
  EXPECT_FALSE(w.revisited);
  std::map<uint32_t, CFileNode*> inodes = ByInode(w);
  std::map<uint32_t, int> reused;
  for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest(image)) ++reused[Meta(e)];
  int contents = 0, deleted = 0;
  for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest(image)) {
    SCOPED_TRACE(e.path);
    if (e.state == "live") {
      auto it = w.byPath.find(treetest::StoredPath(e.path));
      if (it == w.byPath.end() && e.kind != "dir" && reused[Meta(e)] > 1) {
        // A file with two names hangs under the first folder that names it.
        auto byInode = inodes.find(Meta(e));
        ASSERT_NE(inodes.end(), byInode);
        continue;
      }
      ASSERT_NE(w.byPath.end(), it);
      IFileProperties* p = it->second->m_properties;
      EXPECT_EQ(0, p->GetState() & 1);
      EXPECT_EQ(e.kind == "dir", (p->GetAttributes() & 0x10) != 0);
      if (e.kind == "dir") continue;
      EXPECT_EQ(e.size, p->GetSize());
      if (e.kind == "symlink" && e.size < 60) {
        // A fast link keeps its target in the inode: no blocks are read for it.
        std::unique_ptr<IDataRunList> runs(p->GetDataRunList());
        EXPECT_FALSE(runs && runs->GetFirstRun());
        continue;
      }
      std::vector<uint8_t> data;
      ASSERT_TRUE(treetest::ReadThroughRuns(dev.get(), it->second, &data));
      EXPECT_EQ(e.sha256, lmxtest::Sha256Hex(data));
      ++contents;
      continue;
    }
    if (reused[Meta(e)] > 1) continue;  // its inode now belongs to another file
    // A deleted name kept in its folder's slack names the inode; otherwise
    // the inode stands for it.
    auto it = inodes.find(Meta(e));
    ASSERT_NE(inodes.end(), it);
    IFileProperties* p = it->second->m_properties;
    EXPECT_EQ(1, p->GetState() & 1);
    EXPECT_EQ(e.kind == "dir", (p->GetAttributes() & 0x10) != 0);
    char name[32];
    std::snprintf(name, sizeof(name), "Inode_%x", Meta(e));
    const std::string base = treetest::StoredPath(e.path.substr(e.path.rfind('/') + 1));
    EXPECT_TRUE(p->GetName() == std::string(name) || p->GetName() == base) << p->GetName();
    if (e.kind != "file") continue;
    EXPECT_EQ(e.size, p->GetSize());
    if (!e.intact) continue;
    std::vector<uint8_t> data;
    ASSERT_TRUE(treetest::ReadThroughRuns(dev.get(), it->second, &data));
    EXPECT_EQ(e.sha256, lmxtest::Sha256Hex(data));
    ++deleted;
  }
  EXPECT_GT(contents, 5);
  EXPECT_GT(deleted, 1);
  FreeFileTree(root);
}

#ifndef _WIN32  // runs host tools
// Deleted names The Sleuth Kit reads from the folders' slack are the tree's
// names, at the same paths, for the same inodes.
TEST_P(Ext2ImageTest, DeletedNamesMatchTheSleuthKit) {
  const std::string image = GetParam();
  if (!lmxtest::FixtureExists(image)) GTEST_SKIP() << "no fixture images";
  FILE* f = popen(("fls -r -d -p '" + lmxtest::FixturePath(image) + "' 2>/dev/null").c_str(), "r");
  if (!f) LMX_SKIP_OR_FAIL_UNDER_CI("no fls");
  std::map<std::string, uint32_t> tsk;
  char line[4096];
  while (std::fgets(line, sizeof line, f)) {
    std::string s(line);
    const size_t star = s.find("* "), tab = s.find(":\t");
    if (star == std::string::npos || tab == std::string::npos || s.find("(realloc)") != std::string::npos) continue;
    std::string path = s.substr(tab + 2);
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    tsk[treetest::StoredPath(path)] = static_cast<uint32_t>(std::stoul(s.substr(star + 2)));
  }
  pclose(f);
  if (tsk.empty()) LMX_SKIP_OR_FAIL_UNDER_CI("fls gave nothing");
  auto dev = LoadImage(image);
  CFileSystemNode* root = Build(dev.get());
  ASSERT_NE(nullptr, root);
  treetest::Walk w = treetest::WalkTree(root);
  for (const auto& kv : tsk) {
    SCOPED_TRACE(kv.first);
    auto it = w.byPath.find(kv.first);
    ASSERT_NE(w.byPath.end(), it);
    EXPECT_EQ(kv.second, static_cast<CExt2FileProperties*>(it->second->m_properties)->m_inode);
    EXPECT_EQ(1, it->second->m_properties->GetState() & 1);
  }
  FreeFileTree(root);
}
#endif

TEST_P(Ext2ImageTest, CancelInEitherPhaseLeavesNoTree) {
  const std::string image = GetParam();
  if (!lmxtest::FixtureExists(image)) GTEST_SKIP() << "no fixture images";
  auto dev = LoadImage(image);
  treetest::CountingCallback count;
  CFileSystemNode* full = Build(dev.get(), &count);
  ASSERT_NE(nullptr, full);
  FreeFileTree(full);
  // Every few calls across both phases, and the very last one.
  for (int n = 1; n <= count.calls; n += (n < 20 ? 1 : 37)) {
    treetest::CancelAfter cb(n);
    EXPECT_EQ(nullptr, Build(dev.get(), &cb)) << "cancel at call " << n;
  }
  treetest::CancelAfter last(count.calls);
  EXPECT_EQ(nullptr, Build(dev.get(), &last));
}

INSTANTIATE_TEST_SUITE_P(Images, Ext2ImageTest,
                         ::testing::Values("ext2-128.img", "ext2-256.img", "ext3-128.img", "ext3-256.img"));

uint32_t BlockSizeOf(MemoryDevice* dev) { return CExt2FileSystem(dev, 2).GetBlockSize(); }

// Byte offset of inode n in the image.
size_t InodeOffset(MemoryDevice* dev, uint32_t n) {
  CExt2FileSystem fs(dev, 2);
  uint32_t block = 0, off = 0;
  EXPECT_TRUE(fs.LocateInode(n, &block, &off));
  return static_cast<size_t>(block) * fs.GetBlockSize() + off;
}

// Up to n blocks of zeros in the volume's second half, the last one first.
std::vector<uint32_t> ZeroBlocksFromTheEnd(MemoryDevice* dev, size_t n) {
  const uint32_t bs = BlockSizeOf(dev);
  std::vector<uint32_t> out;
  const uint32_t total = static_cast<uint32_t>(dev->bytes.size() / bs);
  for (uint32_t b = total - 1; b > total / 2 && out.size() < n; --b) {
    const uint8_t* d = dev->bytes.data() + static_cast<size_t>(b) * bs;
    if (std::all_of(d, d + bs, [](uint8_t c) { return c == 0; })) out.push_back(b);
  }
  return out;
}

uint32_t InodeOf(const std::string& image, const std::string& path) {
  for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest(image))
    if (e.path == path) return Meta(e);
  return 0;
}

TEST(Ext2DamageTest, BlockPointersOutOfRangeAndGarbledSuperblocks) {
  const std::string image = "ext2-256.img";
  if (!lmxtest::FixtureExists(image)) GTEST_SKIP() << "no fixture images";
  {
    auto dev = LoadImage(image);
    const std::string path = "home/user/big-indirect.bin";
    std::vector<uint8_t> original;
    CFileSystemNode* root = Build(dev.get());
    ASSERT_NE(nullptr, root);
    ASSERT_TRUE(treetest::ReadThroughRuns(dev.get(), treetest::WalkTree(root).byPath[path], &original));
    FreeFileTree(root);
    uint8_t* inode = dev->bytes.data() + InodeOffset(dev.get(), InodeOf(image, path));
    Ext2Put32(inode + 40 + 4 * 13, 0xFFFFFFF0u);  // double and triple indirect pointers out of range
    Ext2Put32(inode + 40 + 4 * 14, 0xFFFFFFF1u);
    uint8_t* hosts = dev->bytes.data() + InodeOffset(dev.get(), InodeOf(image, "etc/hosts"));
    Ext2Put32(hosts + 40, 0x7FFFFFFF);
    root = Build(dev.get());
    ASSERT_NE(nullptr, root);
    treetest::Walk w = treetest::WalkTree(root);
    ASSERT_TRUE(w.byPath.count(path));
    std::vector<uint8_t> data;
    // Direct and single-indirect blocks are still where they were; the rest read as holes.
    ASSERT_TRUE(treetest::ReadThroughRuns(dev.get(), w.byPath[path], &data));
    const size_t bs = BlockSizeOf(dev.get());
    const size_t mapped = std::min(original.size(), (12 + bs / 4) * bs);
    ASSERT_EQ(original.size(), data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + mapped, original.begin()));
    EXPECT_TRUE(std::all_of(data.begin() + mapped, data.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(w.byPath.count("etc/hosts"));
    FreeFileTree(root);
  }
  struct Case {
    const char* what;
    size_t offset;
    uint32_t value;
  } cases[] = {
      {"magic", 1024 + 56, 0},
      {"inodes per group without bound", 1024 + 40, 0xFFFFFFF0u},
      {"block size", 1024 + 24, 30},
      {"inode size", 1024 + 88, 0x0ABC},
      {"blocks per group 0", 1024 + 32, 0},
  };
  for (const Case& c : cases) {
    auto dev = LoadImage(image);
    // Every copy of the superblock is damaged the same way: only the primary is read.
    if (c.offset == 1024 + 88) Ext2Put16(dev->bytes.data() + c.offset, static_cast<uint16_t>(c.value));
    else Ext2Put32(dev->bytes.data() + c.offset, c.value);
    EXPECT_EQ(nullptr, Build(dev.get())) << c.what;
  }
  std::vector<uint8_t> cut = lmxtest::ReadFileBytes(lmxtest::FixturePath(image));
  // An image cut short opens with its own geometry (what it holds is read);
  // one that ends inside the descriptor table does not.
  cut.resize(cut.size() / 3);
  MemoryDevice truncated(cut);
  CFileSystemNode* root = Build(&truncated);
  EXPECT_NE(nullptr, root);
  FreeFileTree(root);
  cut.resize(3 * 1024);
  MemoryDevice boot(cut);
  EXPECT_EQ(nullptr, Build(&boot));
}

TEST(Ext2HolesTest, ALiveFileWithAHoleKeepsItsData) {
  const std::string image = "ext2-128.img";
  if (!lmxtest::FixtureExists(image)) GTEST_SKIP() << "no fixture images";
  auto dev = LoadImage(image);
  const std::string path = "var/log/syslog";
  uint32_t n = InodeOf(image, path);
  uint8_t* inode = dev->bytes.data() + InodeOffset(dev.get(), n);
  std::vector<uint8_t> expected;
  {
    CFileSystemNode* root = Build(dev.get());
    treetest::Walk w = treetest::WalkTree(root);
    ASSERT_TRUE(w.byPath.count(path));
    ASSERT_TRUE(treetest::ReadThroughRuns(dev.get(), w.byPath[path], &expected));
    FreeFileTree(root);
  }
  // Block 3 becomes a hole, as a file written with a gap has.
  const size_t bs = BlockSizeOf(dev.get());
  ASSERT_GT(expected.size(), 4 * bs);
  Ext2Put32(inode + 40 + 12, 0);
  std::fill(expected.begin() + 3 * bs, expected.begin() + 4 * bs, 0);
  CFileSystemNode* root = Build(dev.get());
  treetest::Walk w = treetest::WalkTree(root);
  ASSERT_TRUE(w.byPath.count(path));
  std::vector<uint8_t> data;
  ASSERT_TRUE(treetest::ReadThroughRuns(dev.get(), w.byPath[path], &data));
  EXPECT_EQ(expected.size(), data.size());
  EXPECT_TRUE(expected == data);
  FreeFileTree(root);
}

// A file past 4 GiB on a large_file volume: its size counts its high word,
// and its runs hold what it maps: past the low word's reach when it maps a
// block there, and only its own blocks when not (the rest is saved in part).
TEST(Ext2LargeFileTest, SizeHighWordCountsWhenBlocksLieBeyondFourGiB) {
  const std::string image = "ext2-256.img";  // 4 KiB blocks, large_file
  if (!lmxtest::FixtureExists(image)) GTEST_SKIP() << "no fixture images";
  auto dev = LoadImage(image);
  const std::string path = "var/log/syslog";  // 9000 bytes, direct blocks only
  uint8_t* inode = dev->bytes.data() + InodeOffset(dev.get(), InodeOf(image, path));
  const uint32_t bs = BlockSizeOf(dev.get()), p = bs / 4;
  ASSERT_EQ(4096u, bs);
  ASSERT_EQ(9000u, Ext2Le32(inode + 4));
  const uint64_t size = (1ull << 32) + 9000;
  Ext2Put32(inode + 108, 1);  // i_size_high
  auto sizeOf = [&](uint64_t* blocks, uint64_t* lastStart) {
    CFileSystemNode* root = Build(dev.get());
    treetest::Walk w = treetest::WalkTree(root);
    if (!w.byPath.count(path)) {
      ADD_FAILURE() << path << " not in the tree";
      FreeFileTree(root);
      return uint64_t(0);
    }
    IFileProperties* props = w.byPath[path]->m_properties;
    const uint64_t s = props->GetSize();
    *blocks = 0;
    *lastStart = 0;
    if (IDataRunList* runs = props->GetDataRunList()) {
      for (DATA_RUN* r = runs->GetFirstRun(); r; r = runs->GetNextRun()) {
        *blocks += r->count;
        *lastStart = r->start;
      }
      delete runs;
    }
    FreeFileTree(root);
    return s;
  };
  uint64_t blocks = 0, last = 0;
  // Nothing mapped past the low word (a damaged high word): its three blocks.
  EXPECT_EQ(size, sizeOf(&blocks, &last));
  EXPECT_EQ(3u, blocks);

  // The last block mapped through the double-indirect block, in blocks that are free.
  std::vector<uint32_t> freeBlocks = ZeroBlocksFromTheEnd(dev.get(), 3);
  ASSERT_EQ(3u, freeBlocks.size());
  const uint32_t dind = freeBlocks[0], ind = freeBlocks[1], data = freeBlocks[2];
  const uint64_t lastLogical = (size - 1) / bs, r = lastLogical - 12 - p;
  ASSERT_LT(r, uint64_t(p) * p);
  Ext2Put32(inode + 40 + 13 * 4, dind);
  Ext2Put32(dev->bytes.data() + static_cast<size_t>(dind) * bs + (r / p) * 4, ind);
  Ext2Put32(dev->bytes.data() + static_cast<size_t>(ind) * bs + (r % p) * 4, data);
  EXPECT_EQ(size, sizeOf(&blocks, &last));
  EXPECT_EQ(lastLogical + 1, blocks);
  EXPECT_EQ(data, last);
}

// Blocks a map reaches more than once: the map ends at the first block it
// reaches again, whatever the size claims, and the file is partial.
TEST(Ext2DamageTest, BlockMapThatComesBackEndsThere) {
  const std::string image = "ext2-256.img";
  if (!lmxtest::FixtureExists(image)) GTEST_SKIP() << "no fixture images";
  const std::string path = "home/user/big-indirect.bin";
  std::vector<uint8_t> original;
  {
    auto dev = LoadImage(image);
    CFileSystemNode* root = Build(dev.get());
    ASSERT_NE(nullptr, root);
    ASSERT_TRUE(treetest::ReadThroughRuns(dev.get(), treetest::WalkTree(root).byPath[path], &original));
    FreeFileTree(root);
  }
  struct Mapped {
    uint64_t size = 0, blocks = 0;
    std::vector<uint8_t> data;
  };
  auto mappedOf = [&](MemoryDevice* dev) {
    Mapped m;
    CFileSystemNode* root = Build(dev);
    EXPECT_NE(nullptr, root);
    if (!root) return m;
    treetest::Walk w = treetest::WalkTree(root);
    EXPECT_TRUE(w.byPath.count(path));
    if (w.byPath.count(path)) {
      IFileProperties* props = w.byPath[path]->m_properties;
      m.size = props->GetSize();
      if (IDataRunList* runs = props->GetDataRunList()) {
        for (DATA_RUN* r = runs->GetFirstRun(); r; r = runs->GetNextRun()) m.blocks += r->count;
        delete runs;
      }
      EXPECT_FALSE(treetest::ReadThroughRuns(dev, w.byPath[path], &m.data));  // fewer bytes than the size
    }
    FreeFileTree(root);
    return m;
  };
  {
    // Size 2^64-1; the double and triple indirect blocks list only themselves.
    auto dev = LoadImage(image);
    const uint32_t bs = BlockSizeOf(dev.get()), p = bs / 4;
    uint8_t* inode = dev->bytes.data() + InodeOffset(dev.get(), InodeOf(image, path));
    std::vector<uint32_t> freeBlocks = ZeroBlocksFromTheEnd(dev.get(), 2);
    ASSERT_EQ(2u, freeBlocks.size());
    for (int k = 0; k < 2; ++k) {
      Ext2Put32(inode + 40 + 4 * (13 + k), freeBlocks[k]);
      uint8_t* block = dev->bytes.data() + static_cast<size_t>(freeBlocks[k]) * bs;
      for (uint32_t i = 0; i < p; ++i) Ext2Put32(block + 4 * i, freeBlocks[k]);
    }
    Ext2Put32(inode + 4, 0xFFFFFFFFu);
    Ext2Put32(inode + 108, 0xFFFFFFFFu);
    Mapped m = mappedOf(dev.get());
    EXPECT_EQ(UINT64_MAX, m.size);
    // The blocks of the direct and single-indirect stretch, and nothing past it.
    EXPECT_EQ((original.size() + bs - 1) / bs, m.blocks);
    EXPECT_LE(m.blocks, 12u + p);
    ASSERT_LE(original.size(), m.data.size());
    EXPECT_TRUE(std::equal(original.begin(), original.end(), m.data.begin()));
  }
  {
    // The fourth direct block names the second one again.
    auto dev = LoadImage(image);
    const uint32_t bs = BlockSizeOf(dev.get());
    uint8_t* inode = dev->bytes.data() + InodeOffset(dev.get(), InodeOf(image, path));
    Ext2Put32(inode + 40 + 4 * 3, Ext2Le32(inode + 40 + 4 * 1));
    Mapped m = mappedOf(dev.get());
    EXPECT_EQ(original.size(), m.size);
    EXPECT_EQ(3u, m.blocks);
    ASSERT_EQ(3u * bs, m.data.size());
    EXPECT_TRUE(std::equal(m.data.begin(), m.data.end(), original.begin()));
  }
}

// A fast link to "a": its first block pointer reads as block 97, which is
// in the volume, and is still never read as the link's data.
TEST(Ext2DamageTest, AFastLinksTargetIsNoBlockPointer) {
  const std::string image = "ext2-128.img";
  if (!lmxtest::FixtureExists(image)) GTEST_SKIP() << "no fixture images";
  auto dev = LoadImage(image);
  const std::string path = "home/link-to-hosts";
  uint8_t* inode = dev->bytes.data() + InodeOffset(dev.get(), InodeOf(image, path));
  ASSERT_EQ(0xA000, Ext2Le16(inode) & 0xF000);
  std::memset(inode + 40, 0, 60);
  inode[40] = 'a';
  Ext2Put32(inode + 4, 1);
  CFileSystemNode* root = Build(dev.get());
  ASSERT_NE(nullptr, root);
  treetest::Walk w = treetest::WalkTree(root);
  ASSERT_TRUE(w.byPath.count(path));
  EXPECT_EQ(1u, w.byPath[path]->m_properties->GetSize());
  std::unique_ptr<IDataRunList> runs(w.byPath[path]->m_properties->GetDataRunList());
  EXPECT_FALSE(runs && runs->GetFirstRun());
  FreeFileTree(root);
}

TEST(Ext2ErrorLogTest, TwoLinesPerException) {
  std::remove("Ext2Error.log");
  LogExt2Exception(std::out_of_range("CExt2FileSystem::ReadBlocks"));
  AppendExt2ErrorLog(nullptr);
  std::ifstream in("Ext2Error.log");
  std::string type, what;
  std::getline(in, type);
  std::getline(in, what);
  if (!what.empty() && what.back() == '\r') what.pop_back();
  EXPECT_FALSE(type.empty());
  EXPECT_EQ("CExt2FileSystem::ReadBlocks", what);
  in.close();
  std::remove("Ext2Error.log");
  EXPECT_STREQ("EXCEPTION_ACCESS_VIOLATION", CStructuredException(0xC0000005, nullptr, 0, nullptr, 0).what());
  EXPECT_STREQ("EXCEPTION_UNKNOWN", CStructuredException(0x12345678, nullptr, 0, nullptr, 0).what());
}

#ifdef _WIN32
// A processor fault inside guarded EXT2 work reaches the caller as a
// CStructuredException, on the first thread and on every later one.
void Fault() { *static_cast<volatile int*>(nullptr) = 1; }

TEST(Ext2FaultTest, FaultsBecomeStructuredExceptionsOnEveryThread) {
  for (int round = 0; round < 3; ++round) {
    std::string seen;
    std::thread t([&] {
      try {
        Ext2Guarded([] { Fault(); });
      } catch (const std::exception& e) {
        seen = e.what();
      }
    });
    t.join();
    EXPECT_EQ("EXCEPTION_ACCESS_VIOLATION", seen) << "thread " << round;
  }
  std::string here;
  try {
    Ext2Guarded([] { Fault(); });
  } catch (const CStructuredException& e) {
    here = e.what();
  }
  EXPECT_EQ("EXCEPTION_ACCESS_VIOLATION", here);
}
#endif

}  // namespace

namespace {
// Fails every read of a whole aligned 64 KiB window, as a window holding a bad
// sector would; other reads (whole inode tables among them) go through.
class WindowFailingDevice : public MemoryDevice {
 public:
  using MemoryDevice::MemoryDevice;
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override {
    if (failWindows && count == 128 && first % 128 == 0) {
      ++reads;
      return FALSE;
    }
    return MemoryDevice::ReadSectors(buffer, first, count);
  }
  bool failWindows = false;
};

std::map<std::string, std::string> Describe(CFileNode* root) {
  std::map<std::string, std::string> out;
  for (auto& kv : treetest::WalkTree(root).byPath) {
    IFileProperties* p = kv.second->m_properties;
    out[kv.first] = std::to_string(p->GetSize()) + " s" + std::to_string(p->GetState()) + " a" +
                    std::to_string(p->GetAttributes());
  }
  return out;
}
}  // namespace

// Single blocks come from read windows; when a window cannot be read, its
// blocks are read one by one and the tree is the same.
TEST_P(Ext2ImageTest, WindowReadsAndTheirFailuresGiveTheSameTree) {
  const std::string image = GetParam();
  if (!lmxtest::FixtureExists(image)) GTEST_SKIP() << "no fixture images";
  WindowFailingDevice windows(lmxtest::ReadFileBytes(lmxtest::FixturePath(image)));
  WindowFailingDevice blocks(windows.bytes);
  blocks.failWindows = true;
  CFileSystemNode* a = Build(&windows);
  CFileSystemNode* b = Build(&blocks);
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(Describe(a), Describe(b));
  EXPECT_LT(windows.reads, blocks.reads);
  FreeFileTree(a);
  FreeFileTree(b);
}
