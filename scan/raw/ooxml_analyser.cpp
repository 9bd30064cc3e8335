// Office Open XML (DOCX, XLSX, PPTX): a ZIP whose first member is the content
// types part or a relationships part, sized as every ZIP is and named by the
// folder of its main part among the members.
#include "scan/raw/ooxml_analyser.h"
#include "scan/raw/raw_format.h"
#include "scan/raw/zip_analyser.h"
#include "scan/raw/raw_byte_scan.h"

// Office Open XML documents: ZIPs of their own type, sized as ZIPs are.
class FileOOXMLAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileOOXMLAnalyser() { nAnalyserType = kRawTypeDOCX; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool MaySizeOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

namespace {

const uint32_t kMostMembers = 4096;

// The type a member's name gives away; 0 for a name of none of them.
uint32_t MemberType(const uint8_t* name, uint32_t length) {
  if (length > 5 && RawSame(name, "word/", 5)) return kRawTypeDOCX;
  if (length > 3 && RawSame(name, "xl/", 3)) return kRawTypeXLSX;
  if (length > 4 && RawSame(name, "ppt/", 4)) return kRawTypePPTX;
  return 0;
}

// The type from the central directory of the archive that ends at size.
uint32_t CentralDirectoryType(RawFileWindowReader* reader, uint64_t size) {
  if (size < 22) return 0;
  const uint8_t* end = reader->GetBytesAt(size - 22);
  if (!end || RawU32(end) != 0x06054B50) return 0;
  uint64_t at = RawU32(end + 16);
  const uint32_t members = RawU16(end + 10);
  for (uint32_t i = 0; i < members && i < kMostMembers && at + 46 <= size; ++i) {
    RawWalkPump(i);
    const uint8_t* p = reader->GetBytesAt(at);
    if (!p || RawU32(p) != 0x02014B50) return 0;
    const uint32_t name = RawU16(p + 28);
    if (uint32_t type = MemberType(p + 46, name < 400 ? name : 400)) return type;
    at += 46ULL + name + RawU16(p + 30) + RawU16(p + 32);
  }
  return 0;
}

// The type from the local headers in a row (a walk stopped by a member whose
// sizes follow its data).
uint32_t LocalHeadersType(RawFileWindowReader* reader, uint64_t size) {
  uint64_t at = 0;
  for (uint32_t i = 0; i < kMostMembers && at + 30 <= size; ++i) {
    RawWalkPump(i);
    const uint8_t* p = reader->GetBytesAt(at);
    if (!p || RawU32(p) != 0x04034B50) return 0;
    const uint32_t name = RawU16(p + 26);
    if (uint32_t type = MemberType(p + 30, name < 400 ? name : 400)) return type;
    if (RawU16(p + 6) & 8) return 0;
    at += 30ULL + name + RawU16(p + 28) + RawU32(p + 18);
  }
  return 0;
}

}  // namespace

bool IsOfficeOpenXmlStart(const uint8_t* sector) {
  if (RawU32(sector) != 0x04034B50) return false;
  const uint32_t name = RawU16(sector + 26);
  return (name == 19 && RawSame(sector + 30, "[Content_Types].xml", 19)) ||
         (name > 6 && name < 400 && RawSame(sector + 30, "_rels/", 6));
}

// Byte 0 of every accepted sector: "PK".
const RawSignatureKey FileOOXMLAnalyser::kSignatureKey = {0, 1, {0x50}};

BOOL FileOOXMLAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (!IsOfficeOpenXmlStart(sector)) return FALSE;
  hit->dwFileType = kRawTypeDOCX;  // until the members say otherwise
  return TRUE;
}

BOOL FileOOXMLAnalyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) {
  FileZIPAnalyser zip;
  if (!zip.ComputeFileSize(hit, device)) return FALSE;
  RawFileWindowReader reader;
  reader.Attach(device, hit->llStartSector);
  uint32_t type = CentralDirectoryType(&reader, hit->llFileSize);
  if (type == 0) type = LocalHeadersType(&reader, hit->llFileSize);
  if (type != 0) hit->dwFileType = type;
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kOOXMLFormats[] = {
    {kRawTypeDOCX, "DOCX", "Microsoft Word Open XML Document", "(.docx)",
     kRawTreeDocuments, 1, &kRawOOXMLAnalyser, nullptr},
    {kRawTypeXLSX, "XLSX", "Microsoft Excel Open XML Workbook", "(.xlsx)",
     kRawTreeDocuments, 17, &kRawOOXMLAnalyser, nullptr},
    {kRawTypePPTX, "PPTX", "Microsoft PowerPoint Open XML Presentation", "(.pptx)",
     kRawTreeDocuments, 9, &kRawOOXMLAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawOOXMLAnalyser = RawAnalyserOf<FileOOXMLAnalyser>(kOOXMLFormats);
