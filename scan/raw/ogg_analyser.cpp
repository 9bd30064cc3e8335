// Ogg: pages walked by their headers, up to the page that ends the last of
// the logical streams that began in the file.
#include <vector>

#include "scan/raw/raw_format.h"
#include "scan/raw/raw_byte_scan.h"

class FileOGGAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileOGGAnalyser() { nAnalyserType = kRawTypeOGG; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

namespace {

const uint32_t kMostStreams = 64;
const uint32_t kMostPages = 1u << 22;

}  // namespace

// Byte 0 of every accepted sector: "OggS".
const RawSignatureKey FileOGGAnalyser::kSignatureKey = {0, 1, {0x4F}};

BOOL FileOGGAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  // The first page of a file begins a stream and holds no continued packet.
  if (!RawSame(sector, "OggS", 4) || sector[4] != 0 || (sector[5] & 0xF8) != 0 || (sector[5] & 3) != 2) return FALSE;
  hit->dwFileType = kRawTypeOGG;
  return TRUE;
}

BOOL FileOGGAnalyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) {
  RawFileWindowReader reader;
  reader.Attach(device, hit->llStartSector);
  const uint64_t max = RawMaxFileSize();
  std::vector<uint32_t> open;  // serial numbers of the streams not yet ended
  uint64_t position = 0;
  for (uint32_t page = 0; page < kMostPages; ++page) {
    RawWalkPump(page);
    const uint8_t* p = reader.GetBytesAt(position);
    if (!p || !RawSame(p, "OggS", 4) || p[4] != 0 || (p[5] & 0xF8) != 0) break;
    const uint8_t flags = p[5];
    const uint32_t serial = RawU32(p + 14);
    const uint32_t segments = p[26];
    uint64_t length = 27 + uint64_t(segments);
    for (uint32_t i = 0; i < segments; ++i) length += p[27 + i];  // 27 + 255 < 512 bytes read
    bool known = false;
    for (uint32_t s : open) known = known || s == serial;
    if (flags & 2) {
      if (known || open.size() >= kMostStreams) break;
      open.push_back(serial);
    } else if (!known) {
      break;  // a page of a stream this file never began
    }
    position += length;
    if (position > max) return FALSE;
    if (flags & 4) {
      for (size_t i = 0; i < open.size(); ++i)
        if (open[i] == serial) {
          open.erase(open.begin() + long(i));
          break;
        }
      if (open.empty()) break;
    }
  }
  if (position == 0) return FALSE;
  hit->llFileSize = position;
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kOGGFormats[] = {
    {kRawTypeOGG, "OGG", "Ogg Multimedia file", "(.ogg)",
     kRawTreeMultimedia, 11, &kRawOGGAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawOGGAnalyser = RawAnalyserOf<FileOGGAnalyser>(kOGGFormats);
