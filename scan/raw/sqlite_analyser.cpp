// SQLite databases: the header's page size times its page count, when the
// header vouches for that count (it was written by a version that keeps it).
#include "scan/raw/raw_format.h"
#include "scan/raw/raw_byte_scan.h"

class FileSQLiteAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileSQLiteAnalyser() { nAnalyserType = kRawTypeSQLite; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

// Byte 0 of every accepted sector: "SQLite format 3".
const RawSignatureKey FileSQLiteAnalyser::kSignatureKey = {0, 1, {0x53}};

BOOL FileSQLiteAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (std::memcmp(sector, "SQLite format 3", 16) != 0) return FALSE;
  uint32_t page = RawBE16(sector + 16);
  if (page == 1) page = 65536;
  if (page < 512 || (page & (page - 1)) != 0) return FALSE;
  // Payload fractions that every database has.
  if (sector[21] != 64 || sector[22] != 32 || sector[23] != 32) return FALSE;
  hit->dwFileType = kRawTypeSQLite;
  const uint32_t pages = RawBE32(sector + 28);
  // The count is valid only while the change counter equals the version-valid-for number.
  if (pages != 0 && RawBE32(sector + 24) == RawBE32(sector + 92)) hit->llFileSize = uint64_t(page) * pages;
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kSQLiteFormats[] = {
    {kRawTypeSQLite, "DB", "SQLite Database file", "(.db)",
     kRawTreeDatabases, 3, &kRawSQLiteAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawSQLiteAnalyser =
    RawAnalyserOf<FileSQLiteAnalyser>(kSQLiteFormats);
