// HFS+ and HFSX volume headers: the header at byte 1024 of the volume, its
// copy 1024 bytes before the volume's end, and the HFS wrapper that can hold
// an HFS+ volume inside it. Everything on disk is big-endian.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "storage/storage_device.h"

const uint16_t kHfsPlusSignature = 0x482B;     // "H+"
const uint16_t kHfsxSignature = 0x4858;        // "HX"
const uint16_t kHfsWrapperSignature = 0x4244;  // "BD"
const size_t kHfsPlusVolumeHeaderSize = 512;

struct HfsPlusExtent {
  uint32_t startBlock = 0;
  uint32_t blockCount = 0;
};

// A fork as the volume header and the catalog give it: its size and first
// eight extents.
struct HfsPlusFork {
  uint64_t logicalSize = 0;
  uint32_t totalBlocks = 0;
  HfsPlusExtent extents[8];
};
// The 80 bytes of an HFSPlusForkData.
void ParseHfsPlusFork(const uint8_t* p, HfsPlusFork* out);

struct HfsPlusVolumeHeader {
  uint16_t signature = 0;
  uint16_t version = 0;
  uint32_t attributes = 0;
  uint32_t journalInfoBlock = 0;
  uint32_t createDate = 0;
  uint32_t modifyDate = 0;
  uint32_t fileCount = 0;
  uint32_t folderCount = 0;
  uint32_t blockSize = 0;
  uint32_t totalBlocks = 0;
  uint32_t freeBlocks = 0;
  uint32_t nextCatalogId = 0;
  HfsPlusFork allocationFile, extentsFile, catalogFile, attributesFile, startupFile;

  bool IsHfsx() const { return signature == kHfsxSignature; }
  bool Journaled() const { return (attributes & 0x2000) != 0; }
  uint32_t SectorsPerBlock() const { return blockSize / kSectorSize; }
  uint64_t VolumeSectors() const { return uint64_t(totalBlocks) * SectorsPerBlock(); }
};

// The header's own checks (signature and version, block size a power of two
// from 512 to 1 MiB, the special files' extents inside the volume).
bool ParseHfsPlusVolumeHeader(const uint8_t* p, HfsPlusVolumeHeader* out);

struct HfsPlusRecognition {
  bool found = false;
  bool fromCopy = false;       // the header at 1024 failed, the copy at the end held
  uint64_t copySector = 0;     // where the copy was read, from the volume's start
  bool wrapped = false;        // inside an HFS wrapper
  uint64_t offsetSectors = 0;  // the HFS+ volume's start inside the device's volume (the wrapper's)
  HfsPlusVolumeHeader header;
};
// The volume at firstSector: its header, else the copy at the end of the
// device (or of the volume the copy says); an HFS wrapper is followed to the
// volume it embeds.
HfsPlusRecognition RecognizeHfsPlus(IStorageDevice* device, uint64_t firstSector);
// An HFS master directory block that embeds an HFS+ volume: the embedded
// volume's start in sectors from the wrapper's.
bool ParseHfsWrapper(const uint8_t* mdb, uint64_t* embeddedSector, uint64_t* embeddedSectors);
// The volume's name (the root folder's) in the ANSI code page; "" when the
// catalog's first leaf does not give it.
std::string ReadHfsPlusVolumeName(IStorageDevice* device, uint64_t firstSector, const HfsPlusVolumeHeader& h);
