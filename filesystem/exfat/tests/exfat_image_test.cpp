// The exFAT tree of the volume made by mkfs.exfat and written through
// exfat-fuse (tests/fixtures/make-exfat), and its trip through a state stream.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "filesystem/exfat/exfat_tree_builder.h"
#include "filesystem/fat/fat_tree_builder.h"
#include "filesystem/file_node.h"
#include "filesystem/file_properties.h"
#include "filesystem/tests/memory_rsdata.h"
#include "filesystem/tests/tree_stream.h"
#include "platform/testsupport/testsupport.h"
#include "storage/volume_device.h"

namespace {

// Holds plain copies of what the tests compare, so an entry stays usable without its node. written
// joins the two FILETIME halves into one count of 100 ns units.
struct Entry {
  uint64_t size;
  uint16_t state, attributes;
  size_t runs;
  uint64_t written;
};

// Walks the tree depth first and keys each node by its path, as in "/Old Project/src/main.c". The
// node passed in gets no entry itself. Siblings of the same name share one key, so the last one
// met stands.
void Collect(CFileNode* n, const std::string& path, std::map<std::string, Entry>* out) {
  for (CFileNode* c = n->m_firstChild; c; c = c->m_nextSibling) {
    IFileProperties* p = c->m_properties;
    const std::string at = path + "/" + p->GetName();
    // The caller owns the list it gets here. A null list counts as 0 runs.
    std::unique_ptr<IDataRunList> runs(p->GetDataRunList());
    size_t count = 0;
    for (DATA_RUN* r = runs ? runs->GetFirstRun() : nullptr; r; r = runs->GetNextRun()) ++count;
    FILETIME w;
    p->GetLastWriteTime(&w);
    (*out)[at] = {p->GetSize(), p->GetState(), p->GetAttributes(), count,
                  (uint64_t(w.dwHighDateTime) << 32) | w.dwLowDateTime};
    Collect(c, at, out);
  }
}

TEST(ExfatImage, TreeOfTheRealVolumeAndItsStateRoundTrip) {
  if (!lmxtest::FixtureExists("exfat.img")) GTEST_SKIP() << "no fixture images";
  CImageFileDevice dev(lmxtest::FixturePath("exfat.img").c_str());
  ASSERT_TRUE(dev.Open());
  CFileSystemNode* root = BuildExfatFileTreeOn(&dev, nullptr, TRUE);
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->GetLabel(), "LMXEXFAT");
  std::map<std::string, Entry> tree;
  Collect(root, "", &tree);
  // count() comes first because operator[] would add a zeroed entry for an absent path, and that
  // entry would also upset the size comparison with the loaded tree.
  ASSERT_TRUE(tree.count("/fragmented.bin"));
  EXPECT_GE(tree["/fragmented.bin"].runs, 10u);
  EXPECT_EQ(tree["/fragmented.bin"].size, 72000u);
  ASSERT_TRUE(tree.count("/frag-deleted.bin"));
  EXPECT_TRUE(tree["/frag-deleted.bin"].state & FILE_STATE_DELETED);
  EXPECT_GE(tree["/frag-deleted.bin"].runs, 10u);
  // exfat-fuse frees a deleted file's chain: its runs are the free clusters
  // from the first on (the lmximage test checks they hold its content).
  EXPECT_TRUE(tree["/frag-deleted.bin"].attributes & FILE_ATTR_CONTENT_GUESSED);
  EXPECT_FALSE(tree["/Trash me.txt"].attributes & FILE_ATTR_CONTENT_GUESSED);
  ASSERT_TRUE(tree.count("/empty.txt"));
  EXPECT_EQ(tree["/empty.txt"].runs, 0u);
  // 251 letters and ".txt" make 255 characters, the longest name exFAT allows, spread over 17 name
  // entries of 15.
  EXPECT_TRUE(tree.count("/" + std::string(251, 'L') + ".txt"));
  ASSERT_TRUE(tree.count("/Old Project/src/main.c"));
  EXPECT_TRUE(tree["/Old Project/src/main.c"].state & FILE_STATE_DELETED);
  EXPECT_TRUE(tree["/Old Project"].attributes & FILE_ATTR_DIRECTORY);
  EXPECT_GT(tree["/Documents/note.txt"].written, 0u);

  MemoryRSData stream;
  treestream::SaveTree(root, &stream);
  // Saving leaves the position at the end of the stream, so loading must start again from 0.
  stream.pos = 0;
  CFileNode* back = treestream::LoadTree(&stream);
  ASSERT_NE(back, nullptr);
  ASSERT_TRUE(back->IsFileSystemNode());
  EXPECT_EQ(back->GetFileSystemType(), FS_EXFAT);
  std::map<std::string, Entry> loaded;
  Collect(back, "", &loaded);
  // Equal sizes here, with each path of tree found in loaded below, mean that neither side has a
  // path the other lacks.
  ASSERT_EQ(loaded.size(), tree.size());
  for (const auto& kv : tree) {
    ASSERT_TRUE(loaded.count(kv.first)) << kv.first;
    EXPECT_EQ(loaded[kv.first].size, kv.second.size) << kv.first;
    EXPECT_EQ(loaded[kv.first].runs, kv.second.runs) << kv.first;
    EXPECT_EQ(loaded[kv.first].state, kv.second.state) << kv.first;
  }
  // The loaded tree is a second set of nodes, so each root is freed on its own.
  DeleteFatTree(back);
  DeleteFatTree(root);
}

}  // namespace
