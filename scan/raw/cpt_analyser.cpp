// Corel Photo-Paint: a chain of stored offsets leads to the last block's
// record. Every field is fetched where it lies; a value that points outside
// the file or before its start means no size.
#include "scan/raw/cpt_analyser.h"
#include "scan/raw/raw_format.h"

namespace {

// The u32 at offset, or false when it cannot be read.
bool FieldAt(RawFileWindowReader& reader, uint64_t offset, uint64_t max, uint32_t* value) {
  if (offset > max) return false;
  const uint8_t* p = reader.GetBytesAt(offset);
  if (!p) return false;
  *value = RawU32(p);
  return true;
}

}  // namespace

// Byte 0 of every accepted sector: "CPT".
const RawSignatureKey FileCPTAnalyser::kSignatureKey = {0, 1, {0x43}};

BOOL FileCPTAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (sector[0] != 'C' || sector[1] != 'P' || sector[2] != 'T' || (sector[3] < '7' || sector[3] > '9') ||
      sector[4] != 'F' || sector[5] != 'I' || sector[6] != 'L' || sector[7] != 'E')
    return FALSE;
  if (RawU32(sector + 52) != 316) return FALSE;
  hit->dwFileType = 15;
  return TRUE;
}

BOOL FileCPTAnalyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) {
  RawFileWindowReader reader;
  reader.Attach(device, hit->llStartSector);
  const uint64_t max = RawMaxFileSize();
  uint32_t table = 0, entries = 0;
  if (!FieldAt(reader, 52, max, &table) || !FieldAt(reader, 40, max, &entries)) return FALSE;
  if (entries == 0 || !reader.GetBytesAt(table)) return FALSE;
  uint32_t record = 0;
  if (!FieldAt(reader, uint64_t(table) + 8ULL * entries - 8, max, &record)) return FALSE;
  uint32_t a = 0, b = 0;
  if (!FieldAt(reader, uint64_t(record) + 32, max, &a) || !FieldAt(reader, uint64_t(record) + 60, max, &b))
    return FALSE;
  uint64_t data = uint64_t(record) + 60;
  if (a != 0 && a == b) data += a;
  uint32_t e = 0, f = 0;
  if (!FieldAt(reader, data, max, &e) || !FieldAt(reader, data + 4, max, &f)) return FALSE;
  if (e == 0 || f == 0) {
    hit->llFileSize = record;
    return TRUE;
  }
  if (e < 8) return FALSE;
  uint32_t offset = 0, length = 0;
  if (!FieldAt(reader, uint64_t(e) - 8, max, &offset) || !FieldAt(reader, uint64_t(e) - 4, max, &length))
    return FALSE;
  hit->llFileSize = uint64_t(offset) + length;
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kCPTFormats[] = {
    {15, "CPT", "Corel Photo Paint Image file", "(.cpt)",
     kRawTreeGraphics, 7, &kRawCPTAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawCPTAnalyser = RawAnalyserOf<FileCPTAnalyser>(kCPTFormats);
