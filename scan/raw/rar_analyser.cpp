// RAR (version 4 blocks): marker, archive header, then block after block.
#include <cstring>

#include "scan/raw/rar_analyser.h"
#include "scan/raw/raw_format.h"

namespace {
// Sizes a RAR 4 archive by adding up its blocks from the marker on, until one fails the checks.
// ComputeFileSize asks GetRarBlockSize for each step, which in turn asks IsValidRarBlock first.
// Block CRCs are not checked, so these plausibility tests alone tell a block from foreign bytes.
const uint8_t kMarker[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
const uint8_t kEndBlock[7] = {0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00};
}  // namespace

// Judges a block by its type byte at 2, its header size at 5 and a few fields of that type.
// available counts the readable bytes from block; too few for the fields needed means not valid.
BOOL IsValidRarBlock(const uint8_t* block, uint32_t available) {
  if (!block || available < 7) return FALSE;
  uint16_t headerSize = RawU16(block + 5);
  switch (block[2]) {
    case 0x73:
    case 0x78:
    case 0x7A:
    case 0x7B:
      return headerSize >= 10;
    case 0x74:
      if (available < 16) return FALSE;
      // For a file block, the packed size may not exceed the unpacked size, and the host system
      // code may be at most 4.
      return RawU32(block + 7) <= RawU32(block + 11) && block[15] <= 4;
    case 0x75:
    case 0x76:
      return TRUE;
    case 0x77:
      if (available < 14) return FALSE;
      return block[13] == 0;
    default:
      return FALSE;
  }
}

// Gives header plus data length; size is left untouched on FALSE.
BOOL GetRarBlockSize(const uint8_t* block, uint32_t available, uint64_t* size) {
  if (!IsValidRarBlock(block, available)) return FALSE;
  uint64_t headerSize = RawU16(block + 5);
  // Several types pass the validity test whatever their header size. Below the 7 common bytes it
  // is nonsense, and a 0 could keep the walk in place.
  if (headerSize < 7) return FALSE;
  switch (block[2]) {
    case 0x73:
    case 0x76:
      *size = headerSize;
      return TRUE;
    case 0x74:
      *size = headerSize + RawU32(block + 7);
      return TRUE;
    case 0x75:
      if (available < 9) return FALSE;
      *size = headerSize + RawU16(block + 7);
      return TRUE;
    case 0x77:
    case 0x78:
    case 0x7A:
    case 0x7B:
      if (available < 11) return FALSE;
      *size = headerSize + RawU32(block + 7);
      return TRUE;
    default:
      return FALSE;
  }
}

// Byte 0 of every accepted sector: "Rar!".
const RawSignatureKey FileRARAnalyser::kSignatureKey = {0, 1, {0x52}};

BOOL FileRARAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (std::memcmp(sector, kMarker, sizeof(kMarker)) != 0) return FALSE;
  hit->dwFileType = 54;
  return TRUE;
}

BOOL FileRARAnalyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) {
  RawFileWindowReader reader;
  reader.Attach(device, hit->llStartSector);
  const uint64_t max = RawMaxFileSize();
  const uint8_t* p = reader.GetBytesAt(0);
  if (!p) return FALSE;
  uint64_t size = 0;
  // 505 is what remains of the first 512 bytes after the marker. An archive header of 13 bytes
  // puts the next block at 20.
  if (!GetRarBlockSize(p + 7, 505, &size)) return FALSE;
  uint64_t position = 7 + size;
  const uint8_t* block = reader.GetBytesAt(position);
  if (!block) return FALSE;
  if (GetRarBlockSize(block, 32, &size)) {
    for (uint64_t n = 0;; ++n) {
      RawWalkPump(n);
      position += size;
      if (position > max) break;
      block = reader.GetBytesAt(position);
      if (!block) return FALSE;
      if (!GetRarBlockSize(block, 32, &size)) break;
    }
  }
  p = reader.GetBytesAt(position);
  // The usual end block has a header size of 7, below the 10 asked of type 0x7B, so the walk stops
  // in front of it and its bytes are added here. An archive without one keeps the size reached.
  if (p && std::memcmp(p, kEndBlock, sizeof(kEndBlock)) == 0) position += 7;
  hit->llFileSize = position;
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kRARFormats[] = {
    {54, "RAR", "RAR compression file", "(.rar)", kRawTreeArchives, 8, &kRawRARAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawRARAnalyser = RawAnalyserOf<FileRARAnalyser>(kRARFormats);
