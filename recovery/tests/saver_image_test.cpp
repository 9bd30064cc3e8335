// Files saved from the fixture NTFS image, live and deleted, compressed ones
// included, come out with the content the image was filled with.
#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <string>
#include <vector>

#include "filesystem/file_node.h"
#include "filesystem/ntfs/ntfs_volume_builder.h"
#include "platform/testsupport/testsupport.h"
#include "recovery/file_saver.h"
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

}  // namespace

TEST(SaverOnImage, NtfsFilesComeBackWithTheirContent) {
  if (!lmxtest::FixtureExists("ntfs.img")) GTEST_SKIP() << "no fixture images";
  CImageFileDevice device(lmxtest::FixturePath("ntfs.img").c_str());
  NtfsTreeBuildParams params;
  CFileSystemNode* root = BuildNtfsFileTree(params, &device, nullptr);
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

  std::string dir = lmxtest::MakeTempDir("ntfs-save");
  int checked = 0, deleted = 0, compressed = 0;
  for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest("ntfs.img")) {
    if (e.kind != "file" || !IsAscii(e.path)) continue;
    const bool isDeleted = e.state == "deleted";
    if (isDeleted && !e.intact) continue;
    auto it = nodes.find({BaseName(e.path), e.size, isDeleted});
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
  EXPECT_GE(checked, 10);
  EXPECT_GE(deleted, 2);
  EXPECT_GE(compressed, 1);
}
