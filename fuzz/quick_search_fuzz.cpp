// The quick lost-partition search's recognisers over hostile disks: boot
// sectors, FAT starts, NTFS system records and backups, EXT2 superblocks.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_input_device.h"
#include "fuzz/image_fuzz.h"
#include "scan/lost_partition_search.h"

extern "C" int LLVMFuzzerTestQuickSearch(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Settings: every n-th sector unreadable (0 none).
  static const uint64_t kUnreadable[] = {0, 0, 0, 7, 64, 3};
  // The first byte modulo 6 picks the entry: 9 gives index 3, so every 7th sector fails, while
  // remainders 0 to 2 leave the disk readable.
  FuzzInputDevice disk(data + 1, size - 1, kUnreadable[data[0] % 6]);
  CPartitionFATSearchController fat;
  CPartitionNTFSSearchController ntfs;
  CPartitionEXT2SearchController ext2;
  CPartitionEXFATSearchController exfat;
  IPartitionFileSystemSearchController* recognisers[] = {&fat, &ntfs, &ext2, &exfat};
  for (IPartitionFileSystemSearchController* r : recognisers) {
    r->SetDevice(&disk);
    r->BeginSearch();
  }
  const uint64_t total = disk.GetTotalSectors();
  uint8_t sector[kSectorSize];
  uint8_t probe[2 * kSectorSize];
  int candidates = 0;
  for (uint64_t c = 0; c < total && candidates < 64; c += kLostSearchSectorsPerTrack, ++candidates) {
    // The sector after each candidate is tried too; one that is past the end or unreadable is
    // skipped.
    for (uint64_t at : {c, c + 1}) {
      if (at >= total || !disk.ReadSectors(sector, at, 1)) continue;
      for (IPartitionFileSystemSearchController* r : recognisers) {
        LOST_PARTITION_INFO info;
        std::memset(&info, 0, sizeof info);
        if (!r->RecognizePartition(sector, at, &info)) {
          // A recogniser may refuse after it has made a device; the zeroed info makes this delete
          // harmless when it has not.
          delete info.pDevice;
          continue;
        }
        // The window a recogniser makes lies on the disk.
        if (!info.pDevice || info.llStartSector != at || info.llSectorCount == 0 ||
            info.llSectorCount > total - at || info.pDevice->GetTotalSectors() != info.llSectorCount)
          __builtin_trap();
        if (info.szLabel[sizeof info.szLabel - 1] != 0) __builtin_trap();
        (void)info.pDevice->ReadSectors(probe, 0, 1);
        (void)info.pDevice->ReadSectors(probe, info.llSectorCount - 1, 2);
        // A read that starts right after the window must fail, even where the disk itself goes on.
        if (info.pDevice->ReadSectors(probe, info.llSectorCount, 1)) __builtin_trap();
        delete info.pDevice;
      }
    }
  }
  for (IPartitionFileSystemSearchController* r : recognisers) r->EndSearch();
  return 0;
}

#ifdef LMX_QUICK_SEARCH_FUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return LLVMFuzzerTestQuickSearch(data, size); }
#endif
