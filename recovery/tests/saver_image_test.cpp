// Files saved from the fixture NTFS image, live and deleted, compressed ones
// included, come out with the content the image was filled with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include "filesystem/file_node.h"
#include "filesystem/raw_file_tree.h"
#include "filesystem/ext2/ext2_tree_builder.h"
#include "filesystem/fat/fat_tree_builder.h"
#include "filesystem/ntfs/ntfs_volume_builder.h"
#include "platform/name_text.h"
#include "platform/testsupport/testsupport.h"
#include "recovery/disk_image.h"
#include "recovery/file_saver.h"
#include "recovery/tests/silent_compress_callback.h"
#include "scan/raw_analyser.h"
#include "scan/raw_search_controller.h"
#include "scan/testing/raw_scan_loop.h"
#include "scan/tests/carving_manifest.h"
#include "storage/scan_settings.h"
#include "storage/partition_device.h"
#include "storage/testing/scripted_device_io.h"
#include "storage/volume_device.h"

namespace {

std::string BaseName(const std::string& path) {
  size_t s = path.find_last_of('/');
  return s == std::string::npos ? path : path.substr(s + 1);
}

bool IsAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

struct Key {
  std::string name;
  uint64_t size;
  bool deleted;
  bool operator<(const Key& o) const {
    return std::tie(name, size, deleted) < std::tie(o.name, o.size, o.deleted);
  }
};

CFileSystemNode* BuildTree(const std::string& image, IStorageDevice* device) {
  if (image == "ntfs.img") {
    NtfsTreeBuildParams params;
    return BuildNtfsFileTree(params, device, nullptr);
  }
  if (image.compare(0, 3, "fat") == 0) {
    FS_TYPE type = image == "fat12.img" ? FS_FAT12 : image == "fat16.img" ? FS_FAT16 : FS_FAT32;
    FatQuickBuildParams params;
    return BuildFatFileTreeQuick(nullptr, MakeFatQuickBuildRecord(type), device, &params, TRUE);
  }
  Ext2TreeBuilder builder;
  return BuildExt2FileTree(device, nullptr, &builder);
}

class SaverOnImage : public ::testing::TestWithParam<const char*> {};

// Every file whose name and size are unique in the tree of `device`, which
// holds the volume `image`, is saved and hashed against its manifest.
void CheckSavedFiles(const std::string& image, IStorageDevice& device) {
  CFileSystemNode* root = BuildTree(image, &device);
  ASSERT_NE(nullptr, root);

  // Every file node by name, size and deletion; names that occur twice are left out.
  std::map<Key, std::vector<CFileNode*>> nodes;
  std::vector<CFileNode*> stack{root};
  while (!stack.empty()) {
    CFileNode* n = stack.back();
    stack.pop_back();
    for (CFileNode* c = n->m_firstChild; c; c = c->m_nextSibling) stack.push_back(c);
    IFileProperties* p = n->m_properties;
    if (!p || (p->GetAttributes() & 0x10)) continue;
    nodes[{p->GetName(), p->GetSize(), (p->GetState() & 1) != 0}].push_back(n);
  }

  std::string dir = lmxtest::MakeTempDir("image-save");
  int checked = 0, deleted = 0, compressed = 0;
  for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest(image)) {
    if (e.kind != "file" || !IsAscii(e.path)) continue;
    const bool isDeleted = e.state == "deleted";
    if (isDeleted && !e.intact) continue;
    auto it = nodes.find({BaseName(e.path), e.size, isDeleted});
    if (it == nodes.end() && isDeleted && e.meta >= 0) {
      // A deleted ext inode whose name did not survive is named after its number.
      char name[32];
      std::snprintf(name, sizeof name, "Inode_%llx", static_cast<unsigned long long>(e.meta));
      it = nodes.find({name, e.size, true});
    }
    if (it == nodes.end() || it->second.size() != 1) continue;
    CFileNode* node = it->second[0];
    std::string out = dir + "f" + std::to_string(checked);
    FILE_SAVE_CONTEXT ctx{nullptr, &device, 0, 1, false, 0};
    ASSERT_EQ(SAVE_OK, SaveFileData(&ctx, node, out.c_str())) << e.path;
    EXPECT_EQ(e.sha256, lmxtest::Sha256Hex(lmxtest::ReadFileBytes(out))) << e.path;
    ++checked;
    deleted += isDeleted;
    compressed += (node->m_properties->GetAttributes() & 0x800) != 0;
  }
  FreeFileTree(root);
  EXPECT_GE(checked, 5) << image;
  EXPECT_GE(deleted, 1) << image;
  if (image == "ntfs.img") {
    EXPECT_GE(compressed, 1);
  }
}

}  // namespace

TEST_P(SaverOnImage, FilesComeBackWithTheirContent) {
  const std::string image = GetParam();
  if (!lmxtest::FixtureExists(image)) GTEST_SKIP() << "no fixture images";
  CImageFileDevice device(lmxtest::FixturePath(image).c_str());
  CheckSavedFiles(image, device);
}

// The MBR disk copied into the program's own split, compressed image: the
// volumes inside it, read through windows of the image, give the same files.
TEST(SaverOnDiskImage, VolumesInsideTheImageGiveTheirFiles) {
  if (!lmxtest::FixtureExists("mbr.img")) GTEST_SKIP() << "no fixture images";
  CImageFileDevice disk(lmxtest::FixturePath("mbr.img").c_str());
  const std::string index = lmxtest::MakeTempDir("saver-disk-image") + "mbr.kqi";
  SilentCompressCallback callback;
  CCompressController writer;
  writer.SetSource(&disk, "mbr", 0, disk.GetTotalSectors(), 255);
  writer.SetMethod(COMPRESS_METHOD_ZLIB);
  writer.SetLevel(1);
  writer.SetCompressor(CreateCompressor(COMPRESS_METHOD_ZLIB));
  writer.SetPartSize(300);
  writer.SetIndexPath(index.c_str());
  ASSERT_EQ(1, writer.WriteImage(&callback));
  CImageFileDeviceWithDecompress image(index.c_str());
  ASSERT_TRUE(image.CheckParts());
  ASSERT_GT(image.GetPartCount(), 1u);
  int volumes = 0;
  for (const lmxtest::PartitionEntry& p : lmxtest::ReadPartitions("mbr.img")) {
    if (p.volume.empty() || p.volume == "-") continue;
    SCOPED_TRACE(p.volume);
    CBasicPartitionDevice window(&image, p.start, p.sectors);
    CheckSavedFiles(p.volume, window);
    ++volumes;
  }
  EXPECT_EQ(4, volumes);
}

namespace {

// Every file written under the destination folder dest (ending in a separator).
void ForEachSavedFile(const std::string& dest,
                      const std::function<void(const std::string& path, const std::string& name, uint64_t size)>& visit) {
  std::vector<std::string> folders{dest.substr(0, dest.size() - 1)};
  while (!folders.empty()) {
    std::string d = folders.back();
    folders.pop_back();
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((d + "/*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) continue;
    do {
      std::string name = fd.cFileName;
      if (name == "." || name == "..") continue;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        folders.push_back(d + "/" + name);
      else
        visit(d + "/" + name, name, (uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
  }
}

std::vector<CFileNode*> FileNodes(CFileNode* root) {
  std::vector<CFileNode*> files, stack{root};
  while (!stack.empty()) {
    CFileNode* n = stack.back();
    stack.pop_back();
    for (CFileNode* c = n->m_firstChild; c; c = c->m_nextSibling) stack.push_back(c);
    if (n != root && n->m_properties && !(n->m_properties->GetAttributes() & 0x10)) files.push_back(n);
  }
  return files;
}

std::string PathOf(CFileNode* n) {
  std::string path;
  for (; n && n->m_parent && n->m_properties; n = n->m_parent)
    path = std::string(n->m_properties->GetName()) + (path.empty() ? "" : "/") + path;
  return path;
}

struct FailureNames : IFileSaveFailures {
  void FileFailed(const char* name, const char* reason) override { failed.push_back(std::string(name) + ": " + reason); }
  void FileSavedInPart(const char* name, const char* reason) override {
    partial.push_back(std::string(name) + ": " + reason);
  }
  std::vector<std::string> failed, partial;
};

uint64_t g_free = 0;
bool SmallDestination(const char*, uint64_t* available) {
  *available = g_free;
  return true;
}

}  // namespace

// FAT keeps a first name character 0xE5 as 0x05 (0xE5 marks deleted
// entries): mtools wrote such names with code page 850; both files are listed
// with 0xE5 first and saved with their content.
TEST(SaverOnFatImage, NamesThatBeginWith0xE5AreListedAndSaved) {
  if (!lmxtest::FixtureExists("fat-e5.img")) LMX_SKIP_OR_FAIL_UNDER_CI("fixture fat-e5.img");
  CImageFileDevice device(lmxtest::FixturePath("fat-e5.img").c_str());
  FatQuickBuildParams params;
  CFileSystemNode* root = BuildFatFileTreeQuick(nullptr, MakeFatQuickBuildRecord(FS_FAT12), &device, &params, TRUE);
  ASSERT_NE(nullptr, root);
  std::map<std::string, CFileNode*> byPath;
  for (CFileNode* n : FileNodes(root)) byPath[PathOf(n)] = n;
  // The names are OEM text: listed as the OEM code page reads 0xE5 (code page
  // 850's O with tilde, written by mtools), in UTF-8 as the tree keeps names.
  WCHAR wide[2];
  const int wn = MultiByteToWideChar(CP_OEMCP, 0, "\xE5", 1, wide, 2);
  ASSERT_EQ(1, wn);
  const std::string e5 = NameFromWide(wide, 1);
  const std::map<std::string, std::string> names = {{"\xC3\x95LAND.TXT", e5 + "LAND.TXT"},
                                                    {"\xC3\x95RE/\xC3\x95" "DEEP.BIN", e5 + "RE/" + e5 + "DEEP.BIN"}};
  const std::string dir = lmxtest::MakeTempDir("fat-e5");
  int checked = 0;
  for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest("fat-e5.img")) {
    if (e.kind != "file") continue;
    SCOPED_TRACE(e.path);
    ASSERT_EQ(1u, names.count(e.path));
    auto it = byPath.find(names.at(e.path));
    ASSERT_NE(byPath.end(), it) << "not listed";
    EXPECT_EQ(0, it->second->m_properties->GetState() & 1) << "listed as deleted";
    EXPECT_EQ(e.size, it->second->m_properties->GetSize());
    const std::string out = dir + "f" + std::to_string(checked);
    FILE_SAVE_CONTEXT ctx{nullptr, &device, 0, 1, false, 0};
    ASSERT_EQ(SAVE_OK, SaveFileData(&ctx, it->second, out.c_str()));
    EXPECT_EQ(e.sha256, lmxtest::Sha256Hex(lmxtest::ReadFileBytes(out)));
    ++checked;
  }
  EXPECT_EQ(2, checked);
  FreeFileTree(root);
}

// debugfs set one inode's size to 0xFFFFFFFF over its single block: saved to
// a destination with 2 MiB free, that file is saved as far as its block goes
// and reported saved in part, and the rest are saved, none larger than the
// space.
TEST(SaverOnExt2Image, ASizeThatClaims4GiBNeverFillsTheDestination) {
  if (!lmxtest::FixtureExists("ext2-oversize.img")) LMX_SKIP_OR_FAIL_UNDER_CI("fixture ext2-oversize.img");
  CImageFileDevice device(lmxtest::FixturePath("ext2-oversize.img").c_str());
  Ext2TreeBuilder builder;
  CFileSystemNode* root = BuildExt2FileTree(&device, nullptr, &builder);
  ASSERT_NE(nullptr, root);
  int ticked = 0;
  for (CFileNode* n : FileNodes(root)) {
    n->m_properties->SetCheckState(CHECK_STATE_CHECKED);
    ++ticked;
  }
  UpdateFolderCheckStates(root);
  const std::string dest = lmxtest::MakeTempDir("ext2-oversize");
  g_free = 2u << 20;
  SetSaveSpaceQueryForTests(SmallDestination);
  FailureNames failures;
  RecoverFolderParams params{};
  params.failures = &failures;
  params.destination = const_cast<char*>(dest.c_str());
  params.folder = root;
  params.device = &device;
  EXPECT_TRUE(RecoverFolderTree(&params));
  SetSaveSpaceQueryForTests(nullptr);
  EXPECT_EQ(SAVE_OK, params.result);
  // hosts claims 4 GiB and holds one block; every other file fits (a fast link holds its target).
  EXPECT_EQ(0u, failures.failed.size());
  EXPECT_EQ(0u, params.failedFiles);
  ASSERT_EQ(1u, failures.partial.size());
  EXPECT_EQ("hosts: its data runs end before its size", failures.partial[0]);
  EXPECT_EQ(1u, params.partialFiles);
  EXPECT_GE(ticked, 10);
  // Nothing written is larger than the space there was; hosts is its one block.
  int files = 0;
  ForEachSavedFile(dest, [&](const std::string&, const std::string& name, uint64_t size) {
    ++files;
    EXPECT_LE(size, g_free) << name;
    if (name == "hosts") {
      EXPECT_EQ(1024u, size);
    }
  });
  EXPECT_GE(files, ticked - int(params.failedFiles));
  FreeFileTree(root);
}

// A fast link keeps its target text in the inode's block pointers, and an
// inline-data file its first 60 bytes there and the rest in the inode's
// system.data attribute: saved, each gives those bytes, and a slow link its
// one block.
class SaverOnExtInodeContents : public ::testing::TestWithParam<const char*> {};

TEST_P(SaverOnExtInodeContents, ContentsHeldByTheInodeAreSaved) {
  const std::string image = GetParam();
  if (!lmxtest::FixtureExists(image)) LMX_SKIP_OR_FAIL_UNDER_CI("fixture " + image);
  CImageFileDevice device(lmxtest::FixturePath(image).c_str());
  Ext2TreeBuilder builder;
  CFileSystemNode* root = BuildExt2FileTree(&device, nullptr, &builder);
  ASSERT_NE(nullptr, root);
  std::map<std::string, CFileNode*> byPath;
  for (CFileNode* n : FileNodes(root)) byPath[PathOf(n)] = n;
  const std::string dir = lmxtest::MakeTempDir("ext-held");
  int links = 0, fastLinks = 0, inlined = 0;
  for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest(image)) {
    const bool held = e.kind == "symlink" || (e.kind == "file" && e.path.compare(0, 5, "tiny/") == 0);
    if (!held || (e.state != "live" && !e.intact)) continue;
    SCOPED_TRACE(e.path);
    auto it = byPath.find(e.path);
    ASSERT_NE(byPath.end(), it) << "not listed";
    const std::string out = dir + "f" + std::to_string(links + inlined);
    FILE_SAVE_CONTEXT ctx{nullptr, &device, 0, 1, false, 0};
    ASSERT_EQ(SAVE_OK, SaveFileData(&ctx, it->second, out.c_str())) << ctx.failReason;
    EXPECT_FALSE(ctx.filePartial);
    EXPECT_EQ(e.sha256, lmxtest::Sha256Hex(lmxtest::ReadFileBytes(out)));
    ++(e.kind == "symlink" ? links : inlined);
    if (e.kind == "symlink" && e.size < 60) ++fastLinks;
  }
  EXPECT_GE(fastLinks, 1);
  if (image == "ext4-inline.img") EXPECT_GE(inlined, 3);  // in i_block only, with system.data, deleted
  else EXPECT_GE(links, 2);
  FreeFileTree(root);
}

INSTANTIATE_TEST_SUITE_P(Images, SaverOnExtInodeContents,
                         ::testing::Values("ext2-128.img", "ext2-256.img", "ext3-128.img", "ext3-256.img",
                                           "ext4-inline.img"));

INSTANTIATE_TEST_SUITE_P(Images, SaverOnImage,
                         ::testing::Values("ntfs.img", "fat12.img", "fat16.img", "fat32.img", "ext2-128.img",
                                           "ext2-256.img", "ext3-128.img", "ext3-256.img"));

// A failing disk under a FAT volume: the file whose data crosses unreadable
// sectors is saved in part, its readable sectors in place and the unreadable
// ones as zeros, and counted; a file beside it comes back whole.
TEST(SaverOnFatImage, AFileCrossingUnreadableSectorsKeepsEveryReadableSector) {
  if (!lmxtest::FixtureExists("fat16.img")) LMX_SKIP_OR_FAIL_UNDER_CI("fixture fat16.img");
  const std::string path = lmxtest::FixturePath("fat16.img");
  ScriptedDeviceIo io;
  ScopedDeviceIo scope(&io);
  ScriptedDevice& scripted = io.ImageFile(path);
  CImageFileDevice device(path.c_str());
  FatQuickBuildParams params;
  CFileSystemNode* root = BuildFatFileTreeQuick(nullptr, MakeFatQuickBuildRecord(FS_FAT16), &device, &params, TRUE);
  ASSERT_NE(nullptr, root);
  // The two largest live files of the volume with unique paths.
  std::map<std::string, CFileNode*> byPath;
  for (CFileNode* n : FileNodes(root)) byPath[PathOf(n)] = n;
  std::vector<std::pair<uint64_t, const lmxtest::ManifestEntry*>> bySize;
  const std::vector<lmxtest::ManifestEntry> manifest = lmxtest::ReadManifest("fat16.img");
  for (const lmxtest::ManifestEntry& e : manifest)
    if (e.kind == "file" && e.state == "live" && e.size >= 4096 && byPath.count(e.path)) bySize.push_back({e.size, &e});
  ASSERT_GE(bySize.size(), 2u);
  std::sort(bySize.rbegin(), bySize.rend());
  CFileNode* damaged = byPath[bySize[0].second->path];
  CFileNode* whole = byPath[bySize[1].second->path];
  IDataRunList* runs = damaged->m_properties->GetDataRunList();
  ASSERT_NE(nullptr, runs);
  uint64_t volumeStart = 0;
  int spc = 0;
  ASSERT_TRUE(damaged->GetFileSystemInfo(&volumeStart, &spc));
  const uint64_t firstSector = volumeStart + runs->GetFirstRun()->start * uint64_t(spc);
  delete runs;
  scripted.badSectors = {firstSector + 2, firstSector + 3};

  const std::string dir = lmxtest::MakeTempDir("fat-unreadable");
  FILE_SAVE_CONTEXT ctx{nullptr, &device, 0, 1, false, 0};
  ASSERT_EQ(SAVE_OK, SaveFileData(&ctx, damaged, (dir + "damaged").c_str()));
  EXPECT_EQ(1u, ctx.partialFiles);
  EXPECT_EQ(2u, ctx.fileUnreadableSectors);
  ASSERT_EQ(SAVE_OK, SaveFileData(&ctx, whole, (dir + "whole").c_str()));
  EXPECT_EQ(1u, ctx.partialFiles);
  EXPECT_EQ(bySize[1].second->sha256, lmxtest::Sha256Hex(lmxtest::ReadFileBytes(dir + "whole")));

  scripted.badSectors.clear();
  FILE_SAVE_CONTEXT intact{nullptr, &device, 0, 1, false, 0};
  ASSERT_EQ(SAVE_OK, SaveFileData(&intact, damaged, (dir + "intact").c_str()));
  std::vector<uint8_t> expected = lmxtest::ReadFileBytes(dir + "intact");
  EXPECT_EQ(bySize[0].second->sha256, lmxtest::Sha256Hex(expected));
  std::fill_n(expected.begin() + 2 * 512, 2 * 512, 0);
  EXPECT_TRUE(expected == lmxtest::ReadFileBytes(dir + "damaged"));
  FreeFileTree(root);
}

// The carved files of the split-JPEG image saved from its "Raw Files" tree:
// each JPEG split by foreign blocks is written whole, its pieces in order.
TEST(SaverOnTheSplitJpegImage, EachSplitFileIsWrittenWhole) {
  if (!lmxtest::FixtureExists("carve-split.img")) LMX_SKIP_OR_FAIL_UNDER_CI("fixture carve-split.img");
  ResetScanSettingsForTests();
  ResetRawFileAnalyserListForTests();
  CImageFileDevice device(lmxtest::FixturePath("carve-split.img").c_str());
  CRAWSearchController controller;
  CRawFileInfoContainer hits;
  lmxtest::RunRawSearch(&controller, &device, &hits);
  RawTreeBuilder builder(GetRawFileCatalog());
  CFileSystemNode* root = BuildRawFileTree(nullptr, nullptr, hits.GetIterator(), &builder, &device, FALSE);
  ASSERT_NE(nullptr, root);
  for (CFileNode* n : FileNodes(root)) n->m_properties->SetCheckState(CHECK_STATE_CHECKED);
  UpdateFolderCheckStates(root);
  const std::string dest = lmxtest::MakeTempDir("split-jpegs");
  RecoverFolderParams params{};
  params.destination = const_cast<char*>(dest.c_str());
  params.folder = root;
  params.device = &device;
  EXPECT_TRUE(RecoverFolderTree(&params));
  EXPECT_EQ(SAVE_OK, params.result);
  std::set<std::string> saved;
  ForEachSavedFile(dest, [&](const std::string& path, const std::string&, uint64_t) {
    saved.insert(lmxtest::Sha256Hex(lmxtest::ReadFileBytes(path)));
  });
  size_t split = 0;
  for (const carvingtest::Planted& p : carvingtest::ReadCarving("carve-split.img")) {
    if (p.check == "cut") continue;
    EXPECT_EQ(1u, saved.count(p.sha256)) << p.name;
    split += p.check == "split";
  }
  EXPECT_EQ(9u, split);
  FreeFileTree(root);
  ResetRawFileAnalyserListForTests();
}
