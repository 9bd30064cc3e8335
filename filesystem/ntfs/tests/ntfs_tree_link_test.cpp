/*
 * Tests the way from single file records to a linked file tree, and the readers that go back to a
 * record for its contents. FromRecord turns a built record into file properties, Group collects
 * entries by number and parent and links them, and EfsVolume puts a record and its stream on a
 * memory device. Properties and run lists from the single-record tests are deleted by the test
 * itself, while linked nodes are freed through their tree. The counter behind the lost folder
 * names is global, so it is reset before names are compared.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "filesystem/data_run_list.h"
#include "filesystem/file_node.h"
#include "filesystem/ntfs/ntfs_attrlist.h"
#include "filesystem/ntfs/ntfs_file_reader.h"
#include "filesystem/ntfs/ntfs_mft_info.h"
#include "filesystem/ntfs/ntfs_tree_link.h"
#include "filesystem/ntfs/tests/ntfs_test_records.h"
#include "filesystem/searched_partition_info.h"
#include "storage/testing/memory_device.h"

using namespace ntfstest;

namespace {

CNTFSFileProperties* Props(NtfsRecordSet& set, uint64_t sector = 100, uint64_t* parent = nullptr) {
  uint64_t p = ~0ULL;
  CNTFSFileProperties* props = NtfsPropertiesFromRecord(set, sector, parent ? parent : &p);
  return props;
}

// The set is opened on the record in memory with no device behind it, at the nominal sector 100.
// It is closed before returning, so the properties must stand on their own.
CNTFSFileProperties* FromRecord(std::vector<uint8_t>& r, uint64_t* parent = nullptr) {
  NtfsRecordSet set;
  set.Open(r.data(), static_cast<int>(r.size()), 100, nullptr, nullptr);
  CNTFSFileProperties* p = Props(set, 100, parent);
  set.Close();
  return p;
}

CNTFSFileProperties* Named(const char* name, bool dir, bool deleted = false) {
  NTFS_FILE_INFO info;
  // Fields not set below must read as zero, not as stack contents.
  std::memset(&info, 0, sizeof(info));
  size_t n = std::strlen(name);
  info.name = new char[n + 1];
  std::memcpy(info.name, name, n + 1);
  info.nameLength = static_cast<uint16_t>(n);
  // 0x10 is the directory attribute and 0x20 the archive attribute.
  info.attributes = dir ? 0x10 : 0x20;
  info.state = deleted ? 1 : 0;
  CNTFSFileProperties* p = NewNtfsFileProperties();
  p->SetFileInfo(&info);
  return p;
}

struct Group {
  // Declared before group so that it is already constructed when group receives its address.
  MFTRecordInfo info;
  MftRecordGroup group{&info};
  void Add(uint64_t number, uint64_t parent, const char* name, bool dir, bool deleted = false) {
    FileRecordEntry* e = new FileRecordEntry;
    e->u64RecordNumber = number;
    e->u64Parent = parent;
    // 2 is the directory bit of the record header flags, the same value FillFileRecordEntry
    // yields.
    e->dwDirectory = dir ? 2 : 0;
    e->pProperties = Named(name, dir, deleted);
    group.entries.push_back(e);
  }
  CFileNode* Link() {
    // Without the reset the number in the folder name would depend on which tests ran before, and
    // LostFiles1 could not be looked up.
    NtfsLostFilesCounter() = 0;
    NtfsParentIndex index;
    CSearchedPartitionInfo part;
    return LinkNtfsTree(index, nullptr, group, part);
  }
};

CFileNode* Child(CFileNode* n, const char* name) {
  for (CFileNode* c = n ? n->m_firstChild : nullptr; c; c = c->m_nextSibling)
    if (std::strcmp(c->m_properties->GetName(), name) == 0) return c;
  return nullptr;
}

// Empties the holder without freeing it. The holder moves on to the next sibling before a child is
// freed, since the link is gone afterwards, and the child is cut loose so that its release cannot
// reach its siblings or parent.
void FreeChildren(CFileNode* holder) {
  while (holder->m_firstChild) {
    CFileNode* c = holder->m_firstChild;
    holder->m_firstChild = c->m_nextSibling;
    c->m_parent = nullptr;
    c->m_nextSibling = nullptr;
    FreeFileTreeAll(c);
  }
}

}  // namespace

TEST(NtfsRecordEntry, NameFromWin32NamespaceElseFirst) {
  struct Case {
    int ns0, ns1;
    // Namespace 1 is Win32, 2 is DOS and 3 is both. A later name replaces the first when it is in
    // namespace 1; in the last case the second name is in namespace 3 and the first one stays.
    const char* expect;
  } cases[] = {{2, 1, "Long name.txt"}, {3, 2, "LONGNA~1.TXT"}, {2, 3, "LONGNA~1.TXT"}};
  for (const Case& c : cases) {
    RecordBuilder b;
    b.AddStdInfo(0x20);
    b.AddFileName(5, u"LONGNA~1.TXT", c.ns0);
    b.AddFileName(5, c.ns1 == 1 ? u"Long name.txt" : u"other", c.ns1);
    auto r = b.Finish();
    CNTFSFileProperties* p = FromRecord(r);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->GetName(), c.expect);
    delete p;
  }
}

TEST(NtfsRecordEntry, ParentFromTheNameShown) {
  RecordBuilder b;
  // The names disagree on the parent, 3 against 0. The name shown is the Win32 one, so its parent
  // has to be returned with it.
  b.AddFileName(3, u"file.txt", 1);
  b.AddFileName(0, u"FILE.TXT", 2);
  auto r = b.Finish();
  uint64_t parent = ~0ULL;
  CNTFSFileProperties* p = FromRecord(r, &parent);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(parent, 3u);
  delete p;
  FileRecordEntry e;
  ASSERT_TRUE(FillFileRecordEntry(r.data(), e, 1024));
  // For this record FillFileRecordEntry reports no parent at all, while the folder below with a
  // single name yields its parent 64.
  EXPECT_EQ(e.u64Parent, ~0ULL);
  EXPECT_EQ(e.u64RecordNumber, 40u);
  // Flags 3 are in use plus directory, of which dwDirectory keeps the 2.
  RecordBuilder d(1024, 3);
  d.AddFileName(64, u"d", 1, 0x10000000);
  auto dr = d.Finish();
  FileRecordEntry de;
  ASSERT_TRUE(FillFileRecordEntry(dr.data(), de, 1024));
  EXPECT_EQ(de.dwDirectory, 2u);
  EXPECT_EQ(de.u64Parent, 64u);
}

TEST(NtfsRecordEntry, ResidentDataRunAndState) {
  RecordBuilder b(1024, 0);  // not in use: deleted
  b.AddStdInfo(0x21, 1, 2, 3);
  // The size of 9999 in the name attribute and its flags 0x20 are decoys: size must come from the
  // data value and attributes from the standard information.
  b.AddFileName(5, u"r.txt", 1, 0x20, 9999);
  size_t off = b.AddResident(0x80, std::vector<uint8_t>(700, 'x'));
  auto r = b.Finish();
  CNTFSFileProperties* p = FromRecord(r);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->GetSize(), 700u);
  EXPECT_EQ(p->GetState(), 1);
  EXPECT_EQ(p->GetAttributes(), 0x21);
  FILETIME t;
  p->GetLastAccessTime(&t);
  EXPECT_EQ(t.dwLowDateTime, 3u);
  IDataRunList* runs = p->GetDataRunList();
  ASSERT_NE(runs, nullptr);
  EXPECT_TRUE(runs->IsResident());
  // The attributes before it take 96 and 104 bytes after the start at 56, so this one begins at
  // 256 and its value at 256 + 24 = 280. The single run names sector 100, where the record itself
  // begins.
  EXPECT_EQ(runs->GetResidentOffset(), off + 24);
  EXPECT_EQ(runs->GetFirstRun()->start, 100u);
  EXPECT_EQ(runs->GetFirstRun()->count, 1u);
  // The run list is a separate object that the caller must delete, apart from the properties.
  delete runs;
  delete p;
}

TEST(NtfsRecordEntry, EncryptedNeverShownCompressedAndRunsSorted) {
  RecordBuilder b;
  b.AddFileName(5, u"e.bin");
  // 0x4001 sets both the encrypted and the compressed flag. The piece starting at VCN 2 is added
  // first, so the runs come out as 0x10, 0x30 only if they are sorted.
  b.AddNonResident(0x80, {0x11, 0x02, 0x30, 0x00}, 2, 3, 16384, 16384, 16384, u"", 0x4001);
  b.AddNonResident(0x80, {0x11, 0x02, 0x10, 0x00}, 0, 1, 16384, 16384, 16384, u"", 0x4001);
  auto r = b.Finish();
  CNTFSFileProperties* p = FromRecord(r);
  ASSERT_NE(p, nullptr);
  // 0x840 covers compressed, 0x800, and encrypted, 0x40. With both flags set on the data,
  // encrypted alone may remain.
  EXPECT_EQ(p->GetAttributes() & 0x840, 0x40);
  EXPECT_EQ(p->GetSize(), 16384u);
  IDataRunList* runs = p->GetDataRunList();
  ASSERT_NE(runs, nullptr);
  EXPECT_EQ(runs->GetFirstRun()->start, 0x10u);
  EXPECT_EQ(runs->GetNextRun()->start, 0x30u);
  delete runs;
  delete p;
  RecordBuilder c;
  c.AddFileName(5, u"c.bin");
  c.AddNonResident(0x80, {0x11, 0x02, 0x10, 0x00}, 0, 1, 8192, 8192, 8192, u"", 0x0001);
  auto cr = c.Finish();
  CNTFSFileProperties* cp = FromRecord(cr);
  EXPECT_EQ(cp->GetAttributes() & 0x840, 0x800);
  delete cp;
}

TEST(NtfsRecordEntry, NoNameNoProperties) {
  RecordBuilder b;
  b.AddStdInfo(0);
  auto r = b.Finish();
  EXPECT_EQ(FromRecord(r), nullptr);
  RecordBuilder e;
  // A name of length zero counts as no name.
  e.AddFileName(5, u"");
  auto er = e.Finish();
  EXPECT_EQ(FromRecord(er), nullptr);
}

TEST(NtfsRootNodes, NamesAndLabels) {
  // A label of 65 characters is dropped as a whole and one of 64 is kept. The last argument is an
  // index from 0, shown in the node name as index + 1.
  CFileSystemNode* root = NewNtfsRootNode(std::string(65, 'L').c_str(), 63, 8, 0);
  EXPECT_STREQ(root->m_properties->GetName(), "1 NTFS");
  EXPECT_EQ(root->GetLabel(), nullptr);
  EXPECT_EQ(root->GetFileSystemType(), FS_NTFS);
  FreeFileTree(root);
  root = NewNtfsRootNode(std::string(64, 'L').c_str(), 63, 8, 2);
  EXPECT_STREQ(root->m_properties->GetName(), "3 NTFS");
  EXPECT_NE(root->GetLabel(), nullptr);
  FreeFileTree(root);
  NtfsLostFilesCounter() = 0;
  CFileNode* a = NewLostFilesNode();
  CFileNode* b = NewLostFilesNode();
  EXPECT_STREQ(a->m_properties->GetName(), "LostFiles1");
  EXPECT_STREQ(b->m_properties->GetName(), "LostFiles2");
  // State 8 sets a made-up folder apart from a live file, 0, and a deleted one, 1.
  EXPECT_EQ(a->m_properties->GetState(), 8);
  EXPECT_EQ(a->m_properties->GetAttributes(), 0x10);
  FreeFileTreeAll(a);
  FreeFileTreeAll(b);
}

TEST(NtfsTreeLinking, DeletedFileUnderLiveFolder) {
  Group g;
  // Parent 5 is the root directory, whose children hang directly on the holder.
  g.Add(64, 5, "Docs", true);
  g.Add(70, 64, "gone.txt", false, true);
  g.Add(71, 5, "top.txt", false);
  CFileNode* holder = g.Link();
  ASSERT_EQ(holder, g.group.pHolder);
  CFileNode* docs = Child(holder, "Docs");
  ASSERT_NE(docs, nullptr);
  CFileNode* gone = Child(docs, "gone.txt");
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(gone->m_properties->GetState(), 1);
  EXPECT_NE(Child(holder, "top.txt"), nullptr);
  EXPECT_EQ(Child(holder, "LostFiles1"), nullptr);
  FreeChildren(holder);
}

TEST(NtfsTreeLinking, DeletedFoldersWithoutParentGoToALostFolder) {
  Group g;
  // Neither 99 nor 98 has an entry. A and the loose file share one lost folder, while B and its
  // file keep their places below A.
  g.Add(40, 99, "A", true, true);
  g.Add(41, 40, "B", true, true);
  g.Add(42, 41, "in-b.txt", false, true);
  g.Add(43, 98, "loose.txt", false, true);
  CFileNode* holder = g.Link();
  CFileNode* lost = Child(holder, "LostFiles1");
  ASSERT_NE(lost, nullptr);
  CFileNode* b = Child(Child(lost, "A"), "B");
  ASSERT_NE(b, nullptr);
  EXPECT_NE(Child(b, "in-b.txt"), nullptr);
  EXPECT_NE(Child(lost, "loose.txt"), nullptr);
  // B has a parent among the entries, so it must not also be listed at the top.
  EXPECT_EQ(Child(lost, "B"), nullptr);
  FreeChildren(holder);
}

TEST(NtfsTreeLinking, OrphanFoldersNamingEachOtherDoNotLoop) {
  Group g;
  // Neither X nor Y can be reached from outside, so one of the two has to be picked as the top.
  // The test leaves open which one.
  g.Add(50, 51, "X", true, true);
  g.Add(51, 50, "Y", true, true);
  g.Add(60, 60, "Self", true, true);
  CFileNode* holder = g.Link();
  CFileNode* lost = Child(holder, "LostFiles1");
  ASSERT_NE(lost, nullptr);
  CFileNode* x = Child(lost, "X");
  CFileNode* y = Child(lost, "Y");
  // One holds the other; exactly one of them is at the top of the lost folder.
  EXPECT_TRUE((x && Child(x, "Y") && !y) || (y && Child(y, "X") && !x));
  EXPECT_NE(Child(lost, "Self"), nullptr);
  std::vector<CFileNode*> all;
  CollectSubtreeNodes(holder, all);
  // The walk must end, and the count shows that no node was linked twice or lost.
  EXPECT_EQ(all.size(), 5u);  // holder, lost folder, X, Y, Self
  FreeChildren(holder);
}

TEST(NtfsTreeLinking, LowRecordNumbersDoNotAdopt) {
  Group g;
  // Record 20 has an entry and is a directory, yet it must not take in the file that names it as
  // parent. Record 40 in the earlier test does adopt.
  g.Add(20, 99, "Low", true, true);
  g.Add(30, 20, "child.txt", false, true);
  CFileNode* holder = g.Link();
  CFileNode* lost = Child(holder, "LostFiles1");
  ASSERT_NE(lost, nullptr);
  EXPECT_NE(Child(lost, "child.txt"), nullptr);
  // Child accepts null, so this also holds if Low itself is not in the lost folder.
  EXPECT_EQ(Child(Child(lost, "Low"), "child.txt"), nullptr);
  FreeChildren(holder);
}

TEST(NtfsTreeLinking, ReachableCyclesEndAndEntriesAttachOnce) {
  Group g;
  g.Add(64, 5, "D", true);
  g.Add(65, 64, "E", true);
  g.Add(64, 65, "D-again", true);  // a second claim on a number already expanded
  CFileNode* holder = g.Link();
  std::vector<CFileNode*> all;
  CollectSubtreeNodes(holder, all);
  // The holder, D, E and D-again. Expanding number 64 a second time below D-again would bring E
  // back and never end.
  EXPECT_EQ(all.size(), 4u);
  FreeChildren(holder);
}

namespace {
// A volume in memory: a file record at sector 200 with $LOGGED_UTILITY_STREAM, data at LCN 10 (spc 8).
struct EfsVolume {
  // 512 sectors, or 64 clusters of eight.
  MemoryDevice dev{512};
  CFileSystemNode* root = NewFileSystemNode();
  CFileNode* file = NewFileNode();
  // init serves as both the allocated and the initialised size, and lengthField becomes the first
  // eight bytes of the stream, so each of them can be made to disagree with the runs.
  EfsVolume(uint64_t init, uint64_t dataSize, std::vector<uint8_t> pairs, uint64_t lengthField) {
    root->SetFileSystemInfo(0, 8);
    root->m_properties = Named("1 NTFS", true);
    RecordBuilder b;
    b.AddFileName(5, u"secret.txt");
    b.AddNonResident(0x80, {0x11, 0x01, 0x20, 0x00}, 0, 0, 4096, 100, 100, u"", 0x4000);
    b.AddNonResident(0x100, pairs, 0, 0, init, dataSize, init, u"$EFS");
    auto r = b.Finish();
    std::memcpy(dev.Sector(200), r.data(), 1024);
    Put64(dev.bytes, 10 * 8 * 512, lengthField);
    // A mark 100 bytes into the stream, to prove that data was copied from the right cluster.
    dev.bytes[10 * 8 * 512 + 100] = 0xEE;
    NTFS_FILE_INFO info;
    std::memset(&info, 0, sizeof(info));
    // The node carries nothing but the sector of its record, so the reader has to fetch and parse
    // the record again.
    info.recordSector = 200;
    CNTFSFileProperties* p = NewNtfsFileProperties();
    p->SetFileInfo(&info);
    file->m_properties = p;
    // As a child of root the file node is released together with it in the destructor.
    root->AddChild(file);
  }
  ~EfsVolume() { FreeFileTree(root); }
};
}  // namespace

// Parent and record numbers at the edges of what an item holds come back as
// given, across pieces, in parent order and then record order; the newest go
// with their properties, and the rest free theirs.
TEST(NtfsParentIndexTest, NumbersAtTheEdgesAcrossPiecesInOrder) {
  const uint64_t kUnknown = ~0ULL;
  struct Case {
    uint64_t parent, record;
    bool directory;
  } cases[] = {
      {5, 0, false},
      {5, 0xFFFFFFFFULL, true},
      {0x100000000ULL, 0x100000000ULL, false},
      {0xFFFFFFFFFFFEULL, 0x7FFFFFFFFFFEULL, true},
      {kUnknown, kUnknown, true},
      {5, kUnknown, false},
  };
  // More items than one piece holds, so at least a second piece is needed.
  const size_t many = static_cast<size_t>(NtfsParentIndex::kPieceItems) + 100;
  NtfsParentIndex index;
  // Filed in descending record order so that the index must sort.
  for (size_t i = many; i-- > 0;) {
    FileRecordEntry e;
    e.u64RecordNumber = 1000 + i;
    e.pProperties = Named("f.txt", false);
    // The records are spread over the parents 16 to 22. On insert the index takes over the
    // properties and clears the pointer, so the entry cannot release them a second time.
    index.insert(16 + i % 7, &e);
    EXPECT_EQ(nullptr, e.pProperties);
  }
  for (const Case& c : cases) {
    FileRecordEntry e;
    e.u64RecordNumber = c.record;
    e.dwDirectory = c.directory ? 2 : 0;
    e.pProperties = Named("x", c.directory);
    index.insert(c.parent, &e);
  }
  ASSERT_EQ(many + 6, index.size());
  // Takes back exactly the six cases just filed. They are then filed again with new properties,
  // because the first ones went with the drop.
  index.DropNewest(6);
  ASSERT_EQ(many, index.size());
  for (const Case& c : cases) {
    FileRecordEntry e;
    e.u64RecordNumber = c.record;
    e.dwDirectory = c.directory ? 2 : 0;
    e.pProperties = Named("x", c.directory);
    index.insert(c.parent, &e);
  }
  for (const Case& c : cases) {
    auto range = index.equal_range(c.parent);
    bool found = false;
    for (auto it = range.first; it != range.second; ++it) {
      EXPECT_EQ(c.parent, it->parent());
      if (it->record() == c.record && it->directory() == c.directory) found = true;
    }
    EXPECT_TRUE(found) << c.parent << " " << c.record;
  }
  auto range = index.equal_range(16 + 3);
  size_t n = 0;
  // Zero is a usable lower bound, as the records under this parent start at 1003.
  uint64_t last = 0;
  for (auto it = range.first; it != range.second; ++it, ++n) {
    EXPECT_GT(it->record(), last);
    last = it->record();
    EXPECT_FALSE(it->directory());
  }
  // Parent 19 gets each i with i % 7 == 3, one for each full seven and one more if the remainder
  // is above 3. With 11 items that is 3 and 10, so 11 / 7 + 1 = 2; with 10 items it is 1.
  EXPECT_EQ(many / 7 + (many % 7 > 3), n);
  uint64_t previous = 0;
  for (auto it = index.begin(); it != index.end(); ++it) {
    EXPECT_LE(previous, it->parent());
    previous = it->parent();
  }
  index.clear();
  EXPECT_TRUE(index.empty());
}

TEST(NtfsEfsStream, ReadWhenWholeAndConsistent) {
  // One cluster at LCN 10, with the runs, the sizes and the length field all saying 4096.
  EfsVolume v(4096, 4096, {0x11, 0x01, 0x0A, 0x00}, 4096);
  std::vector<uint8_t> buf(kNtfsEfsStreamBuffer, 0);
  uint64_t len = 0;
  ASSERT_TRUE(ReadNtfsEfsStream(buf.data(), v.file, &v.dev, &len));
  EXPECT_EQ(len, 4096u);
  EXPECT_EQ(buf[100], 0xEE);
}

TEST(NtfsEfsStream, IncompleteOrInconsistentIsNotRead) {
  std::vector<uint8_t> buf(kNtfsEfsStreamBuffer, 0);
  uint64_t len = 0;
  {
    // 0x20 clusters at LCN 10 are 131072 bytes and end at cluster 42 of 64. The runs, the sizes
    // and the device agree, which leaves the buffer as the limit.
    EfsVolume v(0x20000, 0x20000, {0x21, 0x20, 0x0A, 0x00, 0x00}, 0x20000);  // longer than the buffer
    EXPECT_FALSE(ReadNtfsEfsStream(buf.data(), v.file, &v.dev, &len));
  }
  {
    EfsVolume v(8192, 8192, {0x11, 0x01, 0x0A, 0x00}, 8192);  // runs cover 4096 of 8192
    EXPECT_FALSE(ReadNtfsEfsStream(buf.data(), v.file, &v.dev, &len));
  }
  {
    EfsVolume v(4096, 4096, {0x11, 0x01, 0x0A, 0x00}, 1234);  // length field disagrees
    EXPECT_FALSE(ReadNtfsEfsStream(buf.data(), v.file, &v.dev, &len));
  }
  {
    // 0x7F is cluster 127, and the device ends at cluster 64.
    EfsVolume v(4096, 4096, {0x11, 0x01, 0x7F, 0x00}, 4096);  // runs beyond the device
    EXPECT_FALSE(ReadNtfsEfsStream(buf.data(), v.file, &v.dev, &len));
  }
  // None of the refused reads may have stored a length.
  EXPECT_EQ(len, 0u);
}

TEST(NtfsResidentData, ReadAndRefused) {
  MemoryDevice dev(64);
  CFileSystemNode* root = NewFileSystemNode();
  root->m_properties = Named("1 NTFS", true);
  RecordBuilder b;
  b.AddFileName(5, u"small.txt");
  std::vector<uint8_t> value(600);
  for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(i);
  // The name attribute takes 112 bytes, so the value starts at 56 + 112 + 24 = 192 and its bytes
  // 318 and 319 fall on 510 and 511. Without the fix-ups they would read 7 and 0 instead of 62 and
  // 63.
  b.AddResident(0x80, value);  // crosses the first sector's end: fix-ups must be applied
  auto r = b.Finish();
  std::memcpy(dev.Sector(10), r.data(), 1024);
  NTFS_FILE_INFO info;
  std::memset(&info, 0, sizeof(info));
  info.recordSector = 10;
  CNTFSFileProperties* p = NewNtfsFileProperties();
  p->SetFileInfo(&info);
  CFileNode* file = NewFileNode();
  file->m_properties = p;
  root->AddChild(file);
  std::vector<uint8_t> buf(kNtfsResidentDataBuffer);
  uint64_t len = 0;
  ASSERT_TRUE(ReadNtfsResidentData(&dev, file, &len, buf.data()));
  EXPECT_EQ(len, 600u);
  EXPECT_TRUE(std::equal(value.begin(), value.end(), buf.begin()));
  EXPECT_FALSE(ReadNtfsResidentData(&dev, root, &len, buf.data()));  // a file-system node
  // The record on the device still holds the data, so this refusal rests on the node's attributes
  // alone.
  p->m_attributes = 0x10;
  EXPECT_FALSE(ReadNtfsResidentData(&dev, file, &len, buf.data()));  // a folder
  FreeFileTree(root);
}
