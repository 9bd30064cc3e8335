/*
 * Turns a tree node or a found partition into rows of label and value text. FilePropertyRows and
 * FoundPartitionRows use RowsOfKind to find the row functions for the file system type, and these
 * append their rows in display order. A type without them gets no rows of its own, though a found
 * partition still gets three general ones. Run lists obtained from the properties are owned here
 * and freed after use.
 */
#include "app/properties/property_rows.h"

#include <cstdio>
#include <memory>

#include "filesystem/fat_searched_partition_info.h"
#include "filesystem/file_properties.h"
#include "filesystem/ntfs_searched_partition_info.h"
#include "platform/name_text.h"
#include "storage/file_system_kinds.h"

namespace {

// Prints as signed: a value of 2^63 or more comes out negative.
std::string I64(uint64_t v) { return std::to_string(static_cast<long long>(v)); }
// Also signed: 0xFFFFFFFF prints as -1, where U32 prints 4294967295.
std::string I32(uint32_t v) { return std::to_string(static_cast<int>(v)); }
std::string U32(uint32_t v) { return std::to_string(static_cast<unsigned>(v)); }
const char* YesNo(bool b) { return b ? "Yes" : "No"; }

// An id of 0 means that the label has no string resource and name is shown as it stands.
void Add(PropertyRows* rows, const char* name, const std::string& value, unsigned id = 0) {
  rows->push_back({name, value, id});
}

// The bits are independent: state 5 gives Yes for "Deleted" and "Cross Link" and No for the other
// two.
void AddStates(PropertyRows* rows, uint16_t state) {
  Add(rows, "Deleted", YesNo(state & 1));
  Add(rows, "Lost", YesNo(state & 2));
  Add(rows, "Cross Link", YesNo(state & 4));
  Add(rows, "Temp", YesNo(state & 8));
}

void AddLayout(PropertyRows* rows, IFileProperties* props, uint64_t added) {
  // The caller of GetDataRunList owns the list; a null one adds no row.
  std::unique_ptr<IDataRunList> list(props->GetDataRunList());
  if (list) Add(rows, "Lay out", RunListText(list.get(), added));
}

}  // namespace

// Writes each run as "start: count", with added put on the start. Runs of 5 from 10 and 2 from 40,
// with added 2, give "12: 5 - 42: 2."; a null or empty list gives just ".". The list keeps the
// position of the walk itself, so nothing else may step through it meanwhile.
std::string RunListText(IDataRunList* list, uint64_t added) {
  std::string text;
  size_t n = 0;
  for (DATA_RUN* run = list ? list->GetFirstRun() : nullptr; run; run = list->GetNextRun()) {
    // Tested before a run is written, so a list of exactly the limit is shown whole and only a
    // further run brings the dots.
    if (n == kLayoutRunLimit) {
      // The disk decides how many runs there are: the text stays bounded.
      text += " - ...";
      return text;
    }
    if (n++) text += " - ";
    text += I64(run->start + added) + ": " + I64(run->count);
  }
  return text + ".";
}

// The piece count is the list's full count, even where the ranges after it are cut short at the
// limit.
std::string ReassembledText(IDataRunList* list) {
  std::string text = "Yes, from " + std::to_string(list ? list->GetRunCount() : 0) + " pieces: sectors ";
  size_t n = 0;
  for (DATA_RUN* run = list ? list->GetFirstRun() : nullptr; run; run = list->GetNextRun()) {
    if (n == kLayoutRunLimit) return text + ", ...";
    if (n++) text += ", ";
    // The end is inclusive: 8 sectors from 100 print as "100-107".
    text += I64(run->start) + "-" + I64(run->start + run->count - 1);
  }
  return text;
}

std::string FatClusterSectorText(uint64_t startSector, uint32_t cluster, int sectorsPerCluster) {
  // Cluster numbers start at 2, so 0 and 1 have no sector. With start sector 1000 and 8 sectors
  // per cluster, cluster 5 lies at 1000 + 3 * 8 = 1024.
  if (cluster < 2) return "-";
  // Guards the cast: a negative size would turn into a huge unsigned one. Zero makes the result
  // the start sector itself.
  const uint64_t spc = sectorsPerCluster > 0 ? static_cast<uint64_t>(sectorsPerCluster) : 0;
  return I64(startSector + static_cast<uint64_t>(cluster - 2) * spc);
}

namespace {

// Either pointer may be null, so callers test it before the call.
struct KindRows {
  FileRowsFn* file;
  FoundRowsFn* found;
};

// The macro makes one case for each entry of the kinds table and pastes the entry's Props name
// into the function names. A new Props name therefore needs both a FileRows_ and a FoundRows_
// function.
KindRows RowsOfKind(int fsType) {
#define LMX_FS_ROWS(code, Id, name, Boot, bootTry, Lost, Tree, Collector, Props) \
  case code:                                                                     \
    return LMX_FS_WHEN(Props, (KindRows{&FileRows_##Props, &FoundRows_##Props}), (KindRows{nullptr, nullptr}));
  switch (fsType) {
    LMX_FILE_SYSTEM_KINDS(LMX_FS_ROWS)
    default:
      return KindRows{nullptr, nullptr};
  }
#undef LMX_FS_ROWS
}

void AddFatFileRows(PropertyRows* rows, const FileRowsInput& in, bool contentGuessed) {
  IFileProperties* props = in.props;
  // The cast is unchecked, so the kind must be tested first. For another class fat stays null and
  // the rows that need its clusters are left out.
  CFATFileProperties* fat = in.kind == FILE_PROPERTIES_FAT ? static_cast<CFATFileProperties*>(props) : nullptr;
  Add(rows, "Name", props->GetName());
  // A folder shows its own cluster and sector, a file those of its parent.
  if (in.folder) {
    if (fat) {
      Add(rows, "Sector", FatClusterSectorText(in.start, fat->m_firstCluster, in.spc));
      Add(rows, "Cluster", I32(fat->m_firstCluster));
      Add(rows, "Parent", I32(fat->m_parentCluster));
    }
    AddStates(rows, in.state);
  } else {
    if (fat) {
      Add(rows, "Parent", I32(fat->m_parentCluster));
      Add(rows, "Parent Sector", FatClusterSectorText(in.start, fat->m_parentCluster, in.spc));
    }
    AddStates(rows, in.state);
    // The 2 is added to each run's start: a stored 3 is shown as 5.
    if (fat) AddLayout(rows, props, 2);
    if (contentGuessed) Add(rows, "Content Guessed", YesNo(props->GetAttributes() & FILE_ATTR_CONTENT_GUESSED));
  }
}

}  // namespace

void FileRows_Fat(PropertyRows* rows, const FileRowsInput& in) { AddFatFileRows(rows, in, false); }

void FileRows_Exfat(PropertyRows* rows, const FileRowsInput& in) { AddFatFileRows(rows, in, true); }

void FileRows_Ntfs(PropertyRows* rows, const FileRowsInput& in) {
  IFileProperties* props = in.props;
  Add(rows, "Name", props->GetName());
  // Only this class has a record sector, so the kind is tested before the cast.
  if (in.kind == FILE_PROPERTIES_NTFS)
    Add(rows, "Record sector", I64(static_cast<CNTFSFileProperties*>(props)->GetRecordSector()));
  Add(rows, "Compressed", YesNo(props->GetAttributes() & FILE_ATTR_COMPRESSED));
  Add(rows, "Encrypted", YesNo(props->GetAttributes() & FILE_ATTR_ENCRYPTED));
  AddStates(rows, in.state);
  if (!in.folder) {
    std::unique_ptr<IDataRunList> list(props->GetDataRunList());
    if (list) {
      // Resident data lies inside the file record itself, so there are no runs to list; its size
      // and offset are shown instead.
      if (list->IsResident()) {
        Add(rows, "Resident", "Yes");
        Add(rows, "Size", I64(props->GetSize()));
        Add(rows, "Offset", I32(list->GetResidentOffset()));
      } else {
        Add(rows, "Resident", "No");
        Add(rows, "Lay out", RunListText(list.get(), 0));
      }
    }
  }
}

void FileRows_Ext2(PropertyRows* rows, const FileRowsInput& in) {
  if (in.folder) return;
  // Only a deleted file whose blocks are in use again says so; others keep no rows.
  if (in.props->GetAttributes() & FILE_ATTR_POSSIBLY_OVERWRITTEN) Add(rows, "Possibly Overwritten", "Yes");
}

void FileRows_Raw(PropertyRows* rows, const FileRowsInput& in) {
  if (in.folder) return;
  IFileProperties* props = in.props;
  Add(rows, "Name", props->GetName());
  Add(rows, "DataAreaSector", I64(in.start));
  AddLayout(rows, props, 0);
  // AddLayout has already freed the list it used, so a new one is fetched.
  std::unique_ptr<IDataRunList> list(props->GetDataRunList());
  // A file in a single run was not pieced together and gets no such row.
  if (list && list->GetRunCount() > 1) Add(rows, "Reassembled", ReassembledText(list.get()));
}

// Gathers everything the row functions need into one FileRowsInput, so that they do not go back to
// the node. A null node, or one without properties, gives an empty result.
PropertyRows FilePropertyRows(CFileNode* node) {
  PropertyRows rows;
  if (!node || !node->m_properties) return rows;
  FileRowsInput in;
  in.props = node->m_properties;
  in.type = node->GetFileSystemType();
  in.folder = (in.props->GetAttributes() & FILE_ATTR_DIRECTORY) != 0;
  // Zeroed before the call, so the rows have defined numbers even if it fills nothing in.
  in.start = 0;
  in.spc = 0;
  node->GetFileSystemInfo(&in.start, &in.spc);
  in.state = in.props->GetState();
  in.kind = in.props->GetPropertiesType();
  if (FileRowsFn* add = RowsOfKind(in.type).file) add(&rows, in);

  if (node->IsFileSystemNode()) {
    // Both rows go in front of those already added. The second insert lands before the first, so
    // the list opens with "Sector Per Cluster", then "Start Sector".
    rows.insert(rows.begin(), {"Start Sector", I64(in.start), 0});
    rows.insert(rows.begin(), {"Sector Per Cluster", I32(static_cast<uint32_t>(in.spc)), 0});
  }
  return rows;
}

// A record of another class returns false before any row is added, and the caller then shows the
// general rows.
bool FoundRows_Fat(PropertyRows* rows, const CSearchedPartitionInfo* info) {
  // The record's class is known by its kind, not by the type it reports.
  if (info->GetKind() != 1) return false;
  const CFATSearchedPartitionInfo* fat = static_cast<const CFATSearchedPartitionInfo*>(info);
  const uint32_t e = fat->m_dwFatEvidenceFlags;
  // Evidence that was not found shows as "-" rather than "No"; the two FAT copies below use YesNo.
  auto dash = [](bool b) { return std::string(b ? "Yes" : "-"); };
  // The last argument is the label's string id; the English text serves when that string cannot be
  // loaded.
  Add(rows, "Rank", "100%", 247);
  Add(rows, "File System", FindFileSystemKind(info->m_nFileSystemType)->name, 248);
  Add(rows, "From FAT32 DBR", dash(e & 4), 249);
  Add(rows, "From FAT32 Backup DBR", dash(e & 8), 250);
  Add(rows, "From FAT16 DBR", dash(e & 2), 251);
  Add(rows, "From FAT12 DBR", dash(e & 1), 252);
  Add(rows, "From folders analysis", dash(e & 0x10), 253);
  Add(rows, "From files analysis", dash(e & 0x20), 254);
  Add(rows, "Partition Start Sector", I64(fat->m_u64PartitionStartSector), 255);
  Add(rows, "Reserved Sectors", U32(fat->m_wReservedSectors), 256);
  Add(rows, "Found FAT1", YesNo(e & 0x40), 257);
  Add(rows, "Found FAT2", YesNo(e & 0x100), 258);
  Add(rows, "Sectors Per FAT", U32(fat->m_dwSectorsPerFat), 259);
  Add(rows, "Data Area Start Sector", I64(fat->m_u64DataAreaStartSector), 260);
  Add(rows, "Sectors Per Cluster", I32(fat->m_bySectorsPerCluster), 261);
  Add(rows, "Partition Sectors Count", std::to_string(fat->m_dwPartitionSectors), 262);
  return true;
}

// Returns false with no rows added when the record is of another class, as the cast below would
// then be wrong.
bool FoundRows_Ntfs(PropertyRows* rows, const CSearchedPartitionInfo* info) {
  if (info->GetKind() != 0) return false;
  const CSearchedNTFSPartitionInfo* ntfs = static_cast<const CSearchedNTFSPartitionInfo*>(info);
  const uint32_t e = ntfs->m_dwEvidenceFlags;
  static const struct {
    const char* name;
    uint32_t bit;
  } kEvidence[] = {{"  From first boot record", 1},   {"  From last boot record", 2},
                   {"  From mft files pair", 4},      {"  From single $mft", 8},
                   {"  From $mftMirr", 0x10},         {"  From index/folder comparision", 0x20},
                   {"  From First RSTR", 0x40},       {"  From Second RSTR", 0x80},
                   {"  From files analysis", 0x100}};
  // Each source has its own bit, so several can say Yes: flags of 5 mark the first boot record and
  // the mft files pair.
  for (const auto& ev : kEvidence) Add(rows, ev.name, (e & ev.bit) ? "Yes" : "-");
  Add(rows, "partition sectors count", std::to_string(ntfs->m_dwPartitionSectors));
  Add(rows, "data area start sector", I64(ntfs->m_u64DataAreaStartSector));
  Add(rows, "sectors per cluster", U32(ntfs->m_bySectorsPerCluster));
  Add(rows, "Total Clusters", I64(ntfs->m_u64TotalClusters));
  Add(rows, "Use$MFT", YesNo(ntfs->m_bUseMft));
  Add(rows, "ProcessFilesfrom$MFTonly", YesNo(ntfs->m_bMftOnly));
  Add(rows, "Folders match", I64(ntfs->m_u64FoldersMatch));
  Add(rows, "Files match", I64(ntfs->m_u64FilesMatch));
  Add(rows, "Sectors per $mft file record", U32(ntfs->m_dwSectorsPerFileRecord));
  Add(rows, "$LogFileMatch", I64(ntfs->m_u64LogFileMatch));
  Add(rows, "$AttrDefMatch", I64(ntfs->m_u64AttrDefMatch));
  Add(rows, "$UpcaseMatch", I64(ntfs->m_u64UpcaseMatch));
  Add(rows, "$MFTSector", I64(ntfs->m_u64MftSector));
  Add(rows, "$LogFileSector", I64(ntfs->m_u64LogFileSector));
  Add(rows, "$AttrDefSector", I64(ntfs->m_u64AttrDefSector));
  Add(rows, "$UpcaseSector", I64(ntfs->m_u64UpcaseSector));
  Add(rows, "SectorsCountfromSystemFiles", I64(ntfs->m_u64SectorsFromSystemFiles));
  return true;
}

// Reads only base class fields, so no kind test is needed. It returns false after adding its rows,
// which makes the caller put the three general rows below them.
bool FoundRows_Exfat(PropertyRows* rows, const CSearchedPartitionInfo* info) {
  Add(rows, "File System", FindFileSystemKind(info->m_nFileSystemType)->name);
  Add(rows, "Partition Start Sector", I64(info->m_u64PartitionStartSector));
  Add(rows, "Folders match", I64(info->m_u64FoldersMatch));
  Add(rows, "Files match", I64(info->m_u64FilesMatch));
  return false;
}

// Adds nothing; false leaves the general rows as the whole list.
bool FoundRows_Ext2(PropertyRows*, const CSearchedPartitionInfo*) { return false; }

bool FoundRows_Raw(PropertyRows*, const CSearchedPartitionInfo*) { return false; }

PropertyRows FoundPartitionRows(const CSearchedPartitionInfo* info) {
  PropertyRows rows;
  if (!info) return rows;
  FoundRowsFn* add = RowsOfKind(info->m_nFileSystemType).found;
  // True means that the list is complete. False means that the general rows are still wanted,
  // whether or not the function has added some of its own.
  if (add && add(&rows, info)) return rows;
  Add(&rows, "partition sectors count", std::to_string(info->m_dwPartitionSectors));
  Add(&rows, "data area start sector", I64(info->m_u64DataAreaStartSector));
  Add(&rows, "sectors per cluster", I32(info->m_bySectorsPerCluster));
  return rows;
}

// The count is listed before the start, the reverse of the parameter order.
PropertyRows LostPartitionRows(uint64_t startSector, uint64_t sectorCount) {
  PropertyRows rows;
  Add(&rows, "Total Sector", I64(sectorCount));
  Add(&rows, "Start Sector", I64(startSector));
  return rows;
}
