// The sectors of a disk that its file systems use, for imaging them first:
// the metadata (boot sectors, allocation tables and bitmaps, the MFT, inode
// tables), then the clusters or blocks the allocation marks in use. NTFS,
// FAT12/16/32, exFAT and EXT2/3/4 volumes are read; other volumes, and a
// volume whose structures do not read, add nothing.
#pragma once
#include <cstdint>
#include <vector>

#include "recovery/rescue_imager.h"

class IStorageDevice;

struct RescueUsedAreas {
  std::vector<RescueSpan> metadata;  // sorted, merged, in sectors of the disk
  std::vector<RescueSpan> data;      // the same, none of them metadata
  uint64_t SectorCount() const;
};

// Reads the partition tables and each volume's allocation through the disk
// (a volume image is one volume at sector 0).
RescueUsedAreas FindRescueUsedAreas(IStorageDevice* disk);

// Spans sorted and merged; of a, what b does not cover.
std::vector<RescueSpan> MergeRescueSpans(std::vector<RescueSpan> spans);
std::vector<RescueSpan> SubtractRescueSpans(const std::vector<RescueSpan>& a, const std::vector<RescueSpan>& b);
