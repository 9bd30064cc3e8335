// The sectors of a disk that its file systems use, for imaging them first:
// the metadata (boot sectors, allocation tables and bitmaps, the MFT, inode
// tables), then the clusters or blocks the allocation marks in use. NTFS,
// FAT12/16/32, exFAT and EXT2/3/4 volumes are read; other volumes, and a
// volume whose structures do not read, add nothing.
#pragma once
#include <cstdint>
#include <vector>

#include "recovery/rescue_imager.h"
#include "storage/storage_device.h"
#include "storage/unreadable_sectors.h"

class CFileNode;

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

// The sectors the ticked files below root keep their data in, with the
// folders that hold them (a FAT or ext folder's entries lie in its own
// clusters, and the files are listed from them again), in sectors of the
// device the tree was read from; sparse runs and holes hold nothing. The
// device is read for the chains of FAT folders (the volume's FAT, and the
// clusters a deleted folder may go on over) when the volume starts at its
// sector 0.
std::vector<RescueSpan> FindRescueFileAreas(CFileNode* root, IStorageDevice* device);

// The files below root, ticked or not, whose runs (as far as their sizes)
// touch a sector of unread (sectors of the device the tree was read from):
// what they hold there was never read, so they come back only in part.
std::vector<CFileNode*> FindFilesTouchingSectors(CFileNode* root, const CSectorRangeList& unread);
// Whether the metadata of the volume of that type at start (its boot sector,
// allocation, MFT or inode tables) lies on a sector of unread.
bool VolumeMetadataTouchesSectors(IStorageDevice* disk, FS_TYPE type, uint64_t start, uint64_t sectors,
                                  const CSectorRangeList& unread);

// A device that keeps a copy of every whole read it passes on, up to a
// limit, so that what the used-area search read need not be read from a
// failing disk a second time: StoreIn writes it to the target and marks it
// finished in the map.
class CRescueReadKeeper : public IStorageDevice {
 public:
  explicit CRescueReadKeeper(IStorageDevice* device, uint64_t mostBytes = 64ull << 20)
      : m_device(device), m_mostBytes(mostBytes) {}
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override;
  uint64_t GetTotalSectors() override { return m_device->GetTotalSectors(); }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }
  // Sectors kept (each once), and false when a write failed.
  bool StoreIn(IRescueTarget* target, CRescueMap* map, uint64_t* sectors = nullptr) const;

 private:
  IStorageDevice* m_device;
  uint64_t m_mostBytes, m_keptBytes = 0;
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> m_kept;  // first sector, the bytes read
};
