// The name and value rows of the property dialogs, as a function of a tree
// node or of a found partition's record. Nothing is changed.
#pragma once
#include <string>
#include <vector>

#include "filesystem/file_node.h"
#include "filesystem/searched_partition_info.h"
#include "storage/file_system_kinds.h"

struct PropertyRow {
  std::string name;
  std::string value;
  unsigned labelId;  // string-table id of the name, 0 when the name is fixed
};
typedef std::vector<PropertyRow> PropertyRows;

// Most runs a "Lay out" value lists; the rest is shown as "...".
const size_t kLayoutRunLimit = 1000;

// The rows of a recovered file or folder; empty without properties.
PropertyRows FilePropertyRows(CFileNode* node);
// The rows of a file system found by the whole-disk scan.
PropertyRows FoundPartitionRows(const CSearchedPartitionInfo* info);
// The rows of a partition of the quick search.
PropertyRows LostPartitionRows(uint64_t startSector, uint64_t sectorCount);

// The run text: "start: count" joined by " - ", ending in "."; added is put
// on every start (2 for FAT clusters).
std::string RunListText(IDataRunList* list, uint64_t added);
// The "Reassembled" row of a carved file put together from several runs:
// how many pieces, and the sectors of each in file order.
std::string ReassembledText(IDataRunList* list);
// "start + (cluster - 2) x spc" in 64 bits, "-" for clusters below 2.
std::string FatClusterSectorText(uint64_t startSector, uint32_t cluster, int sectorsPerCluster);

// What every kind's file rows read of a node.
struct FileRowsInput {
  IFileProperties* props;
  FS_TYPE type;
  bool folder;
  uint64_t start;
  int spc;
  uint16_t state;
  // A view folder carries other properties than its file-system type says:
  // the type's own fields are read only from their own class.
  int kind;
};

// The properties columns of the kinds' list: FileRows_<Props> adds a file's or
// folder's rows, FoundRows_<Props> a found partition's and says whether they
// are all (else the common rows follow).
typedef void FileRowsFn(PropertyRows* rows, const FileRowsInput& in);
typedef bool FoundRowsFn(PropertyRows* rows, const CSearchedPartitionInfo* info);
#define LMX_FS_DECLARE_ROWS(code, Id, name, Boot, bootTry, Lost, Tree, Collector, Props) \
  FileRowsFn FileRows_##Props;                                                           \
  FoundRowsFn FoundRows_##Props;
LMX_FILE_SYSTEM_KINDS(LMX_FS_DECLARE_ROWS)
#undef LMX_FS_DECLARE_ROWS
