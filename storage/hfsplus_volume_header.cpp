/*
 * Recognises HFS+ and HFSX volumes and reads their names from raw sectors. RecognizeHfsPlus reads
 * the sector 1024 bytes into the volume, follows an HFS wrapper to the volume embedded in it, and
 * falls back to the copy near the device's end. What it finds is a checked header plus an offset,
 * and the name reader needs both: it goes from the catalog's first extent to the header node, then
 * to the first leaf. The volume class runs these steps once, in its constructor, and keeps the
 * results in its base class's members.
 */
#include "storage/hfsplus_volume_header.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/kelmtrace/kelmtrace.h"
#include "platform/name_text.h"
#include "storage/le_bytes.h"
#include "storage/volume_recognition.h"

using lebytes::Be16;
using lebytes::Be32;
using lebytes::Be64;

namespace {
// Unused extents have a count of 0 and are skipped. The length is compared with the room left, as
// start plus count could wrap around in 32 bits: of 100 blocks, an extent at 90 may have 10 blocks
// but not 11.
bool ForkInside(const HfsPlusFork& f, uint32_t totalBlocks) {
  for (const HfsPlusExtent& e : f.extents)
    if (e.blockCount && (e.startBlock >= totalBlocks || e.blockCount > totalBlocks - e.startBlock)) return false;
  return true;
}
}  // namespace

void ParseHfsPlusFork(const uint8_t* p, HfsPlusFork* out) {
  out->logicalSize = Be64(p);
  // Bytes 8 to 11, the clump size, are passed over.
  out->totalBlocks = Be32(p + 12);
  for (int i = 0; i < 8; ++i) {
    out->extents[i].startBlock = Be32(p + 16 + 8 * i);
    out->extents[i].blockCount = Be32(p + 20 + 8 * i);
  }
}

bool ParseHfsPlusVolumeHeader(const uint8_t* p, HfsPlusVolumeHeader* out) {
  HfsPlusVolumeHeader h;
  h.signature = Be16(p);
  h.version = Be16(p + 2);
  if (!((h.signature == kHfsPlusSignature && h.version == 4) || (h.signature == kHfsxSignature && h.version == 5)))
    return false;
  h.attributes = Be32(p + 4);
  h.journalInfoBlock = Be32(p + 12);
  h.createDate = Be32(p + 16);
  h.modifyDate = Be32(p + 20);
  h.fileCount = Be32(p + 32);
  h.folderCount = Be32(p + 36);
  h.blockSize = Be32(p + 40);
  h.totalBlocks = Be32(p + 44);
  h.freeBlocks = Be32(p + 48);
  h.nextCatalogId = Be32(p + 64);
  // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 6144 & 6143 is
  // 4096.
  if (h.blockSize < 512 || h.blockSize > (1u << 20) || (h.blockSize & (h.blockSize - 1))) return false;
  if (h.totalBlocks == 0 || h.freeBlocks > h.totalBlocks) return false;
  ParseHfsPlusFork(p + 112, &h.allocationFile);
  ParseHfsPlusFork(p + 192, &h.extentsFile);
  ParseHfsPlusFork(p + 272, &h.catalogFile);
  ParseHfsPlusFork(p + 352, &h.attributesFile);
  ParseHfsPlusFork(p + 432, &h.startupFile);
  // The name reader starts from the catalog's first extent, so a header without one is refused
  // here.
  if (h.catalogFile.logicalSize == 0 || h.catalogFile.extents[0].blockCount == 0) return false;
  for (const HfsPlusFork* f : {&h.allocationFile, &h.extentsFile, &h.catalogFile, &h.attributesFile, &h.startupFile})
    if (!ForkInside(*f, h.totalBlocks)) return false;
  // Written only after the last check: a refused header leaves the caller's struct as it was.
  if (out) *out = h;
  return true;
}

bool ParseHfsWrapper(const uint8_t* m, uint64_t* embeddedSector, uint64_t* embeddedSectors) {
  if (Be16(m) != kHfsWrapperSignature) return false;
  const uint16_t embedSig = Be16(m + 0x7C);
  if (embedSig != kHfsPlusSignature && embedSig != kHfsxSignature) return false;
  const uint32_t blockBytes = Be32(m + 0x14);
  const uint32_t firstBlockSector = Be16(m + 0x1C);
  const uint32_t start = Be16(m + 0x7E), count = Be16(m + 0x80);
  if (blockBytes < 512 || blockBytes % 512 || count == 0) return false;
  const uint64_t perBlock = blockBytes / 512;
  // The first block's place is counted in 512-byte sectors, the embedded start in allocation
  // blocks. With 4096-byte blocks, a first block at sector 16 and a start of 10, the volume begins
  // at 16 + 10 * 8 = 96.
  if (embeddedSector) *embeddedSector = firstBlockSector + uint64_t(start) * perBlock;
  if (embeddedSectors) *embeddedSectors = uint64_t(count) * perBlock;
  return true;
}

HfsPlusRecognition RecognizeHfsPlus(IStorageDevice* device, uint64_t firstSector) {
  HfsPlusRecognition r;
  if (!device) return r;
  const uint64_t total = device->GetTotalSectors();
  if (total <= firstSector + 2) return r;
  uint8_t sector[kSectorSize];
  std::memset(sector, 0, sizeof sector);
  // An unreadable sector reads as zeros: the copy may still hold.
  device->ReadSectors(sector, firstSector + 2, 1);
  uint64_t wrapStart = 0, wrapSectors = 0;
  if (ParseHfsWrapper(sector, &wrapStart, &wrapSectors)) {
    r.wrapped = true;
    r.offsetSectors = wrapStart;
    std::memset(sector, 0, sizeof sector);
    // Past the device's end nothing is read, and the zeroed sector then fails the signature test.
    if (firstSector + wrapStart + 2 < total) device->ReadSectors(sector, firstSector + wrapStart + 2, 1);
  }
  if (ParseHfsPlusVolumeHeader(sector, &r.header)) {
    r.found = true;
    return r;
  }
  // The copy sits 1024 bytes before the volume's end: of a device that is the volume, its end.
  if (firstSector != 0 || r.wrapped) return r;
  const uint64_t at = total - 2;
  std::memset(sector, 0, sizeof sector);
  if (!device->ReadSectors(sector, at, 1) || !ParseHfsPlusVolumeHeader(sector, &r.header)) return r;
  // The copy counts only if its volume fills the device exactly. A mismatch returns with r.header
  // already filled, so found must be tested before the header is used.
  if (r.header.VolumeSectors() != total) return r;
  r.found = true;
  r.fromCopy = true;
  r.copySector = at;
  LogInfo(
      "The HFS+ volume is opened from its volume header copy (sector %I64u): its volume header is unreadable or "
      "not valid.",
      static_cast<unsigned long long>(at));
  return r;
}

std::string ReadHfsPlusVolumeName(IStorageDevice* device, uint64_t firstSector, const HfsPlusVolumeHeader& h) {
  // The root folder's record keyed (1, name) opens the catalog's first leaf.
  const HfsPlusExtent& e = h.catalogFile.extents[0];
  const uint64_t spb = h.SectorsPerBlock();
  std::vector<uint8_t> head(kSectorSize);
  // Node 0 must be the B-tree's header node (kind 1). Its header record follows the 14-byte node
  // descriptor, with the first leaf's number at 10 and the node size at 18.
  if (!device->ReadSectors(head.data(), firstSector + e.startBlock * spb, 1) || head[8] != 1) return std::string();
  const uint32_t nodeSize = Be16(head.data() + 14 + 18), firstLeaf = Be32(head.data() + 14 + 10);
  if (nodeSize < 512 || nodeSize > 32768 || (nodeSize & (nodeSize - 1))) return std::string();
  const uint64_t at = uint64_t(firstLeaf) * nodeSize;
  // Only the catalog's first extent is searched; a leaf beyond it gives an empty name.
  if (at + nodeSize > uint64_t(e.blockCount) * h.blockSize) return std::string();
  std::vector<uint8_t> node(nodeSize);
  if (!device->ReadSectors(node.data(), firstSector + e.startBlock * spb + at / kSectorSize, nodeSize / kSectorSize))
    return std::string();
  // Record offsets are stored backwards from the node's end, so the last two bytes locate the
  // first record.
  const uint16_t off = Be16(node.data() + nodeSize - 2);
  if (static_cast<int8_t>(node[8]) != -1 || Be16(node.data() + 10) == 0 || off < 14 || off + 8u > nodeSize)
    return std::string();
  const uint8_t* k = node.data() + off;
  const size_t units = Be16(k + 6);
  // The key holds its length (2 bytes), the parent's ID (4), the count of UTF-16 units (2) and
  // then the name. Parent 1 belongs to the root folder alone. The bound keeps the whole name
  // inside the node.
  if (Be32(k + 2) != 1 || units > 255 || off + 8 + 2 * units > nodeSize) return std::string();
  std::vector<uint16_t> name(units);
  for (size_t i = 0; i < units; ++i) name[i] = Be16(k + 8 + 2 * i);
  return NameToAnsi(NameFromUtf16(name.data(), name.size()).c_str());
}

namespace {

class CHfsPlusVolumeAnalyze : public CRecognizedVolume {
 public:
  CHfsPlusVolumeAnalyze(IStorageDevice* device, uint64_t firstSector) {
    HfsPlusRecognition r = RecognizeHfsPlus(device, firstSector);
    if (!r.found) return;
    m_type = FS_HFSPLUS;
    // The header counts the embedded volume only, so a wrapped one reports 0 sectors rather than
    // that smaller size.
    m_sectors = r.wrapped ? 0 : r.header.VolumeSectors();
    if (r.fromCopy)
      std::snprintf(m_copy, sizeof m_copy, "volume header copy at sector %llu",
                    static_cast<unsigned long long>(r.copySector));
    // offsetSectors is 0 unless the volume is wrapped, so one sum serves both cases.
    const std::string name = ReadHfsPlusVolumeName(device, firstSector + r.offsetSectors, r.header);
    std::snprintf(m_label, sizeof m_label, "%s", name.c_str());
    // This never overwrites the text about the header copy: the copy is tried only for a volume
    // without a wrapper.
    if (r.wrapped) {
      std::snprintf(m_copy, sizeof m_copy, "HFS wrapper, HFS+ volume at sector %llu",
                    static_cast<unsigned long long>(r.offsetSectors));
      LogInfo("The HFS volume at sector %I64u is a wrapper: it holds an HFS+ volume at its sector %I64u.",
              static_cast<unsigned long long>(firstSector), static_cast<unsigned long long>(r.offsetSectors));
    }
  }
};

}  // namespace

// An object is returned even when nothing is recognised; its members then stay as the base class
// set them.
IVolume* NewVolumeRecognizer_Hfsplus(IStorageDevice* device, uint64_t firstSector) {
  return new CHfsPlusVolumeAnalyze(device, firstSector);
}
