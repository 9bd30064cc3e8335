// ASF: the header, data and simple index objects in a row, each with its
// 64-bit size. Reads sectors itself, two at a time where an object header
// crosses a sector's end.
#include <cstring>

#include "scan/raw/asf_analyser.h"
#include "scan/raw/raw_format.h"
#include "scan/raw/raw_byte_scan.h"

namespace {

const uint8_t kGuids[3][16] = {
    {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C},
    {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C},
    {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11, 0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB},
};

}  // namespace

// Byte 0 of every accepted sector: header object GUID.
const RawSignatureKey FileASFAnalyser::kSignatureKey = {0, 1, {0x30}};

BOOL FileASFAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (std::memcmp(sector, kGuids[0], 16) != 0) return FALSE;
  hit->dwFileType = 6;
  hit->llFileSize = 0;
  return TRUE;
}

BOOL FileASFAnalyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) {
  const uint64_t max = RawMaxFileSize();
  uint8_t buffer[1024];
  uint64_t position = 0;
  for (int object = 0; object < 3; ++object) {
    uint32_t within = uint32_t(position % 512);
    uint64_t sector = hit->llStartSector + position / 512;
    uint32_t count = within + 24 > 512 ? 2 : 1;
    if (!device->ReadSectors(buffer, sector, count)) {
      // Nothing to read behind the data object: the file has no index.
      if (object == 2) break;
      return FALSE;
    }
    const uint8_t* p = buffer + within;
    if (std::memcmp(p, kGuids[object], 16) != 0) {
      if (object < 2) return FALSE;
      break;
    }
    position = RawSatAdd(position, RawU64(p + 16));
    if (position > max) break;
  }
  hit->llFileSize = position;
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kASFFormats[] = {
    {6, "ASF", "Audio Streaming Format file", "(.asf)",
     kRawTreeMultimedia, 1, &kRawASFAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawASFAnalyser = RawAnalyserOf<FileASFAnalyser>(kASFFormats);
