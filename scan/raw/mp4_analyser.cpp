// The ISO base media family (MP4, 3GP, QuickTime, M4A, HEIC, CR3): the sum of
// the top-level boxes, up to the first box of a type no file has at its top
// level. The ftyp box's major brand names the type.
#include "scan/raw/mp4_analyser.h"
#include "scan/raw/raw_format.h"
#include "scan/raw/raw_byte_scan.h"

namespace {

const uint32_t kMostBoxes = 1u << 20;

bool IsTopLevelBox(const uint8_t* type) {
  static const char* const kTypes[] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot", "uuid", "moof",
                                       "mfra", "meta", "pdin", "styp", "sidx", "ssix", "prft", "emsg"};
  for (const char* t : kTypes)
    if (RawSame(type, t, 4)) return true;
  return false;
}

struct Brand {
  const char* name;
  uint32_t length;  // bytes compared
  uint32_t type;
};
const Brand kBrands[] = {
    {"qt  ", 4, 40},          {"isom", 4, 42},          {"iso2", 4, 42},          {"mp41", 4, 42},
    {"mp42", 4, 42},          {"avc1", 4, 42},          {"M4V ", 4, 42},          {"3gp", 3, 2},
    {"3g2", 3, 2},            {"M4A ", 4, kRawTypeM4A}, {"M4B ", 4, kRawTypeM4A}, {"heic", 4, kRawTypeHEIC},
    {"heix", 4, kRawTypeHEIC}, {"mif1", 4, kRawTypeHEIC}, {"msf1", 4, kRawTypeHEIC}, {"crx ", 4, kRawTypeCR3},
};

uint32_t BrandType(const uint8_t* brand) {
  for (const Brand& b : kBrands)
    if (RawSame(brand, b.name, b.length)) return b.type;
  return 0;
}

}  // namespace

uint32_t GetIsoMediaType(const uint8_t* sector) {
  if (!RawSame(sector + 4, "ftyp", 4)) return 0;
  const uint32_t size = RawBE32(sector);
  if (size < 16 || size > 512 || size % 4 != 0) return 0;
  if (uint32_t type = BrandType(sector + 8)) return type;
  // A major brand of none of the types: the first compatible brand that is.
  for (uint32_t at = 16; at + 4 <= size; at += 4)
    if (uint32_t type = BrandType(sector + at)) return type;
  return 0;
}

bool IsQuickTimeStart(const uint8_t* sector) {
  const uint32_t size = RawBE32(sector);
  const uint8_t* type = sector + 4;
  if (RawSame(type, "mdat", 4)) return size == 1 ? RawBE64(sector + 8) >= 16 : size >= 8;
  if (RawSame(type, "moov", 4)) {
    static const char* const kChildren[] = {"mvhd", "cmov", "rmra", "prfl", "trak", "udta", "iods", "meta"};
    if (size < 16) return false;
    for (const char* c : kChildren)
      if (RawSame(sector + 12, c, 4)) return RawBE32(sector + 8) >= 8;
    return false;
  }
  if (!RawSame(type, "wide", 4) && !RawSame(type, "free", 4) && !RawSame(type, "skip", 4) &&
      !RawSame(type, "pnot", 4))
    return false;
  // A padding box first: the box behind it, within the sector, must be one too.
  if (size < 8 || size > 504) return false;
  const uint8_t* next = sector + size;
  return RawBE32(next) >= 8 && (RawSame(next + 4, "moov", 4) || RawSame(next + 4, "mdat", 4) ||
                                RawSame(next + 4, "wide", 4) || RawSame(next + 4, "free", 4) ||
                                RawSame(next + 4, "skip", 4));
}

BOOL WalkMp4Boxes(CRawFileInfo* hit, IStorageDevice* device) {
  RawFileWindowReader reader;
  reader.Attach(device, hit->llStartSector);
  const uint64_t max = RawMaxFileSize();
  uint64_t position = 0;
  for (uint32_t box = 0; box < kMostBoxes; ++box) {
    RawWalkPump(box);
    const uint8_t* p = reader.GetBytesAt(position);
    if (!p) break;  // the end of the device
    // A file has one ftyp, first: another one is the next file's.
    if (!IsTopLevelBox(p + 4) || (position != 0 && RawSame(p + 4, "ftyp", 4))) break;
    uint64_t size = RawBE32(p);
    if (size == 1) {  // the 64-bit size follows the type
      size = RawBE64(p + 8);
      if (size < 16) break;
    } else if (size == 0) {
      // A box up to the end of the file: only the media data may say so, and
      // then where the file ends is not known.
      return FALSE;
    } else if (size < 8) {
      break;
    }
    position = RawSatAdd(position, size);
    // A size past the largest file is a damaged header, not a file's.
    if (position > max) return FALSE;
  }
  if (position == 0) return FALSE;
  hit->llFileSize = position;
  return TRUE;
}

// Byte 4 of every accepted sector: "ftyp".
const RawSignatureKey FileMP4Analyser::kSignatureKey = {4, 1, {0x66}};

BOOL FileMP4Analyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  const uint32_t type = GetIsoMediaType(sector);
  if (type != 42 && !keptTypes.Has(type)) return FALSE;
  hit->dwFileType = 42;
  hit->llFileSize = 0;
  return TRUE;
}

BOOL FileMP4Analyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) { return WalkMp4Boxes(hit, device); }

// Byte 4 of every accepted sector: "ftyp".
const RawSignatureKey File3GPAnalyser::kSignatureKey = {4, 1, {0x66}};

BOOL File3GPAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (GetIsoMediaType(sector) != 2) return FALSE;
  hit->dwFileType = 2;
  hit->llFileSize = 0;
  return TRUE;
}

BOOL File3GPAnalyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) { return WalkMp4Boxes(hit, device); }

// ---------------------------------------------------------------- registration

namespace {
const RawFormat k3GPFormats[] = {
    {2, "3GP", "3GP Multimedia file", "(.3gp)", kRawTreeMultimedia, 0, &kRaw3GPAnalyser, nullptr},
};
const RawFormat kMP4Formats[] = {
    {42, "MP4", "MP4 Multimedia file", "(.mp4)", kRawTreeMultimedia, 9, &kRawMP4Analyser, nullptr},
};
const uint32_t kMP4Leaves[] = {kRawTypeHEIC, kRawTypeCR3, kRawTypeM4A};
}  // namespace

extern const RawAnalyserClass kRaw3GPAnalyser = RawAnalyserOf<File3GPAnalyser>(k3GPFormats);
extern const RawAnalyserClass kRawMP4Analyser =
    RawAnalyserOf<FileMP4Analyser>(kMP4Formats, kMP4Leaves);
