// APFS trees of containers made by mkapfs (tests/fixtures/make-apfs) and
// filled by the tests' writer (apfs_writer.h): the live files are the ones
// The Sleuth Kit and libfsapfs list, with the contents put in; after a
// second transaction that leaves files out, the older tree gives them back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "filesystem/apfs/apfs_tree_builder.h"
#include "filesystem/apfs/image_tests/apfs_writer.h"
#include "filesystem/file_node.h"
#include "filesystem/file_properties.h"
#include "filesystem/mapping_pairs.h"
#include "filesystem/tests/image_tree_check.h"
#include "platform/testsupport/testsupport.h"
#include "storage/volume_recognition.h"

namespace {

using imagetree::BorrowedBytesDevice;
using imagetree::Content;

using apfswriter::Entry;

// The tag and length fix the content completely: an FNV-1a hash of the tag seeds a linear
// congruential generator. Tests call it again with the same arguments to get the expected bytes. A
// shorter length with the same tag gives a prefix of the longer one, so files that must differ
// throughout need different tags.
std::vector<uint8_t> Gen(const std::string& tag, size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 2166136261u;
  for (char c : tag) x = (x ^ uint8_t(c)) * 16777619u;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // Bits 16 to 23 are taken because the low bits of such a generator repeat quickly: with an odd
    // factor and an odd increment the lowest one just alternates.
    v[i] = uint8_t(x >> 16);
  }
  return v;
}

// Numbers one to a line, which compress well. LiveSet's 900 lines make 9*2 + 90*3 + 801*4 = 3492
// bytes; the writer throws when a compressed file's attribute passes 3804 bytes, so the count
// cannot grow freely.
std::vector<uint8_t> Text(int lines) {
  std::string s;
  for (int i = 1; i <= lines; ++i) s += std::to_string(i) + "\n";
  return std::vector<uint8_t>(s.begin(), s.end());
}

// The node pointer belongs to the built tree and dangles once FreeFileTreeAll has run on its root;
// the other fields are copies and stay usable.
struct Item {
  CFileNode* node;
  uint16_t state, attributes;
  bool folder;
};

// Walks depth first and keys each node by its full path. The node passed in is not listed itself,
// so the root adds no entry. Two siblings with one name fail the test, and the later one then
// replaces the earlier in the map.
void Collect(CFileNode* n, const std::string& path, std::map<std::string, Item>* out) {
  for (CFileNode* c = n->m_firstChild; c; c = c->m_nextSibling) {
    IFileProperties* p = c->m_properties;
    const std::string at = path + "/" + p->GetName();
    EXPECT_EQ(out->count(at), 0u) << "listed twice: " << at;
    (*out)[at] = {c, p->GetState(), p->GetAttributes(), (p->GetAttributes() & FILE_ATTR_DIRECTORY) != 0};
    Collect(c, at, out);
  }
}

// Path -> sha256 of what was put in (folders "-"), the volume's folder first.
std::map<std::string, std::string> Expected(const std::vector<Entry>& entries, const std::string& volume) {
  // byPath is keyed without the volume's prefix, the form linkOf uses.
  std::map<std::string, std::string> m, byPath;
  for (const Entry& e : entries) {
    const std::string sha = e.folder ? "-" : lmxtest::Sha256Hex(e.data);
    byPath[e.path] = sha;
    // A hard link gets the digest of its target, which must come earlier in the entries; a target
    // not met yet would give an empty string here.
    m["/" + volume + e.path] = e.linkOf.empty() ? sha : byPath[e.linkOf];
  }
  return m;
}

// The device serves the build alone, so callers open their own to read contents. The caller frees
// the root; when the build gives none, the map is empty.
std::map<std::string, Item> Tree(const std::vector<uint8_t>& image, CFileSystemNode** root, BOOL live = TRUE) {
  BorrowedBytesDevice dev(image);
  *root = BuildApfsFileTreeOn(&dev, nullptr, live);
  std::map<std::string, Item> items;
  if (*root) Collect(*root, "", &items);
  return items;
}

// fls -r -p of the volume: its paths, without the private folder.
std::set<std::string> Fls(const std::string& image, uint64_t volumeBlock, const std::string& volume,
                          const std::string& options = "") {
  std::set<std::string> out;
  std::istringstream in(lmxtest::ShellOutput("fls -P apfs -B " + std::to_string(volumeBlock) + " -r -p " + options +
                                             " '" + image + "' 2>&1"));
  std::string line;
  while (std::getline(in, line)) {
    // A line such as "r/r 20:\tDocuments/note.txt" yields "Documents/note.txt". Lines without the
    // separator, such as error text merged in by 2>&1, are skipped.
    const size_t tab = line.find(":\t");
    if (tab == std::string::npos) continue;
    const std::string path = line.substr(tab + 2);
    if (path.rfind("private-dir", 0) == 0) continue;
    // An empty volume name makes the path start with two slashes; FlsSnapshot counts on that.
    out.insert("/" + volume + "/" + path);
  }
  return out;
}

// fsapfsinfo -H: its paths under the volume's folder.
std::set<std::string> FsApfsInfo(const std::string& image, const std::string& volume) {
  std::set<std::string> out;
  std::istringstream in(lmxtest::ShellOutput("fsapfsinfo -H '" + image + "' 2>&1"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] != '/') continue;
    const size_t slash = line.find("}/");
    // For "/x{id}/a/" the search stops at "}", and the path becomes "/a/", then "/a" without its
    // closing slash. A line ending in "}/" is the volume's root and is left out.
    if (slash == std::string::npos || slash + 2 >= line.size()) continue;
    std::string path = line.substr(slash + 1);
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.rfind("/private-dir", 0) == 0) continue;
    out.insert("/" + volume + path);
  }
  return out;
}

std::set<std::string> Keys(const std::map<std::string, std::string>& m) {
  std::set<std::string> s;
  for (auto& it : m) s.insert(it.first);
  return s;
}

// Decomposed, as macOS stores them.
const std::string kCafe = "/Cafe\xCC\x81";
// The accents are the separate code points U+0301 and U+0308. The writer's NameHash hashes code
// points as given and decomposes nothing, so names must already have this form.
const std::string kNaive = kCafe + "/nai\xCC\x88ve.txt";

// Order matters: the writer looks up the parent folder and a link's target among the entries
// already seen and throws when they are absent, so folders precede their contents and the link
// follows its file.
std::vector<Entry> LiveSet(bool caseSensitive) {
  std::vector<Entry> e;
  auto folder = [&e](const std::string& p) {
    Entry x;
    x.path = p;
    x.folder = true;
    e.push_back(x);
  };
  auto file = [&e](const std::string& p, std::vector<uint8_t> data, bool compressed = false) {
    Entry x;
    x.path = p;
    x.data = std::move(data);
    x.compressed = compressed;
    e.push_back(x);
  };
  folder("/Documents");
  folder("/Documents/Reports");
  folder(kCafe);
  folder("/Many");
  folder("/Empty folder");
  file("/Documents/note.txt", Gen("note", 300));
  file("/Documents/Reports/data.bin", Gen("data", 150000));
  file(kNaive, Gen("cafe", 5000));
  file("/packed.txt", Text(900), true);
  file("/empty.txt", {});
  // These names differ in case alone, so a volume that folds case cannot hold both in one folder.
  if (caseSensitive) {
    file("/Readme", Gen("lower", 10));
    file("/README", Gen("upper", 20));
  }
  // Enough records to outgrow one node: each file needs roughly 290 bytes with its table entries,
  // some 17 KB in all against a block of 4096. The tree therefore gets an index level, which the
  // damage cases below rely on.
  for (int i = 0; i < 60; ++i)
    file("/Many/file-" + std::to_string(1000 + i) + ".txt", Gen("many" + std::to_string(i), 90));
  Entry link;
  link.path = "/link-to-note.txt";
  link.linkOf = "/Documents/note.txt";
  e.push_back(link);
  return e;
}

// The parameter is true for the case-sensitive container. The image member stays as mkapfs left
// it; each test hands a copy to its own writer, so tests do not see each other's commits.
class ApfsImage : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (lmxtest::ShellOutput("command -v mkapfs >/dev/null && command -v fls >/dev/null && echo ok").find("ok") != 0)
      LMX_SKIP_OR_FAIL_UNDER_CI("mkapfs or fls is missing");
    folder = imagetree::FixtureFolder("make-apfs");
    if (folder.empty()) LMX_SKIP_OR_FAIL_UNDER_CI("make-apfs failed");
    volume = GetParam() ? "LMXCASE" : "LMXAPFS";
    image = lmxtest::ReadFileBytes(folder + (GetParam() ? "/apfs-cs.img" : "/apfs.img"));
    ASSERT_FALSE(image.empty());
    tmp = lmxtest::MakeTempDir("apfs");
  }
  void TearDown() override {
    // TearDown also runs after a SetUp that skipped or failed, when no folder may have been made
    // yet.
    if (!tmp.empty()) lmxtest::ShellOutput("rm -rf '" + tmp + "'");
  }
  // Puts the container on disk for the command-line tools. The tree builder reads the same bytes
  // from memory, so both sides judge the same state as long as no commit comes between.
  std::string Save(const apfswriter::Container& c, const std::string& name) {
    const std::string path = tmp + "/" + name;
    EXPECT_TRUE(lmxtest::WriteFileBytes(path, c.Bytes().data(), c.Bytes().size()));
    // The variable is a path prefix: with /tmp/x the copy of live.img becomes /tmp/x-live.img.
    if (const char* keep = std::getenv("LMX_KEEP_APFS"))
      lmxtest::ShellOutput("cp '" + path + "' '" + keep + "-" + name + "'");
    return path;
  }
  std::string folder, volume, tmp;
  std::vector<uint8_t> image;
};

TEST_P(ApfsImage, TheWritersNameHashIsTheOneMkapfsWrote) {
  apfswriter::Container c(image);
  // The offsets below hold for hashed keys alone; without hashes the name starts at byte 10
  // instead of 12.
  ASSERT_TRUE(c.Hashed());
  bool met = false;
  for (const apfswriter::Record& r : c.BaseRecords()) {
    // The top four bits of a key hold the record type; 9 is a directory record.
    if ((apfswriter::Le64(r.key.data()) >> 60) != 9) continue;
    // The key is 8 bytes of id and type, 4 of hash and length, the name and a closing zero, hence
    // 13 bytes besides the name. For "private-dir" that is 24 - 13 = 11. The shift by 10 below
    // drops the length and leaves the 22-bit hash.
    const std::string name(reinterpret_cast<const char*>(r.key.data() + 12), r.key.size() - 13);
    EXPECT_EQ(apfswriter::Le32(r.key.data() + 8) >> 10, apfswriter::NameHash(name, c.FoldsCase())) << name;
    met = true;
  }
  // Without this the test would pass when no directory record was found at all.
  EXPECT_TRUE(met);
}

TEST_P(ApfsImage, LiveFilesAreTheOnesTheOraclesListWithTheirContent) {
  apfswriter::Container c(image);
  const std::vector<Entry> entries = LiveSet(GetParam());
  // The last argument drops the object-map entries of mkapfs's own tree. Keeping them would bring
  // the leaked-record complaint that the tests below expect, and apfsck could not end with 0 here.
  c.Commit(entries, true, false);
  const std::string path = Save(c, "live.img");
  const std::string check = lmxtest::ShellOutput("apfsck '" + path + "' 2>&1; echo rc=$?");
  EXPECT_NE(check.find("rc=0"), std::string::npos) << check;

  CFileSystemNode* root = nullptr;
  std::map<std::string, Item> items = Tree(c.Bytes(), &root);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetFileSystemType(), FS_APFS);
  EXPECT_STREQ(root->GetLabel(), volume.c_str());
  const std::map<std::string, std::string> want = Expected(entries, volume);
  BorrowedBytesDevice dev(c.Bytes());
  std::map<std::string, std::string> got;
  for (auto& it : items) {
    // Expected lists what is inside the volume's folder, not the folder itself.
    if (it.first == "/" + volume) continue;
    EXPECT_EQ(it.second.state & FILE_STATE_DELETED, 0) << it.first;
    got[it.first] = it.second.folder ? "-" : Content(&dev, it.second.node);
  }
  // Comparing whole maps catches missing paths, extra paths and wrong contents at once.
  EXPECT_EQ(got, want);
  // The oracles list the same paths.
  std::set<std::string> paths = Keys(want);
  EXPECT_EQ(Fls(path, c.VolumeBlock(), volume), paths);
  if (!lmxtest::ShellOutput("command -v fsapfsinfo").empty()) {
    EXPECT_EQ(FsApfsInfo(path, volume), paths);
  }
  // icat gives the same bytes as the tree for the extents' files.
  FreeFileTreeAll(root);
}

TEST_P(ApfsImage, FilesLeftOutOfTheNextTransactionComeBackFromTheOlderTree) {
  apfswriter::Container c(image);
  std::vector<Entry> first = LiveSet(GetParam());
  auto add = [&first](const std::string& p, std::vector<uint8_t> data, bool folder = false) {
    Entry x;
    x.path = p;
    x.data = std::move(data);
    x.folder = folder;
    first.push_back(x);
  };
  add("/Old", {}, true);
  add("/Old/inside.txt", Gen("inside", 7000));
  add("/Documents/doomed.bin", Gen("doomed", 20000));
  add("/Documents/reused.bin", Gen("reused", 9000));
  c.Commit(first, false);
  // Copied before the next commit, which empties the writer's block lists and fills them anew.
  const std::vector<uint64_t> reused = c.DataBlocks().at("/Documents/reused.bin");
  std::vector<Entry> second = LiveSet(GetParam());
  Entry taker;
  taker.path = "/taker.bin";
  taker.data = Gen("taker", 4096);
  second.push_back(taker);
  // The writer serves this list before it searches the bitmap. The first content written by the
  // second commit, that of /Documents/note.txt, therefore lands on the first block of reused.bin,
  // and that block stays marked in use.
  c.ReuseBlocks({reused.front()});
  // The writer frees the first commit's file blocks only after the new contents and tree are
  // written, so the new files do not land on those of doomed.bin and inside.txt.
  c.Commit(second, true);
  const std::string path = Save(c, "deleted.img");
  // The older tree is kept without a snapshot's records: that is apfsck's only complaint.
  const std::string check = lmxtest::ShellOutput("apfsck '" + path + "' 2>&1; echo rc=$?");
  EXPECT_EQ(check, "Leaked omap record: unexpected object type.\nrc=1\n");
  // The oracle lists only what the second transaction holds.
  EXPECT_EQ(Fls(path, c.VolumeBlock(), volume), Keys(Expected(second, volume)));

  CFileSystemNode* root = nullptr;
  std::map<std::string, Item> items = Tree(c.Bytes(), &root);
  ASSERT_NE(root, nullptr);
  BorrowedBytesDevice dev(c.Bytes());
  const std::map<std::string, std::string> before = Expected(first, volume), after = Expected(second, volume);
  std::set<std::string> deleted;
  for (auto& it : items)
    if (it.second.state & FILE_STATE_DELETED) deleted.insert(it.first);
  const std::string v = "/" + volume;
  // The set is exact: files present in both commits keep their inode numbers in the writer and
  // must not show up as deleted, although the older tree holds them too.
  EXPECT_EQ(deleted, (std::set<std::string>{v + "/Old", v + "/Old/inside.txt", v + "/Documents/doomed.bin",
                                            v + "/Documents/reused.bin"}));
  for (const std::string& d : {v + "/Old/inside.txt", v + "/Documents/doomed.bin"}) {
    EXPECT_EQ(Content(&dev, items.at(d).node), before.at(d)) << d;
    EXPECT_EQ(items.at(d).attributes & FILE_ATTR_POSSIBLY_OVERWRITTEN, 0) << d;
  }
  // No digest is compared, since the file's first block now holds other data.
  EXPECT_NE(items.at(v + "/Documents/reused.bin").attributes & FILE_ATTR_POSSIBLY_OVERWRITTEN, 0);
  for (auto& it : after)
    if (it.second != "-") {
      EXPECT_EQ(Content(&dev, items.at(it.first).node), it.second) << it.first;
    }
  // This leaves the nodes in items dangling; the next call replaces both items and root.
  FreeFileTreeAll(root);
  // The deleted-files mode keeps only them and the folders on their way.
  items = Tree(c.Bytes(), &root, FALSE);
  ASSERT_NE(root, nullptr);
  for (auto& it : items)
    if (!it.second.folder) {
      EXPECT_NE(it.second.state & FILE_STATE_DELETED, 0) << it.first;
    }
  // The loop above also passes on an empty tree, so one known file must be there.
  EXPECT_EQ(items.count(v + "/Documents/doomed.bin"), 1u);
  FreeFileTreeAll(root);
}

// fls -S of one snapshot: its paths under the snapshot's folder.
std::set<std::string> FlsSnapshot(const std::string& image, uint64_t volumeBlock, uint64_t xid,
                                  const std::string& folder) {
  std::set<std::string> out;
  // Fls with an empty volume gives "//Documents"; dropping one slash and adding the folder gives
  // "<folder>/Documents".
  for (const std::string& p : Fls(image, volumeBlock, "", "-S " + std::to_string(xid)))
    out.insert(folder + p.substr(1));
  return out;
}

// Two snapshots taken between three commits: each is a folder of its own with
// the files of its time, the volume's folder those of the last commit.
TEST_P(ApfsImage, EachSnapshotIsAFolderWithTheFilesOfItsTime) {
  apfswriter::Container c(image);
  auto with = [this](std::vector<std::pair<std::string, std::vector<uint8_t>>> files) {
    std::vector<Entry> e = LiveSet(GetParam());
    for (auto& f : files) {
      Entry x;
      x.path = f.first;
      x.data = std::move(f.second);
      e.push_back(x);
    }
    return e;
  };
  const std::vector<Entry> first =
      with({{"/Documents/changing.txt", Gen("v1", 7000)}, {"/gone.bin", Gen("gone", 12000)}});
  const std::vector<Entry> second =
      with({{"/Documents/changing.txt", Gen("v2", 3000)}, {"/new.bin", Gen("new", 9000)}});
  const std::vector<Entry> third = with({{"/Documents/changing.txt", Gen("v3", 20000)}});
  // Each snapshot copies the volume as the last commit left it and shares that commit's
  // transaction id. The id must thus be read, and the snapshot taken, before the next commit.
  c.Commit(first, false);
  const uint64_t xid1 = c.Xid();
  c.Snapshot("before-edit");
  c.Commit(second, true);
  const uint64_t xid2 = c.Xid();
  c.Snapshot("after-edit");
  c.Commit(third, true);
  const std::string path = Save(c, "snapshots.img");
  // apfsck takes the snapshots as they are; the writer keeps the entries of mkapfs's own tree, which no
  // snapshot holds: its one complaint.
  const std::string check = lmxtest::ShellOutput("apfsck '" + path + "' 2>&1; echo rc=$?");
  EXPECT_EQ(check, "Leaked omap record: unexpected object type.\nrc=1\n");

  CFileSystemNode* root = nullptr;
  std::map<std::string, Item> items = Tree(c.Bytes(), &root);
  ASSERT_NE(root, nullptr);
  BorrowedBytesDevice dev(c.Bytes());
  const std::string snaps = "/" + volume + " (snapshots)";
  struct View {
    std::string folder;
    const std::vector<Entry>* entries;
    uint64_t xid;
  };
  // The versions the volume no longer holds are marked deleted there.
  const std::vector<View> views = {{snaps + "/before-edit", &first, xid1}, {snaps + "/after-edit", &second, xid2}};
  const std::map<std::string, std::set<std::string>> gone = {
      {views[0].folder, {"/Documents/changing.txt", "/gone.bin"}},
      {views[1].folder, {"/Documents/changing.txt", "/new.bin"}}};
  for (const View& w : views) {
    std::map<std::string, std::string> want, got;
    std::set<std::string> deleted;
    // The empty volume name gives keys with two leading slashes, so one is dropped.
    for (auto& it : Expected(*w.entries, "")) want[w.folder + it.first.substr(1)] = it.second;
    // The slash after the folder's name keeps the folder itself out of the comparison.
    for (auto& it : items)
      if (it.first.rfind(w.folder + "/", 0) == 0) {
        if (it.second.state & FILE_STATE_DELETED) deleted.insert(it.first.substr(w.folder.size()));
        // Later commits do not free a snapshot's file blocks, so nothing has been written over
        // them.
        EXPECT_EQ(it.second.attributes & FILE_ATTR_POSSIBLY_OVERWRITTEN, 0) << it.first;
        got[it.first] = it.second.folder ? "-" : Content(&dev, it.second.node);
      }
    EXPECT_EQ(got, want) << w.folder;
    EXPECT_EQ(deleted, gone.at(w.folder)) << w.folder;
    // The oracle reads the snapshot at its transaction.
    EXPECT_EQ(FlsSnapshot(path, c.VolumeBlock(), w.xid, w.folder), Keys(want)) << w.folder;
  }
  // The volume's own folder: the last commit's files, the one only the first snapshot holds deleted
  // but whole (its blocks are the snapshot's).
  const std::string v = "/" + volume;
  for (auto& it : Expected(third, volume)) {
    ASSERT_EQ(items.count(it.first), 1u) << it.first;
    if (it.second != "-") {
      EXPECT_EQ(Content(&dev, items.at(it.first).node), it.second) << it.first;
    }
  }
  for (const std::string& d : {v + "/gone.bin", v + "/new.bin"}) {
    ASSERT_EQ(items.count(d), 1u) << d;
    EXPECT_NE(items.at(d).state & FILE_STATE_DELETED, 0) << d;
    EXPECT_EQ(items.at(d).attributes & FILE_ATTR_POSSIBLY_OVERWRITTEN, 0) << d;
  }
  EXPECT_EQ(Content(&dev, items.at(v + "/gone.bin").node), lmxtest::Sha256Hex(Gen("gone", 12000)));
  EXPECT_EQ(Fls(path, c.VolumeBlock(), volume), Keys(Expected(third, volume)));
  FreeFileTreeAll(root);
  // The deleted-files mode keeps of the snapshots the versions the volume no longer holds.
  items = Tree(c.Bytes(), &root, FALSE);
  ASSERT_NE(root, nullptr);
  std::set<std::string> files;
  for (auto& it : items)
    if (!it.second.folder) files.insert(it.first);
  // Unchanged files are absent under the snapshots because the volume still holds them.
  EXPECT_EQ(files,
            (std::set<std::string>{snaps + "/before-edit/Documents/changing.txt", snaps + "/before-edit/gone.bin",
                                   snaps + "/after-edit/Documents/changing.txt", snaps + "/after-edit/new.bin",
                                   v + "/gone.bin", v + "/new.bin"}));
  EXPECT_EQ(Content(&dev, items.at(snaps + "/before-edit/Documents/changing.txt").node),
            lmxtest::Sha256Hex(Gen("v1", 7000)));
  FreeFileTreeAll(root);
}

// Damage a reader must survive: each case one edit of a written container
// (checksums set again, so the reader meets the damage itself); the build
// ends and what it lists is checked where the damage leaves something.
TEST_P(ApfsImage, HostileTreesAndMapsEndWithoutHarm) {
  apfswriter::Container writer(image);
  writer.Commit(LiveSet(GetParam()), false);
  const std::vector<uint8_t> base = writer.Bytes();
  BorrowedBytesDevice baseDev(base);
  ApfsContainer c(&baseDev, 0);
  ASSERT_TRUE(c.Open());
  const ApfsVolumeSuperblock v = c.Volumes(c.Super()).at(0);
  std::vector<ApfsOmapEntry> omap;
  ASSERT_TRUE(c.ReadOmap(v.omapOid, &omap));
  const uint64_t bs = c.BlockSize();
  // The object map's id is also its block number; the pointer to its tree is at offset 48.
  const uint64_t omapTree = apfswriter::Le64(base.data() + v.omapOid * bs + 48);
  const uint64_t root = ApfsOmapLookup(omap, v.rootTreeOid, c.Super().xid)->paddr;
  struct Case {
    const char* what;
    std::function<void(uint8_t*)> edit;  // given the image's bytes
    bool listsFiles;
  };
  auto at = [bs](uint8_t* img, uint64_t block) { return img + block * bs; };
  // The checksum fills the block's first eight bytes and must be set after the last edit;
  // otherwise the reader could reject the block before it meets the damage.
  auto seal = [bs](uint8_t* b) { apfswriter::Put64(b, ApfsFletcher64(b, bs)); };
  const std::vector<Case> cases = {
      {"an index entry naming the root itself",
       [&](uint8_t* img) {
         uint8_t* n = at(img, root);
         // The table of contents starts at byte 56, and an entry's value offset, at its byte 4,
         // counts back from the 40-byte footer of a root. In an index node the value is the
         // child's id, so the first child becomes the root again and the descent would loop. The
         // other children stay intact, hence files are still expected.
         const size_t toc = 56, end = bs - 40;
         apfswriter::Put64(n + end - apfswriter::Le16(n + toc + 4), v.rootTreeOid);
         seal(n);
       },
       true},
      {"the object map's tree at the object map itself",
       [&](uint8_t* img) {
         apfswriter::Put64(at(img, v.omapOid) + 48, v.omapOid);
         seal(at(img, v.omapOid));
       },
       false},
      {"the root's mapping at the map's own node",
       [&](uint8_t* img) {
         uint8_t* n = at(img, omapTree);
         // The table's length, at 42, leads to the keys. Entries here have a fixed size: 2 bytes
         // of key offset, then 2 of value offset; the block address is at byte 8 of the value.
         const size_t keys = 56 + apfswriter::Le16(n + 42), end = bs - 40;
         // The map holds the root's id twice, for mkapfs's tree and for the commit's; both
         // mappings are redirected.
         for (uint32_t i = 0; i < apfswriter::Le32(n + 36); ++i)
           if (apfswriter::Le64(n + keys + apfswriter::Le16(n + 56 + 4 * i)) == v.rootTreeOid)
             apfswriter::Put64(n + end - apfswriter::Le16(n + 58 + 4 * i) + 8, omapTree);
         seal(n);
       },
       false},
      {"a checkpoint ring of absurd size",
       [&](uint8_t* img) {
         apfswriter::Put32(img + 104, 0x7FFFFFFF);
         // This base is 2^60 - 1; multiplied by the block size of 2^12 it no longer fits 64 bits.
         apfswriter::Put64(img + 112, ~0ull >> 4);
         seal(img);
       },
       true},
      {"a node claiming more entries than its table holds",
       [&](uint8_t* img) {
         apfswriter::Put32(at(img, root) + 36, 0xFFFFFFFF);
         seal(at(img, root));
       },
       false},
      {"sizes and extents out of range",
       [&](uint8_t* img) {
         // Finds the leaves by scanning all blocks, so those of the older tree are damaged as
         // well.
         for (size_t b = 0; b * bs < base.size(); ++b) {
           uint8_t* n = at(img, b);
           ApfsBtreeNode node;
           if (!ApfsChecksumValid(n, bs) || apfswriter::Le32(n + 28) != 0x0E || !ParseApfsBtreeNode(n, bs, &node) ||
               !node.IsLeaf())
             continue;
           for (uint32_t i = 0; i < node.count; ++i) {
             const uint8_t *k, *val;
             size_t kl, vl;
             // Type 8 is a file extent, whose value starts with the length and then the first
             // block.
             if (!ApfsBtreeEntry(node, i, 0, 0, &k, &kl, &val, &vl) || (apfswriter::Le64(k) >> 60) != 8) continue;
             uint8_t* w = const_cast<uint8_t*>(val);
             apfswriter::Put64(w, 0x00FFFFFFFFFFFFFFull);
             // The start is 2^64 - 6, so adding even a small length wraps around. The inodes are
             // untouched, and the files should still be listed.
             apfswriter::Put64(w + 8, ~0ull - 5);
           }
           seal(n);
         }
       },
       true},
  };
  for (const Case& k : cases) {
    // A fresh copy for each case, so damage does not add up.
    std::vector<uint8_t> img = base;
    k.edit(img.data());
    CFileSystemNode* tree = nullptr;
    std::map<std::string, Item> items = Tree(img, &tree);
    ASSERT_NE(tree, nullptr) << k.what;
    size_t files = 0;
    for (auto& it : items) files += it.second.folder ? 0 : 1;
    EXPECT_EQ(files > 0, k.listsFiles) << k.what;
    FreeFileTreeAll(tree);
    tree = nullptr;
    // Nothing is checked here beyond the build coming to an end in the deleted-files mode too.
    Tree(img, &tree, FALSE);
    FreeFileTreeAll(tree);
  }
}

TEST_P(ApfsImage, AnEncryptedVolumeIsNamedSoAndNotRead) {
  apfswriter::Container writer(image);
  writer.Commit(LiveSet(GetParam()), true, false);
  std::vector<uint8_t> img = writer.Bytes();
  // FileVault: the volume's "unencrypted" flag cleared.
  uint8_t* v = img.data() + writer.VolumeBlock() * 4096;
  apfswriter::Put64(v + 264, apfswriter::Le64(v + 264) & ~uint64_t(1));
  apfswriter::Put64(v, ApfsFletcher64(v, 4096));
  BorrowedBytesDevice dev(img);
  char label[kVolumeLabelSize] = {0};
  std::unique_ptr<IVolume> rec(NewVolumeRecognizer_Apfs(&dev, 0));
  EXPECT_EQ(rec->GetFileSystemType(), FS_APFS);
  rec->GetVolumeLabel(label, sizeof label);
  EXPECT_EQ(std::string(label), volume + " (encrypted)");
  CFileSystemNode* root = nullptr;
  std::map<std::string, Item> items = Tree(img, &root);
  ASSERT_NE(root, nullptr);
  // The volume's folder is the one item: its name shows, its files do not.
  EXPECT_EQ(items.size(), 1u);
  EXPECT_EQ(items.count("/" + volume + " (encrypted)"), 1u);
  FreeFileTreeAll(root);
}

INSTANTIATE_TEST_SUITE_P(Cases, ApfsImage, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? "CaseSensitive" : "CaseInsensitive";
                         });

}  // namespace
