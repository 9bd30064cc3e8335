// Compound documents: the size from the sector allocation table, the precise
// document type from the names of the first directory entries and of the
// root storage's streams.
#include <cstring>
#include <vector>

#include "scan/raw/ole_analyser.h"
#include "scan/raw/raw_format.h"

namespace {

const uint8_t kOleMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
const uint32_t kFree = 0xFFFFFFFF;
const uint32_t kEndOfChain = 0xFFFFFFFE;

// Is directory entry e (128 bytes) named exactly name? Names are UTF-16 of
// at most 32 characters with a terminating NUL; prefix compares only the
// first characters.
bool EntryNamed(const uint8_t* dir, int e, const char* name, bool prefix = false) {
  const uint8_t* entry = dir + e * 128;
  size_t n = std::strlen(name);
  for (size_t i = 0; i < n; ++i)
    if (RawU16(entry + 2 * i) != uint8_t(name[i])) return false;
  return prefix || n >= 32 || RawU16(entry + 2 * n) == 0;
}

class SectorReader {
 public:
  SectorReader(IStorageDevice* device, uint64_t start, uint32_t shift)
      : m_device(device), m_start(start), m_perSector(1u << (shift - 9)), m_buffer(size_t(1) << shift) {}
  // Sector s of the file (the header being sector -1), or null.
  const uint8_t* Read(uint32_t s, uint64_t sectors = 0) {
    uint64_t count = sectors ? sectors : m_perSector;
    if (!m_device->ReadSectors(m_buffer.data(), m_start + (uint64_t(s) + 1) * m_perSector, count)) return nullptr;
    return m_buffer.data();
  }
  uint32_t EntriesPerSector() const { return uint32_t(m_buffer.size() / 4); }
  uint64_t SectorBytes() const { return m_buffer.size(); }

 private:
  IStorageDevice* m_device;
  uint64_t m_start;
  uint32_t m_perSector;
  std::vector<uint8_t> m_buffer;
};

// Up to this many directory entries are read along the directory's chain.
const uint32_t kDirectoryEntries = 32;

// The directory's first entries, read along its chain through the header's
// allocation table sectors; stops at the chain's end, at a sector it passed,
// or at a sector it cannot read.
std::vector<uint8_t> ReadDirectoryEntries(SectorReader& sectors, const uint8_t* header) {
  std::vector<uint8_t> entries;
  const uint32_t perFat = sectors.EntriesPerSector();
  std::vector<uint32_t> passed;
  for (uint32_t s = RawU32(header + 48); s < 0xFFFFFFFA && entries.size() < kDirectoryEntries * 128;) {
    for (uint32_t p : passed)
      if (p == s) return entries;
    passed.push_back(s);
    const uint8_t* dir = sectors.Read(s);
    if (!dir) break;
    entries.insert(entries.end(), dir, dir + sectors.SectorBytes());
    const uint32_t fatIndex = s / perFat;
    if (fatIndex >= 109) break;
    const uint32_t fatSector = RawU32(header + 76 + 4 * fatIndex);
    const uint8_t* fat = fatSector < 0xFFFFFFFA ? sectors.Read(fatSector) : nullptr;
    if (!fat) break;
    s = RawU32(fat + 4 * (s % perFat));
  }
  if (entries.size() > kDirectoryEntries * 128) entries.resize(kDirectoryEntries * 128);
  return entries;
}

// Is a stream named name among the root storage's children? They form a tree
// through the left and right sibling links, from the root entry's child.
bool RootHasStream(const std::vector<uint8_t>& entries, const char* name) {
  const uint32_t count = uint32_t(entries.size() / 128);
  if (count == 0) return false;
  std::vector<bool> seen(count, false);
  std::vector<uint32_t> todo{RawU32(entries.data() + 76)};
  while (!todo.empty()) {
    const uint32_t i = todo.back();
    todo.pop_back();
    if (i >= count || seen[i]) continue;
    seen[i] = true;
    const uint8_t* e = entries.data() + size_t(i) * 128;
    if (e[66] == 2 && EntryNamed(entries.data(), int(i), name)) return true;
    todo.push_back(RawU32(e + 68));
    todo.push_back(RawU32(e + 72));
  }
  return false;
}

}  // namespace

// Byte 0 of every accepted sector: compound file magic.
const RawSignatureKey FileOLEAnalyser::kSignatureKey = {0, 1, {0xD0}};

BOOL FileOLEAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (std::memcmp(sector, kOleMagic, sizeof(kOleMagic)) != 0) return FALSE;
  hit->dwFileType = 44;
  return TRUE;
}

BOOL FileOLEAnalyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) {
  uint8_t header[512];
  {
    RawFileWindowReader reader;
    reader.Attach(device, hit->llStartSector);
    const uint8_t* p = reader.GetBytesAt(0);
    if (!p) return FALSE;
    std::memcpy(header, p, sizeof(header));
  }
  // Version 3 files use 512-byte sectors, version 4 files 4096-byte ones.
  uint16_t shift = RawU16(header + 30);
  if (shift != 9 && shift != 12) return FALSE;
  SectorReader sectors(device, hit->llStartSector, shift);
  const uint32_t perFat = sectors.EntriesPerSector();
  const uint64_t max = RawMaxFileSize();

  uint64_t count = 0;
  uint32_t last = kFree;
  for (int i = 0; i < 109; ++i) {
    uint32_t e = RawU32(header + 76 + 4 * i);
    if (e != kFree) {
      ++count;
      last = e;
    }
  }
  uint32_t next = RawU32(header + 68);
  for (uint64_t n = 0; next != kEndOfChain; ++n) {
    // The list only goes forward, but across the whole disk if need be.
    if ((uint64_t(next) + 1) * sectors.SectorBytes() > max) return FALSE;
    RawWalkPump(n);
    const uint8_t* list = sectors.Read(next);
    if (!list) return FALSE;
    for (uint32_t i = 0; i + 1 < perFat; ++i) {
      uint32_t e = RawU32(list + 4 * i);
      if (e != kFree) {
        ++count;
        last = e;
      }
    }
    uint32_t following = RawU32(list + 4 * (perFat - 1));
    if (following <= next || following == kFree) break;
    next = following;
  }
  // No allocation table: nothing says how long the file is.
  if (count == 0 || last == kFree) return FALSE;
  uint64_t used = 0;
  const uint8_t* fat = sectors.Read(last);
  if (!fat) return FALSE;
  for (uint32_t i = perFat; i-- > 0;) {
    if (RawU32(fat + 4 * i) != kFree) {
      used = i + 1;
      break;
    }
  }
  uint64_t size = ((count - 1) * perFat + used + 1) * sectors.SectorBytes();

  // Directory entries 0 to 3 lie in the first 512 bytes of the directory.
  const uint8_t* dir = sectors.Read(RawU32(header + 48), 1);
  if (!dir) {
    if (size > 0xA00000) return FALSE;
    hit->dwFileType = 39;
    hit->llFileSize = size;
    return TRUE;
  }
  // Other writers put the main stream after entry 3: the root's children in
  // the directory's first entries count as well.
  std::vector<uint8_t> firstDir(dir, dir + 512);
  const std::vector<uint8_t> entries = ReadDirectoryEntries(sectors, header);
  dir = firstDir.data();
  uint32_t type = 39;
  if (EntryNamed(dir, 0, "WordDocument") || EntryNamed(dir, 1, "WordDocument") || EntryNamed(dir, 2, "WordDocument") ||
      EntryNamed(dir, 3, "WordDocument") || RootHasStream(entries, "WordDocument"))
    type = 21;
  if (EntryNamed(dir, 1, "Workbook") || EntryNamed(dir, 2, "Workbook") || EntryNamed(dir, 1, "Book") ||
      EntryNamed(dir, 2, "Book") || RootHasStream(entries, "Workbook") || RootHasStream(entries, "Book"))
    type = 67;
  if (EntryNamed(dir, 1, "PowerPoint Document") || EntryNamed(dir, 2, "PowerPoint Document") ||
      EntryNamed(dir, 3, "PowerPoint Document") || RootHasStream(entries, "PowerPoint Document"))
    type = 48;
  if (EntryNamed(dir, 1, "Pictures", true)) type = 48;
  if (EntryNamed(dir, 1, "PP40")) type = 48;
  if (EntryNamed(dir, 1, "Scene")) type = 35;
  if (EntryNamed(dir, 1, "VisioDocument")) {
    type = 62;
    size += 1024;
  }
  if (EntryNamed(dir, 1, "PerfectOffice_MAIN") && EntryNamed(dir, 2, "PerfectOffice_OBJECTS")) {
    type = 64;
    if (EntryNamed(dir, 3, "\x05SummaryInformation")) {
      type = 57;
    } else {
      static const uint8_t zero[16] = {0};
      if (std::memcmp(dir + 80, zero, 16) == 0) type = 65;
    }
  }
  if (EntryNamed(dir, 1, "Objects") && EntryNamed(dir, 2, "Quill") && EntryNamed(dir, 3, "Escher")) type = 49;
  if (EntryNamed(dir, 1, "NativeContent_MAIN")) type = 53;
  if (EntryNamed(dir, 1, "\x01" "CompObj") && EntryNamed(dir, 2, "   19") && EntryNamed(dir, 3, "   29")) type = 43;
  if (EntryNamed(dir, 1, "PropData") && EntryNamed(dir, 2, "Forms") && EntryNamed(dir, 3, "Reports")) type = 3;
  hit->dwFileType = type;
  hit->llFileSize = size;
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kOLEFormats[] = {
    {3, "ADP", "Access Project file", "(.adp)", kRawTreeDatabases, 0, &kRawOLEAnalyser, nullptr},
    {35, "MAX", "3d Studio Max file", "(.max)", kRawTreeGraphics, 0, &kRawOLEAnalyser, nullptr},
    {39, "MOF", "MOF file", "(.mof)", kRawTreeDocuments, 4, &kRawOLEAnalyser, nullptr},
    {43, "MPP", "Microsoft Project file", "(.mpp)",
     kRawTreeDocuments, 5, &kRawOLEAnalyser, nullptr},
    {44, "OLE", "Compound file", nullptr, kRawTreeNone, 0, &kRawOLEAnalyser, nullptr},
    {48, "PPT", "Microsoft PowerPoint Presentation file", "(.ppt)",
     kRawTreeDocuments, 8, &kRawOLEAnalyser, nullptr},
    {49, "PUB", "Microsoft Publisher Document", "(.pub)",
     kRawTreeDocuments, 10, &kRawOLEAnalyser, nullptr},
    {53, "QPW", "QuattroPro 7 File", "(.qpw)", kRawTreeGraphics, 27, &kRawOLEAnalyser, nullptr},
    {62, "VSD", "Microsoft Visio Drawing", "(.vsd)",
     kRawTreeDocuments, 13, &kRawOLEAnalyser, nullptr},
    {67, "XLS", "Microsoft Excel XML Documents", "(.xls)",
     kRawTreeDocuments, 16, &kRawOLEAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawOLEAnalyser = RawAnalyserOf<FileOLEAnalyser>(kOLEFormats);
