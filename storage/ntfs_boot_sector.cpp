/*
 * Decides whether 512 bytes are an NTFS boot sector and turns its fields into sizes and positions.
 * IsValidNtfsBootSector is the gate: CNTFSDBR::Assign copies a sector only after it passes, so the
 * getters read checked bytes or the constructor's zeros. FindNtfsBackupBootSector puts the end of
 * a device through the same gate and then compares lengths. Sector counts are scaled to 512-byte
 * units on the way out, while the LCN getters return cluster numbers unscaled.
 */
#include "storage/ntfs_boot_sector.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "storage/storage_device.h"

namespace {

uint16_t Rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Rd32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Rd64(const uint8_t* p) { return static_cast<uint64_t>(Rd32(p)) | (static_cast<uint64_t>(Rd32(p + 4)) << 32); }

const unsigned kDeviceSectorBytes = 512;

}  // namespace

bool HasNtfsOemId(const uint8_t* sector) {
  if (!sector) return false;
  static const char kOem[] = "NTFS    ";
  for (int i = 0; i < 8; ++i) {
    // Upper-casing the disk byte lets "ntfs" in small letters pass too; the four trailing spaces
    // must match exactly.
    if (std::toupper(sector[3 + i]) != kOem[i]) return false;
  }
  return true;
}

// 512-byte device sectors in one of the volume's own sectors: 1, or 2, 4, 8
// for a volume made with 1024-, 2048- or 4096-byte sectors (mkntfs -s); 0 for
// any other sector size.
static unsigned DeviceSectorsPerVolumeSector(const uint8_t* sector) {
  switch (Rd16(sector + 0x0B)) {
    case 512: return 1;
    case 1024: return 2;
    case 2048: return 4;
    case 4096: return 8;
    default: return 0;
  }
}

bool IsValidNtfsBootSector(const uint8_t* sector) {
  if (!HasNtfsOemId(sector)) return false;
  const unsigned scale = DeviceSectorsPerVolumeSector(sector);
  if (scale == 0) return false;
  if (Rd16(sector + 0x0E) != 0) return false;
  switch (sector[0x0D]) {
    case 1: case 2: case 4: case 8: case 16: case 32: case 64: case 128: break;
    default: return false;
  }
  // A cluster must stay within 128 device sectors (64 KiB).
  if (sector[0x0D] * scale > 128) return false;
  // FAT keeps its FAT count, root entries, 16- and 32-bit sector totals and FAT size here; NTFS
  // leaves them zero, so a FAT parameter block is refused.
  if (sector[0x10] != 0 || Rd16(sector + 0x11) != 0 || Rd16(sector + 0x13) != 0 ||
      Rd16(sector + 0x16) != 0 || Rd32(sector + 0x20) != 0)
    return false;
  return sector[0x1FE] == 0x55 && sector[0x1FF] == 0xAA;
}

CNTFSDBR::CNTFSDBR() { std::memset(m_sector, 0, sizeof(m_sector)); }

bool CNTFSDBR::Assign(const uint8_t* sector) {
  if (!IsValidNtfsBootSector(sector)) return false;
  std::memcpy(m_sector, sector, sizeof(m_sector));
  return true;
}

// In 512-byte device sectors, whatever sector size the volume was made with.
uint8_t CNTFSDBR::GetSectorsPerCluster() const {
  // Fits in a byte because validation caps the product at 128; one 4096-byte sector per cluster
  // gives 1 * 8 = 8.
  return static_cast<uint8_t>(m_sector[0x0D] * DeviceSectorsPerVolumeSector(m_sector));
}
uint64_t CNTFSDBR::GetTotalSectors() const { return Rd64(m_sector + 0x28) * DeviceSectorsPerVolumeSector(m_sector); }
uint64_t CNTFSDBR::GetMftLcn() const { return Rd64(m_sector + 0x30); }
uint64_t CNTFSDBR::GetMftMirrLcn() const { return Rd64(m_sector + 0x38); }
uint64_t CNTFSDBR::GetVolumeSerialNumber() const { return Rd64(m_sector + 0x48); }

int CNTFSDBR::GetFileRecordSize() const {
  // Negative means a power of two in bytes: 0xF6 is -10, so 1 << 10 = 1024. Positive means
  // clusters: 2 with 8 sectors each gives 2 * 8 * 512 = 8192.
  int c = static_cast<int8_t>(m_sector[0x40]);
  if (c < 0) {
    // 2^-c; anything beyond 2^30 cannot be a record size and is left as 0.
    return -c <= 30 ? (1 << -c) : 0;
  }
  if (c == 0) return 1024;
  return c * GetSectorsPerCluster() * static_cast<int>(kDeviceSectorBytes);
}

bool IsUsableNtfsFileRecordSize(int bytes) {
  return bytes == 512 || bytes == 1024 || bytes == 2048 || bytes == 4096;
}

int RoundSectorsPerCluster(unsigned n) {
  if (n == 0) return 0;
  if (n > 128) return 0;
  int p = 1;
  while (static_cast<unsigned>(p) < n) p <<= 1;
  return p;
}

int EstimateSectorsPerCluster(uint64_t bytes, int64_t clusters) {
  if (clusters == 0) return 0;
  double v = static_cast<double>(bytes) / static_cast<double>(clusters) / 512.0;
  // Also catches a negative cluster count. 1000000 bytes in 250 clusters give 7.8, which rounds up
  // to 8.
  if (!(v > 0.0) || v > 256.0) return 0;
  double up = std::ceil(v);
  return RoundSectorsPerCluster(static_cast<unsigned>(up));
}

uint64_t FindNtfsBackupBootSector(IStorageDevice* device, uint8_t* sector) {
  if (!device || !sector) return 0;
  const uint64_t total = device->GetTotalSectors();
  for (uint64_t scale : {uint64_t(1), uint64_t(2), uint64_t(4), uint64_t(8)}) {
    if (total < 2 * scale) continue;
    uint8_t b[512];
    std::memset(b, 0, sizeof b);
    device->ReadSectors(b, total - scale, 1);
    if (!IsValidNtfsBootSector(b) || DeviceSectorsPerVolumeSector(b) != scale) continue;
    CNTFSDBR dbr;
    // The volume's count leaves out the backup's own sector: with scale 8, a stored 124999 becomes
    // 999992, and adding 8 must give a device of 1000000.
    if (!dbr.Assign(b) || dbr.GetTotalSectors() + scale != total) continue;
    std::memcpy(sector, b, sizeof b);
    return total - scale;
  }
  return 0;
}
