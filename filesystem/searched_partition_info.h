// Header-only, so that the tree builders below the scan can embed it.
// The record of one file system found by the whole-disk scan (base of the
// records each search extends), with its recovery-state form.
#pragma once
#include <cstdint>
#include <cstring>

#include "filesystem/irsdata.h"

class CSearchedPartitionInfo {
 public:
  CSearchedPartitionInfo() {}
  virtual ~CSearchedPartitionInfo() {}
  // Kind code before the record in the state file: 0 NTFS, 1 FAT, 2 EXT2, 3 base.
  virtual int GetKind() const { return 3; }
  virtual void Save(IRSData* rs) const { SaveBase(rs); }
  virtual void Load(IRSData* rs) { LoadBase(rs); }

  // The eleven base fields, 65 bytes, little-endian, in declared order.
  void SaveBase(IRSData* rs) const;
  void LoadBase(IRSData* rs);

  int m_nFileSystemType = 7;
  uint8_t m_bySectorsPerCluster = 0;
  uint64_t m_u64DataAreaStartSector = 0;
  uint64_t m_u64PartitionStartSector = 0;
  uint64_t m_u64FilesMatch = 0;
  uint64_t m_u64FoldersMatch = 0;
  uint32_t m_dwRecordTag = 0;
  // 64 bits, for volumes of 2 TiB and more: the base record stores its low
  // word, the list's section its high words after the records.
  uint64_t m_dwPartitionSectors = 0;
  uint64_t m_u64Weight = 1;
  double m_dRank = 0.0;
  int m_nSuggested = 0;
};


namespace spi_detail {

struct Out {
  uint8_t b[65];
  int n = 0;
  void Put(uint64_t v, int w) {
    for (int i = 0; i < w; ++i) b[n++] = static_cast<uint8_t>(v >> (8 * i));
  }
};

struct In {
  const uint8_t* b;
  int n = 0;
  uint64_t Get(int w) {
    uint64_t v = 0;
    for (int i = 0; i < w; ++i) v |= static_cast<uint64_t>(b[n++]) << (8 * i);
    return v;
  }
};

}  // namespace spi_detail

inline void CSearchedPartitionInfo::SaveBase(IRSData* rs) const {
  spi_detail::Out o;
  uint64_t rank = 0;
  static_assert(sizeof(rank) == sizeof(m_dRank), "binary64");
  std::memcpy(&rank, &m_dRank, sizeof(rank));
  o.Put(static_cast<uint32_t>(m_nFileSystemType), 4);
  o.Put(m_bySectorsPerCluster, 1);
  o.Put(m_u64DataAreaStartSector, 8);
  o.Put(m_u64PartitionStartSector, 8);
  o.Put(m_u64FilesMatch, 8);
  o.Put(m_u64FoldersMatch, 8);
  o.Put(m_dwRecordTag, 4);
  o.Put(m_dwPartitionSectors & 0xFFFFFFFFu, 4);
  o.Put(m_u64Weight, 8);
  o.Put(rank, 8);
  o.Put(static_cast<uint32_t>(m_nSuggested), 4);
  rs->Write(o.b, sizeof(o.b));
}

inline void CSearchedPartitionInfo::LoadBase(IRSData* rs) {
  uint8_t buf[65];
  rs->Read(buf, sizeof(buf));
  spi_detail::In in{buf};
  m_nFileSystemType = static_cast<int>(static_cast<uint32_t>(in.Get(4)));
  m_bySectorsPerCluster = static_cast<uint8_t>(in.Get(1));
  m_u64DataAreaStartSector = in.Get(8);
  m_u64PartitionStartSector = in.Get(8);
  m_u64FilesMatch = in.Get(8);
  m_u64FoldersMatch = in.Get(8);
  m_dwRecordTag = static_cast<uint32_t>(in.Get(4));
  m_dwPartitionSectors = in.Get(4);  // the low word; the list gives the high one
  m_u64Weight = in.Get(8);
  uint64_t rank = in.Get(8);
  std::memcpy(&m_dRank, &rank, sizeof(rank));
  m_nSuggested = static_cast<int>(static_cast<uint32_t>(in.Get(4)));
}
