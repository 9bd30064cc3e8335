// Camera raw pictures that are TIFF inside (CR2, NEF, ARW, DNG): named by the
// CR2 header, the DNG version tag or the maker tag of the first directory;
// sized by a walk over every directory of the chain, their sub-directories
// and EXIF directories, and every strip, tile and embedded preview they name.
#include <algorithm>
#include <vector>

#include "scan/raw/camraw_analyser.h"
#include "scan/raw/raw_format.h"
#include "scan/raw/raw_byte_scan.h"
#include "scan/raw/tiff_directory.h"

namespace {

const uint32_t kMostDirectories = 64;
const uint32_t kMostEntries = 1024;
const uint32_t kMostListValues = 1u << 16;

// The maker named by an ASCII value that starts with these letters.
uint32_t MakerType(const uint8_t* value, uint32_t length) {
  if (length >= 5 && RawSameNoCase(value, "NIKON", 5)) return kRawTypeNEF;
  if (length >= 4 && RawSameNoCase(value, "SONY", 4)) return kRawTypeARW;
  if (length >= 5 && RawSameNoCase(value, "Canon", 5)) return kRawTypeCR2;
  return 0;
}

struct Walk {
  RawFileWindowReader* r;
  TiffOrder in;
  uint64_t max;
  uint64_t end = 8;
  std::vector<uint64_t> pending{}, seen{};
  bool ok = true;

  void Reach(uint64_t offset, uint64_t bytes) { end = std::max(end, RawSatAdd(offset, bytes)); }
  void Queue(uint64_t directory) {
    if (directory == 0 || directory > max) return;
    for (uint64_t s : seen)
      if (s == directory) return;
    if (seen.size() >= kMostDirectories) return;
    seen.push_back(directory);
    pending.push_back(directory);
  }

  // One directory: its entries, the values out of line, the pieces of image
  // data, and the directories it points to.
  void Directory(uint64_t at) {
    const uint8_t* p = r->GetBytesAt(at);
    if (!p) {
      ok = false;
      return;
    }
    const uint32_t count = in.U16(p);
    if (count == 0 || count > kMostEntries) {
      ok = false;
      return;
    }
    Reach(at, 2 + 12ULL * count + 4);
    std::vector<TiffEntry> fields;
    for (uint32_t i = 0; i < count; ++i) {
      RawWalkPump(i);
      const uint8_t* e = r->GetBytesAt(at + 2 + 12ULL * i);
      if (!e) {
        ok = false;
        return;
      }
      const TiffEntry f = ReadTiffEntry(in, e);
      const uint64_t bytes = RawSatMul(f.count, TiffTypeBytes(f.type));
      if (bytes > 4) {
        if (in.U32(f.raw) > max || bytes > max) {
          ok = false;
          return;
        }
        Reach(in.U32(f.raw), bytes);
      }
      fields.push_back(f);
    }
    const uint8_t* tail = r->GetBytesAt(at + 2 + 12ULL * count);
    if (tail) Queue(in.U32(tail));  // the next directory of the chain

    // Pieces: offsets and byte counts of the same index.
    const TiffEntry* offsets[3] = {nullptr, nullptr, nullptr};  // strips, tiles, preview
    const TiffEntry* counts[3] = {nullptr, nullptr, nullptr};
    std::vector<uint32_t> o, c;
    for (const TiffEntry& f : fields) {
      switch (f.tag) {
        case 273: offsets[0] = &f; break;
        case 279: counts[0] = &f; break;
        case 324: offsets[1] = &f; break;
        case 325: counts[1] = &f; break;
        case 513: offsets[2] = &f; break;
        case 514: counts[2] = &f; break;
        case 330:    // sub-directories
        case 34665:  // EXIF
          if ((f.type == 4 || f.type == 13) && f.count <= kMostDirectories) {
            if (!ReadTiffList(r, in, f, 0, f.count, &o)) break;
            for (uint32_t v : o) Queue(v);
          }
          break;
        default: break;
      }
    }
    // Each list read whole, one after the other, so that the window reader
    // moves through each once.
    for (int k = 0; k < 3; ++k) {
      if (!offsets[k] || !counts[k]) continue;
      const uint32_t n = std::min(offsets[k]->count, counts[k]->count);
      if (n > kMostListValues || !List(*offsets[k], n, &o) || !List(*counts[k], n, &c)) {
        ok = false;
        return;
      }
      for (uint32_t i = 0; i < n; ++i) Reach(o[i], c[i]);
    }
  }
  bool List(const TiffEntry& f, uint32_t n, std::vector<uint32_t>* out) {
    return ReadTiffList(r, in, f, 0, n, out) && out->size() == n;
  }
};

// The type the first directory names, read from the sector alone.
uint32_t NameCameraRaw(const uint8_t* sector, bool big) {
  if (!big && RawSame(sector + 8, "CR\2\0", 4)) return kRawTypeCR2;
  const TiffOrder in{big};
  const uint32_t directory = in.U32(sector + 4);
  if (directory < 8 || directory > 510) return 0;
  const uint32_t count = in.U16(sector + directory);
  uint32_t maker = 0;
  for (uint32_t i = 0; i < count && directory + 2 + 12 * (i + 1) <= 512; ++i) {
    const uint8_t* e = sector + directory + 2 + 12 * i;
    const uint16_t tag = in.U16(e);
    if (tag == 50706) return kRawTypeDNG;  // DNGVersion
    if (tag == 271 && in.U16(e + 2) == 2) {  // Make, ASCII
      const uint32_t length = in.U32(e + 4);
      if (length <= 4) maker = MakerType(e + 8, length);
      else if (uint64_t(in.U32(e + 8)) + 5 <= 512)
        maker = MakerType(sector + in.U32(e + 8), std::min(length, 512 - in.U32(e + 8)));
    }
  }
  return maker == kRawTypeCR2 ? 0 : maker;  // a Canon TIFF without the CR2 header is a TIFF
}

thread_local uint64_t t_namings = 0;

}  // namespace

uint64_t CameraRawNamingsForTests() { return t_namings; }

uint32_t GetCameraRawType(const uint8_t* sector) {
  const bool big = RawSame(sector, "MM\0*", 4);
  if (!big && !RawSame(sector, "II*\0", 4)) return 0;
  // The TIFF analyser and the four raw analysers ask this of one sector in
  // turn: the last sector's answer is kept with its bytes.
  struct Last {
    bool held = false;
    uint32_t type = 0;
    uint8_t bytes[512];
  };
  thread_local Last last;
  if (last.held && std::memcmp(last.bytes, sector, 512) == 0) return last.type;
  ++t_namings;
  last.type = NameCameraRaw(sector, big);
  std::memcpy(last.bytes, sector, 512);
  last.held = true;
  return last.type;
}

BOOL WalkCameraRaw(CRawFileInfo* hit, IStorageDevice* device) {
  RawFileWindowReader reader;
  reader.Attach(device, hit->llStartSector);
  const uint8_t* p = reader.GetBytesAt(0);
  if (!p) return FALSE;
  Walk w{&reader, TiffOrder{RawSame(p, "MM\0*", 4)}, RawMaxFileSize()};
  w.Queue(w.in.U32(p + 4));
  if (RawSame(p + 8, "CR\2\0", 4)) w.Queue(RawU32(p + 12));  // the raw data's own directory
  for (size_t i = 0; i < w.pending.size() && w.ok; ++i) w.Directory(w.pending[i]);
  if (!w.ok || w.end > w.max) return FALSE;
  hit->llFileSize = w.end;
  return TRUE;
}

#define CAMERA_RAW_ANALYSER(Class, type)                                         \
  const RawSignatureKey Class::kSignatureKey = {0, 2, {0x49, 0x4D}};             \
  BOOL Class::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {         \
    if (GetCameraRawType(sector) != type) return FALSE;                          \
    hit->dwFileType = type;                                                      \
    return TRUE;                                                                 \
  }                                                                              \
  BOOL Class::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) { return WalkCameraRaw(hit, device); }

// Byte 0 of every accepted sector: "II" or "MM".
CAMERA_RAW_ANALYSER(FileCR2Analyser, kRawTypeCR2)
CAMERA_RAW_ANALYSER(FileNEFAnalyser, kRawTypeNEF)
CAMERA_RAW_ANALYSER(FileARWAnalyser, kRawTypeARW)
CAMERA_RAW_ANALYSER(FileDNGAnalyser, kRawTypeDNG)

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kCR2Formats[] = {
    {kRawTypeCR2, "CR2", "Canon Raw 2 graphics file", "(.cr2)",
     kRawTreeGraphics, 8, &kRawCR2Analyser, nullptr},
};
const RawFormat kNEFFormats[] = {
    {kRawTypeDescriptionSize, "NEF", "Nikon Raw graphics file", "(.nef)",
     kRawTreeGraphics, 23, &kRawNEFAnalyser, nullptr},
};
const RawFormat kARWFormats[] = {
    {kRawTypeARW, "ARW", "Sony Raw graphics file", "(.arw)",
     kRawTreeGraphics, 21, &kRawARWAnalyser, nullptr},
};
const RawFormat kDNGFormats[] = {
    {kRawTypeDNG, "DNG", "Digital Negative graphics file", "(.dng)",
     kRawTreeGraphics, 12, &kRawDNGAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawCR2Analyser = RawAnalyserOf<FileCR2Analyser>(kCR2Formats);
extern const RawAnalyserClass kRawNEFAnalyser = RawAnalyserOf<FileNEFAnalyser>(kNEFFormats);
extern const RawAnalyserClass kRawARWAnalyser = RawAnalyserOf<FileARWAnalyser>(kARWFormats);
extern const RawAnalyserClass kRawDNGAnalyser = RawAnalyserOf<FileDNGAnalyser>(kDNGFormats);
