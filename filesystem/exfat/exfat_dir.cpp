/*
 * Decodes exFAT entry sets from raw bytes and converts their timestamps and UTF-16 names.
 * DecodeExfatEntrySet tests types, counts and checksum before it writes to the output, so a
 * rejected set leaves the caller's struct as it was. The time and name functions then take the
 * fields it filled in. No state is kept between calls.
 */
#include "filesystem/exfat/exfat_dir.h"

#include <cstring>

#include "platform/name_text.h"
#include "storage/exfat_boot_sector.h"
#include "storage/fat_boot_sector.h"

uint16_t ExfatSetChecksum(const uint8_t* set, size_t count, bool restoreInUse) {
  uint16_t sum = 0;
  const size_t n = count * kExfatEntrySize;
  for (size_t i = 0; i < n; ++i) {
    if (i == 2 || i == 3) continue;
    uint8_t b = set[i];
    // Only the first byte of an entry is its type, so a deleted File entry's 0x05 is summed as
    // 0x85.
    if (restoreInUse && i % kExfatEntrySize == 0) b |= kExfatInUse;
    // Rotates the 16-bit sum right by one, then adds the byte; the cast drops the carry. Sum
    // 0x0001 with byte 0x85 gives 0x8085.
    sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + b);
  }
  return sum;
}

ExfatSetResult DecodeExfatEntrySet(const uint8_t* p, size_t bytes, ExfatEntrySet* out) {
  if (!p || bytes < kExfatEntrySize) return kExfatNotASet;
  const uint8_t type = p[0];
  if ((type & 0x7F) != (kExfatTypeFile & 0x7F)) return kExfatNotASet;
  const bool deleted = (type & kExfatInUse) == 0;
  const uint32_t secondaries = p[1];
  // A stream entry and at least one name entry; no more than 255 characters need.
  if (secondaries < 2 || secondaries > 18) return kExfatNotASet;
  const size_t count = secondaries + 1;
  if (bytes < 2 * kExfatEntrySize) return kExfatTruncated;
  const uint8_t* s = p + kExfatEntrySize;
  const uint8_t inUse = deleted ? 0 : kExfatInUse;
  if (s[0] != ((kExfatTypeStream & 0x7F) | inUse)) return kExfatNotASet;
  const uint32_t nameLength = s[3];
  if (nameLength == 0) return kExfatNotASet;
  // Rounds up at 15 characters an entry: 15 need one, 16 need two, 255 need 17.
  const uint32_t nameEntries = (nameLength + 14) / 15;
  if (nameEntries > secondaries - 1) return kExfatNotASet;
  // Comes after the type and count tests, so junk near the end of a buffer is mostly reported as
  // no set, not as a truncated one.
  if (bytes < count * kExfatEntrySize) return kExfatTruncated;
  for (uint32_t i = 0; i < nameEntries; ++i)
    if (p[(2 + i) * kExfatEntrySize] != ((kExfatTypeName & 0x7F) | inUse)) return kExfatNotASet;
  // Further secondaries (vendor entries) keep the set's InUse state.
  for (size_t i = 2 + nameEntries; i < count; ++i) {
    const uint8_t t = p[i * kExfatEntrySize];
    if ((t & kExfatInUse) != inUse || (t & 0x40) == 0) return kExfatNotASet;
  }
  if (ExfatSetChecksum(p, count, deleted) != FatLe16(p + 2)) return kExfatNotASet;
  if (!out) return kExfatSet;
  out->deleted = deleted;
  out->entryCount = static_cast<uint32_t>(count);
  out->attributes = FatLe16(p + 4);
  out->createTime = FatLe32(p + 8);
  out->modifyTime = FatLe32(p + 12);
  out->accessTime = FatLe32(p + 16);
  out->create10ms = p[20];
  out->modify10ms = p[21];
  out->createUtc = p[22];
  out->modifyUtc = p[23];
  out->accessUtc = p[24];
  out->flags = s[1];
  out->nameLength = static_cast<uint8_t>(nameLength);
  out->nameHash = FatLe16(s + 4);
  out->validDataLength = ExfatLe64(s + 8);
  out->firstCluster = FatLe32(s + 20);
  out->dataLength = ExfatLe64(s + 24);
  out->name.clear();
  for (uint32_t i = 0; i < nameLength; ++i) {
    const uint8_t* e = p + (2 + i / 15) * kExfatEntrySize;
    // Character 16 lies in entry 3 as its second unit, at byte 4 of that entry.
    out->name.push_back(FatLe16(e + 2 + 2 * (i % 15)));
  }
  return kExfatSet;
}

bool ExfatTimeToFileTime(uint32_t stamp, uint8_t increment10ms, uint8_t utcOffset, FILETIME* out) {
  FILETIME ft;
  if (!DosDateTimeToFileTime(static_cast<WORD>(stamp >> 16), static_cast<WORD>(stamp & 0xFFFF), &ft)) return false;
  int64_t t = static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  // 10 ms are 100000 FILETIME units. DOS times step by 2 seconds, so 0 to 199 fill the gap and
  // larger values are ignored.
  if (increment10ms < 200) t += static_cast<int64_t>(increment10ms) * 100000;
  if (utcOffset & 0x80) {
    // A signed count of 15-minute steps east of UTC in the low 7 bits.
    int steps = utcOffset & 0x7F;
    // Sign-extends 7 bits: 0x7C becomes -4, one hour west, and subtracting it below adds that hour
    // to reach UTC.
    if (steps & 0x40) steps -= 0x80;
    t -= static_cast<int64_t>(steps) * 15 * 60 * 10000000LL;
  }
  if (t < 0) t = 0;
  out->dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(t) & 0xFFFFFFFFu);
  out->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(t) >> 32);
  return true;
}

std::string ExfatNameText(const std::vector<uint16_t>& name) { return NameFromUtf16(name.data(), name.size()); }

std::string ExfatNameToAnsi(const std::vector<uint16_t>& name) {
  if (name.empty()) return std::string();
  std::vector<WCHAR> wide(name.begin(), name.end());
  const int n = static_cast<int>(wide.size());
  // The first call only measures; the length is passed explicitly, so no terminator is counted or
  // written.
  int len = WideCharToMultiByte(CP_ACP, WC_COMPOSITECHECK, wide.data(), n, nullptr, 0, "_", nullptr);
  if (len <= 0) return std::string();
  std::string out(static_cast<size_t>(len), '\0');
  int got = WideCharToMultiByte(CP_ACP, WC_COMPOSITECHECK, wide.data(), n, &out[0], len, "_", nullptr);
  if (got <= 0) return std::string();
  out.resize(static_cast<size_t>(got));
  return out;
}
