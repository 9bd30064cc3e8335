/*
 * Gathers evidence for NTFS candidates during a scan and weighs it afterwards. Sectors equal to a
 * built-in table image, and those of valid log record pages, go into a SectorRunSet, while the MFT
 * records of the files they belong to are parsed and kept beside them. The two may arrive in
 * either order, since Evaluate joins them by choosing the candidate's record and counting recorded
 * sectors inside its runs. Restart pages instead propose candidates as soon as a page and a
 * $LogFile record are both known. The image keys and the page carry are process-wide.
 */
#include "scan/ntfs_system_file_evidence.h"

#include <cstring>
#include <memory>

#include "filesystem/ntfs/ntfs_index.h"
#include "scan/ntfs_builtin_tables.h"

namespace {

// The first held sectors of a log page cut off by the end of a block, with the device sector it
// began at. A held of 0 means empty; otherwise it is 1 to 7.
struct PageCarry {
  uint8_t page[4096];
  uint32_t held = 0;
  uint64_t sector = ~0ULL;
};

PageCarry& Carry() {
  static PageCarry carry;
  return carry;
}

}  // namespace

// Callers must add a sector once: the counting sums runs without looking for overlap, so a
// repeated sector would count twice.
void SectorRunSet::Add(uint64_t sector) {
  // Sectors arrive in increasing order, so only the last run can end at this
  // one; otherwise look through all of them.
  if (!m_runs.empty()) {
    Run& last = m_runs.back();
    if (last.first + last.count == sector) {
      ++last.count;
      return;
    }
    if (sector < last.first + last.count) {
      for (Run& r : m_runs) {
        if (r.first + r.count == sector) {
          ++r.count;
          return;
        }
      }
    }
  }
  // The cap limits the number of runs, not of sectors: at the cap existing runs still grow, but a
  // sector that would start a new one is dropped.
  if (m_runs.size() >= kNtfsEvidenceListCap) return;
  m_runs.push_back(Run{sector, 1});
}

// Both ends are inclusive. A run of 8 sectors from 100 against the range 104 to 200 gives lo 104
// and hi 107, so it adds 4.
uint64_t SectorRunSet::CountInRange(uint64_t first, uint64_t last) const {
  if (last < first) return 0;
  uint64_t n = 0;
  for (const Run& r : m_runs) {
    uint64_t lo = r.first > first ? r.first : first;
    uint64_t rEnd = r.first + r.count - 1;
    uint64_t hi = rEnd < last ? rEnd : last;
    if (lo <= hi) n += hi - lo + 1;
  }
  return n;
}

uint64_t SectorRunSet::CountInRuns(const NtfsRunList& runs, uint64_t p, uint64_t c) const {
  if (c == 0) return 0;
  uint64_t n = 0;
  for (auto it = runs.Begin(); it != runs.End(); ++it) {
    if (it->lcn == ~0ULL || it->length == 0) continue;
    // Cluster numbers come from disk: skip a run whose sectors would wrap.
    const uint64_t limit = ~0ULL / c;
    // Testing the sum of lcn and length against the limit, itself written as a subtraction, keeps
    // both products below from wrapping.
    if (it->lcn > limit || it->length > limit - it->lcn) continue;
    uint64_t lo = it->lcn * c, len = it->length * c;
    if (lo > ~0ULL - p || len > ~0ULL - (p + lo)) continue;
    // With p 2048, c 8 and a run of 2 clusters at LCN 4, lo is 32 and len 16, so sectors 2080 to
    // 2095 are counted.
    n += CountInRange(p + lo, p + lo + len - 1);
  }
  return n;
}

const SystemFileRecordInfo* ChooseSystemFileRecord(const std::vector<SystemFileRecordInfo*>& list,
                                                   const CSearchedNTFSPartitionInfo* c, uint64_t offset) {
  // The offset is in sectors from the start of $MFT. With records of 1024 bytes, record 2
  // ($LogFile) is at 4, record 4 ($AttrDef) at 8 and record 10 ($UpCase) at 20. When no summary
  // lies exactly there, the search by range below still runs.
  if (c->m_u64MftSector != ~0ULL) {
    for (const SystemFileRecordInfo* r : list)
      if (r->u64Sector == c->m_u64MftSector + offset) return r;
  }
  uint64_t first = c->m_u64DataAreaStartSector;
  // The first comparison keeps the subtraction from wrapping. List order decides between several
  // records in the range.
  for (const SystemFileRecordInfo* r : list)
    if (r->u64Sector >= first && r->u64Sector - first < c->m_dwPartitionSectors) return r;
  return nullptr;
}

// ---------------------------------------------------------------- matchers

NtfsSystemFileMatcher::~NtfsSystemFileMatcher() {
  // The matcher owns the summaries through raw pointers, which is why the class cannot be copied.
  for (SystemFileRecordInfo* r : m_records) delete r;
}

namespace {

// Copying avoids an unaligned read; the value has the host's byte order, which is enough for
// testing equality and zero.
uint64_t First8(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The images, and for each of their sectors its first 8 bytes and one more
// non-zero word: a quick test before the full comparison (same answer; a
// sector of zeros or of text fails it at once). The second word is taken from
// the sector's first or last 64 bytes where they hold one, the bytes the
// collector reads of every sector anyway.
struct SectorKey {
  uint64_t head;
  uint32_t offset;
  uint64_t value;
  void Make(const uint8_t* sector) {
    head = First8(sector);
    offset = 0;
    for (uint32_t at = 8; at < 64 && !offset; at += 8)
      if (First8(sector + at)) offset = at;
    for (uint32_t at = 504; at >= 448 && !offset; at -= 8)
      if (First8(sector + at)) offset = at;
    for (uint32_t at = 64; at < 448 && !offset; at += 8)
      if (First8(sector + at)) offset = at;
    // Past its head the sector is all zeros, so the second word is a zero at offset 8. It still
    // has to match.
    if (!offset) offset = 8;
    value = First8(sector + offset);
  }
  // Both words come from the image itself, so a sector equal to the image cannot fail here. One
  // that passes may still differ elsewhere and needs the full comparison.
  bool Fits(const uint8_t* sector) const { return First8(sector) == head && First8(sector + offset) == value; }
};

struct ImageKeys {
  const uint8_t* attrDef = NtfsBuiltinAttrDefImage();
  const uint8_t* upcase = NtfsBuiltinUpcaseImage();
  const uint8_t* laterUpcase = NtfsLaterUpcaseImage();
  SectorKey attrDefKeys[5];
  SectorKey upcaseKeys[256];
  SectorKey laterUpcaseKeys[256];
  // A sector k of an up-case table covers the units from 256 k on, so its
  // second byte is mostly k; the later table's sectors where it is not (U+2D00
  // maps to U+10A0) are tried one by one.
  int laterOthers[256];
  int laterOtherCount = 0;
  // A bit for every head above (by a hash of it): a sector whose head has
  // no bit set is of no image, and is let go after one look-up.
  static const unsigned kHeadBits = 14;
  // One bit for each of the 16384 hash values, in 512 words.
  uint32_t heads[(1u << kHeadBits) / 32] = {};
  static uint32_t HeadBit(uint64_t head) {
    // The multiplication comes before the shift, so the top 14 bits of the 32-bit product are the
    // bit number. Two heads may share a bit: a set bit proves nothing, a clear one rules the head
    // out.
    return (uint32_t(head) ^ uint32_t(head >> 32)) * 0x9E3779B1u >> (32 - kHeadBits);
  }
  void AddHead(uint64_t head) { heads[HeadBit(head) / 32] |= 1u << (HeadBit(head) % 32); }
  bool MayBeHead(uint64_t head) const { return (heads[HeadBit(head) / 32] >> (HeadBit(head) % 32)) & 1u; }
  // The images must hold 5 sectors for $AttrDef and 256 for each up-case table, as these loops
  // read them whole. Every key's head has to be added to the bit table, or MatchingKinds would
  // reject real image sectors.
  ImageKeys() {
    for (int k = 0; k < 5; ++k) attrDefKeys[k].Make(attrDef + 512 * k);
    for (int k = 0; k < 256; ++k) upcaseKeys[k].Make(upcase + 512 * k);
    for (int k = 0; k < 256; ++k) laterUpcaseKeys[k].Make(laterUpcase + 512 * k);
    for (int k = 0; k < 256; ++k)
      if (laterUpcase[512 * k + 1] != k) laterOthers[laterOtherCount++] = k;
    for (const SectorKey& key : attrDefKeys) AddHead(key.head);
    for (const SectorKey& key : upcaseKeys) AddHead(key.head);
    for (const SectorKey& key : laterUpcaseKeys) AddHead(key.head);
  }
  bool IsSector(const uint8_t* image, const SectorKey& key, size_t k, const uint8_t* sector) const {
    return key.Fits(sector) && std::memcmp(sector, image + 512 * k, 512) == 0;
  }
};

const ImageKeys& Keys() {
  // Built on the first call and read-only from then on, so the matchers share one copy.
  static const ImageKeys keys;
  return keys;
}

}  // namespace

bool NtfsSystemFileMatcher::MatchesSector(Kind kind, const uint8_t* sector) {
  return (MatchingKinds(sector) & (1u << kind)) != 0;
}

namespace {

bool IsAttrDefSector(const ImageKeys& h, uint64_t head, const uint8_t* sector) {
  for (int k = 0; k < 5; ++k)
    if (h.attrDefKeys[k].head == head && h.IsSector(h.attrDef, h.attrDefKeys[k], k, sector)) return true;
  return false;
}

bool IsUpcaseSector(const ImageKeys& h, uint64_t head, const uint8_t* sector) {
  // The first table's sectors all begin with their own block.
  const size_t k = sector[1];
  if (h.upcaseKeys[k].head == head && h.IsSector(h.upcase, h.upcaseKeys[k], k, sector)) return true;
  // Volumes of later formatters hold the later table: its sectors count too.
  if (h.laterUpcaseKeys[k].head == head && h.IsSector(h.laterUpcase, h.laterUpcaseKeys[k], k, sector)) return true;
  for (int i = 0; i < h.laterOtherCount; ++i) {
    const int other = h.laterOthers[i];
    if (h.laterUpcaseKeys[other].head == head && h.IsSector(h.laterUpcase, h.laterUpcaseKeys[other], other, sector))
      return true;
  }
  return false;
}

}  // namespace

// The result is a mask: 1 for an $AttrDef sector, 2 for an $UpCase sector, 0 for neither. Most
// other sectors leave at the head test, without a comparison against an image.
unsigned NtfsSystemFileMatcher::MatchingKinds(const uint8_t* sector) {
  const ImageKeys& h = Keys();
  const uint64_t head = First8(sector);
  if (!h.MayBeHead(head)) return 0;
  return (IsAttrDefSector(h, head, sector) ? 1u << AttrDef : 0u) | (IsUpcaseSector(h, head, sector) ? 1u << UpCase : 0u);
}

void NtfsSystemFileMatcher::OfferRecord(uint8_t* record, uint64_t s, int length) {
  if (m_records.size() >= kNtfsEvidenceListCap) return;
  std::unique_ptr<SystemFileRecordInfo> info(new SystemFileRecordInfo());
  if (ParseSystemFileRecordInfo(record, s, false, *info, length)) {
    // The pointer is released only after push_back, so the summary is still freed if growing the
    // vector throws.
    m_records.push_back(info.get());
    info.release();
  }
}

// The match count is written even without a record, as 0, while the sector field is then left as
// it was. It reflects what has been added so far, so call it once the sectors and records are in.
void NtfsSystemFileMatcher::Evaluate(CSearchedNTFSPartitionInfo* c) const {
  const SystemFileRecordInfo* r = ChooseSystemFileRecord(m_records, c, m_kind == AttrDef ? 8 : 20);
  uint64_t match = r ? m_sectors.CountInRuns(r->runs, c->m_u64DataAreaStartSector, c->m_bySectorsPerCluster) : 0;
  if (m_kind == AttrDef) {
    if (r) c->m_u64AttrDefSector = r->u64Sector;
    c->m_u64AttrDefMatch = match;
  } else {
    if (r) c->m_u64UpcaseSector = r->u64Sector;
    c->m_u64UpcaseMatch = match;
  }
}

// ---------------------------------------------------------------- $LogFile

NtfsLogFileAnalyser::~NtfsLogFileAnalyser() {
  for (SystemFileRecordInfo* r : m_records) delete r;
}

void NtfsLogFileAnalyser::ResetCarry() {
  Carry().held = 0;
  Carry().sector = ~0ULL;
}

bool NtfsLogFileAnalyser::HoldsCarry() { return Carry().held > 0; }

// The two bytes at 30 must also end each of the eight sectors, at 510, 1022 and so on up to 4094.
// The page must therefore be as read from disk, before the update sequence fix-up replaces those
// bytes.
bool NtfsLogFileAnalyser::IsRestartPage(const uint8_t* p) {
  if (std::memcmp(p, "RSTR", 4) != 0) return false;
  static const uint8_t kClient[8] = {'N', 0, 'T', 0, 'F', 0, 'S', 0};
  if (std::memcmp(p + 144, kClient, 8) != 0) return false;
  for (int k = 0; k < 8; ++k)
    if (p[512 * k + 510] != p[30] || p[512 * k + 511] != p[31]) return false;
  return true;
}

// The built candidate is handed to the set and not deleted here, unlike those AnalyzeRSTRRecord
// builds for EditCandidateFlags.
void NtfsLogFileAnalyser::Propose(uint64_t s, uint64_t n, uint64_t c, uint32_t bits) {
  m_set->MergeOrInsert(BuildPartitionInfoAccordingtoFileRecord(s, n, c, bits, m_deviceSectors), bits);
}

// A lone restart page may be the first or the second page of the log. Bit 64 stands for the log
// starting at the page, bit 128 for it starting 8 sectors earlier: page 5000 proposes 5000 with 64
// and 4992 with 128. Pages must come in increasing order, as a pair is recognised only by the page
// recorded just before.
void NtfsLogFileAnalyser::AnalyzeRSTRRecord(uint64_t s) {
  if (m_restartPages.size() >= kNtfsEvidenceListCap) return;
  bool follows = !m_restartPages.empty() && m_restartPages.back() + 8 == s;
  for (const SystemFileRecordInfo* r : m_records) {
    uint64_t n = r->runs.IsEmpty() ? ~0ULL : r->runs.VcnToLcn(0);
    uint64_t c = r->bySectorsPerCluster;
    if (n == ~0ULL || c == 0) continue;
    if (follows) {
      if (s >= 8) {
        CSearchedNTFSPartitionInfo* a = BuildPartitionInfoAccordingtoFileRecord(s - 8, n, c, 128, m_deviceSectors);
        if (a) m_set->EditCandidateFlags(a, 128, 0);
        delete a;
      }
      CSearchedNTFSPartitionInfo* b = BuildPartitionInfoAccordingtoFileRecord(s, n, c, 64, m_deviceSectors);
      if (b) m_set->EditCandidateFlags(b, 64, 0);
      delete b;
    } else {
      Propose(s, n, c, 64);
      if (s > 8) Propose(s - 8, n, c, 128);
    }
  }
  // Recorded for $LogFile records still to come. Those already held were handled above, so each
  // page meets each record once, whichever came first.
  m_restartPages.push_back(s);
}

void NtfsLogFileAnalyser::OfferLogFileRecord(uint8_t* record, uint64_t s, int length) {
  if (m_records.size() >= kNtfsEvidenceListCap) return;
  std::unique_ptr<SystemFileRecordInfo> info(new SystemFileRecordInfo());
  if (!ParseSystemFileRecordInfo(record, s, true, *info, length)) return;
  uint64_t c = info->bySectorsPerCluster;
  uint64_t n = info->runs.VcnToLcn(0);
  if (c != 0 && n != ~0ULL) {
    // Two pages 8 sectors apart are taken as one log and proposed once with both bits. Pages 5000,
    // 5008 and 6000 give start 5000 with 192, then 6000 with 64 and 5992 with 128.
    for (size_t i = 0; i < m_restartPages.size(); ++i) {
      uint64_t page = m_restartPages[i];
      if (i + 1 < m_restartPages.size() && m_restartPages[i + 1] == page + 8) {
        Propose(page, n, c, 64 | 128);
        ++i;
      } else {
        Propose(page, n, c, 64);
        if (page > 8) Propose(page - 8, n, c, 128);
      }
    }
  }
  // Kept even when it could propose nothing, since Evaluate may still choose it.
  m_records.push_back(info.get());
  info.release();
}

void NtfsLogFileAnalyser::CountPage(const uint8_t* page, uint64_t s) {
  if (!IsValidRcrdPage(page)) return;
  for (uint64_t k = 0; k < 8; ++k) m_pages.Add(s + k);
}

// Pages may begin at any sector, so the search moves one sector at a time until it finds a
// signature. Blocks must be passed in device order for a page across their border to be joined.
void NtfsLogFileAnalyser::ScanBlock(const uint8_t* data, uint64_t first, uint64_t count) {
  PageCarry& carry = Carry();
  uint64_t i = 0;
  if (carry.held > 0 && carry.sector + carry.held == first && carry.held + count >= 8) {
    // With 3 sectors held from 997 and a block starting at 1000, the first 5 sectors complete the
    // page and the search goes on at index 5.
    uint32_t missing = 8 - carry.held;
    std::memcpy(carry.page + 512 * carry.held, data, 512 * static_cast<size_t>(missing));
    CountPage(carry.page, carry.sector);
    carry.held = 0;
    carry.sector = ~0ULL;
    i = missing;
  }
  while (i < count) {
    const uint8_t* p = data + 512 * i;
    if (p[0] == 'R' && std::memcmp(p, "RCRD", 4) == 0) {
      if (count - i < 8) {
        // The rest of the block belongs to this page, so there is nothing more to search; fewer
        // than 8 sectors always fit the carry.
        carry.held = static_cast<uint32_t>(count - i);
        carry.sector = first + i;
        std::memcpy(carry.page, p, 512 * static_cast<size_t>(carry.held));
        return;
      }
      CountPage(p, first + i);
      i += 8;
    } else {
      ++i;
    }
  }
}

void NtfsLogFileAnalyser::Evaluate(CSearchedNTFSPartitionInfo* c) const {
  const SystemFileRecordInfo* r = ChooseSystemFileRecord(m_records, c, 4);
  if (r) c->m_u64LogFileSector = r->u64Sector;
  c->m_u64LogFileMatch = r ? m_pages.CountInRuns(r->runs, c->m_u64DataAreaStartSector, c->m_bySectorsPerCluster) : 0;
}

// A log of 4 MiB has 8192 sectors, and 8192 * 10000 / 131072 gives 625. The share is rounded up.
// Without a record or a cluster size the full 10000 is asked for.
uint64_t NtfsLogFileAnalyser::FullLogPageCount(const CSearchedNTFSPartitionInfo* c) const {
  const uint64_t kFull = 10000, kLargestLog = 131072;
  const SystemFileRecordInfo* r = ChooseSystemFileRecord(m_records, c, 4);
  if (!r || c->m_bySectorsPerCluster == 0) return kFull;
  // The clusters of its runs, saturating: lengths come from disk.
  uint64_t clusters = 0;
  for (auto it = r->runs.Begin(); it != r->runs.End() && clusters < kLargestLog; ++it)
    clusters = it->length > kLargestLog - clusters ? kLargestLog : clusters + it->length;
  if (clusters >= kLargestLog) return kFull;
  const uint64_t sectors = clusters * c->m_bySectorsPerCluster;
  if (sectors >= kLargestLog) return kFull;
  const uint64_t share = (sectors * kFull + kLargestLog - 1) / kLargestLog;
  return share < 8 ? 8 : share;  // at least one log page
}
