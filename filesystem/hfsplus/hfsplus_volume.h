// An HFS+ or HFSX volume read through a device: its special files' forks,
// the extents-overflow records, the allocation bitmap, the decmpfs
// attributes and the journal's area.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "filesystem/hfsplus/hfsplus_btree.h"
#include "storage/hfsplus_volume_header.h"
#include "storage/storage_device.h"

// Most bytes of a special file read whole (catalog, extents, attributes, bitmap).
const uint64_t kHfsMaxSpecialFileBytes = 512ull << 20;
// Most bytes of a decmpfs-compressed file's content decoded and kept.
const size_t kHfsMaxDecodedBytes = 0xFFFF;

// How a compressed file's content was met.
enum HfsDecmpfsResult {
  kHfsNotCompressed = 0,
  kHfsDecoded,     // content in the bytes given
  kHfsNotDecoded,  // LZVN or LZFSE, or a type not known
  kHfsTooLarge,    // decoded content larger than kept
  kHfsDamaged,     // the header, the chunks or the stream do not decode
};

class HfsPlusVolume {
 public:
  // The volume is the device from its sector 0. No read happens here.
  HfsPlusVolume(IStorageDevice* device, const HfsPlusVolumeHeader& header);
  const HfsPlusVolumeHeader& Header() const { return m_h; }
  IStorageDevice* Device() const { return m_device; }

  // Reads the extents-overflow tree, the allocation bitmap and the
  // attributes' decmpfs records (each optional).
  void LoadMetadata();
  // A fork's extents: its first eight, then the overflow records of
  // (fileId, forkType) in order, clipped to the volume; outside is set when
  // any lay outside it.
  std::vector<HfsPlusExtent> ForkExtents(uint32_t fileId, uint8_t forkType, const HfsPlusFork& fork,
                                         bool* outside = nullptr) const;
  // length bytes of a fork from offset; bytes past its extents or that do not read are zeros.
  bool ReadFork(const std::vector<HfsPlusExtent>& extents, uint64_t offset, size_t length, uint8_t* out) const;
  // A whole special file (at most kHfsMaxSpecialFileBytes).
  bool ReadSpecialFile(uint32_t fileId, const HfsPlusFork& fork, std::vector<uint8_t>* out) const;
  // True when the bitmap marks the block in use (false without a bitmap).
  bool BlockInUse(uint32_t block) const;
  bool HasBitmap() const { return !m_bitmap.empty(); }
  // Whether any block of the extents is in use.
  bool AnyBlockInUse(const std::vector<HfsPlusExtent>& extents) const;
  // The file's com.apple.decmpfs attribute (empty when none).
  const std::vector<uint8_t>* Decmpfs(uint32_t fileId) const;
  // A compressed file's content from its decmpfs attribute and resource fork.
  HfsDecmpfsResult DecodeCompressed(uint32_t fileId, const HfsPlusFork& resourceFork, std::vector<uint8_t>* out,
                                    uint64_t* size) const;
  // The journal's byte range on the volume ({0, 0} when none).
  std::pair<uint64_t, uint64_t> JournalArea() const;

 private:
  IStorageDevice* m_device;
  HfsPlusVolumeHeader m_h;
  std::multimap<std::pair<uint32_t, uint8_t>, HfsExtentRecord> m_overflow;
  std::vector<uint8_t> m_bitmap;
  std::map<uint32_t, std::vector<uint8_t>> m_decmpfs;
};

// The decmpfs attribute and resource fork decoded (out at most maxBytes):
// types 3 and 4 zlib, 9 and 10 stored; 7, 8, 11, 12 (LZVN, LZFSE) not decoded.
HfsDecmpfsResult DecodeHfsDecmpfs(const uint8_t* attr, size_t attrLength, const std::vector<uint8_t>& resourceFork,
                                  size_t maxBytes, std::vector<uint8_t>* out, uint64_t* size);
// The name of a decmpfs compression type, for the log.
const char* HfsDecmpfsTypeName(uint32_t type);

// Calls fn(nodeBytes) for every node of a B-tree file's bytes that parses,
// its number and its descriptor; the header gives the node size.
template <class Fn>
void ForEachHfsNode(const std::vector<uint8_t>& file, uint32_t nodeSize, Fn fn) {
  HfsNodeDescriptor d;
  for (size_t at = 0, n = 0; nodeSize && at + nodeSize <= file.size(); at += nodeSize, ++n)
    if (ParseHfsNode(file.data() + at, nodeSize, &d)) fn(static_cast<uint32_t>(n), file.data() + at, d);
}
// The leaf chain from the header's first leaf, each node once (a loop ends it).
std::vector<uint32_t> HfsLeafChain(const std::vector<uint8_t>& file, const HfsBTreeHeader& h);
