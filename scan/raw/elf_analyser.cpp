// ELF programs, libraries, objects and core files (32- and 64-bit, either byte
// order): the file ends at the furthest of the header, the program and
// section header tables, and the bytes each segment and section keeps.
#include <algorithm>

#include "scan/raw/elf_analyser.h"
#include "scan/raw/raw_format.h"
#include "scan/raw/raw_byte_scan.h"

namespace {

// Tables longer than these belong to no real file.
const uint32_t kMostProgramHeaders = 65535;
const uint32_t kMostSections = 1u << 20;
const uint32_t kSectionNoBits = 8;  // keeps no bytes in the file

struct ElfHeader {
  bool wide, big;
  uint64_t phoff, shoff;
  uint32_t ehsize, phentsize, phnum, shentsize, shnum;
};

uint16_t U16(bool big, const uint8_t* p) { return big ? RawBE16(p) : RawU16(p); }
uint32_t U32(bool big, const uint8_t* p) { return big ? RawBE32(p) : RawU32(p); }
uint64_t U64(bool big, const uint8_t* p) { return big ? RawBE64(p) : RawU64(p); }
uint64_t Word(const ElfHeader& h, const uint8_t* p) { return h.wide ? U64(h.big, p) : U32(h.big, p); }

// The header of the first sector, when it is one every real file has.
bool ReadElfHeader(const uint8_t* s, ElfHeader* h) {
  if (!RawSame(s, "\x7F" "ELF", 4)) return false;
  if ((s[4] != 1 && s[4] != 2) || (s[5] != 1 && s[5] != 2) || s[6] != 1) return false;
  h->wide = s[4] == 2;
  h->big = s[5] == 2;
  const uint16_t type = U16(h->big, s + 16);
  if (type < 1 || type > 4 || U32(h->big, s + 20) != 1) return false;  // relocatable to core; version 1
  const uint8_t* t = s + (h->wide ? 32 : 28);  // the table offsets
  h->phoff = Word(*h, t);
  h->shoff = Word(*h, t + (h->wide ? 8 : 4));
  const uint8_t* n = t + (h->wide ? 16 : 8) + 4;  // past the flags
  h->ehsize = U16(h->big, n);
  h->phentsize = U16(h->big, n + 2);
  h->phnum = U16(h->big, n + 4);
  h->shentsize = U16(h->big, n + 6);
  h->shnum = U16(h->big, n + 8);
  if (h->ehsize != (h->wide ? 64u : 52u)) return false;
  if (h->phnum != 0 && h->phentsize < (h->wide ? 56u : 32u)) return false;
  if (h->shoff != 0 && h->shentsize < (h->wide ? 64u : 40u)) return false;
  return true;
}

}  // namespace

// Byte 0 of every accepted sector: 0x7F of the magic.
const RawSignatureKey FileELFAnalyser::kSignatureKey = {0, 1, {0x7F}};

BOOL FileELFAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  ElfHeader h;
  if (!ReadElfHeader(sector, &h)) return FALSE;
  hit->dwFileType = kRawTypeELF;
  hit->llFileSize = 0;
  return TRUE;
}

BOOL FileELFAnalyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) {
  RawFileWindowReader reader;
  reader.AttachInSteps(device, hit->llStartSector);  // looks at 512 bytes from each pointer at most
  const uint64_t max = RawMaxFileSize();
  const uint8_t* p = reader.GetBytesAt(0);
  ElfHeader h;
  if (!p || !ReadElfHeader(p, &h)) return FALSE;
  uint64_t end = h.ehsize;
  // An offset or extent past the largest file is a damaged header: no size.
  auto reach = [&](uint64_t offset, uint64_t bytes) {
    const uint64_t e = RawSatAdd(offset, bytes);
    end = std::max(end, e);
    return e <= max;
  };
  uint32_t shnum = h.shnum;
  if (h.shoff != 0 && shnum == 0) {  // more sections than the field holds: entry 0 gives the count
    if (h.shoff > max || !(p = reader.GetBytesAt(h.shoff))) return FALSE;
    const uint64_t count = Word(h, p + (h.wide ? 32 : 20));
    if (count > kMostSections) return FALSE;
    shnum = uint32_t(count);
  }
  if (h.phnum > kMostProgramHeaders) return FALSE;
  if (!reach(h.phoff, uint64_t(h.phnum) * h.phentsize) || !reach(h.shoff, uint64_t(shnum) * h.shentsize))
    return FALSE;
  for (uint32_t i = 0; i < h.phnum; ++i) {
    RawWalkPump(i);
    if (!(p = reader.GetBytesAt(h.phoff + uint64_t(i) * h.phentsize))) return FALSE;
    const uint64_t offset = h.wide ? U64(h.big, p + 8) : U32(h.big, p + 4);
    const uint64_t bytes = h.wide ? U64(h.big, p + 32) : U32(h.big, p + 16);
    if (!reach(offset, bytes)) return FALSE;
  }
  for (uint32_t i = 0; i < shnum; ++i) {
    RawWalkPump(i);
    if (!(p = reader.GetBytesAt(h.shoff + uint64_t(i) * h.shentsize))) return FALSE;
    const uint32_t type = U32(h.big, p + 4);
    if (type == 0 || type == kSectionNoBits) continue;  // entry 0 may hold the count
    const uint64_t offset = h.wide ? U64(h.big, p + 24) : U32(h.big, p + 16);
    const uint64_t bytes = h.wide ? U64(h.big, p + 32) : U32(h.big, p + 20);
    if (!reach(offset, bytes)) return FALSE;
  }
  hit->llFileSize = end;
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kELFFormats[] = {
    {kRawTypeELF, "ELF", "ELF executable file", "(.elf)",
     kRawTreePrograms, 1, &kRawELFAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawELFAnalyser = RawAnalyserOf<FileELFAnalyser>(kELFFormats);
