// Builds the recovered-file tree of an HFS+ or HFSX volume: the catalog's
// live folders and files, then the deleted ones that catalog records left in
// the slack of its nodes, in nodes no longer linked and in the journal's
// older copies of its nodes still give.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "filesystem/dirbuild_callback.h"
#include "filesystem/hfsplus/hfsplus_volume.h"
#include "platform/win32.h"
#include "storage/storage_device.h"

class CFileNode;
class CFileSystemNode;

// Where a deleted record was found.
enum HfsRecordSource {
  kHfsFromLiveNode = 0,  // a record of the leaf chain
  kHfsFromSlack,         // the unused bytes of a linked leaf node
  kHfsFromUnlinkedNode,  // a leaf node the chain no longer reaches
  kHfsFromJournal,       // an older copy of a node in the journal
};

struct HfsFoundRecord {
  HfsCatalogRecord record;
  HfsRecordSource source;
};

// The catalog's records: the live ones (the leaf chain's) and the file and
// folder records found elsewhere whose ids no live record has, each id once.
struct HfsCatalogScan {
  std::vector<HfsCatalogRecord> live;
  std::vector<HfsFoundRecord> deleted;
  bool caseSensitive = false;  // HFSX with binary compare
};
// Reads the catalog (and the journal's area) of the volume.
bool ScanHfsCatalog(const HfsPlusVolume& volume, HfsCatalogScan* out);
// The records of a leaf node's bytes from..to found by their shape (each
// even offset tried), added to out unless their id is in skip or met before.
void ScanHfsRecordsIn(const uint8_t* node, size_t from, size_t to, const HfsPlusVolumeHeader& h,
                      HfsRecordSource source, std::vector<HfsFoundRecord>* out,
                      std::unordered_set<uint32_t>* seenIds);

// The tree of the HFS+ volume at the device's sector 0 (an HFS wrapper
// followed); null when it is none or the build was cancelled. Without
// includeLive only deleted files (and the folders on their way) stay.
CFileSystemNode* BuildHfsPlusFileTreeOn(IStorageDevice* device, IDIRBuildCallback* callback, BOOL includeLive);
// The same for a volume whose header the caller gives; offsetSectors: where
// the HFS+ volume starts on the device.
CFileSystemNode* BuildHfsPlusFileTreeWith(IStorageDevice* device, uint64_t offsetSectors,
                                          const HfsPlusVolumeHeader& header, IDIRBuildCallback* callback,
                                          BOOL includeLive);
// The same on a worker thread, the caller pumping messages.
CFileSystemNode* BuildHfsPlusFileTree(IStorageDevice* device, IDIRBuildCallback* callback, BOOL includeLive);
