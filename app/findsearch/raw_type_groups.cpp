/*
 * Sorts the raw formats into the groups of the options tree and merges ticked ids with those the
 * tree does not show. The tables are built once, on first use, and the pointers given out refer to
 * that one static object, so callers neither free nor copy them.
 */
#include "app/findsearch/raw_type_groups.h"

#include <algorithm>
#include <cstdio>

#include "scan/raw/raw_format.h"

namespace {

struct GroupHead {
  const char* name;
  const char* sampleFile;
};
// In the order of RawTypeTreeGroup.
const GroupHead kHeads[kRawTypeGroupCount] = {
    {"Graphics", "file.bmp"}, {"Documents", "file.doc"}, {"Archives", "file.cab"},
    {"Multimedia", "file.wav"}, {"Email", "file.pst"}, {"Databases and Financials", "file.mdb"},
    {"Programs", "file.exe"},
};
static_assert(kRawTreePrograms + 1 == kRawTypeGroupCount, "a head for every group of the records");

// Each group's rows, in tree order, made from the formats' records.
struct Groups {
  std::vector<RAW_TYPE_GROUP_RECORD> rows[kRawTypeGroupCount];
  RAW_TYPE_GROUP groups[kRawTypeGroupCount];
  Groups() {
    struct Placed {
      int row;
      RAW_TYPE_GROUP_RECORD record;
    };
    std::vector<Placed> placed[kRawTypeGroupCount];
    for (const RawFormat* f : RawFormats()) {
      // A format dropped here gets no item, so IsRawTypeInTree denies its id and
      // MergeTickedRawTypes keeps it from the live list.
      if (f->group < 0 || f->group >= kRawTypeGroupCount || !f->treeExtensions) continue;
      Placed p = {f->treeRow, {}};
      std::snprintf(p.record.text, sizeof p.record.text, "%s%s", f->description, f->treeExtensions);
      p.record.id = f->id;
      placed[f->group].push_back(p);
    }
    for (int g = 0; g < kRawTypeGroupCount; ++g) {
      // Formats with equal treeRow keep their order from RawFormats().
      std::stable_sort(placed[g].begin(), placed[g].end(),
                       [](const Placed& a, const Placed& b) { return a.row < b.row; });
      for (const Placed& p : placed[g]) rows[g].push_back(p.record);
      // The pointer is taken after the last push_back, as growth of the vector would move the
      // records.
      groups[g] = {kHeads[g].name, kHeads[g].sampleFile, rows[g].data(), int(rows[g].size())};
    }
  }
};

const RAW_TYPE_GROUP* TheGroups() {
  static const Groups groups;
  return groups.groups;
}

}  // namespace

const RAW_TYPE_GROUP* RawTypeGroups() { return TheGroups(); }

bool IsRawTypeInTree(uint32_t id) {
  const RAW_TYPE_GROUP* groups = TheGroups();
  for (int k = 0; k < kRawTypeGroupCount; ++k)
    for (int i = 0; i < groups[k].count; ++i)
      if (groups[k].records[i].id == id) return true;
  return false;
}

// With ticked {5, 9} and live {9, 3, 7, 7}, where the tree shows 3, 5 and 9, the result is {5, 9,
// 7}: 3 is unticked and drops out, and the second 7 is a duplicate.
std::vector<uint32_t> MergeTickedRawTypes(const std::vector<uint32_t>& ticked, const std::vector<uint32_t>& live) {
  std::vector<uint32_t> out = ticked;
  for (uint32_t id : live)
    if (!IsRawTypeInTree(id) && std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  return out;
}
