// Trees of the fixture images for the browser tests, under a "Root" folder
// as the pages show them, and hand-made nodes where one rule is isolated.
#pragma once
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "filesystem/fat/fat_tree_builder.h"
#include "filesystem/file_node.h"
#include "filesystem/ntfs/ntfs_volume_builder.h"
#include "platform/testsupport/testsupport.h"
#include "storage/volume_device.h"

namespace guitest {

inline IFileProperties* MakeProps(const char* name, uint16_t attributes, uint64_t size = 0, uint16_t state = 0,
                                  uint32_t valid = 0xFF) {
  MY_FILE_PROPERTIES r;
  std::memset(&r, 0, sizeof r);
  std::snprintf(r.name, sizeof r.name, "%s", name);
  r.nameLength = static_cast<uint32_t>(std::strlen(r.name));
  r.attributes = attributes;
  r.size = size;
  r.state = state;
  r.validFields = valid;
  return CPlainFileProperties::Create(&r);
}

// One file system built from a fixture image.
struct ImageTree {
  std::unique_ptr<CImageFileDevice> device;
  CFileSystemNode* fs = nullptr;
  bool Load(const std::string& image) {
    if (!lmxtest::FixtureExists(image)) return false;
    device.reset(new CImageFileDevice(lmxtest::FixturePath(image).c_str()));
    if (image.compare(0, 3, "fat") == 0) {
      FS_TYPE type = image == "fat12.img" ? FS_FAT12 : image == "fat16.img" ? FS_FAT16 : FS_FAT32;
      FatQuickBuildParams params;
      fs = BuildFatFileTreeQuick(nullptr, MakeFatQuickBuildRecord(type), device.get(), &params, TRUE);
    } else {
      NtfsTreeBuildParams params;
      fs = BuildNtfsFileTree(params, device.get(), nullptr);
    }
    return fs != nullptr;
  }
  ~ImageTree() {
    if (fs) FreeFileTree(fs);
  }
};

// "Root" holding file systems; it owns only itself.
struct RootFolder {
  CFileSystemNode* root;
  RootFolder() : root(NewFileSystemNode()) { root->m_properties = MakeProps("Root", FILE_ATTR_DIRECTORY); }
  // Children keep sibling order: the first added is the first child.
  void Add(CFileNode* child) {
    child->m_parent = root;
    child->m_nextSibling = nullptr;
    if (!root->m_firstChild) {
      root->m_firstChild = child;
      return;
    }
    CFileNode* last = root->m_firstChild;
    while (last->m_nextSibling) last = last->m_nextSibling;
    last->m_nextSibling = child;
  }
  ~RootFolder() {
    Detach();
    delete root->m_properties;
    delete root;
  }
  // Lets go of the children, so they can be freed before the root goes.
  void Detach() {
    for (CFileNode* c = root->m_firstChild; c;) {
      CFileNode* next = c->m_nextSibling;
      c->m_parent = nullptr;
      c->m_nextSibling = nullptr;
      c = next;
    }
    root->m_firstChild = nullptr;
  }
};

inline CFileNode* ChildNamed(CFileNode* folder, const char* name) {
  for (CFileNode* c = folder ? folder->m_firstChild : nullptr; c; c = c->m_nextSibling)
    if (c->m_properties && std::strcmp(c->m_properties->GetName(), name) == 0) return c;
  return nullptr;
}

inline void Walk(CFileNode* node, std::vector<CFileNode*>& out) {
  std::vector<CFileNode*> stack{node};
  while (!stack.empty()) {
    CFileNode* n = stack.back();
    stack.pop_back();
    out.push_back(n);
    for (CFileNode* c = n->m_firstChild; c; c = c->m_nextSibling) stack.push_back(c);
  }
}

inline bool IsDir(CFileNode* n) { return n->m_properties && (n->m_properties->GetAttributes() & 0x10); }

}  // namespace guitest
