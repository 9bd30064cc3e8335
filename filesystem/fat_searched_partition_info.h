// Header-only, beside its base: the record of a FAT file system found by the
// whole-disk scan, which the FAT builds read.
#pragma once
#include <cstdint>

#include "filesystem/searched_partition_info.h"

// Evidence bits of a found FAT partition.
enum FAT_EVIDENCE : uint32_t {
  FAT_EVIDENCE_FAT12_DBR = 0x001,
  FAT_EVIDENCE_FAT16_DBR = 0x002,
  FAT_EVIDENCE_FAT32_DBR = 0x004,
  FAT_EVIDENCE_FAT32_BACKUP_DBR = 0x008,
  FAT_EVIDENCE_FOLDERS = 0x010,
  FAT_EVIDENCE_FILES = 0x020,
  FAT_EVIDENCE_FOUND_FAT1 = 0x040,
  FAT_EVIDENCE_USE_FAT1 = 0x080,
  FAT_EVIDENCE_FOUND_FAT2 = 0x100,
  FAT_EVIDENCE_USE_FAT2 = 0x200,
  FAT_EVIDENCE_ROOT_FROM_FATS = 0x400,  // no boot sector: the FATs and root folder placed by the FAT copies found
};

class CFATSearchedPartitionInfo : public CSearchedPartitionInfo {
 public:
  int GetKind() const override { return 1; }
  void Save(IRSData* rs) const override {
    SaveBase(rs);
    spi_detail::Out o;
    o.Put(m_wReservedSectors, 2);
    o.Put(m_dwSectorsPerFat, 4);
    o.Put(m_dwClusterCount, 4);
    o.Put(m_dwRootLocation, 4);
    o.Put(m_dwFatEvidenceFlags, 4);
    rs->Write(o.b, static_cast<uint32_t>(o.n));
  }
  void Load(IRSData* rs) override {
    LoadBase(rs);
    uint8_t buf[18];
    rs->Read(buf, sizeof(buf));
    spi_detail::In in{buf};
    m_wReservedSectors = static_cast<uint16_t>(in.Get(2));
    m_dwSectorsPerFat = static_cast<uint32_t>(in.Get(4));
    m_dwClusterCount = static_cast<uint32_t>(in.Get(4));
    m_dwRootLocation = static_cast<uint32_t>(in.Get(4));
    m_dwFatEvidenceFlags = static_cast<uint32_t>(in.Get(4));
  }

  uint16_t m_wReservedSectors = 0;
  uint32_t m_dwSectorsPerFat = 0;
  uint32_t m_dwClusterCount = 0;
  uint32_t m_dwRootLocation = 0;  // FAT32: root cluster; FAT12/16: root-directory sectors
  uint32_t m_dwFatEvidenceFlags = 0;
};

inline CFATSearchedPartitionInfo* CreateFATSearchedPartitionInfo() { return new CFATSearchedPartitionInfo(); }
inline void DeleteSearchedPartitionInfo(CSearchedPartitionInfo* p) { delete p; }
