// Windows programs and libraries (PE32 and PE32+ behind an MZ stub): the file
// ends at the furthest of the headers and the raw data of each section, then
// the certificate table and the COFF symbols with their string table, which
// lie behind the sections. A DLL is told apart by its characteristics.
#include <algorithm>

#include "scan/raw/exe_analyser.h"
#include "scan/raw/raw_format.h"
#include "scan/raw/raw_byte_scan.h"

namespace {

const uint32_t kMostSections = 96;  // the most a loader accepts
const uint32_t kDirectorySecurity = 4;

// The PE header's offset when the first sector holds an MZ stub, the PE
// signature and the optional header's magic; 0 when it does not.
uint32_t PeHeaderAt(const uint8_t* s) {
  if (s[0] != 'M' || s[1] != 'Z') return 0;
  const uint32_t at = RawU32(s + 0x3C);
  if (at < 0x40 || at > 512 - 26) return 0;
  if (!RawSame(s + at, "PE\0\0", 4)) return 0;
  const uint16_t sections = RawU16(s + at + 6), optional = RawU16(s + at + 20), magic = RawU16(s + at + 24);
  if (sections == 0 || sections > kMostSections) return 0;
  if (!(magic == 0x10B && optional >= 96) && !(magic == 0x20B && optional >= 112)) return 0;
  return at;
}

}  // namespace

// Byte 0 of every accepted sector: "MZ".
const RawSignatureKey FileEXEAnalyser::kSignatureKey = {0, 1, {0x4D}};

BOOL FileEXEAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  const uint32_t at = PeHeaderAt(sector);
  if (at == 0) return FALSE;
  hit->dwFileType = (RawU16(sector + at + 22) & 0x2000) ? kRawTypeDLL : kRawTypeEXE;
  hit->llFileSize = 0;
  return TRUE;
}

BOOL FileEXEAnalyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) {
  RawFileWindowReader reader;
  reader.Attach(device, hit->llStartSector);
  const uint64_t max = RawMaxFileSize();
  const uint8_t* p = reader.GetBytesAt(0);
  const uint32_t at = p ? PeHeaderAt(p) : 0;
  if (at == 0) return FALSE;
  // The file and optional headers lie within 512 bytes of the signature.
  if (!(p = reader.GetBytesAt(at))) return FALSE;
  const uint32_t sections = RawU16(p + 6);
  const uint64_t symbols = RawU32(p + 12), symbolCount = RawU32(p + 16);
  const uint32_t optional = RawU16(p + 20);
  const uint8_t* o = p + 24;
  const bool wide = RawU16(o) == 0x20B;
  uint64_t end = RawU32(o + 60);  // the size of the headers
  const uint32_t directories = RawU32(o + (wide ? 108 : 92));
  uint64_t certificate = 0, certificateBytes = 0;
  if (directories > kDirectorySecurity && (wide ? 112u : 96u) + 8 * (kDirectorySecurity + 1) <= optional) {
    certificate = RawU32(o + (wide ? 112 : 96) + 8 * kDirectorySecurity);
    certificateBytes = RawU32(o + (wide ? 112 : 96) + 8 * kDirectorySecurity + 4);
  }
  const uint64_t table = uint64_t(at) + 24 + optional;
  for (uint32_t i = 0; i < sections; ++i) {
    if (!(p = reader.GetBytesAt(table + 40ULL * i))) return FALSE;
    const uint64_t bytes = RawU32(p + 16), offset = RawU32(p + 20);
    if (bytes != 0 && offset != 0) end = std::max(end, offset + bytes);
  }
  // The certificate table is placed by file offset, not by address.
  if (certificateBytes != 0) end = std::max(end, certificate + certificateBytes);
  if (end > max) return FALSE;
  // COFF symbols, then the string table, whose first 4 bytes give its length;
  // a symbol pointer no file could hold is taken for one left unset.
  if (symbols != 0 && symbolCount != 0) {
    const uint64_t strings = symbols + 18 * symbolCount;
    if (strings < max && (p = reader.GetBytesAt(strings)) != nullptr) {
      const uint64_t tail = strings + std::max<uint64_t>(4, RawU32(p));
      if (tail <= max) end = std::max(end, tail);
    }
  }
  hit->llFileSize = end;
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kEXEFormats[] = {
    {kRawTypeDLL, "DLL", "DLL file", "(.dll)", kRawTreePrograms, 0, &kRawEXEAnalyser, nullptr},
    {kRawTypeEXE, "EXE", "EXE file", "(.exe)", kRawTreePrograms, 2, &kRawEXEAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawEXEAnalyser = RawAnalyserOf<FileEXEAnalyser>(kEXEFormats);
