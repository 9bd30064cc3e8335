// The file-system readers and the saver over assembled dynamic volumes: each
// volume of the generated disk group holds a fixture file system, and every
// file the tree builders find there is saved with the content the manifest
// lists, from whole volumes and from a RAID-5 volume with a member out.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "filesystem/ext2/ext2_tree_builder.h"
#include "filesystem/fat/fat_tree_builder.h"
#include "filesystem/file_node.h"
#include "filesystem/ntfs/ntfs_volume_builder.h"
#include "platform/testsupport/testsupport.h"
#include "recovery/file_saver.h"
#include "storage/volumes/dynamic_volume_assembly.h"
#include "storage/testing/ldm_fixture_groups.h"
#include "storage/testing/memory_device.h"
#include "storage/testing/scripted_device_io.h"

namespace {

std::vector<uint8_t> ReadImage(const std::string& name) {
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(lmxtest::FixturePath(name).c_str(), "rb")) {
    std::fseek(f, 0, SEEK_END);
    bytes.resize(size_t(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
    std::fclose(f);
  }
  return bytes;
}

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

std::string BaseName(const std::string& path) {
  size_t s = path.find_last_of('/');
  return s == std::string::npos ? path : path.substr(s + 1);
}

// Saves every live file whose name and size are unique in the tree; the number checked.
int SaveAndCompare(const std::string& image, IStorageDevice* device) {
  CFileSystemNode* root = BuildTree(image, device);
  EXPECT_NE(nullptr, root) << image;
  if (!root) return 0;
  std::map<std::pair<std::string, uint64_t>, std::vector<CFileNode*>> nodes;
  std::vector<CFileNode*> stack{root};
  while (!stack.empty()) {
    CFileNode* n = stack.back();
    stack.pop_back();
    for (CFileNode* c = n->m_firstChild; c; c = c->m_nextSibling) stack.push_back(c);
    IFileProperties* p = n->m_properties;
    if (!p || (p->GetAttributes() & 0x10) || (p->GetState() & 1)) continue;
    nodes[{p->GetName(), p->GetSize()}].push_back(n);
  }
  std::string dir = lmxtest::MakeTempDir("dynsave");
  int checked = 0;
  for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest(image)) {
    if (e.kind != "file" || e.state != "live") continue;
    auto it = nodes.find({BaseName(e.path), e.size});
    if (it == nodes.end() || it->second.size() != 1) continue;
    std::string out = dir + "f" + std::to_string(checked);
    FILE_SAVE_CONTEXT ctx{nullptr, device, 0, 1, false, 0};
    EXPECT_EQ(SAVE_OK, SaveFileData(&ctx, it->second[0], out.c_str())) << e.path;
    EXPECT_EQ(e.sha256, lmxtest::Sha256Hex(lmxtest::ReadFileBytes(out))) << image << " " << e.path;
    ++checked;
  }
  FreeFileTree(root);
  return checked;
}

}  // namespace

TEST(DynamicVolumeSaver, FilesOfEveryLayout) {
  if (!lmxtest::FixtureExists("ntfs.img")) GTEST_SKIP() << "no fixture images";
  std::vector<ldmtest::FixtureVolume> contents;
  ldmtest::GroupLayout g = ldmtest::FixtureGroupA(&contents);
  std::vector<std::vector<uint8_t>> images = ldmtest::BuildDisks(g);
  for (size_t v = 0; v < contents.size(); ++v) ldmtest::WriteVolumeData(g, int(v), ReadImage(contents[v].image), &images);
  for (int missing : {-1, 1}) {
    SCOPED_TRACE(missing < 0 ? "all disks" : "disk 1 out");
    std::vector<MemoryDevice*> disks;
    std::list<IStorageDevice*> list;
    for (size_t i = 0; i < images.size(); ++i) {
      disks.push_back(new MemoryDevice(images[i]));
      if (int(i) != missing) list.push_back(disks.back());
    }
    DynamicVolumeRecordList volumes;
    {
      ScriptedDeviceIo io;  // drive letters from a script, never from the machine
      ScopedDeviceIo scope(&io);
      ReadDynamicVolumes(list, &volumes);
    }
    EXPECT_EQ(6u, volumes.size());  // with disk 1 out too: spanned and striped ones keep what is there
    for (DYNAMIC_VOLUME_RECORD* r : volumes) {
      std::string name = static_cast<CDynamicVolumeDevice*>(r->pDevice)->Descriptor().szVolumeName;
      size_t v = 0;
      while (g.volumes[v].name != name) ++v;
      SCOPED_TRACE(name);
      // Spanned and striped volumes with a member out keep only what is there.
      bool whole = missing < 0 || r->pDevice->GetVolumeType() == DYNAMIC_RAID5 ||
                   r->pDevice->GetVolumeType() == DYNAMIC_MIRROR || r->pDevice->GetVolumeType() == DYNAMIC_SIMPLE;
      if (whole) {
        EXPECT_GE(SaveAndCompare(contents[v].image, r->pDevice), 3);
      }
      delete r->pDevice;
    }
    FreeDynamicVolumeRecords(&volumes);
    for (MemoryDevice* d : disks) delete d;
  }
}
