// NTFS boot sector: checks and the fields the readers use. It sits here so
// that volume recognition and the NTFS readers share one boot-sector test.
#pragma once
#include <cstdint>

bool HasNtfsOemId(const uint8_t* sector);
bool IsValidNtfsBootSector(const uint8_t* sector);

// One boot sector that passed IsValidNtfsBootSector (or all zero). Sector
// counts are in 512-byte device sectors also on a volume made with 4096-byte
// sectors.
class CNTFSDBR {
 public:
  CNTFSDBR();
  bool Assign(const uint8_t* sector);
  uint8_t GetSectorsPerCluster() const;
  uint64_t GetTotalSectors() const;
  uint64_t GetMftLcn() const;
  uint64_t GetMftMirrLcn() const;
  uint64_t GetVolumeSerialNumber() const;
  // Bytes per FILE record from the signed byte at 0x40.
  int GetFileRecordSize() const;
  const uint8_t* Bytes() const { return m_sector; }

 private:
  uint8_t m_sector[512];
};

class IStorageDevice;
// The backup boot sector of a device that is one NTFS volume: its last sector
// (its last own sector on a volume of larger sectors), valid and counting
// the device's sectors. Copies it into sector (512 bytes) and returns its
// sector number, or 0 when there is none.
uint64_t FindNtfsBackupBootSector(IStorageDevice* device, uint8_t* sector);

// True when a FILE record size can be used by the readers: a power of two
// from 512 to 4096 bytes.
bool IsUsableNtfsFileRecordSize(int bytes);

int RoundSectorsPerCluster(unsigned n);
int EstimateSectorsPerCluster(uint64_t bytes, int64_t clusters);
