// Matroska and WebM: the EBML header names the document type; the Segment
// element after it gives the rest of the file's length.
#include "scan/raw/raw_format.h"
#include "scan/raw/raw_byte_scan.h"

class FileMKVAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileMKVAnalyser() { nAnalyserType = kRawTypeMKV; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileWEBMAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileWEBMAnalyser() { nAnalyserType = kRawTypeWEBM; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

namespace {

// An EBML variable-length number at p (at most end - p bytes): its length in
// bytes, and its value without the length marker; 0 when none fits or it is
// longer than 8 bytes. *unknown: every value bit is set (a size not given).
uint32_t ReadVint(const uint8_t* p, const uint8_t* end, uint64_t* value, bool* unknown) {
  if (p >= end || p[0] == 0) return 0;
  uint32_t length = 1;
  while (!(p[0] & (0x80 >> (length - 1)))) ++length;
  if (p + length > end) return 0;
  uint64_t v = p[0] & (0xFF >> length);
  bool ones = v == (0xFFu >> length);
  for (uint32_t i = 1; i < length; ++i) {
    v = (v << 8) | p[i];
    ones = ones && p[i] == 0xFF;
  }
  *value = v;
  if (unknown) *unknown = ones;
  return length;
}

// The type the EBML header at the sector's start names (0 for none) and the
// header's length.
uint32_t EbmlType(const uint8_t* sector, uint64_t* headerEnd) {
  static const uint8_t kEbml[4] = {0x1A, 0x45, 0xDF, 0xA3};
  if (std::memcmp(sector, kEbml, 4) != 0) return 0;
  const uint8_t* end = sector + 512;
  uint64_t size = 0;
  uint32_t n = ReadVint(sector + 4, end, &size, nullptr);
  if (n == 0 || size < 4 || size > 256) return 0;
  const uint8_t* p = sector + 4 + n;
  const uint8_t* headerStop = p + size;
  // The header's children: the DocType (42 82) is among them.
  while (p + 2 < headerStop) {
    uint64_t id = 0, length = 0;
    uint32_t idLength = ReadVint(p, headerStop, &id, nullptr);
    if (idLength == 0 || idLength > 4) return 0;
    uint32_t sizeLength = ReadVint(p + idLength, headerStop, &length, nullptr);
    if (sizeLength == 0 || length > uint64_t(headerStop - p)) return 0;
    const uint8_t* value = p + idLength + sizeLength;
    if (value + length > headerStop) return 0;
    if (idLength == 2 && p[0] == 0x42 && p[1] == 0x82) {
      *headerEnd = uint64_t(headerStop - sector);
      if (length >= 8 && RawSame(value, "matroska", 8)) return kRawTypeMKV;
      if (length >= 4 && RawSame(value, "webm", 4)) return kRawTypeWEBM;
      return 0;
    }
    p = value + length;
  }
  return 0;
}

BOOL MatchEbml(const uint8_t* sector, CRawFileInfo* hit, uint32_t type) {
  uint64_t headerEnd = 0;
  if (EbmlType(sector, &headerEnd) != type) return FALSE;
  hit->dwFileType = type;
  return TRUE;
}

BOOL SizeEbml(CRawFileInfo* hit, IStorageDevice* device) {
  RawFileWindowReader reader;
  reader.Attach(device, hit->llStartSector);
  const uint8_t* p = reader.GetBytesAt(0);
  uint64_t headerEnd = 0;
  if (!p || EbmlType(p, &headerEnd) == 0) return FALSE;
  // The Segment (18 53 80 67) follows the header, perhaps after Void elements.
  uint64_t position = headerEnd;
  for (int element = 0; element < 16; ++element) {
    p = reader.GetBytesAt(position);
    if (!p) return FALSE;
    uint64_t id = 0, size = 0;
    bool unknown = false;
    uint32_t idLength = ReadVint(p, p + 16, &id, nullptr);
    if (idLength == 0 || idLength > 4) return FALSE;
    uint32_t sizeLength = ReadVint(p + idLength, p + 16, &size, &unknown);
    if (sizeLength == 0) return FALSE;
    const bool segment = idLength == 4 && RawBE32(p) == 0x18538067;
    if (!segment && !(idLength == 1 && p[0] == 0xEC)) return FALSE;  // only Void may come between
    if (unknown) return FALSE;  // a live recording's: up to the end, length not known
    position = RawSatAdd(position, RawSatAdd(idLength + sizeLength, size));
    if (position > RawMaxFileSize()) return FALSE;
    if (segment) {
      hit->llFileSize = position;
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

// Byte 0 of every accepted sector: the EBML header's first byte.
const RawSignatureKey FileMKVAnalyser::kSignatureKey = {0, 1, {0x1A}};

BOOL FileMKVAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  return MatchEbml(sector, hit, kRawTypeMKV);
}

BOOL FileMKVAnalyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) { return SizeEbml(hit, device); }

// Byte 0 of every accepted sector: the EBML header's first byte.
const RawSignatureKey FileWEBMAnalyser::kSignatureKey = {0, 1, {0x1A}};

BOOL FileWEBMAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  return MatchEbml(sector, hit, kRawTypeWEBM);
}

BOOL FileWEBMAnalyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) { return SizeEbml(hit, device); }

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kMKVFormats[] = {
    {kRawTypeMKV, "MKV", "Matroska Multimedia file", "(.mkv)",
     kRawTreeMultimedia, 6, &kRawMKVAnalyser, nullptr},
};
const RawFormat kWEBMFormats[] = {
    {kRawTypeWEBM, "WEBM", "WebM Multimedia file", "(.webm)",
     kRawTreeMultimedia, 14, &kRawWEBMAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawMKVAnalyser = RawAnalyserOf<FileMKVAnalyser>(kMKVFormats);
extern const RawAnalyserClass kRawWEBMAnalyser = RawAnalyserOf<FileWEBMAnalyser>(kWEBMFormats);
