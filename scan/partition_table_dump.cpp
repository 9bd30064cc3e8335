/*
 * Turns the lost partitions found on a disk into a script in sfdisk's dump format.
 * WriteFoundTableFile has DumpPartitionsOfHits choose the label type and a sorted list without
 * overlaps, passes both to SfdiskDumpText and writes the text. Where a sound GPT copy still has an
 * entry at a hit's start, its size, type, identifier and name are used in place of values derived
 * from the hit.
 */
#include "scan/partition_table_dump.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/name_text.h"
#include "storage/partition_table.h"
#include "storage/recognition_checks.h"

// Stops at the first zero unit or after count units, so the input needs no terminator.
std::string Utf16ToUtf8(const uint16_t* u, size_t count) {
  std::string out;
  for (size_t i = 0; i < count && u[i]; ++i) {
    uint32_t c = u[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && u[i + 1] >= 0xDC00 && u[i + 1] < 0xE000) {
      // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600. A surrogate without
      // its partner becomes U+FFFD below.
      c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::string SfdiskDumpText(bool gpt, const std::vector<DumpPartition>& partitions) {
  std::string text = gpt ? "label: gpt\nunit: sectors\n\n" : "label: dos\nunit: sectors\n\n";
  for (const DumpPartition& p : partitions) {
    // Only the two numbers and the short type go through the fixed buffer; the name has no such
    // bound and is appended to the string.
    char line[160];
    std::snprintf(line, sizeof line, "start=%llu, size=%llu, type=%s", static_cast<unsigned long long>(p.start),
                  static_cast<unsigned long long>(p.sectors), p.type.c_str());
    text += line;
    if (gpt && !p.uuid.empty()) text += ", uuid=" + p.uuid;
    if (gpt && !p.name.empty()) {
      // sfdisk ends a quoted name at its next quote: none may be inside.
      std::string name;
      for (char c : p.name)
        if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20) name += c;
      text += ", name=\"" + name + "\"";
    }
    text += "\n";
  }
  return text;
}

// Returns the number of partitions written, which can be 0, or -1 when the file cannot be opened,
// written or closed.
int WriteFoundTableFile(const std::string& path, IStorageDevice* disk, const std::list<LOST_PARTITION_INFO*>& hits) {
  bool gpt = false;
  const std::vector<DumpPartition> table = DumpPartitionsOfHits(disk, hits, &gpt);
  const std::string text = SfdiskDumpText(gpt, table);
  FILE* f = OpenFileByName(NameOfAnsiPath(path.c_str()).c_str(), "wb");
  if (!f) return -1;
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // The close comes first in the condition, so it happens even after a failed write. Its result
  // counts because buffered data may reach the disk only then.
  if (std::fclose(f) != 0 || !written) return -1;
  return static_cast<int>(table.size());
}

namespace {

struct Entry {
  uint64_t sectors;
  std::string type, uuid, name;
};

// The entries of the first sound GPT copy at either block size, by start sector.
bool ReadSoundEntries(IStorageDevice* disk, std::map<uint64_t, Entry>* out) {
  // The disk must not be null here; the caller tests it.
  const uint64_t total = disk->GetTotalSectors();
  bool found = false;
  ForEachSoundGptCopy(disk, [&](const GptHeader& h, uint32_t scale, const std::vector<uint8_t>& entries) {
    for (uint32_t i = 0; i < h.entryCount; ++i) {
      const uint8_t* e = &entries[size_t(i) * h.entrySize];
      if (!IsPartitionEntryUsed(e)) continue;
      const uint64_t first = recognition::Le64(e + 32), last = recognition::Le64(e + 40);
      // The last block is inclusive, hence the + 1 below: blocks 256 to 511 at scale 8 become 2048
      // sectors from sector 2048.
      if (last < first || last >= total / scale) continue;
      uint16_t name[36];
      for (int k = 0; k < 36; ++k) name[k] = recognition::Le16(e + 56 + 2 * k);
      (*out)[first * scale] = {(last - first + 1) * scale, FormatGuidText(e), FormatGuidText(e + 16),
                               Utf16ToUtf8(name, 36)};
    }
    found = true;
    return false;  // the first sound copy
  });
  return found;
}

// FAT, NTFS and exFAT share the default, since GPT has one basic data type for them.
const char* GptTypeOf(int32_t fs) {
  switch (fs) {
    case FS_EXT2:
    case FS_EXT3:
    case FS_EXT4: return "0FC63DAF-8483-4772-8E79-3D69D8477DE4";  // Linux file system
    case FS_HFSPLUS: return "48465300-0000-11AA-AA11-00306543ECAC";  // Apple HFS+
    case FS_APFS: return "7C3457EF-0000-11AA-AA11-00306543ECAC";     // Apple APFS
    default: return "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";      // basic data
  }
}

// The values are hexadecimal without a prefix, as sfdisk expects for a dos label.
const char* MbrTypeOf(int32_t fs) {
  switch (fs) {
    case FS_FAT12: return "1";
    case FS_FAT16: return "6";
    case FS_FAT32: return "c";
    case FS_EXT2:
    case FS_EXT3:
    case FS_EXT4: return "83";
    case FS_HFSPLUS:
    case FS_APFS: return "af";
    default: return "7";  // NTFS and exFAT
  }
}

}  // namespace

// The order of the hits is their priority: where two overlap, the earlier one stays.
std::vector<DumpPartition> DumpPartitionsOfHits(IStorageDevice* disk, const std::list<LOST_PARTITION_INFO*>& hits,
                                                bool* gpt) {
  std::map<uint64_t, Entry> entries;
  const uint64_t total = disk ? disk->GetTotalSectors() : 0;
  bool isGpt = disk && ReadSoundEntries(disk, &entries);
  if (disk && !isGpt) isGpt = IsGptProtectiveMbr(disk) != FALSE;
  // An MBR entry holds 32-bit sector numbers, so a larger disk needs GPT whatever was found on it.
  if (total > 0xFFFFFFFFull) isGpt = true;
  for (const LOST_PARTITION_INFO* h : hits)
    if (h && (h->nSource == kLostFromPrimaryGpt || h->nSource == kLostFromBackupGpt)) isGpt = true;
  std::vector<DumpPartition> out;
  for (const LOST_PARTITION_INFO* h : hits) {
    if (!h || h->llSectorCount == 0 || !IsLostPartitionOnDisk(h->nSource)) continue;
    DumpPartition p;
    p.start = h->llStartSector;
    p.sectors = h->llSectorCount;
    // The copy of an NTFS boot sector lies in the partition's last sector, past the count.
    if (h->fsType == FS_NTFS && p.start + p.sectors < total) ++p.sectors;
    auto e = entries.find(p.start);
    // The entry's size replaces the hit's, including the sector just added, so this must come
    // before the overlap test.
    if (isGpt && e != entries.end()) {
      p.sectors = e->second.sectors;
      p.type = e->second.type;
      p.uuid = e->second.uuid;
      p.name = e->second.name;
    } else {
      p.type = isGpt ? GptTypeOf(h->fsType) : MbrTypeOf(h->fsType);
    }
    bool overlaps = false;
    for (const DumpPartition& q : out)
      if (p.start < q.start + q.sectors && q.start < p.start + p.sectors) overlaps = true;
    if (!overlaps) out.push_back(p);
  }
  // A table lists its partitions by start.
  std::sort(out.begin(), out.end(), [](const DumpPartition& a, const DumpPartition& b) { return a.start < b.start; });
  if (gpt) *gpt = isGpt;
  return out;
}
