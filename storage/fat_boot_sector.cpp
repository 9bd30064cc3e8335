#include "storage/fat_boot_sector.h"

namespace {

BOOL TypeTextIs(const uint8_t* p, const char* text) {
  for (int i = 0; i < 8; ++i) {
    uint8_t a = p[i], b = static_cast<uint8_t>(text[i]);
    if (a >= 'a' && a <= 'z') a = static_cast<uint8_t>(a - 'a' + 'A');
    if (a != b) return FALSE;
  }
  return TRUE;
}

BOOL IsPowerOfTwoClusterSize(uint32_t spc) {
  return spc == 1 || spc == 2 || spc == 4 || spc == 8 || spc == 16 || spc == 32 || spc == 64 || spc == 128;
}

// A FAT12/16 root folder of whole sectors: mkfs.fat -r makes any such count,
// 112 on small floppies, 512 by default, up to 65,520.
BOOL IsRootEntryCount(uint32_t root) { return root >= 16 && root % 16 == 0; }

}  // namespace

// A volume made with 1024-, 2048- or 4096-byte sectors counts in them; any
// other size is read as 512, as it always was.
static uint32_t DeviceSectorsPerVolumeSector(const uint8_t* sector) {
  switch (FatLe16(sector + 11)) {
    case 1024: return 2;
    case 2048: return 4;
    case 4096: return 8;
    default: return 1;
  }
}

FatBootSector& FatBootSector::Attach(const uint8_t* sector) {
  m_sector = sector;
  m_type = FS_UNKNOWN;
  m_scale = 1;
  if (!sector) return *this;
  if (IsFat12()) m_type = FS_FAT12;
  else if (IsFat16()) m_type = FS_FAT16;
  else if (IsFat32()) m_type = FS_FAT32;
  m_scale = DeviceSectorsPerVolumeSector(sector);
  // A cluster beyond 128 device sectors has no place in the readers' records.
  if (m_type != FS_UNKNOWN && sector[13] * m_scale > 128) m_type = FS_UNKNOWN;
  return *this;
}

BOOL FatBootSector::CommonTests(const char* typeText, uint32_t typeOffset) const {
  if (!m_sector) return FALSE;
  // mkfs.fat -f 1 makes volumes of one FAT.
  return TypeTextIs(m_sector + typeOffset, typeText) && (m_sector[16] == 1 || m_sector[16] == 2) &&
         IsPowerOfTwoClusterSize(m_sector[13]) && m_sector[510] == 0x55 && m_sector[511] == 0xAA;
}

BOOL FatBootSector::IsFat12() const {
  if (!CommonTests("FAT12   ", 54)) return FALSE;
  uint32_t root = FatLe16(m_sector + 17), spf = FatLe16(m_sector + 22);
  return IsRootEntryCount(root) && spf >= 1 && spf <= 200;
}

BOOL FatBootSector::IsFat16() const {
  if (!CommonTests("FAT16   ", 54)) return FALSE;
  uint32_t root = FatLe16(m_sector + 17);
  return IsRootEntryCount(root) && FatLe16(m_sector + 22) != 0;
}

BOOL FatBootSector::IsFat32() const {
  if (!CommonTests("FAT32   ", 82)) return FALSE;
  return FatLe32(m_sector + 36) != 0;
}

uint32_t FatBootSector::GetSectorsPerCluster() const { return IsFat() ? m_sector[13] * m_scale : 0; }
uint32_t FatBootSector::GetReservedSectorCount() const { return IsFat() ? FatLe16(m_sector + 14) * m_scale : 0; }
uint32_t FatBootSector::GetReservedSectors() const { return m_sector ? FatLe16(m_sector + 14) * m_scale : 0; }
uint32_t FatBootSector::GetFatCount() const { return IsFat() ? m_sector[16] : 0; }
uint32_t FatBootSector::GetRootEntryCount() const { return m_sector ? FatLe16(m_sector + 17) : 0; }

uint32_t FatBootSector::GetTotalSectors() const { return TotalVolumeSectors() * m_scale; }

uint32_t FatBootSector::TotalVolumeSectors() const {
  switch (m_type) {
    case FS_FAT12: return FatLe16(m_sector + 19);
    case FS_FAT16: {
      uint32_t t = FatLe16(m_sector + 19);
      return t ? t : FatLe32(m_sector + 32);
    }
    case FS_FAT32: return FatLe32(m_sector + 32);
    default: return 0;
  }
}

uint32_t FatBootSector::GetFatSize() const {
  switch (m_type) {
    case FS_FAT12:
    case FS_FAT16: return FatLe16(m_sector + 22) * m_scale;
    case FS_FAT32: return FatLe32(m_sector + 36) * m_scale;
    default: return 0;
  }
}

uint32_t FatBootSector::GetRootCluster() const { return m_type == FS_FAT32 ? FatLe32(m_sector + 44) : 0; }

BOOL HasBootSignature(const uint8_t* sector) {
  return sector[0] != 0 && sector[510] == 0x55 && sector[511] == 0xAA;
}
