// TAR: 512-byte headers, each vouched for by its checksum and followed by its
// entry's data in 512-byte blocks; the archive ends with two zero blocks and
// the zeros that fill its last record.
#include <cstring>

#include "scan/raw/raw_format.h"
#include "scan/raw/tar_analyser.h"

namespace {

const uint64_t kRecordBytes = 20 * 512;  // the blocking that tar writes by default

bool HasUstarMagic(const uint8_t* header) { return std::memcmp(header + 257, "ustar", 5) == 0; }

bool IsZeroBlock(const uint8_t* block) {
  for (int i = 0; i < 512; ++i)
    if (block[i] != 0) return false;
  return true;
}

// The stored checksum (octal, ended by a NUL or a space) equals the sum of the
// header's bytes with its own field taken as spaces, unsigned or signed.
bool ChecksumHolds(const uint8_t* header) {
  uint32_t stored = 0;
  int digits = 0;
  for (int i = 148; i < 156; ++i) {
    const uint8_t c = header[i];
    if (c == ' ' && digits == 0) continue;
    if (c < '0' || c > '7') break;
    stored = stored * 8 + uint32_t(c - '0');
    ++digits;
  }
  if (digits == 0) return false;
  uint32_t sum = 0;
  int32_t signedSum = 0;
  for (int i = 0; i < 512; ++i) {
    const uint8_t c = (i >= 148 && i < 156) ? uint8_t(' ') : header[i];
    sum += c;
    signedSum += int8_t(c);
  }
  return stored == sum || int32_t(stored) == signedSum;
}

// The size field: eleven octal digits (the terminator not used), or the
// base-256 form of large entries (first byte 0x80: the other 11 bytes).
uint64_t EntrySize(const uint8_t* field) {
  uint64_t size = 0;
  if (field[0] == 0x80) {
    for (int i = 1; i < 12; ++i) size = (size << 8) | field[i];
    return size;
  }
  for (int i = 0; i < 11; ++i) {
    uint8_t c = field[i];
    uint64_t digit = (c >= '0' && c <= '9') ? uint64_t(c - '0') : 0;
    size += digit << (30 - 3 * i);
  }
  return size;
}

}  // namespace

// Byte 257 of every accepted sector: "ustar".
const RawSignatureKey FileTARAnalyser::kSignatureKey = {257, 1, {0x75}};

BOOL FileTARAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (!HasUstarMagic(sector) || !ChecksumHolds(sector)) return FALSE;
  hit->dwFileType = 59;
  return TRUE;
}

BOOL FileTARAnalyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) {
  RawFileWindowReader reader;
  reader.Attach(device, hit->llStartSector);
  const uint64_t max = RawMaxFileSize();
  const uint8_t* header = reader.GetBytesAt(0);
  if (!header) return FALSE;
  uint64_t total = 0;
  for (uint64_t n = 0;; ++n) {
    RawWalkPump(n);
    if (IsZeroBlock(header)) {
      // The end: this block, the second zero block, then what is left of
      // the record while it is zeros.
      total += 512;
      const uint64_t record = (total + 512 + kRecordBytes - 1) / kRecordBytes * kRecordBytes;
      const uint8_t* block;
      while (total < record && total < max && (block = reader.GetBytesAt(total)) != nullptr && IsZeroBlock(block))
        total += 512;
      break;
    }
    if (!HasUstarMagic(header) || !ChecksumHolds(header)) {
      if (total == 0) return FALSE;
      break;  // an archive whose end blocks are lost
    }
    total += 512 + ((EntrySize(header + 124) + 511) & ~uint64_t(511));
    if (total > max) break;
    header = reader.GetBytesAt(total);
    if (!header) break;
  }
  hit->llFileSize = total;
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kTARFormats[] = {
    {59, "TAR", "TAR archive file", "(.tar)", kRawTreeArchives, 9, &kRawTARAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawTARAnalyser = RawAnalyserOf<FileTARAnalyser>(kTARFormats);
