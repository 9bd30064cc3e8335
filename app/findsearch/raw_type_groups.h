// The built-in raw file types as the options dialog groups them, and the
// rule that turns the ticked items back into the scan's type list.
#pragma once
#include <cstdint>
#include <vector>

struct RAW_TYPE_GROUP_RECORD {
  char text[80];
  uint32_t id;
};

struct RAW_TYPE_GROUP {
  const char* name;
  const char* sampleFile;  // the shell's icon of this name marks the group
  const RAW_TYPE_GROUP_RECORD* records;
  int count;
};

// The groups in tree order.
const RAW_TYPE_GROUP* RawTypeGroups();
const int kRawTypeGroupCount = 7;
// Whether some item of the tree shows the id.
bool IsRawTypeInTree(uint32_t id);

// The new type list: the ticked ids in tree order, then the live list's ids
// that no item shows (the types outside the groups and the user's own
// signatures), in their order, each once.
std::vector<uint32_t> MergeTickedRawTypes(const std::vector<uint32_t>& ticked, const std::vector<uint32_t>& live);
