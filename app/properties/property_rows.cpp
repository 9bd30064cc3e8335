#include "app/properties/property_rows.h"

#include <cstdio>
#include <memory>

#include "filesystem/fat_searched_partition_info.h"
#include "filesystem/file_properties.h"
#include "filesystem/ntfs_searched_partition_info.h"

namespace {

std::string I64(uint64_t v) { return std::to_string(static_cast<long long>(v)); }
std::string I32(uint32_t v) { return std::to_string(static_cast<int>(v)); }
std::string U32(uint32_t v) { return std::to_string(static_cast<unsigned>(v)); }
const char* YesNo(bool b) { return b ? "Yes" : "No"; }

void Add(PropertyRows* rows, const char* name, const std::string& value, unsigned id = 0) {
  rows->push_back({name, value, id});
}

void AddStates(PropertyRows* rows, uint16_t state) {
  Add(rows, "Deleted", YesNo(state & 1));
  Add(rows, "Lost", YesNo(state & 2));
  Add(rows, "Cross Link", YesNo(state & 4));
  Add(rows, "Temp", YesNo(state & 8));
}

void AddLayout(PropertyRows* rows, IFileProperties* props, uint64_t added) {
  std::unique_ptr<IDataRunList> list(props->GetDataRunList());
  if (list) Add(rows, "Lay out", RunListText(list.get(), added));
}

}  // namespace

std::string RunListText(IDataRunList* list, uint64_t added) {
  std::string text;
  size_t n = 0;
  for (DATA_RUN* run = list ? list->GetFirstRun() : nullptr; run; run = list->GetNextRun()) {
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

std::string ReassembledText(IDataRunList* list) {
  std::string text = "Yes, from " + std::to_string(list ? list->GetRunCount() : 0) + " pieces: sectors ";
  size_t n = 0;
  for (DATA_RUN* run = list ? list->GetFirstRun() : nullptr; run; run = list->GetNextRun()) {
    if (n == kLayoutRunLimit) return text + ", ...";
    if (n++) text += ", ";
    text += I64(run->start) + "-" + I64(run->start + run->count - 1);
  }
  return text;
}

std::string FatClusterSectorText(uint64_t startSector, uint32_t cluster, int sectorsPerCluster) {
  if (cluster < 2) return "-";
  const uint64_t spc = sectorsPerCluster > 0 ? static_cast<uint64_t>(sectorsPerCluster) : 0;
  return I64(startSector + static_cast<uint64_t>(cluster - 2) * spc);
}

PropertyRows FilePropertyRows(CFileNode* node) {
  PropertyRows rows;
  if (!node || !node->m_properties) return rows;
  IFileProperties* props = node->m_properties;
  const FS_TYPE type = node->GetFileSystemType();
  const bool folder = (props->GetAttributes() & FILE_ATTR_DIRECTORY) != 0;
  uint64_t start = 0;
  int spc = 0;
  node->GetFileSystemInfo(&start, &spc);
  const uint16_t state = props->GetState();
  // A view folder carries other properties than its file-system type says:
  // the type's own fields are read only from their own class.
  const int kind = props->GetPropertiesType();

  if (type == FS_FAT12 || type == FS_FAT16 || type == FS_FAT32 || type == FS_EXFAT) {
    CFATFileProperties* fat = kind == FILE_PROPERTIES_FAT ? static_cast<CFATFileProperties*>(props) : nullptr;
    Add(&rows, "Name", props->GetName());
    if (folder) {
      if (fat) {
        Add(&rows, "Sector", FatClusterSectorText(start, fat->m_firstCluster, spc));
        Add(&rows, "Cluster", I32(fat->m_firstCluster));
        Add(&rows, "Parent", I32(fat->m_parentCluster));
      }
      AddStates(&rows, state);
    } else {
      if (fat) {
        Add(&rows, "Parent", I32(fat->m_parentCluster));
        Add(&rows, "Parent Sector", FatClusterSectorText(start, fat->m_parentCluster, spc));
      }
      AddStates(&rows, state);
      if (fat) AddLayout(&rows, props, 2);
      if (type == FS_EXFAT) Add(&rows, "Content Guessed", YesNo(props->GetAttributes() & FILE_ATTR_CONTENT_GUESSED));
    }
  } else if (type == FS_NTFS) {
    Add(&rows, "Name", props->GetName());
    if (kind == FILE_PROPERTIES_NTFS)
      Add(&rows, "Record sector", I64(static_cast<CNTFSFileProperties*>(props)->GetRecordSector()));
    Add(&rows, "Compressed", YesNo(props->GetAttributes() & FILE_ATTR_COMPRESSED));
    Add(&rows, "Encrypted", YesNo(props->GetAttributes() & FILE_ATTR_ENCRYPTED));
    AddStates(&rows, state);
    if (!folder) {
      std::unique_ptr<IDataRunList> list(props->GetDataRunList());
      if (list) {
        if (list->IsResident()) {
          Add(&rows, "Resident", "Yes");
          Add(&rows, "Size", I64(props->GetSize()));
          Add(&rows, "Offset", I32(list->GetResidentOffset()));
        } else {
          Add(&rows, "Resident", "No");
          Add(&rows, "Lay out", RunListText(list.get(), 0));
        }
      }
    }
  } else if ((type == FS_EXT2 || type == FS_EXT3 || type == FS_EXT4) && !folder) {
    // Only a deleted file whose blocks are in use again says so; others keep no rows.
    if (props->GetAttributes() & FILE_ATTR_POSSIBLY_OVERWRITTEN) Add(&rows, "Possibly Overwritten", "Yes");
  } else if (type == FS_RAW && !folder) {
    Add(&rows, "Name", props->GetName());
    Add(&rows, "DataAreaSector", I64(start));
    AddLayout(&rows, props, 0);
    std::unique_ptr<IDataRunList> list(props->GetDataRunList());
    if (list && list->GetRunCount() > 1) Add(&rows, "Reassembled", ReassembledText(list.get()));
  }

  if (node->IsFileSystemNode()) {
    rows.insert(rows.begin(), {"Start Sector", I64(start), 0});
    rows.insert(rows.begin(), {"Sector Per Cluster", I32(static_cast<uint32_t>(spc)), 0});
  }
  return rows;
}

PropertyRows FoundPartitionRows(const CSearchedPartitionInfo* info) {
  PropertyRows rows;
  if (!info) return rows;
  const int type = info->m_nFileSystemType;
  // The record's class is known by its kind, not by the type it reports.
  if (type >= 0 && type <= 2 && info->GetKind() == 1) {
    const CFATSearchedPartitionInfo* fat = static_cast<const CFATSearchedPartitionInfo*>(info);
    const uint32_t e = fat->m_dwFatEvidenceFlags;
    static const char* kNames[] = {"FAT12", "FAT16", "FAT32"};
    auto dash = [](bool b) { return std::string(b ? "Yes" : "-"); };
    Add(&rows, "Rank", "100%", 247);
    Add(&rows, "File System", kNames[type], 248);
    Add(&rows, "From FAT32 DBR", dash(e & 4), 249);
    Add(&rows, "From FAT32 Backup DBR", dash(e & 8), 250);
    Add(&rows, "From FAT16 DBR", dash(e & 2), 251);
    Add(&rows, "From FAT12 DBR", dash(e & 1), 252);
    Add(&rows, "From folders analysis", dash(e & 0x10), 253);
    Add(&rows, "From files analysis", dash(e & 0x20), 254);
    Add(&rows, "Partition Start Sector", I64(fat->m_u64PartitionStartSector), 255);
    Add(&rows, "Reversed Sector", U32(fat->m_wReservedSectors), 256);
    Add(&rows, "Found FAT1", YesNo(e & 0x40), 257);
    Add(&rows, "Found FAT2", YesNo(e & 0x100), 258);
    Add(&rows, "Sectors Per FAT", U32(fat->m_dwSectorsPerFat), 259);
    Add(&rows, "Data Area Start Sector", I64(fat->m_u64DataAreaStartSector), 260);
    Add(&rows, "Sectors Per Cluster", I32(fat->m_bySectorsPerCluster), 261);
    Add(&rows, "Partition Sectors Count", U32(fat->m_dwPartitionSectors), 262);
    return rows;
  }
  if (type == 3 && info->GetKind() == 0) {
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
    for (const auto& ev : kEvidence) Add(&rows, ev.name, (e & ev.bit) ? "Yes" : "-");
    Add(&rows, "partition sectors count", U32(ntfs->m_dwPartitionSectors));
    Add(&rows, "data area start sector", I64(ntfs->m_u64DataAreaStartSector));
    Add(&rows, "sectors per cluster", U32(ntfs->m_bySectorsPerCluster));
    Add(&rows, "Total Clusters", I64(ntfs->m_u64TotalClusters));
    Add(&rows, "Use$MFT", YesNo(ntfs->m_bUseMft));
    Add(&rows, "ProcessFilesfrom$MFTonly", YesNo(ntfs->m_bMftOnly));
    Add(&rows, "Folders match", I64(ntfs->m_u64FoldersMatch));
    Add(&rows, "Files match", I64(ntfs->m_u64FilesMatch));
    Add(&rows, "Sectors per $mft file record", U32(ntfs->m_dwSectorsPerFileRecord));
    Add(&rows, "$LogFileMatch", I64(ntfs->m_u64LogFileMatch));
    Add(&rows, "$AttrDefMatch", I64(ntfs->m_u64AttrDefMatch));
    Add(&rows, "$UpcaseMatch", I64(ntfs->m_u64UpcaseMatch));
    Add(&rows, "$MFTSector", I64(ntfs->m_u64MftSector));
    Add(&rows, "$LogFileSector", I64(ntfs->m_u64LogFileSector));
    Add(&rows, "$AttrDefSector", I64(ntfs->m_u64AttrDefSector));
    Add(&rows, "$UpcaseSector", I64(ntfs->m_u64UpcaseSector));
    Add(&rows, "SectorsCountfromSystemFiles", I64(ntfs->m_u64SectorsFromSystemFiles));
    return rows;
  }
  if (type == FS_EXFAT) {
    Add(&rows, "File System", "EXFAT");
    Add(&rows, "Partition Start Sector", I64(info->m_u64PartitionStartSector));
    Add(&rows, "Folders match", I64(info->m_u64FoldersMatch));
    Add(&rows, "Files match", I64(info->m_u64FilesMatch));
  }
  Add(&rows, "partition sectors count", U32(info->m_dwPartitionSectors));
  Add(&rows, "data area start sector", I64(info->m_u64DataAreaStartSector));
  Add(&rows, "sectors per cluster", I32(info->m_bySectorsPerCluster));
  return rows;
}

PropertyRows LostPartitionRows(uint64_t startSector, uint64_t sectorCount) {
  PropertyRows rows;
  Add(&rows, "Total Sector", I64(sectorCount));
  Add(&rows, "Start Sector", I64(startSector));
  return rows;
}
