// TrueType: the table directory, with the tables taken as packed one after
// the other on 4-byte boundaries.
#include "scan/raw/raw_format.h"
#include "scan/raw/ttf_analyser.h"
#include "scan/raw/raw_byte_scan.h"

namespace {

// Recognises a TrueType font from its first sector alone and works out its length there.
// MatchSignature walks the table directory once, adding up padded table lengths while IsKnownTag
// checks each tag against this list. The hit is written only after every check has passed, so a
// rejected sector leaves it untouched.
const char* const kKnownTags[] = {"DSIG", "cmap", "glyf", "head", "hhea", "hmtx", "loca", "maxp", "name",
                                  "post", "OS/2", "cvt ", "EBDT", "EBLC", "EBSC", "fpgm", "gasp", "hdmx",
                                  "kern", "LTSH", "prep", "PCLT", "VDMX", "vhea", "vmtx"};

bool IsKnownTag(const uint8_t* tag) {
  for (const char* t : kKnownTags)
    if (RawSame(tag, t, 4)) return true;
  return false;
}

}  // namespace

// Byte 1 of every accepted sector: version 1.0.
const RawSignatureKey FileTTFAnalyser::kSignatureKey = {1, 1, {0x01}};

BOOL FileTTFAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (RawU32(sector) != 0x00000100) return FALSE;
  uint32_t tables = RawBE16(sector + 4);
  if (tables < 1 || tables > 31) return FALSE;
  uint64_t size = 12 + 16ULL * tables;
  uint32_t known = 0;
  for (uint32_t i = 0; i < tables; ++i) {
    const uint8_t* record = sector + 12 + 16 * i;  // 31 records end at 508
    // Widening to 64 bits before adding 3 keeps a length near 4 GiB from wrapping; a length of 5
    // counts as 8.
    size += (uint64_t(RawBE32(record + 12)) + 3) / 4 * 4;
    known += IsKnownTag(record);
  }
  // At least half the tags must be known: of 9 tables, 4 known fail (8 < 9) and 5 pass.
  if (2 * known < tables) return FALSE;
  hit->dwFileType = 61;
  hit->llFileSize = size;
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kTTFFormats[] = {
    {61, "TTF", "True Type Font file", "(.ttf)", kRawTreeDocuments, 12, &kRawTTFAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawTTFAnalyser = RawAnalyserOf<FileTTFAnalyser>(kTTFFormats);
