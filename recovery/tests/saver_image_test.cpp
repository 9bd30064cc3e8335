// Files saved from the fixture NTFS image, live and deleted, compressed ones
// included, come out with the content the image was filled with.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <tuple>
#include <string>
#include <vector>

#include "filesystem/file_node.h"
#include "filesystem/ext2/ext2_tree_builder.h"
#include "filesystem/fat/fat_tree_builder.h"
#include "filesystem/ntfs/ntfs_volume_builder.h"
#include "platform/testsupport/testsupport.h"
#include "recovery/disk_image.h"
#include "recovery/file_saver.h"
#include "storage/partition_device.h"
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
  struct : ICompressCallBack {
    void PumpMessages() override {}
    void Reserved1() override {}
    int IsCancelled() override { return 0; }
    void Reserved2(uint32_t, uint32_t) override {}
    void OnBlockDone(uint64_t) override {}
    void OnStart(uint64_t, uint64_t) override {}
    void Reserved3(uint32_t, uint32_t) override {}
    void ClearNewPartRequest(uint32_t) override {}
    int IsNewPartRequested() override { return 0; }
  } callback;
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

INSTANTIATE_TEST_SUITE_P(Images, SaverOnImage,
                         ::testing::Values("ntfs.img", "fat12.img", "fat16.img", "fat32.img", "ext2-128.img",
                                           "ext2-256.img", "ext3-128.img", "ext3-256.img"));
