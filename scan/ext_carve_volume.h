// Where an ext volume lies, as carving inside it needs to know, and the
// pieces a carved file is made of there. Header-only: the RAW trees of the
// file-system library pass these through to the carving library.
#pragma once
#include <cstdint>
#include <vector>

#include "storage/ext2_superblock.h"

struct RawExtVolume {
  uint64_t u64FirstSector = 0;     // the device sector of block 0
  uint32_t dwSectorsPerBlock = 0;  // 2 (1 KiB blocks) to 128 (64 KiB)
  uint64_t u64BlockCount = 0;
  bool bExtents = false;  // its files may have extent trees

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

// One stretch of a carved file on the device, in file order.
struct RawFilePiece {
  uint64_t llStartSector;
  uint64_t llSectors;
};
typedef std::vector<RawFilePiece> RawFilePieces;
