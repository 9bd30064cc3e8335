// Camera raw pictures that are TIFF inside (CR2, NEF, ARW, DNG): named by the
// CR2 header, the DNG version tag or the maker tag of the first directory;
// sized by a walk over every directory of the chain, their sub-directories
// and EXIF directories, and every strip, tile and embedded preview they name.
#include <algorithm>
#include <vector>

#include "scan/raw/raw_analysers.h"
#include "scan/raw/raw_byte_scan.h"

namespace {

const uint32_t kMostDirectories = 64;
const uint32_t kMostEntries = 1024;
const uint32_t kMostListValues = 1u << 16;

struct Reader {
  RawFileWindowReader* r;
  bool big;
  uint16_t U16(const uint8_t* p) const { return big ? RawBE16(p) : RawU16(p); }
  uint32_t U32(const uint8_t* p) const { return big ? RawBE32(p) : RawU32(p); }
};

uint64_t TypeBytes(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

// The maker named by an ASCII value that starts with these letters.
uint32_t MakerType(const uint8_t* value, uint32_t length) {
  if (length >= 5 && RawSameNoCase(value, "NIKON", 5)) return kRawTypeNEF;
  if (length >= 4 && RawSameNoCase(value, "SONY", 4)) return kRawTypeARW;
  if (length >= 5 && RawSameNoCase(value, "Canon", 5)) return kRawTypeCR2;
  return 0;
}

struct Field {
  uint16_t tag, type;
  uint32_t count;
  uint8_t raw[4];
};

struct Walk {
  Reader in;
  uint64_t max;
  uint64_t end = 8;
  std::vector<uint64_t> pending, seen;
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
  // Value i of a list of 16- or 32-bit numbers (inline when they fit in 4 bytes).
  bool Value(uint16_t type, uint32_t count, const uint8_t* field, uint32_t i, uint32_t* out) {
    const uint32_t width = type == 3 ? 2 : 4;
    if (uint64_t(count) * width <= 4) {
      *out = width == 2 ? in.U16(field + 2 * i) : in.U32(field);
      return true;
    }
    const uint8_t* p = in.r->GetBytesAt(uint64_t(in.U32(field)) + uint64_t(i) * width);
    if (!p) return false;
    *out = width == 2 ? in.U16(p) : in.U32(p);
    return true;
  }

  // One directory: its entries, the values out of line, the pieces of image
  // data, and the directories it points to.
  void Directory(uint64_t at) {
    const uint8_t* p = in.r->GetBytesAt(at);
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
    std::vector<Field> fields;
    for (uint32_t i = 0; i < count; ++i) {
      RawWalkPump(i);
      const uint8_t* e = in.r->GetBytesAt(at + 2 + 12ULL * i);
      if (!e) {
        ok = false;
        return;
      }
      Field f;
      f.tag = in.U16(e);
      f.type = in.U16(e + 2);
      f.count = in.U32(e + 4);
      std::memcpy(f.raw, e + 8, 4);
      const uint64_t bytes = RawSatMul(f.count, TypeBytes(f.type));
      if (bytes > 4) {
        if (in.U32(f.raw) > max || bytes > max) {
          ok = false;
          return;
        }
        Reach(in.U32(f.raw), bytes);
      }
      fields.push_back(f);
    }
    const uint8_t* tail = in.r->GetBytesAt(at + 2 + 12ULL * count);
    if (tail) Queue(in.U32(tail));  // the next directory of the chain

    // Pieces: offsets and byte counts of the same index.
    const Field* offsets[3] = {nullptr, nullptr, nullptr};  // strips, tiles, preview
    const Field* counts[3] = {nullptr, nullptr, nullptr};
    for (const Field& f : fields) {
      switch (f.tag) {
        case 273: offsets[0] = &f; break;
        case 279: counts[0] = &f; break;
        case 324: offsets[1] = &f; break;
        case 325: counts[1] = &f; break;
        case 513: offsets[2] = &f; break;
        case 514: counts[2] = &f; break;
        case 330:    // sub-directories
        case 34665:  // EXIF
          if ((f.type == 4 || f.type == 13) && f.count <= kMostDirectories)
            for (uint32_t i = 0; i < f.count; ++i) {
              uint32_t v = 0;
              if (Value(4, f.count, f.raw, i, &v)) Queue(v);
            }
          break;
        default: break;
      }
    }
    // Each list read whole, one after the other, so that the window reader
    // moves through each once.
    std::vector<uint32_t> o, c;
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
  bool List(const Field& f, uint32_t n, std::vector<uint32_t>* out) {
    out->resize(n);
    for (uint32_t i = 0; i < n; ++i) {
      if ((i & 1023) == 0) RawWalkPump(i >> 10);
      if (!Value(f.type, f.count, f.raw, i, &(*out)[i])) return false;
    }
    return true;
  }
};

}  // namespace

uint32_t GetCameraRawType(const uint8_t* sector) {
  const bool big = RawSame(sector, "MM\0*", 4);
  if (!big && !RawSame(sector, "II*\0", 4)) return 0;
  if (!big && RawSame(sector + 8, "CR\2\0", 4)) return kRawTypeCR2;
  Reader in{nullptr, big};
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

BOOL WalkCameraRaw(CRawFileInfo* hit, IStorageDevice* device) {
  RawFileWindowReader reader;
  reader.Attach(device, hit->llStartSector);
  const uint8_t* p = reader.GetBytesAt(0);
  if (!p) return FALSE;
  Walk w{{&reader, RawSame(p, "MM\0*", 4)}, RawMaxFileSize()};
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
