// Builds the recovered-file tree of an exFAT volume: live and deleted entry
// sets become nodes with FAT properties (clusters counted from the heap's
// cluster 2), folders are walked from the root, deleted ones too.
#pragma once
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "filesystem/dirbuild_callback.h"
#include "filesystem/exfat/exfat_volume.h"
#include "platform/win32.h"
#include "storage/storage_device.h"

class CFileNode;
class CFileSystemNode;
class CFATFileProperties;

// Most bytes of one folder that are read (the format's own limit).
const uint64_t kExfatMaxFolderBytes = 256ull << 20;

// A folder met but not yet read: where its entries are.
struct ExfatPendingFolder {
  CFileNode* node;
  uint32_t firstCluster;
  uint64_t length;
  bool noFatChain;
};

struct ExfatTreeWalker {
  ExfatVolume* volume = nullptr;
  IDIRBuildCallback* callback = nullptr;
  BOOL includeLive = TRUE;
  bool cancelled = false;
  std::set<uint32_t> walkedFolders;  // first clusters of the folders read
  std::deque<ExfatPendingFolder> queue;  // folders still to read

  // A node for a decoded set below parent (its state deleted when the set or
  // the parent is); null when the set gives no usable node.
  CFileNode* AddSet(CFileNode* parent, const ExfatEntrySet& set);
  // Every entry set in a folder's bytes below parent; root also takes the label.
  void ParseFolder(CFileNode* parent, const uint8_t* bytes, size_t length, CFileSystemNode* root);
  // Reads and parses the queued folders until none is left (or cancelled).
  void WalkQueue();
};

// The root node of an exFAT tree: "<index + 1> EXFAT", the heap's first sector
// on the device as its start.
CFileSystemNode* NewExfatRootNode(int index, uint64_t heapFirstSector, uint32_t sectorsPerCluster);
// FAT properties of a set (name, size, attributes, times, state), with room
// for pairsLength bytes of mapping pairs beside the name.
CFATFileProperties* NewExfatProperties(const ExfatEntrySet& set, bool parentDeleted, size_t pairsLength = 0);

// The tree of the exFAT volume at the device's first sector; null when it is
// none or the build was cancelled. Without includeLive only deleted files
// (and the folders on their way) stay.
CFileSystemNode* BuildExfatFileTreeOn(IStorageDevice* device, IDIRBuildCallback* callback, BOOL includeLive);
// The same with a geometry the caller gives (a volume whose boot regions are gone).
CFileSystemNode* BuildExfatFileTreeWith(IStorageDevice* device, const ExfatGeometry& geometry,
                                        IDIRBuildCallback* callback, BOOL includeLive);
// The same on a worker thread, the caller pumping messages.
CFileSystemNode* BuildExfatFileTree(IStorageDevice* device, IDIRBuildCallback* callback, BOOL includeLive);
