// HFS+ trees of volumes made by xorriso (tests/fixtures/make-hfsplus),
// checked against the manifest and The Sleuth Kit; and of the same volume
// after the tests' writer (hfsplus_writer.h) deleted files, kept journal
// copies, made hard links and compressed files, with fls listing what is left.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "filesystem/file_node.h"
#include "filesystem/file_properties.h"
#include "filesystem/hfsplus/hfsplus_tree_builder.h"
#include "filesystem/hfsplus/image_tests/hfsplus_writer.h"
#include "filesystem/tests/memory_rsdata.h"
#include "filesystem/tests/tree_stream.h"
#include "filesystem/tests/image_tree_check.h"
#include "platform/testsupport/testsupport.h"
#include "storage/volume_device.h"

namespace {

using imagetree::BorrowedBytesDevice;
using imagetree::Content;

// Names as HFS+ stores them: decomposed.
const std::string kCafe = "/Cafe\xCC\x81 re\xCC\x81sume\xCC\x81";
// Paths are compared byte by byte, so a precomposed letter would not match. The v after \x88 also
// ends the hex escape; a letter from a to f there would be read as part of it.
const std::string kCafeFile = kCafe + "/nai\xCC\x88ve.txt";

// node is borrowed from the tree, so an Item must not be used after FreeFileTreeAll on that tree.
struct Item {
  CFileNode* node;
  uint64_t size;
  uint16_t state, attributes;
  bool folder;
};

// Walks depth first and keys each node by its full path. The root itself is not entered, and an
// empty starting path makes keys such as /Documents/note.txt. Two nodes with the same path would
// share one entry, the later replacing the earlier.
void Collect(CFileNode* n, const std::string& path, std::map<std::string, Item>* out) {
  for (CFileNode* c = n->m_firstChild; c; c = c->m_nextSibling) {
    IFileProperties* p = c->m_properties;
    const std::string at = path + "/" + p->GetName();
    (*out)[at] = {c, p->GetSize(), p->GetState(), p->GetAttributes(),
                  (p->GetAttributes() & FILE_ATTR_DIRECTORY) != 0};
    Collect(c, at, out);
  }
}

// Lines are path, size and SHA-256, parted by tabs. The size is read just to get past it. A file
// that does not open gives an empty map, which the callers' lookups then report.
std::map<std::string, std::string> Manifest(const std::string& path) {
  std::map<std::string, std::string> m;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string p, size, sha;
    std::getline(f, p, '\t');
    std::getline(f, size, '\t');
    std::getline(f, sha, '\t');
    m[p] = sha;
  }
  return m;
}

// fls -r -p: path -> inode, without the special files.
std::map<std::string, uint32_t> Fls(const std::string& image) {
  std::map<std::string, uint32_t> m;
  std::istringstream in(lmxtest::ShellOutput("fls -r -p '" + image + "'"));
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(":\t");
    if (colon == std::string::npos) continue;
    const std::string path = "/" + line.substr(colon + 2);
    if (path[1] == '$') continue;
    // In "r/r 25:\tDocuments/note.txt" the colon is at 6 and the last space before it at 3, so the
    // two characters from 4 give inode 25. Searching back from the colon keeps spaces in the
    // file's name out of it.
    size_t sp = line.rfind(' ', colon);
    m[path] = uint32_t(std::strtoul(line.substr(sp + 1, colon - sp - 1).c_str(), nullptr, 10));
  }
  return m;
}

// The bytes of an image as a device.
class HfsPlusImage : public ::testing::Test {
 protected:
  void SetUp() override {
    // The output must begin with ok; npos, for no output, is not 0 either and counts as missing
    // tools.
    if (lmxtest::ShellOutput("command -v fls >/dev/null && command -v xorriso >/dev/null && echo ok").find("ok") != 0)
      LMX_SKIP_OR_FAIL_UNDER_CI("fls or xorriso is missing");
    folder = imagetree::FixtureFolder("make-hfsplus");
    if (folder.empty()) LMX_SKIP_OR_FAIL_UNDER_CI("make-hfsplus failed");
  }
  std::string folder;
};

TEST_F(HfsPlusImage, LiveFilesAreTheOnesTheOracleListsWithTheirContent) {
  const std::string image = folder + "/hfsplus.img";
  CImageFileDevice dev(image.c_str());
  ASSERT_TRUE(dev.Open());
  CFileSystemNode* root = BuildHfsPlusFileTreeOn(&dev, nullptr, TRUE);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetFileSystemType(), FS_HFSPLUS);
  EXPECT_STREQ(root->GetLabel(), "LMXHFS");
  std::map<std::string, Item> tree;
  Collect(root, "", &tree);
  const std::map<std::string, uint32_t> fls = Fls(image);
  const std::map<std::string, std::string> manifest = Manifest(folder + "/hfsplus.manifest");
  // An empty or cut listing would let the loop below pass without checking much.
  ASSERT_GT(fls.size(), 130u);
  // Equal counts, together with the lookup of every listed path below, make the two sets of paths
  // the same.
  EXPECT_EQ(tree.size(), fls.size());
  for (const auto& kv : fls) {
    ASSERT_TRUE(tree.count(kv.first)) << kv.first;
    const Item& it = tree[kv.first];
    EXPECT_EQ(it.state, 0) << kv.first;
    ASSERT_TRUE(manifest.count(kv.first)) << kv.first;
    if (it.folder) continue;
    const std::string want = manifest.at(kv.first);
    EXPECT_EQ(Content(&dev, it.node), want) << kv.first;
    // The content is checked twice against the manifest: through the tree's node and through the
    // oracle's inode. cut keeps the 64 hex digits of the hash and drops the file name that
    // sha256sum prints after them.
    EXPECT_EQ(lmxtest::ShellOutput("icat '" + image + "' " + std::to_string(kv.second) + " | sha256sum | cut -c1-64"),
              want + "\n")
        << kv.first;
  }
  // Names are kept decomposed, as stored.
  EXPECT_TRUE(tree.count(kCafeFile));

  // Saves the tree and loads it again, to show that the file system type, the paths and what is
  // needed to read contents survive. The position goes back to 0 so that loading starts at the
  // first byte written.
  MemoryRSData stream;
  treestream::SaveTree(root, &stream);
  stream.pos = 0;
  CFileNode* back = treestream::LoadTree(&stream);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetFileSystemType(), FS_HFSPLUS);
  std::map<std::string, Item> loaded;
  Collect(back, "", &loaded);
  EXPECT_EQ(loaded.size(), tree.size());
  for (const auto& kv : tree)
    if (!kv.second.folder) {
      // Both nodes are read from the same device, so the first tree has to stay allocated until
      // this loop is done.
      EXPECT_EQ(Content(&dev, loaded[kv.first].node), Content(&dev, kv.second.node)) << kv.first;
    }
  FreeFileTreeAll(back);
  FreeFileTreeAll(root);
}

// The same volume as HFSX (case-sensitive, binary key order) and inside an
// HFS wrapper: the same files with the same contents.
TEST_F(HfsPlusImage, HfsxAndAWrappedVolumeGiveTheSameTree) {
  // base borrows these bytes, so plain must not change or go away while it is in use; the variants
  // below are separate copies.
  const std::vector<uint8_t> plain = lmxtest::ReadFileBytes(folder + "/hfsplus.img");
  BorrowedBytesDevice base(plain);
  CFileSystemNode* want = BuildHfsPlusFileTreeOn(&base, nullptr, TRUE);
  ASSERT_NE(want, nullptr);
  std::map<std::string, Item> wantTree;
  Collect(want, "", &wantTree);
  std::vector<uint8_t> hfsx = plain;
  // The volume header begins at byte 1024 with its two-letter signature, followed by a big-endian
  // version whose low byte is 1027. HFSX has version 5.
  hfsx[1024] = 'H', hfsx[1025] = 'X', hfsx[1027] = 5;
  hfswriter::Volume v(plain);
  // In the catalog's header node the descriptor takes 14 bytes, and the key compare type is byte
  // 37 of the header record after it. 0xBC selects binary comparison.
  hfsx[v.catalog + 14 + 37] = 0xBC;
  // A wrapper of 512-byte blocks whose embedded extent starts 64 sectors in.
  std::vector<uint8_t> wrapped(64 * 512, 0);
  wrapped.insert(wrapped.end(), plain.begin(), plain.end());
  // The wrapper's fields are big-endian. 0x02 at 0x16 makes the block size 0x200 = 512, the blocks
  // start at sector 16, and the embedded volume starts at block 48, so it is found at sector 16 +
  // 48 = 64, where plain was appended.
  uint8_t* mdb = wrapped.data() + 1024;
  mdb[0] = 0x42, mdb[1] = 0x44;
  mdb[0x16] = 0x02;
  mdb[0x1D] = 16;
  mdb[0x7C] = 0x48, mdb[0x7D] = 0x2B;
  mdb[0x7F] = 48;
  // The wrapper's block count is a 16-bit field, so this layout can describe at most 65535 blocks
  // of 512 bytes.
  const uint32_t blocks = uint32_t(plain.size() / 512);
  mdb[0x80] = uint8_t(blocks >> 8), mdb[0x81] = uint8_t(blocks);
  for (const std::vector<uint8_t>* bytes : {&hfsx, &wrapped}) {
    BorrowedBytesDevice dev(*bytes);
    CFileSystemNode* root = BuildHfsPlusFileTreeOn(&dev, nullptr, TRUE);
    ASSERT_NE(root, nullptr);
    std::map<std::string, Item> tree;
    Collect(root, "", &tree);
    EXPECT_EQ(tree.size(), wantTree.size());
    for (const auto& kv : wantTree) {
      ASSERT_TRUE(tree.count(kv.first)) << kv.first;
      if (!kv.second.folder) {
        // Content gets the whole wrapped image as its device, so this matches only if the tree's
        // data positions include the 64 sectors in front of the volume.
        EXPECT_EQ(Content(&dev, tree[kv.first].node), Content(&base, kv.second.node)) << kv.first;
      }
    }
    FreeFileTreeAll(root);
  }
  const std::string image = lmxtest::MakeTempDir("hfsx") + "hfsx.img";
  ASSERT_TRUE(lmxtest::WriteFileBytes(image, hfsx.data(), hfsx.size()));
  // The oracle takes it for HFSX; its listing is not compared, as the keys
  // stay in the case-folded order the volume was written in.
  EXPECT_NE(lmxtest::ShellOutput("fsstat '" + image + "'").find("HFSX"), std::string::npos);
  FreeFileTreeAll(want);
}

// All edits are made in memory through v, using ids from the listing of the untouched image, and
// are then written out as one image. That image is checked in turn by the oracle, by a bare
// catalog scan, by a full tree and by a tree of deleted files only. The order of the edits
// matters: the journal must exist before a deletion can leave a copy in it.
TEST_F(HfsPlusImage, WrittenDeletionsJournalHardLinksAndCompressionComeBack) {
  std::vector<uint8_t> bytes = lmxtest::ReadFileBytes(folder + "/hfsplus.img");
  const std::map<std::string, uint32_t> before = Fls(folder + "/hfsplus.img");
  const std::map<std::string, std::string> manifest = Manifest(folder + "/hfsplus.manifest");
  hfswriter::Volume v(bytes);
  uint32_t free = v.Grow(200);
  v.MakeJournal(free, 64);
  // Moves past the blocks given to the journal, so that the compressed files' forks do not land on
  // them.
  free += 65;
  // The numbers 1 to n, one a line. For 300 that is 9 * 2 + 90 * 3 + 201 * 4 = 1092 bytes.
  auto text = [](int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += std::to_string(i) + "\n";
    return std::vector<uint8_t>(s.begin(), s.end());
  };
  // One file for each way through the decoder: type 7 is not decoded, type 4 has its chunks in the
  // resource fork and type 3 keeps its data in the attribute. text(9000) is 43893 bytes, below
  // kHfsMaxDecodedBytes, so its content is kept.
  v.Compress({{before.at("/lzvn.txt"), 7, text(300)},
              {before.at("/packed.txt"), 4, text(9000)},
              {before.at("/small-packed.txt"), 3, text(600)}},
             free);
  std::vector<uint8_t> fork(6000);
  // i * 7 alone would repeat every 256 bytes; i / 251 shifts each repetition, so sectors read in
  // the wrong order change the hash.
  for (size_t i = 0; i < fork.size(); ++i) fork[i] = uint8_t(i * 7 + i / 251);
  free += 40;  // past the compressed files' forks
  v.AddResourceFork(before.at("/Documents/note.txt"), fork, free);
  v.MakePrivateFolder(before.at("/~~~~HFS+ Private Data"));
  uint32_t inode = 0;
  std::string inodePath;
  for (const auto& kv : before)
    if (kv.first.find("/iNode") != std::string::npos) {
      inode = kv.second;
      inodePath = kv.first;
    }
  ASSERT_NE(inode, 0u);
  // Both links point at one inode file, so both must later give that file's content.
  v.MakeHardLink(before.at("/link-a.txt"), inode);
  v.MakeHardLink(before.at("/link-b.txt"), inode);
  // A folder erased with everything it held but one file the journal keeps:
  // that file has no parent.
  v.DeleteFile(before.at(kCafe), false, true);
  // Its parent id now belongs to no folder record, which is why the tree is expected to show it
  // under /LostFiles1.
  v.DeleteFile(before.at(kCafeFile), true);
  // A deleted folder and its file, both from the journal.
  v.DeleteFile(before.at("/Documents/Reports/2024/summary.txt"), true);
  v.DeleteFile(before.at("/Documents/Reports/2024"), true);
  v.DeleteFile(before.at("/Documents/Reports/gone.txt"), true);
  // Deleted, then its first block taken again.
  v.DeleteFile(before.at("/Documents/doomed.bin"), true);
  // The last record of a leaf node, found in that node's slack only.
  uint32_t lastInNode = 0;
  std::string slackName;
  v.ForEachRecord([&](hfswriter::RecordAt at, uint8_t* rec) {
    // Takes the first file record (type 2) that is the last of its node. No later record has to
    // move down over it when it is removed, so its bytes stay in the slack.
    if (lastInNode || at.index + 1 != v.Count(at.node) || hfswriter::Volume::RecordType(rec) != 2) return;
    // A file record keeps its id at byte 8 of its body.
    lastInNode = hfswriter::G32(hfswriter::Volume::Body(rec) + 8);
  });
  ASSERT_NE(lastInNode, 0u);
  // A leaf node inside the chain holding files of /Many only, freed whole.
  const uint32_t many = before.at("/Many");
  uint32_t unlinked = 0;
  v.ForEachRecord([&](hfswriter::RecordAt at, uint8_t*) {
    // Looking at index 0 alone visits each node once.
    if (unlinked || at.index) return;
    uint8_t* node = v.Node(at.node);
    // The first two words of a node are its forward and backward links; both being set means it
    // has neighbours on either side in the chain.
    if (!hfswriter::G32(node) || !hfswriter::G32(node + 4)) return;
    for (uint16_t i = 0; i < v.Count(at.node); ++i) {
      uint8_t* rec = node + v.Offset(at.node, i);
      // One folder, thread or foreign record rules the node out. Otherwise unlinking it could take
      // away a folder and leave other files without a parent.
      if (hfswriter::Volume::RecordType(rec) != 2 || hfswriter::Volume::KeyParent(rec) != many) return;
    }
    unlinked = at.node;
  });
  ASSERT_NE(unlinked, 0u);
  for (const auto& kv : before)
    if (kv.second == lastInNode) slackName = kv.first;
  ASSERT_FALSE(slackName.empty());
  // Without a journal copy, so that the slack is where this record has to be found.
  v.DeleteFile(lastInNode, false);
  std::vector<std::string> unlinkedNames;
  // UnlinkLeaf gives ids, while the comparisons below go by path, so the first listing is searched
  // by value.
  for (uint32_t id : v.UnlinkLeaf(unlinked))
    for (const auto& kv : before)
      if (kv.second == id) unlinkedNames.push_back(kv.first);
  ASSERT_GE(unlinkedNames.size(), 3u);
  const std::string dir = lmxtest::MakeTempDir("hfsplus-written");
  const std::string image = dir + "written.img";
  // doomed.bin's first block is in use again.
  CImageFileDevice orig((folder + "/hfsplus.img").c_str());
  ASSERT_TRUE(orig.Open());
  // doomed.bin is already deleted in v, so its first block is looked up in a tree of the untouched
  // image.
  CFileSystemNode* first = BuildHfsPlusFileTreeOn(&orig, nullptr, TRUE);
  ASSERT_NE(first, nullptr);
  std::map<std::string, Item> origTree;
  Collect(first, "", &origTree);
  {
    // The caller owns the run list that GetDataRunList returns.
    std::unique_ptr<IDataRunList> runs(origTree["/Documents/doomed.bin"].node->m_properties->GetDataRunList());
    ASSERT_TRUE(runs && runs->GetFirstRun());
    v.SetInUse(static_cast<uint32_t>(runs->GetFirstRun()->start), true);
  }
  FreeFileTreeAll(first);
  // Has to follow the last edit, as the bytes are written out next.
  v.Finish();
  ASSERT_TRUE(lmxtest::WriteFileBytes(image, v.b.data(), v.b.size()));

  // The oracle lists exactly what is left.
  std::map<std::string, uint32_t> after = Fls(image);
  std::map<std::string, uint32_t> expect = before;
  for (const std::string& gone :
       std::vector<std::string>{kCafe, kCafeFile, "/Documents/Reports/2024", "/Documents/Reports/2024/summary.txt",
                                "/Documents/Reports/gone.txt", "/Documents/doomed.bin"})
    expect.erase(gone);
  expect.erase(slackName);
  for (const std::string& n : unlinkedNames) expect.erase(n);
  // The private folder and what lies below it are dropped from both sides, since MakePrivateFolder
  // changes that folder while the first listing still has it as it was.
  std::map<std::string, uint32_t> afterNoPrivate;
  for (const auto& kv : after)
    if (kv.first.find("HFS+ Private Data") == std::string::npos) afterNoPrivate.insert(kv);
  std::map<std::string, uint32_t> expectNoPrivate;
  for (const auto& kv : expect)
    if (kv.first.find("HFS+ Private Data") == std::string::npos) expectNoPrivate.insert(kv);
  // By path: the oracle gives a link the id of its inode file.
  std::vector<std::string> afterPaths, expectPaths;
  // Maps iterate in key order, so both vectors come out sorted and can be compared directly.
  for (const auto& kv : afterNoPrivate) afterPaths.push_back(kv.first);
  for (const auto& kv : expectNoPrivate) expectPaths.push_back(kv.first);
  EXPECT_EQ(afterPaths, expectPaths);
  // The oracle decodes the compressed files and follows the links.
  const std::string shared = manifest.at(inodePath);
  EXPECT_EQ(lmxtest::ShellOutput("icat '" + image + "' " + std::to_string(after["/link-a.txt"]) +
                                 " | sha256sum | cut -c1-64"),
            shared + "\n");
  EXPECT_EQ(lmxtest::ShellOutput("icat '" + image + "' " + std::to_string(after["/packed.txt"]) +
                                 " | sha256sum | cut -c1-64"),
            manifest.at("/packed.txt") + "\n");
  EXPECT_EQ(lmxtest::ShellOutput("icat '" + image + "' " + std::to_string(after["/small-packed.txt"]) +
                                 " | sha256sum | cut -c1-64"),
            manifest.at("/small-packed.txt") + "\n");

  CImageFileDevice dev(image.c_str());
  ASSERT_TRUE(dev.Open());
  {
    // Each place deleted records are kept gave some.
    HfsPlusRecognition rec = RecognizeHfsPlus(&dev, 0);
    ASSERT_TRUE(rec.found);
    EXPECT_TRUE(rec.header.Journaled());
    HfsPlusVolume volume(&dev, rec.header);
    volume.LoadMetadata();
    HfsCatalogScan scan;
    ASSERT_TRUE(ScanHfsCatalog(volume, &scan));
    // A source that gave nothing reads as 0 here, so the checks below fail instead of missing an
    // entry.
    std::map<int, int> bySource;
    for (const HfsFoundRecord& f : scan.deleted) ++bySource[f.source];
    EXPECT_GT(bySource[kHfsFromSlack], 0);
    EXPECT_GT(bySource[kHfsFromJournal], 0);
    EXPECT_GE(bySource[kHfsFromUnlinkedNode], int(unlinkedNames.size()));
  }
  CFileSystemNode* root = BuildHfsPlusFileTreeOn(&dev, nullptr, TRUE);
  ASSERT_NE(root, nullptr);
  std::map<std::string, Item> tree;
  Collect(root, "", &tree);
  // The count is checked first because tree[p] would insert an empty Item with a null node for a
  // missing path.
  auto has = [&](const std::string& p, bool deleted) {
    if (!tree.count(p)) return ::testing::AssertionFailure() << p << " is not in the tree";
    if (bool(tree[p].state & FILE_STATE_DELETED) != deleted) return ::testing::AssertionFailure() << p << " state";
    return ::testing::AssertionSuccess();
  };
  // Live files stay as the oracle has them; the private folder is not shown.
  for (const auto& kv : afterNoPrivate) EXPECT_TRUE(has(kv.first, false));
  EXPECT_EQ(Content(&dev, tree["/link-a.txt"].node), shared);
  EXPECT_EQ(Content(&dev, tree["/link-b.txt"].node), shared);
  EXPECT_EQ(Content(&dev, tree["/packed.txt"].node), manifest.at("/packed.txt"));
  EXPECT_EQ(Content(&dev, tree["/small-packed.txt"].node), manifest.at("/small-packed.txt"));
  // The content is not decoded, but the size from the attribute's header is known: 1092 bytes.
  EXPECT_EQ(tree["/lzvn.txt"].size, text(300).size());
  // A resource fork beside its file, as the oracle reads it.
  ASSERT_TRUE(has("/Documents/note.txt:rsrc", false));
  EXPECT_EQ(Content(&dev, tree["/Documents/note.txt:rsrc"].node), lmxtest::Sha256Hex(fork));
  EXPECT_EQ(Content(&dev, tree["/Documents/note.txt"].node), manifest.at("/Documents/note.txt"));
  // The suffix makes icat read the resource fork's attribute instead of the data fork.
  EXPECT_EQ(lmxtest::ShellOutput("icat '" + image + "' " + std::to_string(after["/Documents/note.txt"]) +
                                 "-4353 | sha256sum | cut -c1-64"),
            lmxtest::Sha256Hex(fork) + "\n");
  // Content that is not decoded has no runs, so the compressed bytes are not offered as the file's
  // content.
  EXPECT_EQ(tree["/lzvn.txt"].node->m_properties->GetDataRunList(), nullptr);
  // The deleted ones with their contents.
  ASSERT_TRUE(has("/LostFiles1/nai\xCC\x88ve.txt", true));
  EXPECT_EQ(Content(&dev, tree["/LostFiles1/nai\xCC\x88ve.txt"].node), manifest.at(kCafeFile));
  ASSERT_TRUE(has("/Documents/Reports/2024", true));
  ASSERT_TRUE(has("/Documents/Reports/2024/summary.txt", true));
  EXPECT_EQ(Content(&dev, tree["/Documents/Reports/2024/summary.txt"].node),
            manifest.at("/Documents/Reports/2024/summary.txt"));
  ASSERT_TRUE(has("/Documents/Reports/gone.txt", true));
  EXPECT_EQ(Content(&dev, tree["/Documents/Reports/gone.txt"].node), manifest.at("/Documents/Reports/gone.txt"));
  // The counterpart of doomed.bin below: none of this file's blocks were taken again, so the mark
  // must be absent here and present there.
  EXPECT_FALSE(tree["/Documents/Reports/gone.txt"].attributes & FILE_ATTR_POSSIBLY_OVERWRITTEN);
  ASSERT_TRUE(has("/Documents/doomed.bin", true));
  EXPECT_TRUE(tree["/Documents/doomed.bin"].attributes & FILE_ATTR_POSSIBLY_OVERWRITTEN);
  ASSERT_TRUE(has(slackName, true)) << "from the slack";
  EXPECT_EQ(Content(&dev, tree[slackName].node), manifest.at(slackName));
  // Covers deleted entries too, not just the live ones compared above.
  for (const auto& kv : tree) EXPECT_EQ(kv.first.find("HFS+ Private Data"), std::string::npos) << kv.first;

  // Deleted files only: no live file stays, every deleted one does.
  CFileSystemNode* onlyDeleted = BuildHfsPlusFileTreeOn(&dev, nullptr, FALSE);
  ASSERT_NE(onlyDeleted, nullptr);
  std::map<std::string, Item> del;
  Collect(onlyDeleted, "", &del);
  // Folders are left out because a live folder stays when a deleted file lies below it.
  for (const auto& kv : del)
    if (!kv.second.folder) {
      EXPECT_TRUE(kv.second.state & FILE_STATE_DELETED) << kv.first;
    }
  // The other direction: with the loop above, the files of this tree are the deleted files of the
  // full one.
  for (const auto& kv : tree)
    if (!kv.second.folder && (kv.second.state & FILE_STATE_DELETED)) {
      EXPECT_TRUE(del.count(kv.first)) << kv.first;
    }
  FreeFileTreeAll(onlyDeleted);
  FreeFileTreeAll(root);
}

}  // namespace
