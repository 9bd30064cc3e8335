/*
 * Turns a disk's partition tables into records, each with its own window device.
 * EnumerateDiskPartitions picks the path: nothing for a dynamic disk, the GPT behind a protective
 * MBR, otherwise a whole-disk volume and then the MBR with its EBR chains. Table entries meet in
 * AddPartition, which recognises the file system, settles the length and appends the record; its
 * callers then fill in table-specific fields through list->back(), so only after a TRUE answer.
 * FreeBasicPartitionList releases the records. Drive letters come later, matched to finished
 * records by start sector.
 */
#include "storage/partition_table.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "platform/kelmtrace/kelmtrace.h"
#include "storage/device_io.h"
#include "storage/recognition_checks.h"

using recognition::Le16;
using recognition::Le32;
using recognition::Le64;

namespace {

// The four 16-byte entries fill bytes 446 to 509, right before the signature at 510.
const size_t kEntryOffsets[4] = {446, 462, 478, 494};

bool ReadSector(IStorageDevice* disk, uint64_t sector, uint8_t* buffer) {
  return disk->ReadSectors(buffer, sector, 1) != FALSE;
}

bool IsTableSector(const uint8_t* s) { return s[510] == 0x55 && s[511] == 0xAA && HasValidBootIndicators(s); }

// The two type bytes of an extended partition, the second being the LBA variant.
bool IsExtendedType(uint8_t type) { return type == 0x05 || type == 0x0F; }

bool ListHasStart(const BasicPartitionList* list, uint64_t start) {
  for (const BASIC_PARTITION_RECORD* r : *list)
    if (r->llStartSector == start) return true;
  return false;
}

// Compared as text with FormatGuidText's output, so an entry must be in upper case, with dashes
// and without braces. A GPT entry whose type is missing here is left out of the list.
const char* const kKnownGptTypes[] = {
    "024DEE41-33E7-11D3-9D69-0008C781F39F",
    "C12A7328-F81F-11D2-BA4B-00A0C93EC93B",
    "E3C9E316-0B5C-4DB8-817D-F92DF00215AE",
    "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7",
    "5808C8AA-7E8F-42E0-85D2-E1E90434CFB3",
    "AF9B60A0-1431-4F62-BC68-3311714A69AD",
    "75894C1E-3AEB-11D3-B7C1-7B03A0000000",
    "E2A1E728-32E3-11D6-A682-7B03A0000000",
    "A19D880F-05FC-4D3B-A006-743F0F84911E",
    "0657FD6D-A4AB-43C4-84E5-0933C84B4F4F",
    "E6D6D379-F507-44C2-A23C-238F2A3DF928",
    "8DA63339-0007-60C0-C436-083AC8230908",
    "516E7CB4-6ECF-11D6-8FF8-00022D09712B",
    "516E7CB5-6ECF-11D6-8FF8-00022D09712B",
    "516E7CB6-6ECF-11D6-8FF8-00022D09712B",
    "516E7CB8-6ECF-11D6-8FF8-00022D09712B",
    "48465300-0000-11AA-AA11-00306543ECAC",
    "55465300-0000-11AA-AA11-00306543ECAC",
    "52414944-0000-11AA-AA11-00306543ECAC",
    "52414944-5F4F-11AA-AA11-00306543ECAC",
    "426F6F74-0000-11AA-AA11-00306543ECAC",
    "4C616265-6C00-11AA-AA11-00306543ECAC",
    "5265636F-7665-11AA-AA11-00306543ECAC",
    "6A82CB45-1DD2-11B2-99A6-080020736631",
    "6A85CF4D-1DD2-11B2-99A6-080020736631",
    "6A87C46F-1DD2-11B2-99A6-080020736631",
    "6A8B642B-1DD2-11B2-99A6-080020736631",
    "6A898CC3-1DD2-11B2-99A6-080020736631",
    "6A8EF2E9-1DD2-11B2-99A6-080020736631",
    "6A90BA39-1DD2-11B2-99A6-080020736631",
    "6A9283A5-1DD2-11B2-99A6-080020736631",
    "6A945A3B-1DD2-11B2-99A6-080020736631",
    "6A9630D1-1DD2-11B2-99A6-080020736631",
    "6A980767-1DD2-11B2-99A6-080020736631",
    "6A96237F-1DD2-11B2-99A6-080020736631",
    "6A8D2AC7-1DD2-11B2-99A6-080020736631",
    // Apple APFS container.
    "7C3457EF-0000-11AA-AA11-00306543ECAC",
    // Linux file-system data: where ext2, ext3 and ext4 volumes live on a GPT disk.
    "0FC63DAF-8483-4772-8E79-3D69D8477DE4",
};

}  // namespace

void FreeBasicPartitionList(BasicPartitionList* list, bool deleteDevices) {
  for (BASIC_PARTITION_RECORD* r : *list) {
    // With deleteDevices false the windows outlive their records, and whoever kept the pointers
    // must delete them.
    if (deleteDevices) delete r->pDevice;
    delete r;
  }
  list->clear();
}

BOOL HasValidBootIndicators(const uint8_t* s) {
  for (size_t off : kEntryOffsets)
    if (s[off] != 0x00 && s[off] != 0x80) return FALSE;
  return TRUE;
}

// Judges the bytes alone, without reading the disk, and more strictly than IsTableSector: a
// volume's boot sector, an implausible entry or an empty table all make it false.
bool IsPartitionTableSector(const uint8_t* s) {
  if (std::memcmp(s, "EFI PART", 8) == 0) {
    const uint32_t headerSize =
        uint32_t(s[12]) | uint32_t(s[13]) << 8 | uint32_t(s[14]) << 16 | uint32_t(s[15]) << 24;
    // 92 bytes is the length of the header's defined fields; a larger one must still fit in this
    // sector.
    return headerSize >= 92 && headerSize <= 512;
  }
  if (s[510] != 0x55 || s[511] != 0xAA || !HasValidBootIndicators(s)) return false;
  // A volume's boot sector is signed too; its boot code fills the table's place.
  if (std::memcmp(s + 3, "NTFS    ", 8) == 0 || std::memcmp(s + 3, "EXFAT   ", 8) == 0) return false;
  const uint32_t bytesPerSector = uint32_t(s[11]) | uint32_t(s[12]) << 8;
  // A FAT boot sector: one or two FATs at byte 16 and a power of two of sectors per cluster at
  // byte 13. x & (x - 1) clears the lowest set bit, so 8 & 7 is 0 while 6 & 5 is 4.
  if ((bytesPerSector == 512 || bytesPerSector == 4096) && (s[16] == 1 || s[16] == 2) && s[13] != 0 &&
      (s[13] & (s[13] - 1)) == 0)
    return false;
  int used = 0;
  for (size_t off : kEntryOffsets) {
    const uint8_t* e = s + off;
    if (!IsPartitionEntryUsed(e)) continue;
    const uint32_t start = uint32_t(e[8]) | uint32_t(e[9]) << 8 | uint32_t(e[10]) << 16 | uint32_t(e[11]) << 24;
    const uint32_t count = uint32_t(e[12]) | uint32_t(e[13]) << 8 | uint32_t(e[14]) << 16 | uint32_t(e[15]) << 24;
    // One used entry without type, start or length disqualifies the whole sector, not just that
    // entry.
    if (e[4] == 0 || start == 0 || count == 0) return false;
    // A GPT's protective entry: its headers are the table.
    if (e[4] != 0xEE) ++used;
  }
  return used > 0;
}

BOOL IsPartitionEntryUsed(const uint8_t* e) {
  for (int i = 0; i < 16; ++i)
    if (e[i]) return TRUE;
  return FALSE;
}

BOOL IsDynamicDiskMbr(IStorageDevice* disk) {
  uint8_t s[512];
  if (!ReadSector(disk, 0, s)) return FALSE;
  // Type 0x42 in any of the four entries marks a dynamic disk. The signature is not looked at, and
  // a failed read counts as not dynamic.
  for (size_t off : kEntryOffsets)
    if (s[off + 4] == 0x42) return TRUE;
  return FALSE;
}

BOOL IsGptProtectiveMbr(IStorageDevice* disk) {
  uint8_t s[512];
  if (!ReadSector(disk, 0, s)) return FALSE;
  // Byte 450 is the type of the first entry (446 + 4); a 0xEE in a later entry does not count.
  return s[510] == 0x55 && s[511] == 0xAA && s[450] == 0xEE;
}

std::string FormatGuidText(const uint8_t* g) {
  char text[40];
  // The first three fields are stored little-endian, the last eight bytes in order: A2 A0 D0 EB E5
  // B9 33 44 on disk begins the text EBD0A0A2-B9E5-4433. The text takes 36 characters and its
  // zero.
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Le32(g), Le16(g + 4),
                Le16(g + 6), g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
  return text;
}

BOOL IsKnownGptPartitionType(const uint8_t* typeGuid) {
  std::string text = FormatGuidText(typeGuid);
  for (const char* known : kKnownGptTypes)
    if (text == known) return TRUE;
  return FALSE;
}

BOOL AddPartition(IStorageDevice* disk, BasicPartitionList* list, uint64_t start, uint64_t count) {
  const uint64_t diskSize = disk->GetTotalSectors();
  // An entry that starts at or past the disk's end has no sectors here; left
  // to the clipping below it would become a window of about 2^64 sectors.
  if (start >= diskSize) return FALSE;
  // A length of zero or past the end becomes the rest of the disk: on 1000 sectors, an entry at
  // 900 for 200 is cut to 100.
  if (count == 0 || count > diskSize - start) count = diskSize - start;
  RecognizedVolume fs = RecognizeVolume(disk, start);
  // A copy kept at the volume's end (NTFS's backup boot sector) is found only
  // by a recogniser that sees where the partition ends.
  if (fs.type == FS_UNKNOWN) {
    CBasicPartitionDevice window(disk, start, count);
    fs = RecognizeVolume(&window, 0);
  }
  if (fs.type != FS_UNKNOWN && fs.copy[0])
    LogInfo("The partition at sector %I64u (%s) is read from its %s.", static_cast<unsigned long long>(start),
            GetFileSystemTypeName(fs.type), fs.copy);
  BASIC_PARTITION_RECORD* r = new BASIC_PARTITION_RECORD;
  // Fields that only some callers fill, such as mbrType and the GPT name, start as zeros. The
  // record must stay free of members with constructors, because this would overwrite them.
  std::memset(r, 0, sizeof *r);
  // Keeps the table's length, after clipping, before the file system's own count may replace it
  // below.
  r->llEntrySectors = count;
  r->fsType = FS_UNKNOWN;
  if (fs.type != FS_UNKNOWN) {
    // The file system's count wins over the entry's, shorter or longer, as long as it ends before
    // the disk does. An entry of 100000 sectors holding a volume of 99999 gives llSectorCount
    // 99999 and llEntrySectors 100000.
    if (fs.totalSectors != 0 && fs.totalSectors < diskSize - start) count = fs.totalSectors;
    r->fsType = fs.type;
    std::memcpy(r->szLabel, fs.label, sizeof r->szLabel);
    r->szLabel[sizeof r->szLabel - 1] = 0;
    std::snprintf(r->copyUsed, sizeof r->copyUsed, "%s", fs.copy);
  }
  if (count == 0) {
    delete r;
    return FALSE;
  }
  r->llStartSector = start;
  r->llSectorCount = count;
  r->pDevice = new CBasicPartitionDevice(disk, start, count);
  list->push_back(r);
  return TRUE;
}

BOOL AddMbrPartition(IStorageDevice* disk, BasicPartitionList* list, const uint8_t* entry, uint64_t base) {
  // Starts in a table are relative: base is 0 for the MBR and the EBR's own sector for a logical
  // partition. An entry of 63 in an EBR at 6000 starts at 6063.
  if (!AddPartition(disk, list, base + Le32(entry + 8), Le32(entry + 12))) return FALSE;
  list->back()->mbrType = entry[4];
  return TRUE;
}

BOOL AddGptPartition(IStorageDevice* disk, BasicPartitionList* list, const uint8_t* entry, uint32_t scale) {
  uint64_t first = Le64(entry + 32), last = Le64(entry + 40);
  // The ending LBA is inclusive; one before the start is no partition at all.
  if (last < first) return FALSE;
  // Wraps to 0 when the entry spans 0 to 2^64 - 1, which the next line refuses; AddPartition would
  // take a 0 for the rest of the disk.
  uint64_t count = last - first + 1;
  if (count == 0) return FALSE;  // the whole 64-bit range
  // Logical blocks of a disk with larger sectors, as device sectors.
  if (first > ~0ull / scale || count > ~0ull / scale) return FALSE;
  // With scale 8, blocks 256 to 511 become 2048 device sectors starting at sector 2048.
  if (!AddPartition(disk, list, first * scale, count * scale)) return FALSE;
  BASIC_PARTITION_RECORD* r = list->back();
  std::memcpy(r->typeGuid, entry, 16);
  std::memcpy(r->uniqueGuid, entry + 16, 16);
  for (int i = 0; i < 36; ++i) r->wszName[i] = Le16(entry + 56 + 2 * i);
  return TRUE;
}

const char* GptCopyName(GptCopy copy) {
  switch (copy) {
    case kGptCopyPrimary: return "primary GPT";
    case kGptCopyBackup: return "backup GPT";
    case kGptCopyUnchecked: return "unchecked GPT";
    default: return "";
  }
}

std::string GptEntryNameText(const BASIC_PARTITION_RECORD& r) {
  WCHAR text[36];
  int units = 0;
  // A name that uses all 36 units has no terminating zero, so the length bounds the loop as well.
  while (units < 36 && r.wszName[units]) {
    text[units] = r.wszName[units];
    ++units;
  }
  if (units == 0) return std::string();
  char ansi[36 * 2 + 1] = {};
  int n = WideCharToMultiByte(CP_ACP, 0x200, text, units, ansi, int(sizeof ansi - 1), nullptr, nullptr);
  // A failed conversion yields an empty name, and PartitionSourceText then shows only the table
  // copy.
  if (n <= 0) return std::string();
  std::string out(ansi, size_t(n));
  // A control character would break the row and the log line.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  return out;
}

std::string PartitionSourceText(const BASIC_PARTITION_RECORD& r) {
  std::string text;
  if (r.gptCopy != kGptCopyNone) {
    text = GptCopyName(r.gptCopy);
    const std::string name = GptEntryNameText(r);
    if (!name.empty()) text += ", \"" + name + "\"";
  }
  // Joins what is known: a GPT record reads like backup GPT, "Data", read from its ..., while a
  // record without a GPT copy starts at "read from its" or stays empty.
  const size_t copy = strnlen(r.copyUsed, sizeof r.copyUsed);
  if (copy) text += (text.empty() ? "read from its " : ", read from its ") + std::string(r.copyUsed, copy);
  return text;
}

uint32_t GptSectorScale(IStorageDevice* disk) {
  uint8_t s[512];
  if (ReadSector(disk, 1, s) && std::memcmp(s, "EFI PART", 8) == 0) return 1;
  // A disk of 4096-byte logical sectors keeps its header in the second of them.
  if (ReadSector(disk, 8, s) && std::memcmp(s, "EFI PART", 8) == 0) return 8;
  // Also the answer when neither sector holds a header, so 1 may be a mere assumption;
  // EnumerateGptPartitions tries the other size when no sound copy turns up.
  return 1;
}

BOOL AddWholeDiskVolume(IStorageDevice* disk, BasicPartitionList* list) {
  RecognizedVolume fs = RecognizeVolume(disk, 0);
  if (fs.type == FS_UNKNOWN) return FALSE;
  uint64_t diskSize = disk->GetTotalSectors();
  uint64_t count = fs.totalSectors;
  // A count of zero, or one larger than the disk, becomes the disk's size. llEntrySectors stays 0
  // here, as no table entry gave a length.
  if (diskSize < count || count == 0) count = diskSize;
  if (count == 0) return FALSE;
  BASIC_PARTITION_RECORD* r = new BASIC_PARTITION_RECORD;
  std::memset(r, 0, sizeof *r);
  r->llStartSector = 0;
  r->llSectorCount = count;
  r->fsType = fs.type;
  std::memcpy(r->szLabel, fs.label, sizeof r->szLabel);
  r->szLabel[sizeof r->szLabel - 1] = 0;
  std::snprintf(r->copyUsed, sizeof r->copyUsed, "%s", fs.copy);
  r->pDevice = new CBasicPartitionDevice(disk, 0, count);
  list->push_back(r);
  return TRUE;
}

BOOL EnumerateEbrChain(IStorageDevice* disk, BasicPartitionList* list, uint64_t extendedStart, uint64_t firstEbr) {
  // Depth first in entry order, on an explicit stack; every EBR is read at
  // most once, so a chain that leads back to itself ends.
  struct Frame {
    uint64_t sector;
    uint8_t data[512];
    int next;
  };
  std::vector<Frame> stack;
  std::set<uint64_t> visited;
  BOOL added = FALSE;
  uint32_t read = 0;
  auto push = [&](uint64_t sector) {
    // The limit counts sectors tried, not tables found: a sector that cannot be read or is no
    // table uses up one of the kMaxEbrChain reads too.
    if (read >= kMaxEbrChain || !visited.insert(sector).second) return;
    ++read;
    Frame f;
    f.sector = sector;
    f.next = 0;
    // A bad EBR is dropped without ending the walk; tables already on the stack go on with their
    // remaining entries.
    if (!ReadSector(disk, sector, f.data) || !IsTableSector(f.data)) return;
    stack.push_back(f);
  };
  push(firstEbr);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= 4) {
      stack.pop_back();
      continue;
    }
    // next moves on before the entry is handled, so that this table resumes with the following
    // entry once a nested EBR has been popped.
    const uint8_t* e = f.data + kEntryOffsets[f.next++];
    if (!IsPartitionEntryUsed(e)) continue;
    uint64_t s = f.sector;
    if (ListHasStart(list, s + Le32(e + 8))) return added;  // loops back into a listed partition
    uint8_t type = e[4];
    if (IsExtendedType(type)) {
      // Links count from the start of the extended partition, not from this EBR as partitions do.
      // With extendedStart 1000, a link of 5000 found in any EBR leads to sector 6000.
      push(extendedStart + Le32(e + 8));  // may move the stack: f is not used after this
    } else if (type != 0x42) {
      if (AddMbrPartition(disk, list, e, s)) added = TRUE;
    }
  }
  return added;
}

BOOL EnumerateMbrPartitions(IStorageDevice* disk, BasicPartitionList* list) {
  uint8_t s[512];
  if (!ReadSector(disk, 0, s) || !IsTableSector(s)) return FALSE;
  BOOL added = FALSE;
  for (size_t off : kEntryOffsets) {
    const uint8_t* e = s + off;
    if (!IsPartitionEntryUsed(e)) continue;
    uint8_t type = e[4];
    if (IsExtendedType(type)) {
      // The first EBR sits in the extended partition's first sector, so one value serves as the
      // base for links and as the place to begin.
      uint64_t ext = Le32(e + 8);
      if (EnumerateEbrChain(disk, list, ext, ext)) added = TRUE;
    } else if (type != 0x42) {
      if (AddMbrPartition(disk, list, e, 0)) added = TRUE;
    }
  }
  return added;
}

namespace {

struct CrcTable {
  uint32_t entry[256];
  CrcTable() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // Eight shift steps work out the CRC of one byte value in advance, with the bit-reversed
      // polynomial of the usual CRC-32; GptCrc32 then needs one lookup per byte.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entry[i] = c;
    }
  }
};

}  // namespace

uint32_t GptCrc32(const uint8_t* data, size_t length) {
  static const CrcTable crcs;  // made once, also when scans enumerate disks at once
  const uint32_t* table = crcs.entry;
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// Fills *h only from a header whose checksum holds, and answers TRUE only when its fields also
// agree with the disk. *h may already be overwritten when the answer is FALSE, so callers must not
// use it then.
BOOL ReadGptHeader(IStorageDevice* disk, uint64_t lba, uint32_t scale, GptHeader* h) {
  const uint64_t blocks = disk->GetTotalSectors() / scale;
  const uint32_t blockBytes = kSectorSize * scale;
  // Block 0 is the MBR, and a block past the end cannot be read.
  if (lba == 0 || lba >= blocks) return FALSE;
  std::vector<uint8_t> b(blockBytes);
  if (!disk->ReadSectors(b.data(), lba * scale, scale)) return FALSE;
  if (std::memcmp(b.data(), "EFI PART", 8) != 0 || Le16(&b[10]) != 1) return FALSE;  // revision 1.x
  const uint32_t size = Le32(&b[12]);
  if (size < 92 || size > blockBytes) return FALSE;
  const uint32_t crc = Le32(&b[16]);
  // The checksum was made with its own field set to zero, so the field is saved first and cleared
  // in the buffer.
  std::memset(&b[16], 0, 4);
  if (GptCrc32(b.data(), size) != crc) return FALSE;
  h->myLba = Le64(&b[24]);
  h->alternateLba = Le64(&b[32]);
  h->firstUsableLba = Le64(&b[40]);
  h->lastUsableLba = Le64(&b[48]);
  h->entriesLba = Le64(&b[72]);
  h->entryCount = Le32(&b[80]);
  h->entrySize = Le32(&b[84]);
  h->entriesCrc = Le32(&b[88]);
  // A header must name the block it was read from and a different one for its twin; a copy that
  // ended up in another block fails here.
  if (h->myLba != lba || h->alternateLba == lba || h->firstUsableLba > h->lastUsableLba) return FALSE;
  if (h->entrySize < 128 || h->entrySize % 8 != 0 || h->entrySize > kMaxGptEntryBytes) return FALSE;
  // Dividing instead of multiplying keeps the check from overflowing and caps the array, and with
  // it the memory ReadGptEntries allocates, at kMaxGptEntryBytes.
  if (h->entryCount > kMaxGptEntryBytes / h->entrySize) return FALSE;
  // The array: whole blocks on the disk, clear of the MBR and of both headers.
  const uint64_t arrayBlocks = (uint64_t(h->entryCount) * h->entrySize + blockBytes - 1) / blockBytes;
  // 128 entries of 128 bytes take 16384 bytes: 32 blocks of 512 or 4 of 4096. The subtraction
  // relies on entriesLba < blocks, tested just before it.
  if (h->entriesLba == 0 || h->entriesLba >= blocks || arrayBlocks > blocks - h->entriesLba) return FALSE;
  for (uint64_t header : {lba, h->alternateLba})
    if (header >= h->entriesLba && header < h->entriesLba + arrayBlocks) return FALSE;
  return TRUE;
}

BOOL ReadGptEntries(IStorageDevice* disk, const GptHeader& h, uint32_t scale, std::vector<uint8_t>* entries) {
  const size_t bytes = size_t(h.entryCount) * h.entrySize;  // bounded by ReadGptHeader
  // Rounds up to whole logical blocks, counted in device sectors: 130 entries of 128 bytes are
  // 16640 bytes, so 33 sectors at scale 1 and 5 * 8 = 40 at scale 8. The checksum covers only the
  // 16640.
  const uint64_t sectors = (bytes + kSectorSize * scale - 1) / (kSectorSize * scale) * scale;
  entries->assign(size_t(sectors) * kSectorSize, 0);
  if (sectors && !disk->ReadSectors(entries->data(), h.entriesLba * scale, sectors)) return FALSE;
  return GptCrc32(entries->data(), bytes) == h.entriesCrc;
}

void ForEachSoundGptCopy(IStorageDevice* disk,
                         const std::function<bool(const GptHeader&, uint32_t scale, const std::vector<uint8_t>& entries)>& visit) {
  const uint64_t total = disk ? disk->GetTotalSectors() : 0;
  for (uint32_t scale : {1u, 8u}) {
    // The smallest layout needs three blocks: the MBR, the header and its backup. A null disk has
    // a total of 0 and ends here for both sizes.
    if (total / scale < 3) continue;
    for (uint64_t lba : {uint64_t(1), total / scale - 1}) {
      GptHeader h;
      std::vector<uint8_t> entries;
      if (!ReadGptHeader(disk, lba, scale, &h) || !ReadGptEntries(disk, h, scale, &entries)) continue;
      // False from the visitor ends the whole search, including the other block size.
      if (!visit(h, scale, entries)) return;
    }
  }
}

namespace {

// The entries of the first sound copy at this block size: the primary, else the
// backup at the primary's alternate block (when its header holds) or the last block.
GptCopy ReadSoundGpt(IStorageDevice* disk, uint32_t scale, GptHeader* h, std::vector<uint8_t>* entries) {
  if (disk->GetTotalSectors() / scale < 3) return kGptCopyNone;
  GptHeader primary;
  // Kept apart from the entries' check: a primary header that holds still tells where the backup
  // is, even when its own entry array is damaged.
  const bool primaryHeld = ReadGptHeader(disk, 1, scale, &primary) != FALSE;
  if (primaryHeld && ReadGptEntries(disk, primary, scale, entries)) {
    *h = primary;
    return kGptCopyPrimary;
  }
  const uint64_t last = disk->GetTotalSectors() / scale - 1;
  // The alternate block comes first because it need not be the disk's last one, for instance on a
  // disk that has grown. Without a primary header both are the last block, and the loop stops
  // after one try.
  uint64_t candidates[2] = {primaryHeld ? primary.alternateLba : last, last};
  for (int i = 0; i < 2; ++i) {
    if (i == 1 && candidates[1] == candidates[0]) break;
    if (candidates[i] <= 1) continue;  // the primary's own block, or the MBR
    if (ReadGptHeader(disk, candidates[i], scale, h) && ReadGptEntries(disk, *h, scale, entries))
      return kGptCopyBackup;
  }
  return kGptCopyNone;
}

}  // namespace

BOOL EnumerateGptPartitions(IStorageDevice* disk, BasicPartitionList* list) {
  const uint32_t found = GptSectorScale(disk);
  uint32_t scale = found;
  GptHeader h;
  std::vector<uint8_t> entries;
  GptCopy copy = ReadSoundGpt(disk, scale, &h, &entries);
  if (copy == kGptCopyNone && disk->GetTotalSectors() >= 8) {
    // The primary header gone, the backup tells the block size.
    scale = found == 1 ? 8 : 1;
    copy = ReadSoundGpt(disk, scale, &h, &entries);
  }
  if (copy == kGptCopyNone) {
    // No copy passes its checksums, so the entries are taken from their usual place, block 2, with
    // 128 bytes each and the block size GptSectorScale gave. Such records are marked
    // kGptCopyUnchecked.
    scale = found;
    copy = kGptCopyUnchecked;
    std::memset(&h, 0, sizeof h);
    h.entryCount = kGptEntryCount;
    h.entrySize = 128;
    entries.assign(kGptEntryCount * 128, 0);
    if (!disk->ReadSectors(entries.data(), 2 * scale, kGptEntryCount * 128 / kSectorSize)) return FALSE;
  }
  LogInfo("GPT: %s copy, %u entries of %u bytes at block %I64d",
          copy == kGptCopyPrimary ? "primary" : copy == kGptCopyBackup ? "backup" : "unchecked", h.entryCount,
          h.entrySize, static_cast<long long>(h.entriesLba ? h.entriesLba : 2));
  BOOL added = FALSE;
  // Every entry, the first included: it holds the first partition of nearly every GPT disk.
  for (uint32_t i = 0; i < h.entryCount; ++i) {
    // Steps by the header's entry size, which may exceed 128; the fields read lie in the first 128
    // bytes of an entry.
    const uint8_t* e = &entries[size_t(i) * h.entrySize];
    if (!IsKnownGptPartitionType(e)) continue;
    if (AddGptPartition(disk, list, e, scale)) {
      // AddGptPartition appended its record last, so back() is the one for this entry.
      BASIC_PARTITION_RECORD* r = list->back();
      r->gptCopy = copy;
      LogInfo("GPT entry %u: start %I64d, %I64d sectors, %s", i, static_cast<long long>(r->llStartSector),
              static_cast<long long>(r->llSectorCount), PartitionSourceText(*r).c_str());
      added = TRUE;
    }
  }
  return added;
}

int EnumerateDiskPartitions(IStorageDevice* disk, BasicPartitionList* list) {
  if (IsDynamicDiskMbr(disk)) return 0;
  if (IsGptProtectiveMbr(disk)) {
    EnumerateGptPartitions(disk, list);
  } else {
    // Both run, since a sector 0 may hold a volume's boot sector and used entries as well; the
    // volume then comes first in the list.
    AddWholeDiskVolume(disk, list);
    EnumerateMbrPartitions(disk, list);
  }
  // Counts the whole list, so a caller that wants this disk's number must pass an empty one.
  return static_cast<int>(list->size());
}

// ---- drive letters

namespace {

// Partition number of the layout entry that starts at the sector, or -1.
long long FindLayoutPartition(const uint8_t* layout, DWORD size, bool extended, uint64_t start) {
  // The two layouts differ in header and entry size: 48 and 144 bytes, or 8 and 32. Both the
  // driver's count and the bytes returned bound the walk, so an inflated count cannot lead past
  // the buffer.
  if (extended) {
    if (size < 48) return -1;
    uint32_t count = Le32(layout + 4);
    for (uint64_t i = 0; i < count && 48 + (i + 1) * 144 <= size; ++i) {
      const uint8_t* p = layout + 48 + i * 144;
      // Starting offsets are in bytes: 1048576 / 512 is sector 2048. What is returned is the
      // entry's partition number, not its index.
      if (Le64(p + 8) / kSectorSize == start) return Le32(p + 24);
    }
  } else {
    if (size < 8) return -1;
    uint32_t count = Le32(layout);
    for (uint64_t i = 0; i < count && 8 + (i + 1) * 32 <= size; ++i) {
      const uint8_t* p = layout + 8 + i * 32;
      if (Le64(p) / kSectorSize == start) return Le32(p + 20);
    }
  }
  return -1;
}

void Put16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void Put32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }

// The drive letter of "\Device\Harddisk<disk>\Partition<partition>", 0 when none
// (or when the mount-point manager cannot be asked: *failed).
char QueryMountPointLetter(IDeviceIo* io, int diskNumber, uint32_t partitionNumber, bool* failed) {
  char name[80];
  int n = std::snprintf(name, sizeof name, "\\Device\\Harddisk%u\\Partition%u", unsigned(diskNumber),
                        unsigned(partitionNumber));
  HANDLE h = io->OpenDevice("\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
  if (!IsValidDeviceHandle(h)) {
    *failed = true;
    return 0;
  }
  uint8_t in[1024], out[1024];
  std::memset(in, 0, sizeof in);
  std::memset(out, 0, sizeof out);
  // The query is three offset and length pairs, with the text after them. A length of zero leaves
  // the link and the unique id open, so the manager matches by device name alone.
  Put32(in + 0, kMountPointRecordSize);  // symbolic link: none
  Put16(in + 4, 0);
  Put32(in + 8, kMountPointRecordSize);  // unique id: none
  Put16(in + 12, 0);
  Put32(in + 16, kMountPointRecordSize);  // device name
  // Lengths are in bytes of UTF-16: \Device\Harddisk0\Partition1 has 28 characters and is entered
  // as 56.
  Put16(in + 20, uint32_t(n) * 2);
  for (int i = 0; i < n; ++i) Put16(in + kMountPointRecordSize + 2 * i, static_cast<uint8_t>(name[i]));
  Put32(out, sizeof out);
  DWORD returned = 0;
  BOOL ok = io->Control(h, kIoctlMountmgrQueryPoints, in, sizeof in, out, sizeof out, &returned);
  io->CloseDevice(h);
  // A refused query means no letter for this partition only; *failed stays as it was and the
  // caller goes on with the next.
  if (!ok) return 0;
  static const char kPrefix[] = "\\DosDevices\\";  // twelve characters
  char letter = 0;
  uint32_t points = Le32(out + 4);
  for (uint64_t i = 0; i < points && 8 + (i + 1) * kMountPointRecordSize <= sizeof out; ++i) {
    const uint8_t* mp = out + 8 + i * kMountPointRecordSize;
    uint32_t off = Le32(mp), len = Le16(mp + 4);
    // The link's offset and length come from the answer, so they are checked against the buffer
    // first. 13 characters are the prefix and the letter.
    if (off >= sizeof out || len > sizeof out - off || len < 13 * 2) continue;
    bool match = true;
    for (int k = 0; k < 12 && match; ++k) match = Le16(out + off + 2 * k) == static_cast<uint8_t>(kPrefix[k]);
    // The thirteenth character, at byte 24. When several links match, the last one wins.
    if (match) letter = static_cast<char>(Le16(out + off + 24));
  }
  return letter;
}

}  // namespace

void AssignPartitionDriveLetters(BasicPartitionList* list, CDiskDevice* disk) {
  if (!disk || !disk->IsOpen()) return;
  uint8_t* layout = nullptr;
  DWORD size = 0;
  bool extended = true;
  // Asks for the newer layout first, the one that can describe GPT disks, and falls back to the
  // older one.
  if (!disk->DeviceIoControlAlloc(&layout, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, &size)) {
    extended = false;
    if (!disk->DeviceIoControlAlloc(&layout, IOCTL_DISK_GET_DRIVE_LAYOUT, &size)) return;
  }
  // The bytes returned bound the walk; a driver that reports none gets the buffer's size.
  if (size == 0) size = CDiskDevice::kControlBufferStart;
  IDeviceIo* io = GetDeviceIo();
  for (BASIC_PARTITION_RECORD* r : *list) {
    long long partition = FindLayoutPartition(layout, size, extended, r->llStartSector);
    if (partition < 0) continue;
    if (disk->GetDiskNumber() == -1) break;
    bool failed = false;
    char letter = QueryMountPointLetter(io, disk->GetDiskNumber(), static_cast<uint32_t>(partition), &failed);
    // The manager itself could not be opened, so the remaining records are not tried; letters
    // already found stay. The loop is left by break, not return, because the layout buffer is
    // still to be freed.
    if (failed) break;
    if (letter) r->cDriveLetter = letter;
  }
  delete[] layout;
}

char GetDynamicVolumeDriveLetter(const char* diskGroupName, const char* volumeName) {
  std::string path = std::string("\\Device\\HarddiskDmVolumes\\") + diskGroupName + "\\" + volumeName;
  IDeviceIo* io = GetDeviceIo();
  // Works backwards: each letter is asked for its target, and the one that points to this volume's
  // device path is returned. The comparison is exact, so group and volume names must match in case
  // too.
  for (char c = 'A'; c <= 'Z'; ++c) {
    char name[3] = {c, ':', 0};
    char target[260];
    std::memset(target, 0, sizeof target);
    if (io->QueryDosDevice(name, target, sizeof target) == 0) continue;
    target[sizeof target - 1] = 0;
    if (path == target) return c;
  }
  return 0;
}

char GetVolumeGuidDriveLetter(const uint8_t* g) {
  char head[64], name[128];
  // Prints the bytes in stored order, unlike FormatGuidText: 12 34 56 78 becomes 12345678 here and
  // 78563412 there. A GUID in on-disk little-endian form would therefore need swapping first.
  std::snprintf(head, sizeof head, "%s%02x%02x%02x%02x-%02x%02x-%02x%02x-", "\\\\?\\Volume{", g[0], g[1], g[2],
                g[3], g[4], g[5], g[6], g[7]);
  std::snprintf(name, sizeof name, "%s%02x%02x-%02x%02x%02x%02x%02x%02x%s", head, g[8], g[9], g[10], g[11], g[12],
                g[13], g[14], g[15], "}\\");
  char paths[260];
  std::memset(paths, 0, sizeof paths);
  DWORD returned = 0;
  if (!GetDeviceIo()->VolumePathNames(name, paths, sizeof paths, &returned)) return 0;
  paths[sizeof paths - 1] = 0;
  return std::strlen(paths) < 4 ? paths[0] : 0;
}
