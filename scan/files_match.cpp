/*
 * Measures how well a found partition fits the raw scan: how many of its named files start where a
 * raw file of the same type was found. Names are reduced to an extension and then to a raw type
 * id, and entries with type 0 are dropped. CountFilesMatch later turns the kept first clusters
 * into sectors with the partition's geometry and looks them up in the container. It needs the list
 * in rising sector order.
 */
#include "scan/files_match.h"

#include <map>
#include <string>

#include "filesystem/ntfs/ntfs_record.h"
#include "filesystem/ntfs/ntfs_runlist.h"
#include "scan/raw_file_info_container.h"
#include "scan/raw_analyser.h"
#include "storage/scan_settings.h"

namespace {

char16_t Upper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

const std::map<std::u16string, uint16_t>& ExtensionMap() {
  static const std::map<std::u16string, uint16_t> map = [] {
    std::map<std::u16string, uint16_t> m;
    RawFileTypeName* names = RawFileTypeNames();
    // Ids start at 1 because 0 is the answer for an unknown extension.
    for (uint16_t id = 1; id <= BuiltinRawTypeCount(); ++id) {
      std::u16string key;
      for (int i = 0; i < 4 && names[id][i]; ++i) key.push_back(Upper(static_cast<unsigned char>(names[id][i])));
      // emplace keeps the existing entry, so of two ids with the same name the lower one wins.
      m.emplace(key, id);
    }
    return m;
  }();
  return map;
}

// The extension of a name: what follows its last dot; none for names of two
// characters or less, without a dot, with the dot first, or with an extension
// of five or more characters.
template <class Ch>
bool FindExtension(const Ch* name, int length, int* start) {
  if (!name || length <= 2) return false;
  int dot = -1;
  for (int i = length - 1; i >= 0; --i) {
    if (name[i] == '.') {
      dot = i;
      break;
    }
  }
  if (dot <= 0) return false;
  // "a.jpeg" has length 6 and its dot at 1, so 6 - 1 - 1 = 4 passes; five characters fail. A
  // trailing dot passes with an empty extension.
  if (length - dot - 1 >= 5) return false;
  *start = dot + 1;
  return true;
}

}  // namespace

uint16_t GetRawTypeFromExtension(const char16_t* ext, int length) {
  if (!ext || length < 0 || length > 4) return 0;
  std::u16string key;
  for (int i = 0; i < length; ++i) key.push_back(Upper(ext[i]));
  const auto& m = ExtensionMap();
  auto it = m.find(key);
  return it == m.end() ? 0 : it->second;
}

uint16_t GetRawTypeFromName(const char16_t* name, int length) {
  int start = 0;
  if (!FindExtension(name, length, &start)) return 0;
  return GetRawTypeFromExtension(name + start, length - start);
}

uint16_t GetRawTypeFromName(const char* name, int length) {
  int start = 0;
  if (!FindExtension(name, length, &start)) return 0;
  // Four are enough, as FindExtension refuses longer extensions.
  char16_t ext[4];
  int n = length - start;
  for (int i = 0; i < n; ++i) ext[i] = static_cast<unsigned char>(name[start + i]);
  return GetRawTypeFromExtension(ext, n);
}

void AddFoundFileEntryFromShortName(FoundFileEntryList& list, const char* name, int length, int64_t firstCluster,
                                    int64_t sector) {
  // Negative values must go before the casts below, which would make them huge unsigned numbers.
  if (firstCluster < 0 || sector < 0) return;
  uint16_t type = GetRawTypeFromName(name, length);
  if (type == 0) return;
  list.push_back(FoundFileEntry{type, static_cast<uint64_t>(firstCluster), static_cast<uint64_t>(sector)});
}

bool MakeFoundFileEntryFromFileRecord(uint8_t* record, uint64_t sector, FoundFileEntry& entry, int length) {
  NtfsFileRecord r;
  if (!r.Open(record, length, false)) return false;
  bool ok = false;
  const uint8_t* fn = r.FindAttribute(NTFS_ATTR_FILE_NAME, 0);
  int len = fn ? GetNtfsFileNameLength(fn) : 0;
  const uint8_t* text = fn ? GetNtfsFileNameText(fn) : nullptr;
  if (len > 0 && text) {
    char16_t name[256];
    if (len > 255) len = 255;
    // The name is little-endian UTF-16, joined from bytes so that the text needs no alignment.
    for (int i = 0; i < len; ++i) name[i] = static_cast<char16_t>(text[2 * i] | (text[2 * i + 1] << 8));
    uint16_t type = GetRawTypeFromName(name, len);
    if (type != 0) {
      NtfsRunList runs;
      CollectNtfsDataRuns(r, runs, true, nullptr);
      // ~0 marks a file with no first cluster; the caller's entry then stays untouched and the
      // result is false.
      uint64_t lcn = runs.IsEmpty() ? ~0ULL : runs.VcnToLcn(0);
      if (lcn != ~0ULL) {
        entry.wRawType = type;
        entry.u64FirstCluster = lcn;
        entry.u64Sector = sector;
        ok = true;
      }
    }
  }
  r.Release();
  return ok;
}

CRawFileInfo* FindRawHitAtSector(uint64_t sector, const CRawFileInfoContainer* container) {
  return container ? container->FindBySector(sector) : nullptr;
}

void CountFilesMatch(const FoundFileEntryList& list, const CRawFileInfoContainer* container,
                     CSearchedPartitionInfo* p) {
  if (!p || !container || p->m_bySectorsPerCluster == 0) return;
  uint64_t d = p->m_u64DataAreaStartSector;
  uint64_t span = p->m_dwPartitionSectors;
  uint64_t c = p->m_bySectorsPerCluster;
  for (const FoundFileEntry& e : list) {
    if (e.u64Sector < d) continue;
    // Rising order makes this a break: all later entries lie past the partition too. The check
    // above keeps the subtraction from wrapping.
    if (e.u64Sector - d >= span) break;
    // D <= target < E, without letting a cluster number from disk wrap.
    if (e.u64FirstCluster >= (span + c - 1) / c) continue;
    // Clusters count from 0 at the data area's start. With span 1000 and 8 sectors per cluster the
    // limit is 1007 / 8 = 125, so cluster 124 gives offset 992 and 125 is skipped.
    uint64_t off = e.u64FirstCluster * c;
    if (off >= span) continue;
    CRawFileInfo* hit = FindRawHitAtSector(d + off, container);
    if (hit && hit->dwFileType == e.wRawType) ++p->m_u64FilesMatch;
  }
}
