// The exFAT boot region, entry sets, runs and tree walk on hand-made bytes:
// each case isolates one rule or one kind of damage.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "filesystem/exfat/exfat_dir.h"
#include "filesystem/exfat/exfat_tree_builder.h"
#include "filesystem/exfat/exfat_volume.h"
#include "filesystem/fat/tests/fat_test_util.h"
#include "filesystem/fat/fat_tree_builder.h"
#include "filesystem/file_node.h"
#include "filesystem/file_properties.h"
#include "storage/exfat_boot_sector.h"
#include "storage/volume_recognition.h"

namespace {

// 512-byte sectors and clusters: FAT at 24 (8 sectors), heap at 32, 256 clusters.
const uint32_t kFat = 24, kHeap = 32, kClusters = 256, kRoot = 4, kBitmap = 2;

// Writes the low byte first whatever the host's byte order, as exFAT stores its fields.
void PutLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Builds the 12 sectors of one boot region. The fields must all be in place before the checksum is
// taken, and the last sector then repeats that checksum 128 times (512 / 4).
std::vector<uint8_t> MakeBootRegion() {
  std::vector<uint8_t> r(12 * 512, 0);
  uint8_t* s = r.data();
  s[0] = 0xEB; s[1] = 0x76; s[2] = 0x90;
  std::memcpy(s + 3, "EXFAT   ", 8);
  // The volume length in sectors: 32 + 256 = 288, so the heap ends exactly where the volume does.
  PutLe64(s + 72, kHeap + kClusters);
  PutLe32(s + 80, kFat);
  PutLe32(s + 84, 8);
  PutLe32(s + 88, kHeap);
  PutLe32(s + 92, kClusters);
  PutLe32(s + 96, kRoot);
  // Sizes are stored as shifts: 9 gives 512-byte sectors, 0 gives one sector per cluster. The
  // third byte is the number of FATs.
  s[108] = 9; s[109] = 0; s[110] = 1;
  s[510] = 0x55; s[511] = 0xAA;
  uint32_t sum = ExfatBootChecksum(s, 512);
  for (int i = 0; i < 512; i += 4) PutLe32(s + 11 * 512 + i, sum);
  return r;
}

// A set of one file: File, Stream and the name entries, its checksum set.
std::vector<uint8_t> MakeSet(const char* name, uint16_t attributes, uint32_t first, uint64_t length,
                             uint64_t valid, bool noFatChain, bool deleted) {
  // Rounds up to whole name entries of 15 characters: 8 characters take (8 + 14) / 15 = 1 entry,
  // 31 take 3.
  const size_t n = std::strlen(name), nameEntries = (n + 14) / 15;
  std::vector<uint8_t> set((2 + nameEntries) * 32, 0);
  set[0] = 0x85;
  // The count leaves out the File entry itself: one Stream entry plus the name entries.
  set[1] = static_cast<uint8_t>(1 + nameEntries);
  PutLe16(&set[4], attributes);
  PutLe32(&set[12], (46u << 25) | (5u << 21) | (17u << 16));  // 2026-05-17
  uint8_t* s = &set[32];
  s[0] = 0xC0;
  // Bit 1 is NoFatChain: the clusters are contiguous and the FAT is not consulted for them.
  s[1] = static_cast<uint8_t>(1 | (noFatChain ? 2 : 0));
  s[3] = static_cast<uint8_t>(n);
  PutLe64(s + 8, valid);
  PutLe32(s + 20, first);
  PutLe64(s + 24, length);
  for (size_t i = 0; i < n; ++i) {
    // Character 16, for instance, goes to entry 2 + 16 / 15 = 3, at byte 2 + 2 * 1 = 4 of it.
    uint8_t* e = &set[(2 + i / 15) * 32];
    e[0] = 0xC1;
    PutLe16(e + 2 + 2 * (i % 15), static_cast<uint8_t>(name[i]));
  }
  // Taken while the type bytes still carry their in-use bit 0x80. Deletion below clears only that
  // bit, so a deleted set keeps the checksum of its live form and the decoder has to accept it.
  PutLe16(&set[2], ExfatSetChecksum(set.data(), set.size() / 32, false));
  if (deleted)
    for (size_t i = 0; i < set.size(); i += 32) set[i] &= 0x7F;
  return set;
}

// A small exFAT volume in memory. The constructor writes both boot regions, the FAT entries and
// the bitmap, while the root folder's entries gather in root. They reach the device only through
// Finish, which a test must call after its last Add and before it reads the volume.
struct Volume {
  MemoryDevice dev{kHeap + kClusters};
  std::vector<uint8_t> root;
  Volume() {
    auto boot = MakeBootRegion();
    dev.Write(0, boot.data(), boot.size());
    // The backup boot region starts at sector 12, right after the 12 sectors of the main one.
    dev.Write(12, boot.data(), boot.size());
    // The bitmap and the root folder take one cluster each, so both chains end at once.
    SetFat(kBitmap, 0xFFFFFFFF);
    SetFat(kRoot, 0xFFFFFFFF);
    // Bitmap entry: clusters 2..kClusters+1 need 32 bytes.
    std::vector<uint8_t> e(32, 0);
    e[0] = 0x81;
    PutLe32(&e[20], kBitmap);
    PutLe64(&e[24], kClusters / 8);
    root = e;
    MarkUsed(kBitmap);
    MarkUsed(kRoot);
  }
  // Reads the sector, changes one 4-byte entry and writes it back, so the other 127 entries
  // survive. Cluster 130 has its entry at byte 520, which is sector kFat + 1, offset 8.
  void SetFat(uint32_t c, uint32_t next) {
    uint8_t b[4];
    PutLe32(b, next);
    std::vector<uint8_t> sector(512);
    dev.ReadSectors(sector.data(), kFat + c * 4 / 512, 1);
    std::memcpy(&sector[c * 4 % 512], b, 4);
    dev.Write(kFat + c * 4 / 512, sector.data(), 512);
  }
  // Bit 0 of the bitmap stands for cluster 2, the first of the heap. Cluster 41 is bit 39: byte 4,
  // mask 0x80. A volume object that has already loaded its bitmap does not learn of the change
  // from here.
  void MarkUsed(uint32_t c) {
    std::vector<uint8_t> sector(512);
    dev.ReadSectors(sector.data(), kHeap + (kBitmap - 2), 1);
    sector[(c - 2) / 8] |= static_cast<uint8_t>(1 << ((c - 2) % 8));
    dev.Write(kHeap + (kBitmap - 2), sector.data(), 512);
  }
  void Cluster(uint32_t c, uint8_t fill) {
    std::vector<uint8_t> sector(512, fill);
    dev.Write(kHeap + (c - 2), sector.data(), 512);
  }
  void Add(const std::vector<uint8_t>& set) { root.insert(root.end(), set.begin(), set.end()); }
  // Pads the root folder with zeros to its single cluster, and a zero type byte ends the entries.
  // There is room for 16 entries: the tree test uses 13 of them, the bitmap entry and four sets of
  // three.
  void Finish() {
    root.resize(512, 0);
    dev.Write(kHeap + (kRoot - 2), root.data(), 512);
  }
};

TEST(ExfatBootRegion, ChecksRecognisesAndFallsBackToTheBackup) {
  Volume v;
  v.Finish();
  ExfatRecognition r = RecognizeExfat(&v.dev, 0);
  ASSERT_TRUE(r.found);
  EXPECT_FALSE(r.fromBackup);
  EXPECT_EQ(r.geometry.heapFirstSector, kHeap);
  EXPECT_EQ(r.geometry.clusterCount, kClusters);
  EXPECT_EQ(RecognizeVolume(&v.dev, 0).type, FS_EXFAT);
  EXPECT_STREQ(GetFileSystemTypeName(FS_EXFAT), "EXFAT");
  // A changed byte of an extended boot sector breaks the main checksum.
  uint8_t junk[512] = {1};
  // Sector 3 held zeros, so the single 1 in junk is enough to change the sum.
  v.dev.Write(3, junk, 512);
  r = RecognizeExfat(&v.dev, 0);
  ASSERT_TRUE(r.found);
  EXPECT_TRUE(r.fromBackup);
  // Sector 15 is 12 + 3, the same sector of the backup region. With both copies damaged nothing is
  // left to recognise.
  v.dev.Write(15, junk, 512);
  EXPECT_FALSE(RecognizeExfat(&v.dev, 0).found);
}

// Each case changes one byte of a good sector, so the refusal has a single cause. Byte 93 turns
// the cluster count from 0x100 into 0x1000, far more than 288 sectors hold; byte 97 turns root
// cluster 4 into 260, past the last cluster 257; a cluster shift of 17 on a sector shift of 9
// gives 2^26 bytes, 64 MiB.
TEST(ExfatBootRegion, RejectsBadFields) {
  struct Case {
    const char* what;
    size_t offset;
    uint8_t value;
  } cases[] = {
      {"name", 3, 'N'},           {"must-be-zero byte", 40, 1}, {"signature", 510, 0},
      {"sector shift 8", 108, 8}, {"sector shift 13", 108, 13}, {"cluster past 32 MiB", 109, 17},
      {"three FATs", 110, 3},     {"heap past the volume", 93, 0x10},  {"FAT in the boot region", 80, 4},
      {"root past the heap", 97, 1},
  };
  for (const Case& c : cases) {
    auto r = MakeBootRegion();
    r[c.offset] = c.value;
    EXPECT_FALSE(ParseExfatBootSector(r.data(), nullptr)) << c.what;
  }
  auto good = MakeBootRegion();
  EXPECT_TRUE(CheckExfatBootRegion(good.data(), good.size(), nullptr));
  // VolumeFlags and PercentInUse are outside the checksum.
  good[106] ^= 2;
  good[112] = 50;
  EXPECT_TRUE(CheckExfatBootRegion(good.data(), good.size(), nullptr));
}

// The 31-character name needs three name entries, which with File and Stream makes the 5 expected
// here.
TEST(ExfatEntrySet, DecodesAndRejectsDamagedSets) {
  auto live = MakeSet("a file name longer than fifteen", 0x20, 7, 1000, 1000, false, false);
  ExfatEntrySet set;
  ASSERT_EQ(DecodeExfatEntrySet(live.data(), live.size(), &set), kExfatSet);
  EXPECT_FALSE(set.deleted);
  EXPECT_EQ(set.entryCount, 5u);
  EXPECT_EQ(ExfatNameToAnsi(set.name), "a file name longer than fifteen");
  EXPECT_EQ(set.firstCluster, 7u);
  EXPECT_EQ(set.dataLength, 1000u);

  auto deleted = MakeSet("gone.txt", 0x20, 9, 10, 10, true, true);
  ASSERT_EQ(DecodeExfatEntrySet(deleted.data(), deleted.size(), &set), kExfatSet);
  EXPECT_TRUE(set.deleted);
  EXPECT_TRUE(set.NoFatChain());

  // 64 bytes hold two of the five entries that the set announces.
  EXPECT_EQ(DecodeExfatEntrySet(live.data(), 64, &set), kExfatTruncated);
  struct Case {
    const char* what;
    size_t offset;
    uint8_t value;
  } cases[] = {
      {"checksum", 2, 0x55},
      {"name length past the set", 32 + 3, 60},
      {"no stream entry", 32, 0xC1},
      {"one entry deleted, the others not", 64, 0x41},
      {"secondary count 1", 1, 1},
      {"secondary count 19", 1, 19},
  };
  // Any refusal will do: a patched byte may also spoil the checksum, so which rule answers first
  // is left open.
  for (const Case& c : cases) {
    auto bytes = live;
    bytes[c.offset] = c.value;
    EXPECT_NE(DecodeExfatEntrySet(bytes.data(), bytes.size(), &set), kExfatSet) << c.what;
  }
}

// Seconds are stored halved, so the 3 in the stamp means 6 s, and 123 units of 10 ms add 1.23 s,
// or 12,300,000 units of 100 ns. Bit 0x80 of the offset byte says that an offset is given; without
// it the time is taken as it stands. A time written at UTC+02:00 is two hours earlier in UTC,
// hence local minus utc.
TEST(ExfatEntrySet, TimesTakeTheirTenMillisecondsAndUtcOffset) {
  // 2020-01-02 03:04:06, +1.23 s, written at UTC+02:00 (8 steps of 15 minutes).
  const uint32_t stamp = (40u << 25) | (1u << 21) | (2u << 16) | (3u << 11) | (4u << 5) | 3u;
  FILETIME local, utc, plain;
  ASSERT_TRUE(ExfatTimeToFileTime(stamp, 123, 0, &local));
  ASSERT_TRUE(ExfatTimeToFileTime(stamp, 123, 0x80 | 8, &utc));
  ASSERT_TRUE(ExfatTimeToFileTime(stamp, 0, 0, &plain));
  auto v = [](const FILETIME& f) { return (uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
  EXPECT_EQ(v(local) - v(plain), 12300000u);
  EXPECT_EQ(v(local) - v(utc), 2ull * 3600 * 10000000);
  FILETIME west;
  // The low 7 bits are signed: 0x7C is 124 - 128 = -4 steps of 15 minutes, so UTC is one hour
  // later than the stamp.
  ASSERT_TRUE(ExfatTimeToFileTime(stamp, 0, 0x80 | 0x7C, &west));  // UTC-01:00
  EXPECT_EQ(v(west) - v(plain), 3600ull * 10000000);
}

// Sums the clusters of the runs, sparse ones included, so a test can check the total without
// knowing how it is split.
uint64_t RunClusters(const std::vector<DATA_RUN>& runs) {
  uint64_t n = 0;
  for (const DATA_RUN& r : runs) n += r.count;
  return n;
}

// Each step changes the FAT or the bitmap on the device and then makes a new ExfatVolume, because
// a volume keeps the FAT chunks and the bitmap it has read and could answer from old ones.
TEST(ExfatRuns, ChainsGuessesAndHostileLengths) {
  Volume v;
  v.Finish();
  ExfatRecognition rec = RecognizeExfat(&v.dev, 0);
  ASSERT_TRUE(rec.found);
  ExfatVolume vol(&v.dev, 0, rec.geometry);
  std::vector<uint8_t> rootBytes(512);
  v.dev.ReadSectors(rootBytes.data(), kHeap + kRoot - 2, 1);
  vol.LoadRootMetadata(rootBytes.data(), rootBytes.size());
  ASSERT_TRUE(vol.HasBitmap());
  EXPECT_TRUE(vol.IsClusterInUse(kRoot));
  std::vector<DATA_RUN> runs;

  // A chain 10 -> 20 -> 11, then its end.
  v.SetFat(10, 20); v.SetFat(20, 11); v.SetFat(11, 0xFFFFFFFF);
  ExfatVolume vol2(&v.dev, 0, rec.geometry);
  // 1500 bytes need three clusters of 512. None of 10, 20 and 11 follows the one before it, so
  // each becomes a run of its own.
  EXPECT_EQ(vol2.BuildRuns(10, 1500, 1500, false, false, &runs), kExfatRunsChain);
  ASSERT_EQ(runs.size(), 3u);
  // Runs count from cluster 2, so cluster 20 starts at 18.
  EXPECT_EQ(runs[1].start, 18u);
  // A looping chain ends at the first cluster met again.
  v.SetFat(30, 31); v.SetFat(31, 30);
  ExfatVolume vol3(&v.dev, 0, rec.geometry);
  vol3.LoadRootMetadata(rootBytes.data(), rootBytes.size());
  // The length asks for 100 clusters, but the chain has only 30 and 31 to give before it returns
  // to 30.
  EXPECT_EQ(vol3.BuildRuns(30, 512 * 100, 512 * 100, false, false, &runs), kExfatRunsChain);
  EXPECT_EQ(RunClusters(runs), 2u);
  // Deleted with the chain gone: from the first cluster on, skipping clusters in use.
  v.MarkUsed(41);
  v.MarkUsed(42);
  ExfatVolume vol4(&v.dev, 0, rec.geometry);
  vol4.LoadRootMetadata(rootBytes.data(), rootBytes.size());
  // Cluster 40 has a FAT entry of 0, so there is no chain to follow. The three clusters become 40,
  // then 43 and 44, since 41 and 42 are in use.
  EXPECT_EQ(vol4.BuildRuns(40, 512 * 3, 512 * 3, false, true, &runs), kExfatRunsGuess);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].start, 38u);
  EXPECT_EQ(runs[1].start, 41u);  // cluster 43
  EXPECT_EQ(runs[1].count, 2u);
  // Past ValidDataLength the clusters read as zeros.
  EXPECT_EQ(vol4.BuildRuns(50, 512 * 4, 700, true, false, &runs), kExfatRunsContiguous);
  // 700 valid bytes reach into the second cluster, so two clusters are read and the other two of
  // the four are sparse.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].count, 2u);
  EXPECT_EQ(runs[1].start, kSparseRunStart);
  EXPECT_EQ(runs[1].count, 2u);
  // Hostile starts and lengths give no runs.
  EXPECT_EQ(vol4.BuildRuns(kClusters + 2, 10, 10, true, false, &runs), kExfatRunsNone);
  // Cluster numbers start at 2, so 1 lies before the heap.
  EXPECT_EQ(vol4.BuildRuns(1, 10, 10, false, false, &runs), kExfatRunsNone);
  // Rounding this length up to whole clusters by plain addition would wrap to a small number, so
  // it must be refused rather than guessed at.
  EXPECT_EQ(vol4.BuildRuns(5, ~0ull, ~0ull, false, true, &runs), kExfatRunsNone);
  // Ten clusters from 256 on would end at 265, but the heap ends at 257: the start is good and
  // only the length runs out.
  EXPECT_EQ(vol4.BuildRuns(kClusters, 512 * 10, 512 * 10, true, false, &runs), kExfatRunsNone);
}

// Looks at direct children only and returns the first whose name matches exactly, or null.
CFileNode* Child(CFileNode* parent, const char* name) {
  for (CFileNode* c = parent->m_firstChild; c; c = c->m_nextSibling)
    if (std::strcmp(c->m_properties->GetName(), name) == 0) return c;
  return nullptr;
}

// Builds the tree twice from the same device: with FALSE, where live files are left out, and with
// TRUE, where they are kept and the folder that points back at the root must not make the walk
// endless.
TEST(ExfatTree, DeletedFilesFoldersAndAFolderThatHoldsItself) {
  Volume v;
  // Live folder "loop" whose content is the root folder itself.
  v.Add(MakeSet("loop", 0x10, kRoot, 512, 512, true, false));
  v.Add(MakeSet("kept.txt", 0x20, 10, 600, 600, true, false));
  v.Cluster(10, 'k'); v.Cluster(11, 'k');
  v.MarkUsed(10); v.MarkUsed(11);
  // The length needs clusters 20 and 21. Neither has a FAT entry or a bitmap bit, so the content
  // can only be guessed.
  v.Add(MakeSet("gone.txt", 0x20, 20, 1000, 1000, false, true));  // chain gone: a guess
  v.Cluster(20, 'g'); v.Cluster(21, 'g');
  // A deleted folder with one live-looking file inside.
  v.Add(MakeSet("old", 0x10, 30, 512, 512, true, true));
  v.Finish();
  std::vector<uint8_t> dir;
  // The set itself is marked live. The file must still come out as deleted, because the folder
  // that holds it is.
  auto inner = MakeSet("inner.txt", 0x20, 31, 5, 5, true, false);
  dir = inner;
  dir.resize(512, 0);
  v.dev.Write(kHeap + 30 - 2, dir.data(), 512);

  CFileSystemNode* root = BuildExfatFileTreeOn(&v.dev, nullptr, FALSE);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetFileSystemType(), FS_EXFAT);
  EXPECT_EQ(Child(root, "kept.txt"), nullptr);  // live files are left out here
  CFileNode* gone = Child(root, "gone.txt");
  ASSERT_NE(gone, nullptr);
  EXPECT_TRUE(gone->m_properties->GetState() & FILE_STATE_DELETED);
  EXPECT_TRUE(gone->m_properties->GetAttributes() & FILE_ATTR_CONTENT_GUESSED);
  CFileNode* old = Child(root, "old");
  ASSERT_NE(old, nullptr);
  CFileNode* in = Child(old, "inner.txt");
  ASSERT_NE(in, nullptr);
  EXPECT_TRUE(in->m_properties->GetState() & FILE_STATE_DELETED);
  // Freed here because root is about to point to the second tree.
  DeleteFatTree(root);

  root = BuildExfatFileTreeOn(&v.dev, nullptr, TRUE);
  ASSERT_NE(root, nullptr);
  ASSERT_NE(Child(root, "kept.txt"), nullptr);
  CFileNode* loop = Child(root, "loop");
  ASSERT_NE(loop, nullptr);
  EXPECT_EQ(loop->m_firstChild, nullptr);  // the root is not read again inside itself
  DeleteFatTree(root);
}

}  // namespace
