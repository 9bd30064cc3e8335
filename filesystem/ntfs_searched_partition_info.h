// Header-only, beside its base: the record of an NTFS file system found by the
// whole-disk scan, which the found-partition NTFS builder reads.
#pragma once
#include <cstdint>

#include "filesystem/searched_partition_info.h"

// Evidence bits of a found NTFS partition.
enum NTFS_EVIDENCE : uint32_t {
  // Each value is a separate bit, so findings combine in m_dwEvidenceFlags: a first DBR together
  // with an MFT pair gives 1 + 4 = 5.
  NTFS_EVIDENCE_FIRST_DBR = 1,
  NTFS_EVIDENCE_LAST_DBR = 2,
  NTFS_EVIDENCE_MFT_PAIR = 4,
  NTFS_EVIDENCE_MFT = 8,
  NTFS_EVIDENCE_MFTMIRR = 16,
  NTFS_EVIDENCE_FOLDERS = 32,
  NTFS_EVIDENCE_FIRST_RSTR = 64,
  NTFS_EVIDENCE_SECOND_RSTR = 128,
  NTFS_EVIDENCE_FILES = 256,
};

class CSearchedNTFSPartitionInfo : public CSearchedPartitionInfo {
 public:
  CSearchedNTFSPartitionInfo() { m_nFileSystemType = 3; }
  int GetKind() const override { return 0; }
  // Writes the base part, then 8 + 4 * 4 + 9 * 8 = 96 bytes, which fill the buffer exactly. A new
  // field needs a larger buffer here and in Load, and the same place in both orders.
  void Save(IRSData* rs) const override {
    SaveBase(rs);
    struct {
      uint8_t b[96];
      int n = 0;
      void Put(uint64_t v, int w) {
        // Lowest byte first, whatever the host's byte order: 0x1234 with width 4 becomes 34 12 00
        // 00.
        for (int i = 0; i < w; ++i) b[n++] = static_cast<uint8_t>(v >> (8 * i));
      }
    } o;
    o.Put(m_u64VolumeSerialNumber, 8);
    o.Put(m_dwSectorsPerFileRecord, 4);
    o.Put(m_dwEvidenceFlags, 4);
    o.Put(static_cast<uint32_t>(m_bUseMft), 4);
    o.Put(static_cast<uint32_t>(m_bMftOnly), 4);
    for (uint64_t v : {m_u64TotalClusters, m_u64LogFileMatch, m_u64AttrDefMatch, m_u64UpcaseMatch, m_u64MftSector,
                       m_u64LogFileSector, m_u64AttrDefSector, m_u64UpcaseSector, m_u64SectorsFromSystemFiles})
      o.Put(v, 8);
    rs->Write(o.b, static_cast<uint32_t>(o.n));
  }
  // Reads back in exactly the order and widths Save uses, base part first; nothing in the data
  // names the fields, so a swap would go unnoticed.
  void Load(IRSData* rs) override {
    LoadBase(rs);
    uint8_t buf[96];
    rs->Read(buf, sizeof(buf));
    spi_detail::In in{buf};
    m_u64VolumeSerialNumber = in.Get(8);
    m_dwSectorsPerFileRecord = static_cast<uint32_t>(in.Get(4));
    m_dwEvidenceFlags = static_cast<uint32_t>(in.Get(4));
    m_bUseMft = static_cast<int>(static_cast<uint32_t>(in.Get(4)));
    m_bMftOnly = static_cast<int>(static_cast<uint32_t>(in.Get(4)));
    for (uint64_t* v : {&m_u64TotalClusters, &m_u64LogFileMatch, &m_u64AttrDefMatch, &m_u64UpcaseMatch,
                        &m_u64MftSector, &m_u64LogFileSector, &m_u64AttrDefSector, &m_u64UpcaseSector,
                        &m_u64SectorsFromSystemFiles})
      *v = in.Get(8);
  }

  uint64_t m_u64VolumeSerialNumber = 0;
  // Two 512-byte sectors, the common 1 KiB file record.
  uint32_t m_dwSectorsPerFileRecord = 2;
  uint32_t m_dwEvidenceFlags = 0;
  int m_bUseMft = 0;
  int m_bMftOnly = 0;
  // This and the fields below start at all ones, because 0 would be a valid sector number. Save
  // stores an unset one as eight 0xFF bytes and Load brings it back unchanged.
  uint64_t m_u64TotalClusters = ~0ULL;
  uint64_t m_u64LogFileMatch = ~0ULL;
  uint64_t m_u64AttrDefMatch = ~0ULL;
  uint64_t m_u64UpcaseMatch = ~0ULL;
  uint64_t m_u64MftSector = ~0ULL;
  uint64_t m_u64LogFileSector = ~0ULL;
  uint64_t m_u64AttrDefSector = ~0ULL;
  uint64_t m_u64UpcaseSector = ~0ULL;
  uint64_t m_u64SectorsFromSystemFiles = ~0ULL;
};
