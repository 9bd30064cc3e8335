// Builds the recovered-file tree of an APFS container: one folder per
// volume, holding its live files as the newest checkpoint gives them and the
// deleted ones that older checkpoints and older object-map entries still
// resolve to (an inode there and not now), their blocks checked against the
// space manager's bitmap.
#pragma once
#include <cstdint>
#include <vector>

#include "filesystem/apfs/apfs_fs_tree.h"
#include "filesystem/dirbuild_callback.h"
#include "platform/win32.h"
#include "storage/apfs_container.h"
#include "storage/storage_device.h"

class CFileSystemNode;

// The space manager's allocation bitmap of the container at a checkpoint.
class ApfsAllocation {
 public:
  // False when the space manager or its bitmaps do not read (then no block counts as in use).
  bool Load(const ApfsContainer& container, const ApfsContainerSuperblock& sb);
  bool InUse(uint64_t block) const;
  bool Loaded() const { return !m_bits.empty(); }
  // One bit per block from the container's block 0, the lowest bit first.
  const std::vector<uint8_t>& Bits() const { return m_bits; }
  uint64_t Blocks() const { return m_blocks; }

 private:
  std::vector<uint8_t> m_bits;
  uint64_t m_blocks = 0;
};

// A file an older transaction still holds: its inode, extents and where it was met.
struct ApfsDeletedFile {
  ApfsInode inode;
  std::vector<ApfsFileExtent> extents;
  std::vector<ApfsXattr> xattrs;
  uint64_t xid = 0;  // the transaction of the tree it came from
};

// The deleted files (and folders) of one volume: the inodes older views of
// its tree hold that the current one does not, newest view first.
std::vector<ApfsDeletedFile> FindApfsDeletedInodes(const ApfsContainer& container, const ApfsVolumeSuperblock& volume,
                                                   const std::vector<ApfsOmapEntry>& omap, const ApfsFsTree& current);

// The tree of the container at the device's sector 0; null when it is none or
// the build was cancelled. Without includeLive only deleted files (and the
// folders on their way) stay.
CFileSystemNode* BuildApfsFileTreeOn(IStorageDevice* device, IDIRBuildCallback* callback, BOOL includeLive);
// The same on a worker thread, the caller pumping messages.
CFileSystemNode* BuildApfsFileTree(IStorageDevice* device, IDIRBuildCallback* callback, BOOL includeLive);
