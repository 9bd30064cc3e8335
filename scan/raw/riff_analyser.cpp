// RIFF and its forms: the chunk header gives the length; the form type and
// the first chunk name the type.
#include "scan/raw/raw_format.h"
#include "scan/raw/riff_analyser.h"
#include "scan/raw/raw_byte_scan.h"

namespace {

// Picks the type id from the form type at byte 8 and the chunk id at byte 12, the first match
// winning. MatchSignature calls it once "RIFF" is confirmed, and the records below register the
// ids it can return. A form name alone is not enough: "WAVE" not followed by "fmt " falls through
// to the general id 55.
uint32_t RiffType(const uint8_t* s) {
  const uint8_t* form = s + 8;
  const uint8_t* first = s + 12;
  if (RawSameNoCase(form, "WAVE", 4) && RawSameNoCase(first, "fmt ", 4)) return 63;
  if (RawSameNoCase(form, "AVI ", 4) && RawSameNoCase(first, "LIST", 4)) return 8;
  if (RawSameNoCase(form, "ACON", 4) && (RawSameNoCase(first, "LIST", 4) || RawSameNoCase(first, "anih", 4))) return 4;
  // CMX is told by text inside its first chunk, so bytes up to 43 of the sector must be readable.
  if (RawSame(form, "CMX1", 4) && RawSame(s + 20, "{Corel Binary Meta File}", 24)) return 14;
  if (RawSameNoCase(form, "CARC", 4) && RawSameNoCase(first, "vrsn", 4)) return 13;
  if (RawSameNoCase(form, "CSL2", 4) && RawSameNoCase(first, "vrsn", 4)) return 17;
  static const char* const kCdr[] = {"CDR7", "CDR8", "cdr8", "CDR9", "CDRA", "CDRB", "CDRC"};
  for (const char* c : kCdr)
    if (RawSameNoCase(form, c, 4) && RawSameNoCase(first, "vrsn", 4)) return 11;
  return 55;
}

}  // namespace

// Byte 0 of every accepted sector: "RIFF".
const RawSignatureKey FileRIFFAnalyser::kSignatureKey = {0, 1, {0x52}};

BOOL FileRIFFAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (!RawSame(sector, "RIFF", 4)) return FALSE;
  // A type and an analyser of its own, unless the selection lacks it.
  if (RawSame(sector + 8, "WEBP", 4) && !keptTypes.Has(kRawTypeWEBP)) return FALSE;
  // A WEBP that is kept here matches no form in RiffType and is reported as 55.
  hit->dwFileType = RiffType(sector);
  // The length field leaves out the 8 bytes of "RIFF" and itself: a field of 36 gives a file of 44
  // bytes.
  hit->llFileSize = uint64_t(RawU32(sector + 4)) + 8;  // 64-bit: no wrap at 0xFFFFFFF8
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
// An id that RiffType returns needs its row here; 55 has one without a place in the type tree.
const RawFormat kRIFFFormats[] = {
    {4, "ANI", "ANI file", "(.ani)", kRawTreeGraphics, 1, &kRawRIFFAnalyser, nullptr},
    {8, "AVI", "Audio Video Interleave file", "(.avi)",
     kRawTreeMultimedia, 4, &kRawRIFFAnalyser, nullptr},
    {11, "CDR", "COREL Darw file", "(.cdr)", kRawTreeGraphics, 4, &kRawRIFFAnalyser, nullptr},
    {13, "CLK", "Corel Draw Corel RAVE Image file", "(.clk)",
     kRawTreeGraphics, 5, &kRawRIFFAnalyser, nullptr},
    {14, "CMX", "Corel Draw Vector Image file", "(.cmx)",
     kRawTreeGraphics, 6, &kRawRIFFAnalyser, nullptr},
    {17, "CSL", "CSL file", "(.csl)", kRawTreeArchives, 5, &kRawRIFFAnalyser, nullptr},
    {55, "RIFF", "RIFF Multimedia file", nullptr, kRawTreeNone, 0, &kRawRIFFAnalyser, nullptr},
    {63, "WAV", "WAVE Multimedia file", "(.wav)",
     kRawTreeMultimedia, 13, &kRawRIFFAnalyser, nullptr},
};
// Passing this list picks the RawAnalyserOf overload that also records where keptTypes lives,
// which MatchSignature consults.
const uint32_t kRIFFLeaves[] = {kRawTypeWEBP};
}  // namespace

extern const RawAnalyserClass kRawRIFFAnalyser =
    RawAnalyserOf<FileRIFFAnalyser>(kRIFFFormats, kRIFFLeaves);
