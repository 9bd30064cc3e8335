// Recovered-file trees with every kind of properties through the real
// recovery-state store: round trips, and damaged files that must fail with
// the store's exception.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "filesystem/file_node.h"
#include "filesystem/file_properties.h"
#include "filesystem/raw_file_tree.h"
#include "filesystem/rsdata_io.h"
#include "filesystem/tests/sample_tree.h"
#include "filesystem/tree_block_pool.h"
#include "platform/memory_use.h"
#include "platform/testsupport/testsupport.h"
#include "recovery/rsdata.h"
#include "recovery/state_sections.h"
#include "storage/allocation.h"

namespace {

using namespace sampletree;

const GUID kTreeSection = {0x7EEE0001u, 0x0102, 0x0304, {1, 2, 3, 4, 5, 6, 7, 8}};

struct TreeFree {
  void operator()(CFileNode* root) const { FreeFileTree(root); }
};
typedef std::unique_ptr<CFileNode, TreeFree> Tree;

// Everything the stream carries, one line per node, breadth-first (the
// file-system nodes' counts of their files only where summaries is set).
std::string Describe(CFileNode* root, bool summaries = true) {
  std::ostringstream out;
  std::vector<CFileNode*> queue = {root};
  for (size_t i = 0; i < queue.size(); ++i) {
    CFileNode* n = queue[i];
    for (CFileNode* c = n->m_firstChild; c; c = c->m_nextSibling) queue.push_back(c);
    if (n->IsFileSystemNode()) {
      CFileSystemNode* fs = static_cast<CFileSystemNode*>(n);
      const FILE_SELECTION_SUMMARY& s = fs->m_summary;
      out << "fs " << fs->m_startSector << "/" << fs->m_sectorsPerCluster << " t" << fs->m_fsType << " ["
          << (fs->GetLabel() ? fs->GetLabel() : "(none)") << "] ";
      if (summaries) out << s.files << " " << s.bytes << " " << s.compressedFiles << " " << s.encryptedFiles;
      out << " | ";
    }
    IFileProperties* p = n->m_properties;
    FILETIME c, w, a;
    p->GetCreationTime(&c);
    p->GetLastWriteTime(&w);
    p->GetLastAccessTime(&a);
    out << p->GetPropertiesType() << " '" << p->GetName() << "' " << p->GetNameLength() << " " << p->GetSize()
        << " a" << p->GetAttributes() << " s" << p->GetState() << " v" << p->GetValidFields() << " t"
        << c.dwLowDateTime << "." << c.dwHighDateTime << "," << w.dwLowDateTime << "." << w.dwHighDateTime << ","
        << a.dwLowDateTime << "." << a.dwHighDateTime;
    std::unique_ptr<IDataRunList> runs(p->GetDataRunList());
    if (runs) {
      out << " runs(k" << runs->GetType() << " o" << runs->GetResidentOffset() << ")";
      for (DATA_RUN* r = runs->GetFirstRun(); r; r = runs->GetNextRun()) out << " " << r->start << "+" << r->count;
    }
    if (p->GetPropertiesType() == FILE_PROPERTIES_NTFS) {
      CNTFSFileProperties* np = static_cast<CNTFSFileProperties*>(p);
      out << " rec" << np->GetRecordSector();
      if (np->GetExtensionList())
        for (const AttributeListEntry& e : *np->GetExtensionList()) out << " x" << e.u64Sector << ":" << e.RecordNumber();
    }
    if (p->GetPropertiesType() == FILE_PROPERTIES_FAT) {
      CFATFileProperties* fp = static_cast<CFATFileProperties*>(p);
      out << " c" << fp->m_firstCluster << "<" << fp->m_parentCluster;
    }
    out << "\n";
  }
  return out.str();
}

std::string WriteTree(CFileNode* root, const char* tag) {
  const std::string path = lmxtest::MakeTempDir(tag) + "tree.rdf";
  CRSDataEx w(RS_MODE_WRITE);
  EXPECT_TRUE(w.Open(path.c_str(), true));
  EXPECT_TRUE(w.SetVersion(2));  // writes the file header the sections follow
  SaveFileTree(&w, static_cast<CFileSystemNode*>(root), nullptr);
  w.Close();
  return path;
}

// Reads the tree back; the store's error code when it throws (0 on success).
int ReadTree(const std::string& path, Tree* out) {
  CRSDataEx r(RS_MODE_READ);
  if (!r.Open(path.c_str(), false)) return -1;
  try {
    out->reset(LoadFileTree(&r, nullptr));
    if (!*out) return -2;
  } catch (const IRSException& e) {
    r.Close();
    return e.GetErrorCode() ? e.GetErrorCode() : -3;
  }
  r.Close();
  return 0;
}

TEST(TreeState, RoundTripThroughTheStore) {
  Tree tree(SampleTree());
  CFileSystemNode* vol = static_cast<CFileSystemNode*>(tree.get());
  const std::string before = Describe(tree.get());
  // Check marks are not stored: tick a few things first.
  vol->ToggleCheck(vol->m_firstChild, FALSE);
  vol->ToggleCheck(vol->m_firstChild->m_nextSibling, FALSE);
  vol->SetNodeMark(vol->m_firstChild, 3);
  const std::string path = WriteTree(tree.get(), "tree-rt");

  Tree back;
  ASSERT_EQ(0, ReadTree(path, &back));
  ASSERT_TRUE(back);
  EXPECT_EQ(before, Describe(back.get()));
  std::vector<CFileNode*> nodes;
  CollectSubtreeNodes(back.get(), nodes);
  EXPECT_EQ(3000u + 15, nodes.size());
  for (CFileNode* n : nodes) {
    EXPECT_EQ(0, n->m_properties->GetCheckState());
    EXPECT_EQ(0, n->m_properties->GetMark());
  }
  FILE_SELECTION_SUMMARY s;
  static_cast<CFileSystemNode*>(back.get())->GetSelectionSummary(&s);
  EXPECT_EQ(0u, s.checkedFiles + s.checkedBytes + s.checkedCompressedFiles + s.checkedEncryptedFiles);
  EXPECT_EQ(40u, static_cast<CFileSystemNode*>(back.get())->GetLabelLength());
  // A carved file's runs are sectors below a node of one sector per cluster at 0.
  CFileNode* carved = nullptr;
  for (CFileNode* n : nodes)
    if (std::string(n->m_properties->GetName()) == "FILE001.JPG") carved = n;
  ASSERT_TRUE(carved);
  uint64_t start;
  int spc;
  carved->GetFileSystemInfo(&start, &spc);
  EXPECT_EQ(0u, start);
  EXPECT_EQ(1, spc);
  EXPECT_EQ(FS_RAW, carved->GetFileSystemType());
}

// A root of every file-system code comes back (EXT4 and exFAT, appended
// after the others, too), and an EXT file keeps its possibly-overwritten mark.
TEST(TreeState, EveryFileSystemCodeAndTheOverwrittenMarkComeBack) {
  for (int code = FS_FAT12; code <= FS_EXT4; ++code) {
    SCOPED_TRACE(code);
    CFileSystemNode* root = NewFileSystemNode();
    CExt2FileProperties* rp = NewExt2FileProperties();
    rp->SetName("Ext4");
    rp->m_attributes = FILE_ATTR_DIRECTORY;
    root->m_properties = rp;
    root->SetFileSystemType(static_cast<FS_TYPE>(code));
    root->SetFileSystemInfo(0, 2);
    CFileNode* file = NewFileNode();
    CExt2FileProperties* fp = NewExt2FileProperties();
    fp->SetName("reused.bin");
    fp->m_size = 30000;
    fp->m_state = FILE_STATE_DELETED;
    fp->m_attributes = FILE_ATTR_POSSIBLY_OVERWRITTEN;
    file->m_properties = fp;
    root->AddChild(file);
    Tree tree(root);
    const std::string before = Describe(tree.get());
    Tree back;
    ASSERT_EQ(0, ReadTree(WriteTree(tree.get(), "tree-codes"), &back));
    ASSERT_TRUE(back);
    EXPECT_EQ(before, Describe(back.get()));
    EXPECT_EQ(FILE_ATTR_POSSIBLY_OVERWRITTEN, back->m_firstChild->m_properties->GetAttributes());
  }
}

// Memory running out part way through a load: never a throw or a leak; the
// nodes linked so far are a tree of their own, each as it was saved, marked
// with the count of its files, each file-system node counting the files it
// holds now, and that tree saves and loads again whole.
// Cut by the tree's own ceiling and by the state load's operation ceiling
// (the program's LMX_MEMORY_LIMIT=state-load=BYTES).
TEST(TreeState, RunningOutOfMemoryKeepsWhatLoaded) {
  // As the wizard keeps it: the volume below a plain "Root" folder.
  MY_FILE_PROPERTIES top;
  std::memset(&top, 0, sizeof top);
  std::strcpy(top.name, "Root");
  top.nameLength = 4;
  top.attributes = FILE_ATTR_DIRECTORY;
  Tree tree(NewRootHolding(CPlainFileProperties::Create(&top)));
  static_cast<CFileSystemNode*>(tree.get())->AddChild(SampleTree());
  const std::string path = WriteTree(tree.get(), "tree-oom");
  // The plain holder stores nothing of itself: the nodes below it are compared.
  auto belowRoot = [](const std::string& described) { return described.substr(described.find('\n') + 1); };
  std::multiset<std::string> saved;
  {
    std::istringstream lines(belowRoot(Describe(tree.get(), false)));
    for (std::string line; std::getline(lines, line);) saved.insert(line);
  }
  auto countFiles = [](CFileNode* root) {
    std::vector<CFileNode*> nodes;
    CollectSubtreeNodes(root, nodes);
    uint64_t files = 0;
    for (CFileNode* n : nodes)
      if (n != root && !(n->m_properties->GetAttributes() & FILE_ATTR_DIRECTORY)) ++files;
    return files;
  };
  const uint64_t allFiles = countFiles(tree.get());
  const struct {
    const char* name;
    void (*limit)(size_t);
  } ceilings[] = {{"tree blocks", SetTreeBlockLimit},
                  {"state-load", [](size_t bytes) { SetOperationMemoryLimit(lmx::MemoryUse::kStateLoad, bytes); }}};
  for (const auto& ceiling : ceilings) {
    SCOPED_TRACE(ceiling.name);
    int cut = 0;
    // Bytes allowed: from too few for the root to more than the whole tree.
    for (size_t limit : {size_t(1), size_t(100), size_t(2000), size_t(20000), size_t(60000), size_t(150000),
                         size_t(300000), size_t(64u << 20)}) {
      SCOPED_TRACE(limit);
      Tree back;
      ceiling.limit(limit);
      int rc = 0;
      EXPECT_NO_THROW(rc = ReadTree(path, &back));
      ceiling.limit(0);
      if (limit <= 100) {
        EXPECT_EQ(-2, rc);  // not even the root: nothing to show
        continue;
      }
      ASSERT_EQ(0, rc);
      CFileSystemNode* root = static_cast<CFileSystemNode*>(back.get());
      const uint64_t files = countFiles(root);
      const std::string loaded = Describe(root);
      if (limit == (64u << 20)) {
        EXPECT_FALSE(root->m_outOfMemory);
        EXPECT_EQ(belowRoot(Describe(tree.get())), belowRoot(loaded));
        continue;
      }
      ASSERT_TRUE(root->m_outOfMemory);
      EXPECT_EQ(files, root->m_listedFiles);
      EXPECT_LT(files, allFiles);
      if (files > 0) ++cut;
      std::vector<CFileNode*> nodes;
      CollectSubtreeNodes(root, nodes);
      for (CFileNode* n : nodes) {
        if (!n->IsFileSystemNode()) continue;
        FILE_SELECTION_SUMMARY held = {}, below;
        for (CFileNode* c = n->m_firstChild; c; c = c->m_nextSibling) {
          SumSubtree(0, 0, c, &below);
          held.files += below.files;
          held.bytes += below.bytes;
        }
        EXPECT_EQ(held.files, static_cast<CFileSystemNode*>(n)->m_summary.files) << n->m_properties->GetName();
        EXPECT_EQ(held.bytes, static_cast<CFileSystemNode*>(n)->m_summary.bytes) << n->m_properties->GetName();
      }
      EXPECT_EQ(files, root->m_summary.files);
      std::multiset<std::string> left = saved;
      std::istringstream lines(belowRoot(Describe(root, false)));
      for (std::string line; std::getline(lines, line);) {
        auto it = left.find(line);
        EXPECT_NE(left.end(), it) << line;
        if (it != left.end()) left.erase(it);
      }
      Tree again;
      ASSERT_EQ(0, ReadTree(WriteTree(root, "tree-oom-again"), &again));
      EXPECT_EQ(loaded, Describe(again.get()));
    }
    EXPECT_GE(cut, 3);  // the limits cut the files at several places
  }
}

// A tree section written before names were kept as stored (first word 1)
// holds them in the ANSI code page: they load as before, turned into the
// tree's form. Written here field by field as the writer of then did.
TEST(TreeState, TreesWithAnsiNamesStillLoad) {
  const std::string golden =
      lmxtest::NativePath(std::string(LMX_RECOVERY_SOURCE_DIR) + "/tests/data/sample-tree-ansi-names.rdf");
  Tree fromThen;
  ASSERT_EQ(0, ReadTree(golden, &fromThen));
  Tree sample(SampleTree(40));  // as the golden tree of then
  EXPECT_EQ(Describe(sample.get()), Describe(fromThen.get()));

  CFileSystemNode* root = NewFileSystemNode();
  root->SetFileSystemType(FS_NTFS);
  CNTFSFileProperties* rp = NewNtfsFileProperties();
  rp->SetName("Volume");
  rp->m_attributes = FILE_ATTR_DIRECTORY;
  root->m_properties = rp;
  struct Named {
    IFileProperties* p;
    const char* ansi;
    const char* stored;
  };
  CNTFSFileProperties* ntfs = NewNtfsFileProperties();
  ntfs->SetName("caf\xE9.txt");
  CFATFileProperties* fat = NewFatFileProperties();
  fat->SetName("\xD5LAND.TXT");
  CExt2FileProperties* ext = NewExt2FileProperties();
  ext->SetName("\x80uro");
  const Named named[] = {{ntfs, "caf\xE9.txt", "caf\xC3\xA9.txt"},
                         {fat, "\xD5LAND.TXT", "\xC3\x95LAND.TXT"},
                         {ext, "\x80uro",
                          "\xE2\x82\xAC"
                          "uro"}};
  const std::string path = lmxtest::MakeTempDir("tree-ansi") + "tree.rdf";
  {
    CRSDataEx w(RS_MODE_WRITE);
    ASSERT_TRUE(w.Open(path.c_str(), true));
    ASSERT_TRUE(w.SetVersion(2));
    w.BeginSection(kFileTreeSection);
    rsio::PutU32(&w, 1);
    root->Save(&w);
    SaveFileProperties(&w, root->m_properties);
    for (const Named& n : named) {
      CFileNode node;
      rsio::PutU32(&w, 0);
      node.Save(&w);
      SaveFileProperties(&w, n.p);
    }
    rsio::PutU32(&w, 0xFFFFFFFFu);
    w.EndSection();
    w.Close();
  }
  for (const Named& n : named) delete n.p;
  Tree owner(root);
  Tree back;
  ASSERT_EQ(0, ReadTree(path, &back));
  std::set<std::string> names;
  for (CFileNode* c = back->m_firstChild; c; c = c->m_nextSibling) names.insert(c->m_properties->GetName());
  for (const Named& n : named) EXPECT_EQ(1u, names.count(n.stored)) << n.ansi;
  EXPECT_STREQ("Volume", back->m_properties->GetName());
}

// A tree written now keeps its names byte for byte, whatever they hold.
TEST(TreeState, NamesOfEveryScriptComeBackAsTheyWere) {
  CFileSystemNode* root = NewFileSystemNode();
  root->SetFileSystemType(FS_EXT4);
  CExt2FileProperties* rp = NewExt2FileProperties();
  rp->SetName("/");
  rp->m_attributes = FILE_ATTR_DIRECTORY;
  root->m_properties = rp;
  const char* const kNames[] = {"\xD0\x94\xD0\xBE\xD0\xBA.txt",
                                "\xE5\x86\x99\xE7\x9C\x9F.txt",
                                "caf\xC3\xA9-\xF0\x9F\x98\x80.txt",
                                "bad\xE9\xFF",
                                "\xED\xA0\x80lone",
                                "nul\xC0\x80inside"};
  for (const char* name : kNames) {
    CFileNode* f = NewFileNode();
    CExt2FileProperties* p = NewExt2FileProperties();
    p->SetName(name);
    f->m_properties = p;
    root->AddChild(f);
    CFileNode* g = NewFileNode();
    CNTFSFileProperties* np = NewNtfsFileProperties();
    np->SetName(name);
    g->m_properties = np;
    root->AddChild(g);
  }
  Tree tree(root);
  Tree back;
  ASSERT_EQ(0, ReadTree(WriteTree(tree.get(), "tree-scripts"), &back));
  EXPECT_EQ(Describe(tree.get()), Describe(back.get()));
}

// Node records, properties and run lists of every kind: the checked-in file
// written-tree.rdf was written by the host build, and every build writes
// and reads these bytes. sample-tree.rdf, the same tree written with the
// chunks compressed at zlib level 5, must keep loading.
//   LMX_WRITE_GOLDEN=folder recovery_tree_state_tests --gtest_also_run_disabled_tests --gtest_filter='*WriteGolden*'
const int kGoldenManyFiles = 40;
TEST(TreeState, DISABLED_WriteGoldenTree) {
  const char* dir = std::getenv("LMX_WRITE_GOLDEN");
  ASSERT_NE(nullptr, dir);
  Tree tree(SampleTree(kGoldenManyFiles));
  std::vector<uint8_t> bytes = lmxtest::ReadFileBytes(WriteTree(tree.get(), "tree-golden"));
  ASSERT_TRUE(lmxtest::WriteFileBytes(lmxtest::NativePath(std::string(dir) + "/written-tree.rdf"), bytes.data(),
                                      bytes.size()));
}

TEST(TreeState, SameBytesInEveryBuild) {
  const std::string dir = std::string(LMX_RECOVERY_SOURCE_DIR) + "/tests/data/";
  const std::string golden = lmxtest::NativePath(dir + "written-tree.rdf");
  Tree tree(SampleTree(kGoldenManyFiles));
  EXPECT_TRUE(lmxtest::ReadFileBytes(WriteTree(tree.get(), "tree-same")) == lmxtest::ReadFileBytes(golden));
  for (const char* name : {"written-tree.rdf", "sample-tree.rdf"}) {
    Tree back;
    ASSERT_EQ(0, ReadTree(lmxtest::NativePath(dir + name), &back)) << name;
    ASSERT_TRUE(back) << name;
    EXPECT_EQ(Describe(tree.get()), Describe(back.get())) << name;
  }
}

// A carved file put together from pieces: its runs come back in order from
// the store (a file in one run is written as before, which the checked-in
// tree above pins).
TEST(TreeState, AReassembledCarvedFileKeepsItsPieces) {
  RawTreeBuilder builder(nullptr);
  builder.m_pRoot = CreateRawRoot();
  const RawFilePieces pieces = {{128, 16}, {160, 112}, {20, 2}};
  AddRawFile(&builder, 128, 65246 + 600, 33, &pieces);
  AddRawFile(&builder, 4000, 1895, 33);
  FinishRawTree(&builder);
  Tree tree(builder.m_pRoot);
  Tree back;
  ASSERT_EQ(0, ReadTree(WriteTree(tree.get(), "tree-pieces"), &back));
  ASSERT_TRUE(back);
  std::vector<CFileNode*> nodes;
  CollectSubtreeNodes(back.get(), nodes);
  std::vector<std::vector<DATA_RUN>> files;
  for (CFileNode* n : nodes) {
    if (n->m_properties->GetAttributes() & FILE_ATTR_DIRECTORY) continue;
    std::unique_ptr<IDataRunList> runs(n->m_properties->GetDataRunList());
    ASSERT_TRUE(runs);
    files.emplace_back();
    for (DATA_RUN* r = runs->GetFirstRun(); r; r = runs->GetNextRun()) files.back().push_back(*r);
    EXPECT_EQ(files.back().size() == 3 ? 65246u + 600 : 1895u, n->m_properties->GetSize());
  }
  ASSERT_EQ(2u, files.size());
  const std::vector<DATA_RUN>& split = files[0].size() == 3 ? files[0] : files[1];
  ASSERT_EQ(3u, split.size());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pieces[i].llStartSector, split[i].start);
    EXPECT_EQ(pieces[i].llSectors, split[i].count);
  }
}

TEST(TreeState, TruncatedFilesFailWithTheStoreException) {
  Tree tree(SampleTree());
  const std::string path = WriteTree(tree.get(), "tree-cut");
  const std::vector<uint8_t> full = lmxtest::ReadFileBytes(path);
  ASSERT_GT(full.size(), 2000u);
  const std::string cutPath = lmxtest::MakeTempDir("tree-cut-part") + "cut.rdf";
  const size_t step = full.size() / 150 + 1;
  for (size_t cut = 0; cut < full.size(); cut += (cut < 400 ? 7 : step)) {
    ASSERT_TRUE(lmxtest::WriteFileBytes(cutPath, full.data(), cut));
    Tree back;
    const int code = ReadTree(cutPath, &back);
    EXPECT_NE(0, code) << "cut at " << cut;
    EXPECT_FALSE(back) << "cut at " << cut;
  }
}

TEST(TreeState, CorruptedFilesFailCleanly) {
  Tree tree(SampleTree());
  const std::string path = WriteTree(tree.get(), "tree-bad");
  const std::vector<uint8_t> full = lmxtest::ReadFileBytes(path);
  const std::string badPath = lmxtest::MakeTempDir("tree-bad-part") + "bad.rdf";
  std::mt19937 rng(99);
  int failed = 0;
  for (int round = 0; round < 150; ++round) {
    std::vector<uint8_t> bytes = full;
    // Damage inside the section (after the file header and the section header).
    const size_t at = 160 + rng() % (bytes.size() - 160);
    for (int i = 0; i < 4 && at + i < bytes.size(); ++i) bytes[at + i] = static_cast<uint8_t>(rng());
    ASSERT_TRUE(lmxtest::WriteFileBytes(badPath, bytes.data(), bytes.size()));
    Tree back;
    if (ReadTree(badPath, &back) != 0) ++failed;
  }
  EXPECT_GT(failed, 0);
}

// Records that no Save writes, put into a real section: each must end the load
// with the store's exception before anything large is allocated.
TEST(TreeState, ImpossibleLengthsInAStoredSection) {
  struct Case {
    const char* what;
    std::function<void(IRSData*)> write;
    std::function<void(IRSData*)> read;
  };
  auto node = [](IRSData* s) {
    CFileSystemNode n;
    n.Load(s);
  };
  auto props = [](int type) {
    return [type](IRSData* s) {
      std::unique_ptr<IFileProperties> p(NewFilePropertiesOfType(type));
      p->Load(s);
    };
  };
  std::vector<Case> cases = {
      {"node label length 0xFFFFFFF0",
       [](IRSData* s) {
         for (int i = 0; i < 14; ++i) rsio::PutU32(s, 0);
         rsio::PutU32(s, 0xFFFFFFF0u);
         rsio::PutBytes(s, "label", 5);
       },
       node},
      {"node label length 41",
       [](IRSData* s) {
         for (int i = 0; i < 14; ++i) rsio::PutU32(s, 0);
         rsio::PutU32(s, 41);
         for (int i = 0; i < 41; ++i) rsio::PutU8(s, 'x');
       },
       node},
      {"packed run length 0xFFFFFFFF",
       [](IRSData* s) {
         rsio::PutU16(s, 0);                       // name
         rsio::PutU64(s, 1);                       // size
         rsio::PutU16(s, 0);                       // attributes
         for (int i = 0; i < 3; ++i) rsio::PutU64(s, 0);
         rsio::PutU8(s, 0);                        // state
         rsio::PutU32(s, 2);                       // first cluster
         rsio::PutU32(s, 0);                       // parent
         rsio::PutU32(s, 1);                       // runs follow
         rsio::PutU32(s, 0xFFFFFFFFu);
         rsio::PutBytes(s, "\x21\x02\x00\x08\x00\x00\x00", 7);
       },
       props(FILE_PROPERTIES_FAT)},
      {"packed runs without their terminator",
       [](IRSData* s) {
         rsio::PutU8(s, 2);
         rsio::PutBytes(s, "a", 2);
         rsio::PutU64(s, 1);
         rsio::PutU16(s, 0x20);
         rsio::PutU8(s, 0);
         rsio::PutU32(s, 3);
         rsio::PutBytes(s, "\x11\x01\x05", 3);
         rsio::PutU16(s, 0);
       },
       props(FILE_PROPERTIES_RAW)},
      {"carved name without its terminator",
       [](IRSData* s) {
         rsio::PutU8(s, 255);
         for (int i = 0; i < 300; ++i) rsio::PutU8(s, 'n');
       },
       props(FILE_PROPERTIES_RAW)},
      {"extension-record count 2^60",
       [](IRSData* s) {
         rsio::PutU16(s, 0);
         rsio::PutU64(s, 0);
         rsio::PutU16(s, 0);
         for (int i = 0; i < 3; ++i) rsio::PutU64(s, 0);
         rsio::PutU8(s, 0);
         rsio::PutU64(s, 0);
         rsio::PutU32(s, 0);
         rsio::PutU64(s, 1ull << 60);
         rsio::PutU64(s, 1);
         rsio::PutU64(s, 2);
       },
       props(FILE_PROPERTIES_NTFS)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = lmxtest::MakeTempDir("tree-len") + "len.rdf";
    {
      CRSDataEx w(RS_MODE_WRITE);
      ASSERT_TRUE(w.Open(path.c_str(), true));
      ASSERT_TRUE(w.SetVersion(2));
      w.BeginSection(kTreeSection);
      c.write(&w);
      w.EndSection();
      w.Close();
    }
    CRSDataEx r(RS_MODE_READ);
    ASSERT_TRUE(r.Open(path.c_str(), false));
    ASSERT_EQ(1, r.BeginSection(kTreeSection));
    EXPECT_THROW(c.read(&r), CRSException);
    r.Close();
  }
}

}  // namespace
