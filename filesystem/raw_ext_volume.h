// Where an ext volume (or an APFS container) lies, as carving inside it needs
// to know. Header-only,
// below the carving library: the RAW trees of the file-system library pass it
// through to that library.
#pragma once
#include <cstdint>

#include "storage/ext2_superblock.h"

struct RawExtVolume {
  uint64_t u64FirstSector = 0;     // the device sector of block 0
  uint32_t dwSectorsPerBlock = 0;  // 2 (1 KiB blocks) to 128 (64 KiB)
  uint64_t u64BlockCount = 0;
  bool bExtents = false;  // its files may have extent trees
  // An APFS container: no block maps nor extent nodes lie between a file's
  // blocks; its space manager's bitmap says which blocks are in use.
  bool bApfs = false;

  bool IsUsable() const {
    return dwSectorsPerBlock >= 2 && dwSectorsPerBlock <= 128 && u64BlockCount > 0 &&
           u64BlockCount <= (~0ULL - u64FirstSector) / dwSectorsPerBlock;
  }
};

// The volume whose superblock is sb, its block 0 at volumeStartSector.
inline RawExtVolume RawExtVolumeOf(const CExt2SuperBlock& sb, uint64_t volumeStartSector) {
  RawExtVolume v;
  v.u64FirstSector = volumeStartSector;
  v.dwSectorsPerBlock = sb.BlockSize() / 512;
  v.u64BlockCount = sb.BlocksCount();
  v.bExtents = (sb.FeatureIncompat() & 0x40) != 0;  // extents
  return v;
}

// The APFS container whose block 0 is at firstSector.
inline RawExtVolume RawApfsVolumeOf(uint64_t firstSector, uint32_t blockSize, uint64_t blockCount) {
  RawExtVolume v;
  v.u64FirstSector = firstSector;
  v.dwSectorsPerBlock = blockSize / 512;
  v.u64BlockCount = blockCount;
  v.bApfs = true;
  return v;
}
