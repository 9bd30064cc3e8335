#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "filesystem/data_run_list.h"
#include "filesystem/file_node.h"
#include "filesystem/file_properties.h"
#include "platform/kelmtrace/kelmtrace.h"
#include "platform/testsupport/testsupport.h"
#include "recovery/file_saver.h"
#include "recovery/ntfs_special_data.h"
#include "recovery/tests/lznt1_encoder.h"
#include "storage/read_queue.h"
#include "storage/testing/counting_device.h"
#include "storage/testing/memory_device.h"
#include "storage/testing/scripted_device_io.h"
#include "storage/unreadable_sectors.h"
#include "storage/volume_device.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Sectors whose bytes differ from place to place, for a device.
std::vector<uint8_t> Patterned(uint64_t sectors) {
  std::vector<uint8_t> data(sectors * 512);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + i / 512);
  return data;
}

// n bytes of the device from the start of the sector.
std::vector<uint8_t> BytesAt(const MemoryDevice& dev, uint64_t sector, uint64_t n) {
  return std::vector<uint8_t>(dev.bytes.begin() + sector * 512, dev.bytes.begin() + sector * 512 + n);
}

// Properties whose every field the test sets.
class TestProps : public IFileProperties {
 public:
  TestProps(const char* n, uint64_t s, uint16_t a) : name(n), size(s), attributes(a) {}
  int GetNameLength() override { return int(name.size()); }
  const char* GetName() override { return name.c_str(); }
  uint64_t GetSize() override { return size; }
  uint16_t GetAttributes() override { return attributes; }
  FILETIME* GetCreationTime(FILETIME* o) override { *o = created; return o; }
  FILETIME* GetLastWriteTime(FILETIME* o) override { *o = written; return o; }
  FILETIME* GetLastAccessTime(FILETIME* o) override { *o = accessed; return o; }
  uint16_t GetState() override { return 0; }
  uint8_t GetCheckState() override { return check; }
  void SetCheckState(uint8_t c) override { check = c; }
  IDataRunList* GetDataRunList() override {
    if (!hasRuns) return nullptr;
    auto* l = new CNoneResidentNTFSDataRunList;
    for (const DATA_RUN& r : runs) l->AddRun(new DATA_RUN(r));
    return l;
  }
  int GetValidFields() override { return valid; }
  int GetMark() override { return 0; }
  int SetMark(int) override { return 0; }
  int Save(IRSData*) override { return 0; }
  int GetPropertiesType() override { return FILE_PROPERTIES_FAT; }
  int Load(IRSData*) override { return 0; }

  std::string name;
  uint64_t size;
  uint16_t attributes;
  FILETIME created{}, written{}, accessed{};
  uint8_t check = CHECK_STATE_CHECKED;
  int valid = 0x7F;
  bool hasRuns = true;
  std::vector<DATA_RUN> runs;
};

struct Tree {
  CFileSystemNode* root;
  ~Tree() { FreeFileTreeAll(root); }
};

CFileNode* Add(CFileNode* parent, TestProps* p) {
  CFileNode* n = NewFileNode();
  n->m_properties = p;
  parent->AddChild(n);
  return n;
}

TestProps* File(const char* name, uint64_t size, std::vector<DATA_RUN> runs, uint16_t attrs = FILE_ATTR_ARCHIVE) {
  auto* p = new TestProps(name, size, attrs);
  p->runs = std::move(runs);
  return p;
}

// Counts reports; cancels at the given AddBytes call.
class RecordingCallback : public IFileRecoverCallback {
 public:
  int Begin(int, uint64_t) override { return 0; }
  int FileDone(int n) override { files += n; return 0; }
  int AddBytes(uint64_t b) override {
    added += b;
    return ++addCalls == cancelAt ? -1 : 0;
  }
  int DeductBytes(uint32_t b) override { deducted += b; return 0; }
  int SetFileName(const char* n) override { names.push_back(n); return 0; }
  int CheckCancel() override { return 0; }
  int files = 0, addCalls = 0, cancelAt = -1;
  uint64_t added = 0, deducted = 0;
  std::vector<std::string> names;
};

std::string Join(const std::string& dir, const std::string& name) {
#ifdef _WIN32
  return dir + "\\" + name;
#else
  return dir + "/" + name;
#endif
}

// One spelling for paths built with either separator.
std::string Norm(std::string p) {
  for (char& c : p)
    if (c == '\\') c = '/';
  std::string out;
  for (char c : p)
    if (!(c == '/' && !out.empty() && out.back() == '/')) out += c;
  return out;
}

bool Exists(const std::string& p) { return GetFileAttributesA(p.c_str()) != INVALID_FILE_ATTRIBUTES; }

FILETIME Ft(uint64_t v) {
  FILETIME f;
  f.dwLowDateTime = DWORD(v);
  f.dwHighDateTime = DWORD(v >> 32);
  return f;
}

}  // namespace

TEST(CleanNameComponent, KeepsNamesInsideTheirFolder) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"report.doc", "report.doc"},
      {".", "_"},
      {"..", "__"},
      {"..\\..\\evil", ".._.._evil"},
      {"a/b", "a_b"},
      {"file.txt:stream", "file.txt_stream"},
      {"CON", "_CON"},
      {"nul.txt", "_nul.txt"},
      {"COM1", "_COM1"},
      {"com10", "com10"},
      {"what?*<>|\"", "what______"},
      {"tab\there", "tab_here"},
      {"", "_"},
      {"name. ", "name__"},
      {"COM\xC2\xB9", "_COM\xC2\xB9"},
      {"lpt\xC2\xB3.txt", "_lpt\xC2\xB3.txt"},
      {"COM\xC2\xB4", "COM\xC2\xB4"},
      // Names are UTF-8 as the tree keeps them: every script stays as it is,
      // a byte that is no UTF-8 is saved as the text \xNN (its backslash
      // mended), U+0000 kept as C0 80 is a control character.
      {"\xD0\x94\xD0\xBE\xD0\xBA.txt", "\xD0\x94\xD0\xBE\xD0\xBA.txt"},
      {"caf\xC3\xA9-\xF0\x9F\x98\x80.txt", "caf\xC3\xA9-\xF0\x9F\x98\x80.txt"},
      {"caf\xE9.txt", "caf_xE9.txt"},
      {"a\xC0\x80"
       "b",
       "a_b"},
      {"\xED\xA0\x80x", "\xED\xA0\x80x"},
      {"\xEF\xBC\x8E"
       "end.",
       "\xEF\xBC\x8E"
       "end_"},
      {"\xE5\x86\x99\xE7\x9C\x9F:x", "\xE5\x86\x99\xE7\x9C\x9F_x"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, CleanNameComponent(c.in)) << c.in;
}

TEST(FileSaver, SavesTickedTreeWithContentNamesAndClashes) {
  MemoryDevice dev(Patterned(400));
  Tree t{NewFileSystemNode()};
  t.root->SetFileSystemInfo(10, 2);  // data of cluster c at sector 10 + 2c
  auto* volProps = new TestProps("Vol", 0, FILE_ATTR_DIRECTORY);
  volProps->check = CHECK_STATE_PARTIAL;
  CFileNode* vol = Add(t.root, volProps);
  Add(vol, File("a.txt", 1500, {{5, 1}, {20, 1}}));                  // two runs, cut to 1500 bytes
  Add(vol, File("..", 700, {{30, 1}}));                               // a name that would climb out
  auto* skipped = File("skip.txt", 10, {{40, 1}});
  skipped->check = CHECK_STATE_UNCHECKED;
  Add(vol, skipped);
  CFileNode* sub = Add(vol, new TestProps("sub", 0, FILE_ATTR_DIRECTORY));
  Add(sub, File("b.bin", 1024, {{50, 1}}));
  Add(sub, File("noext", 0, {}));

  std::string dest = lmxtest::MakeTempDir("save");
  // The top-level folder exists already: the copy goes to Vol_000.
  ASSERT_TRUE(CreateDirectoryA(Join(dest, "Vol").c_str(), nullptr));
  RecordingCallback cb;
  RecoverFolderParams params{};
  char out[kSaveFolderBufferSize] = {};
  ASSERT_TRUE(RecoverFolder(&cb, &dev, vol, &params, const_cast<char*>(dest.c_str()), out));
  EXPECT_EQ(0, params.result);
  std::string top = Join(dest, "Vol_000");
  EXPECT_EQ(Norm(top), Norm(out));

  std::vector<uint8_t> a = BytesAt(dev, 10 + 10, 1024);
  auto second = BytesAt(dev, 10 + 40, 476);
  a.insert(a.end(), second.begin(), second.end());
  EXPECT_EQ(a, lmxtest::ReadFileBytes(Join(top, "a.txt")));
  EXPECT_EQ(BytesAt(dev, 70, 700), lmxtest::ReadFileBytes(Join(top, "__")));
  EXPECT_FALSE(Exists(Join(top, "skip.txt")));
  EXPECT_EQ(BytesAt(dev, 110, 1024), lmxtest::ReadFileBytes(Join(Join(top, "sub"), "b.bin")));
  EXPECT_TRUE(Exists(Join(Join(top, "sub"), "noext")));
  EXPECT_EQ(4, cb.files);
  EXPECT_EQ(1500u + 700 + 1024, cb.added);
  EXPECT_EQ(0u, params.partialFiles);
}

TEST(FileSaver, NumberedNamesNeverOverwrite) {
  std::string dir = lmxtest::MakeTempDir("names");
  std::string root = dir;  // ends with a separator
  std::string folder = dir.substr(0, dir.size() - 1);
  for (const char* n : {"a.txt", "a_000.txt", "a_001.txt", "a"}) lmxtest::WriteFileBytes(Join(folder, n), "x", 1);
  char path[kSavePathSize];
  ASSERT_TRUE(ReserveOutputFile(path, "a.txt", root.c_str(), folder.c_str()));
  EXPECT_EQ(Norm(Join(folder, "a_002.txt")), Norm(path));
  ASSERT_TRUE(ReserveOutputFile(path, "a", root.c_str(), folder.c_str()));
  EXPECT_EQ(Norm(Join(folder, "a_000")), Norm(path));
  EXPECT_EQ(1u, lmxtest::ReadFileBytes(Join(folder, "a.txt")).size());  // untouched
  // A folder that does not exist sends the file to the destination root.
  ASSERT_TRUE(ReserveOutputFile(path, "b.txt", root.c_str(), Join(folder, "missing").c_str()));
  EXPECT_EQ(Norm(Join(folder, "b.txt")), Norm(path));
}

TEST(FileSaver, ANameTooLongForAnyFolderIsCutInTheDestinationRoot) {
  std::string dir = lmxtest::MakeTempDir("longname");
  std::string folder = dir.substr(0, dir.size() - 1);
  const std::string name = std::string(300, 'n') + ".txt";
  char first[kSavePathSize], second[kSavePathSize];
  ASSERT_TRUE(ReserveOutputFile(first, name.c_str(), dir.c_str(), Join(folder, "sub").c_str())) << GetLastError();
  ASSERT_TRUE(ReserveOutputFile(second, name.c_str(), dir.c_str(), Join(folder, "sub").c_str()));
  for (const char* p : {first, second}) {
    const std::string path = Norm(p), base = path.substr(path.rfind('/') + 1);
    EXPECT_EQ(Norm(dir), path.substr(0, path.rfind('/') + 1)) << p;
    EXPECT_LT(std::strlen(p), size_t(MAX_PATH)) << p;
    EXPECT_EQ(0u, base.find("nnnnnnnn")) << p;
    EXPECT_EQ(".txt", base.substr(base.size() - 4)) << p;
    EXPECT_TRUE(Exists(p)) << p;
  }
  EXPECT_NE(Norm(first), Norm(second));  // the second is numbered, the first untouched
  const std::string numbered = Norm(second);
  EXPECT_EQ("_000.txt", numbered.substr(numbered.size() - 8));
}

TEST(FileSaver, AttributesTimesAndPartialFiles) {
  MemoryDevice dev(Patterned(200));
  Tree t{NewFileSystemNode()};
  t.root->SetFileSystemInfo(0, 1);
  auto* ro = File("ro.txt", 512, {{3, 1}}, FILE_ATTR_READONLY | FILE_ATTR_HIDDEN | FILE_ATTR_ENCRYPTED);
  ro->written = Ft(0x01D0000000000000ULL);
  ro->accessed = Ft(0x01D0000100000000ULL);
  CFileNode* roNode = Add(t.root, ro);
  CFileNode* shortNode = Add(t.root, File("short.bin", 4096, {{10, 2}}));        // runs cover 1024 of 4096
  CFileNode* badNode = Add(t.root, File("bad.bin", 1536, {{20, 3}}));
  dev.unreadable.insert(21);
  CFileNode* sparseNode = Add(t.root, File("sparse.bin", 1024, {{kSparseRunStart, 1}, {30, 1}}));
  auto* noRuns = File("noruns.bin", 100, {});
  noRuns->hasRuns = false;
  CFileNode* noRunsNode = Add(t.root, noRuns);

  std::string dir = lmxtest::MakeTempDir("attrs");
  FILE_SAVE_CONTEXT ctx{nullptr, &dev, 0, 1, false, 0};
  ASSERT_EQ(SAVE_OK, SaveFileData(&ctx, roNode, Join(dir, "ro.txt").c_str()));
  DWORD a = GetFileAttributesA(Join(dir, "ro.txt").c_str());
  EXPECT_TRUE(a & FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(a & FILE_ATTRIBUTE_HIDDEN);
  HANDLE h = CreateFileA(Join(dir, "ro.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  FILETIME c, ac, w;
  ASSERT_TRUE(GetFileTime(h, &c, &ac, &w));
  CloseHandle(h);
  EXPECT_EQ(ro->written.dwHighDateTime, w.dwHighDateTime);
  EXPECT_EQ(ro->accessed.dwHighDateTime, ac.dwHighDateTime);
  EXPECT_EQ(0u, ctx.partialFiles);

  ASSERT_EQ(SAVE_OK, SaveFileData(&ctx, shortNode, Join(dir, "short.bin").c_str()));
  EXPECT_EQ(1024u, lmxtest::ReadFileBytes(Join(dir, "short.bin")).size());
  EXPECT_EQ(1u, ctx.partialFiles);  // saved, but said to be in part

  ASSERT_EQ(SAVE_OK, SaveFileData(&ctx, badNode, Join(dir, "bad.bin").c_str()));
  EXPECT_EQ(std::vector<uint8_t>(1536, 0), lmxtest::ReadFileBytes(Join(dir, "bad.bin")));  // the piece failed: zeros
  EXPECT_EQ(2u, ctx.partialFiles);

  ASSERT_EQ(SAVE_OK, SaveFileData(&ctx, sparseNode, Join(dir, "sparse.bin").c_str()));
  auto sparse = lmxtest::ReadFileBytes(Join(dir, "sparse.bin"));
  std::vector<uint8_t> expect(512, 0);
  auto tail = BytesAt(dev, 30, 512);
  expect.insert(expect.end(), tail.begin(), tail.end());
  EXPECT_EQ(expect, sparse);
  EXPECT_EQ(2u, ctx.partialFiles);

  EXPECT_EQ(SAVE_FAILED, SaveFileData(&ctx, noRunsNode, Join(dir, "noruns.bin").c_str()));
  EXPECT_TRUE(Exists(Join(dir, "noruns.bin")));
  SetFileAttributesA(Join(dir, "ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(FileSaver, CancelStopsTheWalkAndKeepsThePartialFile) {
  MemoryDevice dev(Patterned(1000));
  Tree t{NewFileSystemNode()};
  t.root->SetFileSystemInfo(0, 1);
  CFileNode* vol = Add(t.root, new TestProps("Vol", 0, FILE_ATTR_DIRECTORY));
  Add(vol, File("later.bin", 512, {{1, 1}}));
  Add(vol, File("big.bin", 300 * 512, {{100, 300}}));  // three pieces of at most 128 sectors
  std::string dest = lmxtest::MakeTempDir("cancel");
  RecordingCallback cb;
  cb.cancelAt = 2;
  RecoverFolderParams params{};
  ASSERT_TRUE(RecoverFolder(&cb, &dev, vol, &params, const_cast<char*>(dest.c_str()), nullptr));
  EXPECT_EQ(SAVE_CANCELLED, params.result);
  EXPECT_EQ(256u * 512, lmxtest::ReadFileBytes(Join(Join(dest, "Vol"), "big.bin")).size());
  EXPECT_FALSE(Exists(Join(Join(dest, "Vol"), "later.bin")));
}

TEST(FileSaver, CompressedUnitsAreDecompressed) {
  // 512-byte clusters: a unit is 16 clusters (8 KiB) = two LZNT1 chunks.
  std::vector<uint8_t> plain(8192 * 2 + 1500);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t("compression unit "[i % 17] + (i / 4096));
  std::fill(plain.begin() + 8192, plain.begin() + 16384, 0);  // second unit: wholly sparse
  std::vector<uint8_t> packed;
  for (size_t off = 0; off < 8192; off += 4096) {
    auto c = EncodeChunk(plain.data() + off, 4096);
    packed.insert(packed.end(), c.begin(), c.end());
  }
  const uint32_t compClusters = uint32_t((packed.size() + 2 + 511) / 512);  // room for the end marker
  ASSERT_LT(compClusters, 16u);
  MemoryDevice dev(Patterned(300));
  std::memset(dev.bytes.data() + 100 * 512, 0, compClusters * 512);
  std::memcpy(dev.bytes.data() + 100 * 512, packed.data(), packed.size());
  std::memcpy(dev.bytes.data() + 200 * 512, plain.data() + 16384, 1500);  // the stored tail: 3 clusters

  Tree t{NewFileSystemNode()};
  t.root->SetFileSystemInfo(0, 1);
  CFileNode* node = Add(t.root, File("packed.txt", plain.size(),
                                     {{100, compClusters}, {kSparseRunStart, 16 - compClusters},
                                      {kSparseRunStart, 16}, {200, 3}},
                                     FILE_ATTR_COMPRESSED));
  std::string dir = lmxtest::MakeTempDir("lznt1");
  RecordingCallback cb;
  FILE_SAVE_CONTEXT ctx{&cb, &dev, 0, 1, false, 0};
  ASSERT_EQ(SAVE_OK, SaveFileData(&ctx, node, Join(dir, "packed.txt").c_str()));
  EXPECT_EQ(plain, lmxtest::ReadFileBytes(Join(dir, "packed.txt")));
  EXPECT_EQ(plain.size(), cb.added);

  t.root->SetFileSystemInfo(0, 16);  // 8 KiB clusters: refused before anything is written
  EXPECT_EQ(SAVE_FAILED, SaveFileData(&ctx, node, Join(dir, "big-clusters.txt").c_str()));
  EXPECT_FALSE(Exists(Join(dir, "big-clusters.txt")));
}

// Compressed units whose clusters cannot be read, or whose chunks decode
// short, still stand for a whole unit: the copy keeps its size and every
// readable unit lies at its offset, the missing data as zeros.
TEST(FileSaver, UnreadableCompressedUnitsBecomeZerosOfTheirFullLength) {
  // 512-byte clusters: a unit is 8 KiB, two LZNT1 chunks.
  std::vector<uint8_t> plain(8192 * 3 + 700);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t("unit at its offset "[i % 19] + (i / 8192));
  MemoryDevice dev(Patterned(400));
  std::vector<DATA_RUN> runs;
  for (uint64_t u = 0; u < 3; ++u) {
    std::vector<uint8_t> packed;
    for (size_t off = 0; off < 8192; off += 4096) {
      auto c = EncodeChunk(plain.data() + u * 8192 + off, 4096);
      packed.insert(packed.end(), c.begin(), c.end());
    }
    const uint32_t clusters = uint32_t((packed.size() + 2 + 511) / 512);
    ASSERT_LT(clusters, 16u);
    const uint64_t at = 100 + u * 16;
    std::memset(dev.bytes.data() + at * 512, 0, clusters * 512);
    std::memcpy(dev.bytes.data() + at * 512, packed.data(), packed.size());
    runs.push_back({at, clusters});
    runs.push_back({kSparseRunStart, 16 - clusters});
    if (u == 1) dev.unreadable.insert(at);  // the second unit cannot be read
  }
  // The tail: one short chunk in a unit of its own.
  auto c = EncodeChunk(plain.data() + 3 * 8192, 700);
  std::memset(dev.bytes.data() + 300 * 512, 0, 2 * 512);
  std::memcpy(dev.bytes.data() + 300 * 512, c.data(), c.size());
  runs.push_back({300, 2});
  runs.push_back({kSparseRunStart, 14});

  Tree t{NewFileSystemNode()};
  t.root->SetFileSystemInfo(0, 1);
  CFileNode* node = Add(t.root, File("holes.txt", plain.size(), runs, FILE_ATTR_COMPRESSED));
  const std::string dir = lmxtest::MakeTempDir("lznt1-unreadable");
  RecordingCallback cb;
  FILE_SAVE_CONTEXT ctx{&cb, &dev, 0, 1, false, 0};
  ASSERT_EQ(SAVE_OK, SaveFileData(&ctx, node, Join(dir, "holes.txt").c_str()));
  const std::vector<uint8_t> got = lmxtest::ReadFileBytes(Join(dir, "holes.txt"));
  ASSERT_EQ(plain.size(), got.size());
  std::vector<uint8_t> want = plain;
  std::fill(want.begin() + 8192, want.begin() + 16384, 0);
  EXPECT_TRUE(want == got) << "the readable units at their offsets, the unreadable one as zeros";
  EXPECT_EQ(1u, ctx.partialFiles);
}

TEST(CompressionUnits, KindsFollowTheUnitsSparseTail) {
  CNoneResidentNTFSDataRunList runs;
  for (DATA_RUN r : std::vector<DATA_RUN>{{100, 10}, {kSparseRunStart, 6}, {kSparseRunStart, 16}, {300, 20}})
    runs.AddRun(new DATA_RUN(r));
  std::vector<COMPRESSION_PIECE> out;
  ASSERT_TRUE(BuildCompressionUnits(&runs, nullptr, 1000, out));
  ASSERT_EQ(5u, out.size());
  EXPECT_EQ(100u, out[0].start);
  EXPECT_EQ(10u, out[0].count);
  EXPECT_EQ(uint32_t(COMPRESSION_PIECE_COMPRESSED), out[0].kind);
  EXPECT_EQ(uint32_t(COMPRESSION_PIECE_COMPRESSED), out[1].kind);  // the unit's sparse end
  EXPECT_EQ(uint32_t(COMPRESSION_PIECE_SPARSE), out[2].kind);
  EXPECT_EQ(16u, out[2].count);
  EXPECT_EQ(uint32_t(COMPRESSION_PIECE_STORED), out[3].kind);   // a whole unit on disk
  EXPECT_EQ(300u, out[3].start);
  EXPECT_EQ(4u, out[4].count);                                   // the tail short of a unit is stored
  EXPECT_EQ(uint32_t(COMPRESSION_PIECE_STORED), out[4].kind);
  // A damaged run claiming 2^40 clusters is walked only as far as the file goes.
  CNoneResidentNTFSDataRunList huge;
  huge.AddRun(new DATA_RUN{5, 1ULL << 40});
  out.clear();
  ASSERT_TRUE(BuildCompressionUnits(&huge, nullptr, 64, out));
  EXPECT_LE(out.size(), 6u);
}

// A damaged record claiming an exabyte file over a sparse run of 2^40
// clusters: the units come one at a time, so saving starts at once (here the
// callback stops it at the first write) instead of listing 2^36 units first.
TEST(CompressionUnits, HugeClaimedRunsAreWalkedOneUnitAtATime) {
  CNoneResidentNTFSDataRunList runs;
  runs.AddRun(new DATA_RUN{100, 5});
  runs.AddRun(new DATA_RUN{kSparseRunStart, 1ULL << 40});
  CompressionUnitWalker walker(&runs, nullptr, ~0ULL);
  std::vector<COMPRESSION_PIECE> unit;
  ASSERT_EQ(1, walker.Next(unit));
  ASSERT_EQ(2u, unit.size());
  EXPECT_EQ(uint32_t(COMPRESSION_PIECE_COMPRESSED), unit[0].kind);
  EXPECT_EQ(11u, unit[1].count);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(1, walker.Next(unit));
    ASSERT_EQ(1u, unit.size());
    EXPECT_EQ(uint32_t(COMPRESSION_PIECE_SPARSE), unit[0].kind);
  }

  MemoryDevice dev(Patterned(200));
  RecordingCallback cb;
  cb.cancelAt = 1;
  FILE_SAVE_CONTEXT ctx{&cb, &dev, 0, 1, false, 0};
  const std::string path = Join(lmxtest::MakeTempDir("huge-units"), "huge.bin");
  HANDLE out = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, out);
  EXPECT_EQ(SAVE_CANCELLED, CopyCompressedRuns(&ctx, out, &runs, 1ULL << 62));
  CloseHandle(out);
  EXPECT_EQ(1, cb.addCalls);
}

TEST(EncryptedFiles, RawStreamHeadersAndAFailedImportKeepsTheCopy) {
  uint8_t h[kEfsRawHeaderSize];
  BuildEfsRawHeader(100, h);
  EXPECT_EQ(0x00, h[0]);
  EXPECT_EQ(0x01, h[1]);
  EXPECT_EQ('R', h[4]);
  EXPECT_EQ(0, h[5]);
  EXPECT_EQ(116, h[50]);
  EXPECT_EQ(0x10, h[48]);
  EXPECT_EQ(0x19, h[49]);
  uint8_t b[kEfsRawDataBlockHeaderSize];
  BuildEfsRawDataBlockHeader(1024, 3, 1000, b);
  EXPECT_EQ(1024u + 512, uint32_t(b[0] | b[1] << 8));
  EXPECT_EQ(3, b[18]);
  EXPECT_EQ(1000u, uint32_t(b[28] | b[29] << 8));
  EXPECT_EQ(1000u, uint32_t(b[32] | b[33] << 8));
  EXPECT_EQ(1024u, uint32_t(b[44] | b[45] << 8));

  // An intermediate copy whose import cannot be done here (no EFS on this
  // destination) stays where it was, byte for byte, and the restore says so.
  std::string dir = lmxtest::MakeTempDir("efs");
  std::string path = Join(dir, "secret.doc");
  std::vector<uint8_t> inter(h, h + kEfsRawHeaderSize);
  inter.resize(inter.size() + 100 + 1024, 0x5A);
  lmxtest::WriteFileBytes(path, inter.data(), inter.size());
  FILE_SAVE_CONTEXT ctx{nullptr, nullptr, 0, 1, false, 0};
  EXPECT_EQ(0, RestoreEncryptedFile(path.c_str(), &ctx, 1000));
  EXPECT_EQ(inter, lmxtest::ReadFileBytes(path));
  EXPECT_FALSE(Exists(path + ".EFS"));
  EXPECT_FALSE(Exists(path + ".efsdata"));
}

TEST(FileSaver, SavesOfOneNodeNeverInterleave) {
  MemoryDevice dev(Patterned(2000));
  Tree t{NewFileSystemNode()};
  t.root->SetFileSystemInfo(0, 1);
  CFileNode* node = Add(t.root, File("shared.bin", 1024 * 512, {{0, 1024}}));
  std::string dir = lmxtest::MakeTempDir("mutex");

  // Records which save wrote each piece; pieces of one save must be contiguous.
  struct Order : IFileRecoverCallback {
    std::mutex* m;
    std::vector<int>* seq;
    int id;
    int Begin(int, uint64_t) override { return 0; }
    int FileDone(int) override { return 0; }
    int AddBytes(uint64_t) override {
      std::lock_guard<std::mutex> g(*m);
      seq->push_back(id);
      return 0;
    }
    int DeductBytes(uint32_t) override { return 0; }
    int SetFileName(const char*) override { return 0; }
    int CheckCancel() override { return 0; }
  };
  std::mutex m;
  std::vector<int> seq;
  Order o1, o2;
  o1.m = o2.m = &m;
  o1.seq = o2.seq = &seq;
  o1.id = 1;
  o2.id = 2;
  std::string p1 = Join(dir, "one.bin"), p2 = Join(dir, "two.bin");
  RecoverFileParams a{}, b{};
  a.callback = &o1; a.device = &dev; a.node = node; a.outputPath = const_cast<char*>(p1.c_str());
  b.callback = &o2; b.device = &dev; b.node = node; b.outputPath = const_cast<char*>(p2.c_str());
  std::thread ta([&] { RecoverFileLocked(&a); });
  std::thread tb([&] { RecoverFileLocked(&b); });
  ta.join();
  tb.join();
  ASSERT_EQ(16u, seq.size());
  int switches = 0;
  for (size_t i = 1; i < seq.size(); ++i) switches += seq[i] != seq[i - 1];
  EXPECT_EQ(1, switches);
  EXPECT_EQ(lmxtest::ReadFileBytes(p1), lmxtest::ReadFileBytes(p2));
}

namespace {

// Files the saver could not save, as it tells them.
struct FailureLog : IFileSaveFailures {
  void FileFailed(const char* name, const char* reason) override { failed.push_back({name, reason}); }
  void FileSavedInPart(const char* name, const char* reason) override { partial.push_back({name, reason}); }
  std::vector<std::pair<std::string, std::string>> failed, partial;
};

uint64_t g_freeBytes = 0;
bool SmallDestination(const char*, uint64_t* available) {
  *available = g_freeBytes;
  return true;
}

struct SpaceQueryScope {
  explicit SpaceQueryScope(uint64_t bytes) {
    g_freeBytes = bytes;
    SetSaveSpaceQueryForTests(SmallDestination);
  }
  ~SpaceQueryScope() { SetSaveSpaceQueryForTests(nullptr); }
};

}  // namespace

// A size that claims more than the destination holds fails before anything is
// written, with that reason; the files after it are still saved.
TEST(FileSaver, FileLargerThanTheFreeSpaceFailsAndTheRunGoesOn) {
  MemoryDevice dev(Patterned(200));
  Tree t{NewFileSystemNode()};
  t.root->SetFileSystemInfo(0, 1);
  CFileNode* vol = Add(t.root, new TestProps("Vol", 0, FILE_ATTR_DIRECTORY));
  Add(vol, File("after.txt", 700, {{20, 2}}));
  Add(vol, File("claims4g.bin", 0xFFFFFFFFull, {{5, 1}, {kSparseRunStart, 10000000}}));
  Add(vol, File("before.txt", 512, {{10, 1}}));
  std::string dest = lmxtest::MakeTempDir("nospace");
  SpaceQueryScope space(64 * 1024);
  RecordingCallback cb;
  FailureLog log;
  RecoverFolderParams params{};
  params.failures = &log;
  ASSERT_TRUE(RecoverFolder(&cb, &dev, vol, &params, const_cast<char*>(dest.c_str()), nullptr));
  EXPECT_EQ(SAVE_OK, params.result);
  EXPECT_EQ(2, cb.files);
  EXPECT_EQ(1u, params.failedFiles);
  ASSERT_EQ(1u, log.failed.size());
  EXPECT_EQ("claims4g.bin", log.failed[0].first);
  EXPECT_EQ("not enough free space on the destination", log.failed[0].second);
  const std::string top = Join(dest, "Vol");
  EXPECT_FALSE(Exists(Join(top, "claims4g.bin")));  // its reserved name is given back
  EXPECT_EQ(BytesAt(dev, 20, 700), lmxtest::ReadFileBytes(Join(top, "after.txt")));
  EXPECT_EQ(BytesAt(dev, 10, 512), lmxtest::ReadFileBytes(Join(top, "before.txt")));
}

// "Vol" with a.txt (sector 1) and sub/b.txt (sector 2), 100 bytes each.
CFileNode* VolumeWithSubfolder(CFileSystemNode* root) {
  root->SetFileSystemInfo(0, 1);
  CFileNode* vol = Add(root, new TestProps("Vol", 0, FILE_ATTR_DIRECTORY));
  Add(vol, File("a.txt", 100, {{1, 1}}));
  CFileNode* sub = Add(vol, new TestProps("sub", 0, FILE_ATTR_DIRECTORY));
  Add(sub, File("b.txt", 100, {{2, 1}}));
  return vol;
}

// A destination where nothing can be written: every ticked file is counted
// as failed, with its reason, and none as saved.
TEST(FileSaver, UnwritableDestinationFailsEveryTickedFile) {
  MemoryDevice dev(Patterned(100));
  Tree t{NewFileSystemNode()};
  CFileNode* vol = VolumeWithSubfolder(t.root);
  auto* unticked = File("c.txt", 100, {{3, 1}});
  unticked->check = CHECK_STATE_UNCHECKED;
  Add(vol, unticked);
  // A file where the destination's folder would be.
  const std::string blocker = Join(lmxtest::MakeTempDir("unwritable"), "a-file");
  ASSERT_TRUE(lmxtest::WriteFileBytes(blocker, "x", 1));
  std::string dest = Join(blocker, "dest");
  RecordingCallback cb;
  FailureLog log;
  RecoverFolderParams params{};
  params.failures = &log;
  RecoverFolder(&cb, &dev, vol, &params, const_cast<char*>(dest.c_str()), nullptr);
  EXPECT_EQ(0, cb.files);
  EXPECT_EQ(2u, params.failedFiles);
  ASSERT_EQ(2u, log.failed.size());
  for (const auto& f : log.failed) EXPECT_EQ("the output file could not be created", f.second) << f.first;
}

#ifndef _WIN32
// Links already inside or along the destination are never followed: a
// destination that leads through one is refused, a link where the output
// folder would be gets a fresh folder beside it; nothing lands where they point.
TEST(FileSaver, LinksInTheDestinationAreNotFollowed) {
  MemoryDevice dev(Patterned(100));
  Tree t{NewFileSystemNode()};
  CFileNode* vol = VolumeWithSubfolder(t.root);
  const std::string base = lmxtest::MakeTempDir("links");
  const std::string outside = base + "outside";
  const std::string dest = base + "dest";
  ASSERT_TRUE(CreateDirectoryA(outside.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA(dest.c_str(), nullptr));
  ASSERT_EQ(0, symlink(outside.c_str(), Join(dest, "Vol").c_str()));     // where the output folder goes
  ASSERT_EQ(0, symlink(outside.c_str(), Join(dest, "linked").c_str()));  // a folder of a destination path
  auto entries = [](const std::string& dir) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA(Join(dir, "*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
      if (std::strcmp(found.cFileName, ".") && std::strcmp(found.cFileName, "..")) names.push_back(found.cFileName);
    } while (FindNextFileA(h, &found));
    FindClose(h);
    return names;
  };

  for (const std::string& through : {Join(dest, "linked"), Join(Join(dest, "linked"), "deeper")}) {
    SCOPED_TRACE(through);
    RecordingCallback cb;
    RecoverFolderParams params{};
    EXPECT_FALSE(RecoverFolder(&cb, &dev, vol, &params, const_cast<char*>(through.c_str()), nullptr));
    EXPECT_EQ(0, cb.files);
    EXPECT_TRUE(entries(outside).empty());
  }

  RecordingCallback cb;
  RecoverFolderParams params{};
  char output[kSaveFolderBufferSize] = {};
  ASSERT_TRUE(RecoverFolder(&cb, &dev, vol, &params, const_cast<char*>(dest.c_str()), output));
  EXPECT_EQ(2, cb.files);
  std::string top = output;
  std::replace(top.begin(), top.end(), '\\', '/');
  EXPECT_EQ(Join(dest, "Vol_000"), top);
  EXPECT_EQ(BytesAt(dev, 1, 100), lmxtest::ReadFileBytes(Join(top, "a.txt")));
  EXPECT_EQ(BytesAt(dev, 2, 100), lmxtest::ReadFileBytes(Join(Join(top, "sub"), "b.txt")));
  EXPECT_TRUE(entries(outside).empty());
}
#endif

// Files saved only in part are told by name with why (unreadable data, or
// data that ends before the size), apart from the whole ones.
TEST(FileSaver, FilesSavedInPartAreToldWithWhy) {
  MemoryDevice dev(Patterned(100));
  dev.unreadable.insert(40);
  Tree t{NewFileSystemNode()};
  t.root->SetFileSystemInfo(0, 1);
  CFileNode* vol = Add(t.root, new TestProps("Vol", 0, FILE_ATTR_DIRECTORY));
  Add(vol, File("whole.txt", 600, {{10, 2}}));
  Add(vol, File("unreadable.txt", 1024, {{39, 2}}));
  Add(vol, File("short.txt", 2048, {{20, 1}}));
  const std::string dest = lmxtest::MakeTempDir("in-part");
  RecordingCallback cb;
  FailureLog log;
  RecoverFolderParams params{};
  params.failures = &log;
  ASSERT_TRUE(RecoverFolder(&cb, &dev, vol, &params, const_cast<char*>(dest.c_str()), nullptr));
  EXPECT_EQ(3, cb.files);
  EXPECT_EQ(2u, params.partialFiles);
  EXPECT_TRUE(log.failed.empty());
  std::map<std::string, std::string> partial(log.partial.begin(), log.partial.end());
  EXPECT_EQ(2u, partial.size());
  EXPECT_EQ(kPartUnreadable, partial["unreadable.txt"]);
  EXPECT_EQ(kPartMissing, partial["short.txt"]);
  const std::string top = Join(dest, "Vol");
  EXPECT_EQ(1024u, lmxtest::ReadFileBytes(Join(top, "unreadable.txt")).size());
  EXPECT_EQ(512u, lmxtest::ReadFileBytes(Join(top, "short.txt")).size());  // as far as its runs go
}

// Zeros past the last data are not written: the file gets its length, its
// holes read as zeros, and (on the host) the tail takes no space.
TEST(FileSaver, HolesAfterTheLastDataAreLeftSparse) {
  MemoryDevice dev(Patterned(200));
  Tree t{NewFileSystemNode()};
  t.root->SetFileSystemInfo(0, 2);
  const uint64_t tail = 8ull << 20;  // 8 MiB
  const uint64_t size = 1024 + 2048 + 1024 + tail;
  CFileNode* node = Add(t.root, File("tail.bin", size,
                                     {{5, 1}, {kSparseRunStart, 2}, {20, 1}, {kSparseRunStart, tail / 1024}}));
  const std::string path = Join(lmxtest::MakeTempDir("sparse-tail"), "tail.bin");
  RecordingCallback cb;
  FILE_SAVE_CONTEXT ctx{&cb, &dev, 0, 2, false, 0};
  ASSERT_EQ(SAVE_OK, SaveFileData(&ctx, node, path.c_str()));
  EXPECT_FALSE(ctx.filePartial);
  EXPECT_EQ(size, cb.added);
  std::vector<uint8_t> want = BytesAt(dev, 10, 1024);
  want.resize(want.size() + 2048, 0);
  std::vector<uint8_t> third = BytesAt(dev, 40, 1024);
  want.insert(want.end(), third.begin(), third.end());
  want.resize(size, 0);
  EXPECT_EQ(want, lmxtest::ReadFileBytes(path));
#ifndef _WIN32
  struct stat st;
  ASSERT_EQ(0, ::stat(path.c_str(), &st));
  EXPECT_LT(uint64_t(st.st_blocks) * 512, 1ull << 20) << "the tail was written out";
#endif
}

// A file's pieces are read ahead, several at once where the device allows
// it: the bytes saved, the unreadable sectors counted and the device's own
// record of failed reads are the same at queue depth 1 and 4, and once a
// read fails the reads go one at a time.
TEST(FileSaver, EqualAtQueueDepthOneAndFourAndOneAtATimeAfterAFailure) {
  const std::string dir = lmxtest::MakeTempDir("save-depths");
  const uint64_t kSectors = 3000;
  const std::vector<uint8_t> data = Patterned(kSectors);
  const std::string image = Join(dir, "source.img");
  ASSERT_TRUE(lmxtest::WriteFileBytes(image, data.data(), data.size()));
  const std::set<uint64_t> bad = {5, 700, 701, 2100, 2499};
  const std::vector<DATA_RUN> runs = {{600, 200}, {kSparseRunStart, 10}, {100, 300}, {2000, 500}, {1, 3}};
  uint64_t size = 0;
  for (const DATA_RUN& r : runs) size += r.count * 512;
  size -= 100;
  // The file as saved from a sound device, and from one that fails the bad sectors.
  std::vector<uint8_t> want[2];
  for (int failing = 0; failing < 2; ++failing) {
    for (const DATA_RUN& r : runs)
      for (uint64_t k = 0; k < r.count; ++k) {
        const uint64_t s = r.start + k;
        const bool zero = r.start == kSparseRunStart || (failing && bad.count(s));
        for (uint32_t i = 0; i < 512; ++i) want[failing].push_back(zero ? 0 : data[s * 512 + i]);
      }
    want[failing].resize(size);
  }
  struct Result {
    std::vector<uint8_t> saved;
    uint64_t unreadable;
    std::string failed;
  };
  for (bool failing : {false, true}) {
    Result at[2];
    for (int k = 0; k < 2; ++k) {
      const unsigned depth = k == 0 ? 1 : 4;
      const std::string label = std::string(failing ? "failing" : "sound") + " at depth " + std::to_string(depth);
      ScriptedDeviceIo io;
      ScopedDeviceIo scope(&io);
      ScriptedDevice& scripted = io.ImageFile(image);
      if (failing) scripted.badSectors = bad;
      ReadQueueDepthSetting() = depth;
      CImageFileDevice device(image.c_str());
      ASSERT_TRUE(device.IsOpen()) << label;
      CountingDevice counted(&device);
      Tree t{NewFileSystemNode()};
      t.root->SetFileSystemInfo(0, 1);
      CFileNode* node = Add(t.root, File("file.bin", size, runs));
      const std::string out = Join(dir, "saved-" + std::to_string(k) + (failing ? "-failing" : "") + ".bin");
      RecordingCallback cb;
      FILE_SAVE_CONTEXT ctx{&cb, &counted, 0, 1, false, 0};
      ASSERT_EQ(SAVE_OK, SaveFileData(&ctx, node, out.c_str())) << label;
      EXPECT_EQ(failing, ctx.filePartial) << label;
      EXPECT_EQ(size, cb.added) << label;
      at[k].saved = lmxtest::ReadFileBytes(out);
      at[k].unreadable = ctx.fileUnreadableSectors;
      CSectorRangeList failed, skipped;
      device.GetFailedReads(&failed, &skipped);
      at[k].failed = failed.ToText() + "/" + skipped.ToText();
      EXPECT_TRUE(at[k].saved == want[failing]) << label;
      EXPECT_EQ(failing ? 4u : 0u, at[k].unreadable) << label;
      EXPECT_LE(counted.mostInFlight.load(), depth) << label;
      if (failing) {
        EXPECT_GT(counted.alone.load(), 0u) << label;
        EXPECT_EQ(0u, counted.besideAfterAlone.load()) << label;
        EXPECT_EQ(1u, counted.mostWhileAlone.load()) << label;
      } else {
        EXPECT_EQ(0u, counted.alone.load()) << label;
        EXPECT_GT(counted.beside.load(), 0u) << label;
      }
      ReadQueueDepthSetting() = 0;
    }
    EXPECT_TRUE(at[0].saved == at[1].saved) << failing;
    EXPECT_EQ(at[0].unreadable, at[1].unreadable) << failing;
    EXPECT_EQ(at[0].failed, at[1].failed) << failing;
  }
}

namespace {

// Every report of a save, in the order it came.
class TraceCallback : public IFileRecoverCallback, public IFileSaveFailures {
 public:
  int Begin(int, uint64_t) override { return 0; }
  int FileDone(int n) override { return Note("done " + std::to_string(n)); }
  int AddBytes(uint64_t b) override {
    Note("bytes " + std::to_string(b));
    return ++addCalls == cancelAt ? -1 : 0;
  }
  int DeductBytes(uint32_t b) override { return Note("deducted " + std::to_string(b)); }
  int SetFileName(const char* n) override { return Note(std::string("name ") + n); }
  int CheckCancel() override { return 0; }
  void FileFailed(const char* n, const char* r) override { Note(std::string("failed ") + n + ": " + r); }
  void FileSavedInPart(const char* n, const char* r) override { Note(std::string("partial ") + n + ": " + r); }
  int Note(const std::string& s) {
    trace.push_back(s);
    return 0;
  }
  std::vector<std::string> trace;
  int addCalls = 0, cancelAt = -1;
};

// The log's lines without their time stamps.
std::vector<std::string> LogLines(const std::string& path, const std::string& dest) {
  const std::vector<uint8_t> bytes = lmxtest::ReadFileBytes(path);
  std::vector<std::string> lines;
  std::string line;
  for (uint8_t c : bytes) {
    if (c == '\r') continue;
    if (c != '\n') {
      line += char(c);
      continue;
    }
    line = line.size() > 24 ? line.substr(24) : line;
    const size_t at = line.find(dest);
    if (at != std::string::npos) line.replace(at, dest.size(), "DEST");
    lines.push_back(line);
    line.clear();
  }
  return lines;
}

}  // namespace

// Files are made and written by several threads at once, yet the save is
// the one a lone thread makes: the same files with the same bytes under the
// same names (clashes numbered in the walk's order), the same reports and
// log lines in the same order, a failure in the middle (no room for one
// file, no runs for another, an unreadable sector) told where it happened,
// and a cancel leaving the files up to the cancelled one.
TEST(FileSaver, EqualWithOneAndFourWritersFailuresAndACancelIncluded) {
  const std::string dir = lmxtest::MakeTempDir("save-writers");
  const uint64_t kSectors = 4000;
  const std::vector<uint8_t> data = Patterned(kSectors);
  const std::string image = Join(dir, "source.img");
  ASSERT_TRUE(lmxtest::WriteFileBytes(image, data.data(), data.size()));
  Tree t{NewFileSystemNode()};
  t.root->SetFileSystemInfo(0, 1);
  CFileNode* vol = Add(t.root, new TestProps("Vol", 0, FILE_ATTR_DIRECTORY));
  uint64_t next = 10;
  for (int d = 0; d < 3; ++d) {
    CFileNode* folder = Add(vol, new TestProps(("f" + std::to_string(d)).c_str(), 0, FILE_ATTR_DIRECTORY));
    for (int i = 0; i < 30; ++i) {
      const uint64_t sectors = 1 + (i * 7 + d) % 3;
      Add(folder, File(("file" + std::to_string(i) + ".dat").c_str(), sectors * 512 - i, {{next, sectors}}));
      next += sectors;
    }
    if (d == 1) {
      // Names that meet: cleaned alike, numbered-looking, a folder's, in case only.
      for (const char* n : {"a:b.txt", "a_b.txt", "a_b_000.txt", "Same.txt", "same.txt", "f", "file3.dat_000"})
        Add(folder, File(n, 700, {{next++, 2}}));
      Add(folder, new TestProps("file5.dat", 0, FILE_ATTR_DIRECTORY));
      Add(folder, File("claims4g.bin", 0xFFFFFFFFull, {{5, 1}, {kSparseRunStart, 10000000}}));
      auto* noRuns = File("noruns.bin", 100, {});
      noRuns->hasRuns = false;
      Add(folder, noRuns);
      Add(folder, File("bad.bin", 1536, {{3000, 3}}));
      Add(folder, File("long.bin", 300 * 512, {{3100, 300}}));  // three pieces, read ahead
    }
  }
  struct Result {
    std::map<std::string, std::string> files;
    std::vector<std::string> trace, log;
    uint32_t partial = 0, failed = 0;
    int result = -1;
  };
  SpaceQueryScope space(1 << 20);
  auto save = [&](unsigned writers, int cancelAt, const std::string& tag) {
    Result r;
    ScriptedDeviceIo io;
    ScopedDeviceIo scope(&io);
    io.ImageFile(image).badSectors = {3001};
    CImageFileDevice device(image.c_str());
    EXPECT_TRUE(device.IsOpen());
    const std::string dest = Join(dir, tag);
    const std::string logPath = Join(dir, tag + ".log");
    EXPECT_TRUE(InitLog(logPath.c_str(), LOGLEVEL_INFO, LOGTYPE_FILE));
    TraceCallback cb;
    cb.cancelAt = cancelAt;
    RecoverFolderParams params{};
    params.failures = &cb;
    params.writers = writers;
    EXPECT_TRUE(RecoverFolder(&cb, &device, vol, &params, const_cast<char*>(dest.c_str()), nullptr));
    CloseLog();
    r.result = params.result;
    r.partial = params.partialFiles;
    r.failed = params.failedFiles;
    r.trace = cb.trace;
    r.log = LogLines(logPath, dest);
    lmxtest::ListFilesWithHashes(dest + (dest.back() == '/' || dest.back() == '\\' ? "" : "/"), "", &r.files);
    return r;
  };
  const Result one = save(1, -1, "one"), four = save(4, -1, "four");
  EXPECT_EQ(SAVE_OK, one.result);
  EXPECT_EQ(one.files, four.files);
  EXPECT_EQ(one.trace, four.trace);
  EXPECT_EQ(one.log, four.log);
  EXPECT_EQ(one.partial, four.partial);
  EXPECT_EQ(one.failed, four.failed);
  EXPECT_EQ(1u, one.partial);
  EXPECT_EQ(2u, one.failed);
  EXPECT_EQ(90u + 7 + 3, one.files.size());  // the file without runs stays, empty
  for (const char* p : {"Vol/f1/a_b.txt", "Vol/f1/a_b_000.txt", "Vol/f1/a_b_001.txt", "Vol/f1/file5_000.dat",
                        "Vol/f1/file3.dat_000", "Vol/f1/f", "Vol/f1/bad.bin", "Vol/f1/long.bin", "Vol/f1/noruns.bin"})
    EXPECT_EQ(1u, one.files.count(p)) << p;
  EXPECT_EQ(0u, one.files.count("Vol/f1/claims4g.bin"));
  EXPECT_EQ(lmxtest::Sha256Hex(&data[3100 * 512], 300 * 512), one.files.at("Vol/f1/long.bin"));

  // Cancelled at the 50th report of bytes: the same files, the cancelled
  // one aside (a lone thread leaves it cut short).
  const Result cut1 = save(1, 50, "cut-one"), cut4 = save(4, 50, "cut-four");
  EXPECT_EQ(SAVE_CANCELLED, cut1.result);
  EXPECT_EQ(SAVE_CANCELLED, cut4.result);
  std::set<std::string> names1, names4;
  for (const auto& f : cut1.files) names1.insert(f.first);
  for (const auto& f : cut4.files) names4.insert(f.first);
  EXPECT_EQ(names1, names4);
  EXPECT_GT(names1.size(), 40u);
  EXPECT_LT(names1.size(), one.files.size());
  EXPECT_EQ(cut1.trace, cut4.trace);
}

// A file that lies just after a long bad stretch is saved whole and never
// reported in part, though the file before it met failures enough to skip
// ahead over it: whichever of the two is saved first, by one writer or
// several.
TEST(FileSaver, AFileAfterABadStretchIsWholeWhateverWasSavedBeforeIt) {
  const std::string dir = lmxtest::MakeTempDir("save-neighbour");
  const std::vector<uint8_t> data = Patterned(2048);
  const std::string image = Join(dir, "source.img");
  ASSERT_TRUE(lmxtest::WriteFileBytes(image, data.data(), data.size()));
  SpaceQueryScope space(1 << 20);
  for (bool damagedFirst : {true, false})
    for (unsigned writers : {1u, 4u}) {
      const std::string tag = std::string(damagedFirst ? "damaged-first-" : "after-first-") + std::to_string(writers);
      SCOPED_TRACE(tag);
      ScriptedDeviceIo io;
      ScopedDeviceIo scope(&io);
      ScriptedDevice& scripted = io.ImageFile(image);
      for (uint64_t s = 1000; s < 1300; ++s) scripted.badSectors.insert(s);
      CImageFileDevice device(image.c_str());
      ASSERT_TRUE(device.IsOpen());
      Tree t{NewFileSystemNode()};
      t.root->SetFileSystemInfo(0, 1);
      CFileNode* vol = Add(t.root, new TestProps("Vol", 0, FILE_ATTR_DIRECTORY));
      auto damaged = [&] { Add(vol, File("damaged.bin", 300 * 512, {{1000, 300}})); };
      auto after = [&] { Add(vol, File("after.bin", 200 * 512, {{1300, 200}})); };
      if (damagedFirst) damaged();
      after();
      if (!damagedFirst) damaged();
      const std::string dest = Join(dir, tag);
      TraceCallback cb;
      RecoverFolderParams params{};
      params.failures = &cb;
      params.writers = writers;
      ASSERT_TRUE(RecoverFolder(&cb, &device, vol, &params, const_cast<char*>(dest.c_str()), nullptr));
      EXPECT_EQ(1u, params.partialFiles);
      std::map<std::string, std::string> files;
      lmxtest::ListFilesWithHashes(dest + "/", "", &files);
      EXPECT_EQ(lmxtest::Sha256Hex(&data[1300 * 512], 200 * 512), files["Vol/after.bin"]);
      for (const std::string& line : cb.trace) EXPECT_EQ(std::string::npos, line.find("partial after.bin")) << line;
    }
}
