/*
 * Runs the whole tree build on volumes made in memory and looks at the tree that comes out. A
 * SyntheticVolume receives an MFT, a root record and some entries, Build hands its device to
 * BuildNtfsFileTree, and Child then looks files up by name. Two helpers watch the build from
 * outside: one records the progress calls, the other adds up the sectors asked for. A tree that
 * was returned has to be released with FreeFileTree while the volume is still in scope.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "filesystem/dirbuild_callback.h"
#include "filesystem/ntfs/ntfs_volume_builder.h"
#include "filesystem/ntfs/tests/synthetic_volume.h"

using namespace ntfstest;

namespace {

// Each method returns 0, which lets the build go on.
class TotalsCallback : public IDIRBuildCallback {
 public:
  int Begin(const char* text, int total) override {
    // Other stages also call Begin, so the total is picked by the exact text of the reading stage.
    // lastPos has no such filter and holds the latest position from whichever stage set one.
    if (std::string(text) == "NTFS:Reading files") readingTotal = total;
    return 0;
  }
  int Step(int) override { return 0; }
  int SetPos(int pos) override {
    lastPos = pos;
    return 0;
  }
  int End() override { return 0; }
  int CheckCancel() override { return 0; }
  int readingTotal = -1, lastPos = -1;
};

// Counts the sectors every read asks for.
class CountingDevice : public IStorageDevice {
 public:
  // The inner device is borrowed and must outlive this object. Open and Close are answered here
  // and do not reach it.
  explicit CountingDevice(IStorageDevice* inner) : m_inner(inner) {}
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override {
    // Counted before the read is tried, so a read that fails counts too.
    sectorsAsked += count;
    return m_inner->ReadSectors(buffer, first, count);
  }
  uint64_t GetTotalSectors() override { return m_inner->GetTotalSectors(); }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }
  uint64_t sectorsAsked = 0;

 private:
  IStorageDevice* m_inner;
};

// Looks at direct children and accepts null, so lookups can be nested: a missing folder gives null
// for the file inside it as well.
CFileNode* Child(CFileNode* n, const char* name) {
  for (CFileNode* c = n ? n->m_firstChild : nullptr; c; c = c->m_nextSibling)
    if (std::strcmp(c->m_properties->GetName(), name) == 0) return c;
  return nullptr;
}

CFileSystemNode* Build(IStorageDevice* dev, IDIRBuildCallback* cb = nullptr) {
  NtfsTreeBuildParams params;
  return BuildNtfsFileTree(params, dev, cb);
}

}  // namespace

TEST(NtfsSyntheticVolume, PlainMftWithFoldersAndDeletedEntries) {
  SyntheticVolume v;
  // A 4 KiB cluster holds four 1 KiB records, so 20 clusters reach record 79 and take in the
  // entries below.
  v.PutMft(20);  // 80 records
  v.PutRoot();
  v.PutEntry(64, 5, u"a.txt", false);
  v.PutEntry(65, 5, u"D", true);
  // The last argument clears the in-use flag, which marks the file as deleted. Its parent 65
  // exists, so it must appear under D with state 1.
  v.PutEntry(66, 65, u"b.txt", false, false);
  // No record 70 is written, so this file has no parent to hang on and must end up in LostFiles1.
  v.PutEntry(67, 70, u"orphan.txt", false, false);
  CFileSystemNode* root = Build(&v.dev);
  ASSERT_NE(root, nullptr);
  EXPECT_NE(Child(root, "a.txt"), nullptr);
  CFileNode* b = Child(Child(root, "D"), "b.txt");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->m_properties->GetState(), 1);
  EXPECT_NE(Child(Child(root, "LostFiles1"), "orphan.txt"), nullptr);
  // The root directory's own record must not show up as a child of the root.
  EXPECT_EQ(Child(root, "."), nullptr);
  FreeFileTree(root);
}

TEST(NtfsSyntheticVolume, FourKiBRecords) {
  SyntheticVolume v(4096);
  // A 4 KiB record fills a whole cluster, so 80 records take 80 clusters here and not 20.
  v.PutMft(80);  // 80 records of 4 KiB
  v.PutRoot();
  v.PutEntry(64, 5, u"big-record.txt", false);
  v.PutEntry(70, 5, u"other.txt", false);
  RecordBuilder vol(4096, 1, 3);
  vol.AddStdInfo(0x06);
  vol.AddFileName(5, u"$Volume", 3);
  // Attribute 0x60 holds the volume name as UTF-16 in little-endian order, here the three letters
  // of the expected label.
  vol.AddResident(0x60, {'B', 0, 'i', 0, 'g', 0});
  v.Put(v.RecordSector(v.mftLcn, 3), vol.Finish());
  CFileSystemNode* root = Build(&v.dev);
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->GetLabel(), "Big");
  EXPECT_NE(Child(root, "big-record.txt"), nullptr);
  EXPECT_NE(Child(root, "other.txt"), nullptr);
  FreeFileTree(root);
}

TEST(NtfsSyntheticVolume, BatchCountAndLastPartialBatch) {
  SyntheticVolume v;
  v.PutMft(125);  // 1000 sectors: 7 full batches and one of 104
  v.PutRoot();
  // Record 499 starts at sector 998 of the MFT, and seven batches of 128 sectors end at 896. The
  // file is found only if the last 104 sectors are read too.
  v.PutEntry(499, 5, u"last.txt", false);  // in the last, partial batch
  TotalsCallback cb;
  CFileSystemNode* root = Build(&v.dev, &cb);
  ASSERT_NE(root, nullptr);
  // The announced total counts full batches, so the partial one does not raise it to 8.
  EXPECT_EQ(cb.readingTotal, 7);
  EXPECT_EQ(cb.lastPos, 7);
  EXPECT_NE(Child(root, "last.txt"), nullptr);
  FreeFileTree(root);
}

TEST(NtfsSyntheticVolume, OnlySystemFilesGiveNoTree) {
  SyntheticVolume v;
  v.PutMft(20);
  v.PutRoot();
  // The $MFT and root records alone are not worth a tree, and with null returned there is nothing
  // to free.
  EXPECT_EQ(Build(&v.dev), nullptr);
}

TEST(NtfsSyntheticVolume, DamagedRunLengthsAreCutAtTheDevice) {
  SyntheticVolume v(1024, 64);
  // $MFT claiming 2^31 - 1 clusters from LCN 4 on a device of 64 clusters.
  const uint64_t claimed = 0x7FFFFFFF;
  RecordBuilder r(1024, 1, 0);
  r.AddStdInfo(0x06);
  r.AddFileName(5, u"$MFT", 3);
  // Header 0x14 has a length four bytes wide, 0x7FFFFFFF, and a start one byte wide, 4. The VCN
  // span and the sizes repeat the same claim, so the record agrees with itself and the device is
  // what contradicts it.
  r.AddNonResident(0x80, {0x14, 0xFF, 0xFF, 0xFF, 0x7F, 0x04, 0x00}, 0, claimed - 1, claimed * 4096,
                   claimed * 4096, claimed * 4096);
  v.Put(v.RecordSector(v.mftLcn, 0), r.Finish());
  // An ordinary file is needed, because system records alone would give no tree.
  v.PutEntry(64, 5, u"x.txt", false);
  CountingDevice dev(&v.dev);
  TotalsCallback cb;
  CFileSystemNode* root = Build(&dev, &cb);
  const uint64_t deviceSectors = v.dev.GetTotalSectors();
  // Reading is sized by the device, not by the 2^40 clusters, and runs to its end.
  EXPECT_EQ(static_cast<int>(deviceSectors / kNtfsBatchSectors), cb.readingTotal);
  EXPECT_EQ(cb.readingTotal, cb.lastPos);
  // The whole build asks for little more than the device once over.
  EXPECT_LE(dev.sectorsAsked, deviceSectors + 64);
  FreeFileTree(root);
}

TEST(NtfsSyntheticVolume, MftWithAttributeListReadThroughAllRuns) {
  SyntheticVolume v(1024, 512);
  // 128 records in two fragments: VCN 0-15 at LCN 4, VCN 16-31 at LCN 150.
  RecordBuilder ext(1024, 1, 30);
  ext.SetBase(0);
  Put64(ext.Bytes(), 32, 1ULL << 48);  // base reference: record 0, sequence 1
  // Sixteen clusters at 0x0096 = 150 as VCN 16 to 31. The size of 131072 bytes is that of the
  // whole MFT: 32 clusters, or 128 records.
  ext.AddNonResident(0x80, {0x21, 0x10, 0x96, 0x00, 0x00}, 16, 31, 131072, 131072, 131072);
  // Record 30 lies in the first fragment, at sector 4 * 8 + 30 * 2 = 92. It must be reachable
  // through the run in record 0, since it holds the run that leads to the second fragment.
  v.Put(v.RecordSector(4, 30), ext.Finish());

  // One attribute list entry: type, entry length 32, the first VCN covered, and a reference to the
  // record holding the attribute, with sequence number 1 in the top 16 bits.
  auto entry = [](uint32_t type, uint64_t rec, uint64_t lowVcn) {
    std::vector<uint8_t> e(32, 0);
    Put32(e, 0, type);
    Put16(e, 4, 32);
    Put64(e, 8, lowVcn);
    Put64(e, 16, rec | (1ULL << 48));
    return e;
  };
  std::vector<uint8_t> list;
  for (auto e : {entry(0x10, 0, 0), entry(0x30, 0, 0), entry(0x80, 0, 0), entry(0x80, 30, 16)})
    list.insert(list.end(), e.begin(), e.end());
  RecordBuilder mft(1024, 1, 0);
  mft.AddStdInfo(0x06);
  mft.AddResident(0x20, list);
  mft.AddFileName(5, u"$MFT", 3);
  // The base record maps just the first 16 of 32 clusters. Without following the list the build
  // would miss records 64 to 127.
  mft.AddNonResident(0x80, {0x11, 0x10, 0x04, 0x00}, 0, 15, 131072, 131072, 131072);
  auto& mr = mft.Finish();
  v.Put(v.RecordSector(4, 0), mr);
  v.PutRoot();
  v.PutEntry(40, 5, u"first-fragment.txt", false);
  // The first fragment holds 16 * 4 = 64 records, so record 100 is number 36 of the fragment at
  // LCN 150.
  v.PutEntry(100, 5, u"second-fragment.txt", false, true, 150, 100 - 64);
  // A $Volume record with a label next to the $MFT record: not read on this path.
  RecordBuilder vol(1024, 1, 3);
  vol.AddStdInfo(0x06);
  vol.AddFileName(5, u"$Volume", 3);
  vol.AddResident(0x60, {'V', 0});
  v.Put(v.RecordSector(4, 3), vol.Finish());

  CFileSystemNode* root = Build(&v.dev);
  ASSERT_NE(root, nullptr);
  EXPECT_NE(Child(root, "first-fragment.txt"), nullptr);
  EXPECT_NE(Child(root, "second-fragment.txt"), nullptr);
  EXPECT_EQ(root->GetLabel(), nullptr);
  FreeFileTree(root);
}
