/*
 * Follows file records in sector order and turns each group that starts with a $MFT record into a
 * proposed volume. OnRecordOfNumber opens a group, adds the $MFTMirr record and the cluster count
 * from $Bitmap, and closes it at the first record that does not fit. Closing evaluates the group
 * with or without its mirror record. The evaluation reads the group's fields through
 * UpdateFromMft, so FinishGroup must run before ForgetGroup. Finished pairs are kept, so that a
 * later group can find its other copy among them.
 */
#include "scan/ntfs_mft_tracker.h"

#include <memory>

#include "filesystem/ntfs/ntfs_record.h"
#include "filesystem/ntfs/ntfs_runlist.h"
#include "scan/ntfs_system_file_evidence.h"
#include "storage/scan_settings.h"

namespace {
// All ones means there is no first cluster; callers test for it before they calculate with the
// result.
uint64_t FirstLcn(const NtfsRunList& runs) { return runs.IsEmpty() ? ~0ULL : runs.VcnToLcn(0); }
}  // namespace

// Frees the mirror records alone. The $MFT records belong to the list passed in, and m_pairs
// merely points at both kinds.
NtfsMftTracker::~NtfsMftTracker() {
  for (SystemFileRecordInfo* r : m_mirrs) delete r;
}

bool NtfsMftTracker::IsMftListFull() const { return m_mftList->size() >= kNtfsEvidenceListCap; }

// Drops the pointers without freeing: the records stay in m_mftList and m_mirrs, where m_pairs may
// still refer to them.
void NtfsMftTracker::ForgetGroup() {
  m_curMft = nullptr;
  m_curMirr = nullptr;
  m_lastMftSector = ~0ULL;
  m_groupSectorsPerRecord = 2;
  m_volumeClusters = ~0ULL;
}

void NtfsMftTracker::FinishGroup() {
  if (!m_curMft) return;
  if (!m_curMirr) {
    EvaluateSingle(m_curMft);
  } else {
    EvaluatePair(m_curMft, m_curMirr);
    // Added after the evaluation, so that the search through m_pairs there meets earlier groups
    // and not this one.
    m_pairs.push_back(Pair{m_curMft, m_curMirr});
  }
}

void NtfsMftTracker::OnRecord(uint8_t* record, uint64_t s, bool valid, uint32_t sectorsPerRecord) {
  int k = -1;
  if (valid) {
    NtfsFileRecord r;
    if (r.Open(record, static_cast<int>(sectorsPerRecord * 512), false)) k = GetNtfsSystemFileNumber(r);
    r.Release();
  }
  OnRecordOfNumber(record, s, valid, sectorsPerRecord, k);
}

void NtfsMftTracker::OnRecordOfNumber(uint8_t* record, uint64_t s, bool valid, uint32_t sectorsPerRecord,
                                      int systemFileNumber) {
  bool open = m_curMft != nullptr;
  // Distance from the group's $MFT record. With no such record, or when the scan steps back, it is
  // all ones, which is beyond the group's reach and so breaks it.
  uint64_t d = (m_lastMftSector != ~0ULL && s >= m_lastMftSector) ? s - m_lastMftSector : ~0ULL;
  // With $MFT at sector 1000 and 2 sectors per record, an invalid record at 1001 is ignored, while
  // one at 1002, where a record should start, ends the group.
  const uint64_t spr = m_groupSectorsPerRecord;
  // A later sector of a record of the group.
  if (!valid && open && d <= 8 * spr && (d % spr)) return;
  if (!valid && !open) return;  // nothing to break, nothing to start
  const int length = static_cast<int>(sectorsPerRecord * 512);

  const int k = valid ? systemFileNumber : -1;
  bool isBitmap = k == 6;

  // A record belongs to the group if its number matches its place: number 6 must lie at 1012 when
  // $MFT is at 1000. Numbers may be skipped, but a record of another size ends the group.
  if (!valid || !open || k < 0 || d > 8 * spr || static_cast<uint64_t>(k) != d / spr || sectorsPerRecord != spr) {
    FinishGroup();
    ForgetGroup();
  }
  if (!valid) return;
  if (k == 0) {
    m_lastMftSector = s;
    // Must not be 0, as distances are divided by it.
    m_groupSectorsPerRecord = sectorsPerRecord ? sectorsPerRecord : 2;
    if (!IsMftListFull()) {
      std::unique_ptr<MFTRecordInfo> m(new MFTRecordInfo());
      m->bySectorsPerRecord = static_cast<uint8_t>(m_groupSectorsPerRecord);
      if (ParseMFTRecordInfo(record, s, *m, length)) {
        // Listed before release, so that the record is still freed if push_back throws.
        m_mftList->push_back(m.get());
        m_curMft = m.release();
      } else {
        FinishGroup();
        ForgetGroup();
      }
    }
  } else if (k == 1) {
    if (m_mirrs.size() < kNtfsEvidenceListCap) {
      std::unique_ptr<SystemFileRecordInfo> m(new SystemFileRecordInfo());
      if (ParseSystemFileRecordInfo(record, s, true, *m, length)) {
        m_mirrs.push_back(m.get());
        m_curMirr = m.release();
      } else {
        // m_curMirr is still null here, so the $MFT record is evaluated alone.
        FinishGroup();
        ForgetGroup();
      }
    }
  } else if (isBitmap && GetScanSettings()->bUseNtfsFilesForVolumeSize) {
    NtfsRunList runs;
    uint64_t size = 0;
    CollectNtfsDataRunsFromRecord(record, runs, false, &size, length);
    // The bitmap has one bit per cluster: 8192 bytes stand for 65536 clusters.
    if (static_cast<int64_t>(size) > 0 && runs.GetTotalClusters() > 0) m_volumeClusters = size * 8;
  }
}

void NtfsMftTracker::UpdateFromMft(CSearchedNTFSPartitionInfo* c) const {
  if (c->m_u64MftSector == ~0ULL) c->m_u64MftSector = m_lastMftSector;
  uint64_t spc = c->m_bySectorsPerCluster;
  // The signed test also rules out the all-ones value that means no $Bitmap was read.
  if (!(c->m_dwEvidenceFlags & NTFS_EVIDENCE_FIRST_DBR) && static_cast<int64_t>(m_volumeClusters) > 0) {
    int64_t a = static_cast<int64_t>(c->m_u64TotalClusters), b = static_cast<int64_t>(m_volumeClusters);
    // Fewer clusters than the length said: the volume ends with them. Else a
    // length from a boot sector stays whole.
    if (b < a) {
      c->m_u64TotalClusters = static_cast<uint64_t>(b);
      c->m_dwPartitionSectors = spc * c->m_u64TotalClusters;
    }
  }
  c->m_u64SectorsFromSystemFiles = spc * m_volumeClusters;
}

// Takes the record to be the $MFT's own first one, so the volume starts its first cluster number
// times the cluster size before it.
void NtfsMftTracker::EvaluateSingle(const MFTRecordInfo* m) {
  CSearchedNTFSPartitionInfo* p = BuildPartitionInfoAccordingtoFileRecord(m->u64Sector, FirstLcn(m->runs),
                                                                          m->bySectorsPerCluster, 8, m_deviceSectors);
  if (!p) return;
  UpdateFromMft(p);
  if (m_set->EditCandidateFlags(p, 8, 0)) {
    auto range = m_set->SameKey(p);
    // The candidates already there get the $MFT sector and length too, since p itself is
    // discarded.
    for (auto it = range.first; it != range.second; ++it) UpdateFromMft(it->second);
    delete p;
  } else {
    m_set->Insert(p);
  }
}

// A $MFT at sector 6291519 with first cluster 786432 and 8 sectors per cluster gives a start of
// 63. If $MFTMirr starts at cluster 2, its copy lies at 63 + 16 = 79, and an earlier pair recorded
// there confirms the volume.
bool NtfsMftTracker::PairWithEarlierMirror(const MFTRecordInfo* m, uint64_t rLcn) {
  const uint64_t mLcn = FirstLcn(m->runs), c = m->bySectorsPerCluster;
  if (mLcn == ~0ULL || rLcn == ~0ULL || c == 0) return false;
  CSearchedNTFSPartitionInfo* q =
      BuildPartitionInfoAccordingtoFileRecord(m->u64Sector, mLcn, c, NTFS_EVIDENCE_MFT_PAIR, m_deviceSectors);
  if (!q) return false;
  bool found = false;
  // Dividing first keeps the product and sum below from wrapping on cluster numbers read from
  // disk.
  if (rLcn <= (~0ULL - q->m_u64DataAreaStartSector) / c) {
    const uint64_t mirror = q->m_u64DataAreaStartSector + rLcn * c;
    for (const Pair& e : m_pairs)
      if (e.mft->u64Sector == mirror && mirror != m->u64Sector) found = true;
  }
  if (!found) {
    delete q;
    return false;
  }
  UpdateFromMft(q);
  // The pair bit replaces the two single ones, so one find is not counted twice.
  if (m_set->EditCandidateFlags(q, NTFS_EVIDENCE_MFT_PAIR, NTFS_EVIDENCE_MFT | NTFS_EVIDENCE_MFTMIRR))
    delete q;
  else
    m_set->Insert(q);
  return true;
}

// Tries the group as the $MFTMirr's copy: a record at 79 with mirror cluster 2 gives a start of
// 63. The $MFT is then looked for among the earlier pairs, and if that reading finds no support
// the record is judged as the $MFT itself.
void NtfsMftTracker::EvaluatePair(const MFTRecordInfo* m, const SystemFileRecordInfo* r) {
  uint64_t rLcn = FirstLcn(r->runs);
  // The $MFTMirr's copy may lie before the $MFT: its group was met first.
  if (PairWithEarlierMirror(m, rLcn)) return;
  CSearchedNTFSPartitionInfo* p =
      rLcn == ~0ULL ? nullptr
                    : BuildPartitionInfoAccordingtoFileRecord(m->u64Sector, rLcn, m->bySectorsPerCluster, 16,
                                                              m_deviceSectors);
  if (!p) {
    EvaluateSingle(m);
    return;
  }
  UpdateFromMft(p);
  uint64_t mLcn = FirstLcn(m->runs);
  bool primaryFound = false;
  if (mLcn != ~0ULL && mLcn <= (~0ULL - p->m_u64DataAreaStartSector) / (p->m_bySectorsPerCluster ? p->m_bySectorsPerCluster : 1)) {
    uint64_t primary = p->m_u64DataAreaStartSector + mLcn * p->m_bySectorsPerCluster;
    for (const Pair& e : m_pairs)
      if (e.mft->u64Sector == primary) primaryFound = true;
  }
  if (primaryFound) {
    auto range = m_set->SameKey(p);
    for (auto it = range.first; it != range.second; ++it)
      it->second->m_dwEvidenceFlags = (it->second->m_dwEvidenceFlags & ~NTFS_EVIDENCE_MFT) | NTFS_EVIDENCE_MFT_PAIR;
  } else {
    bool any = m_set->EditCandidateFlags(p, 16, 0);
    auto range = m_set->SameKey(p);
    for (auto it = range.first; it != range.second; ++it) UpdateFromMft(it->second);
    // No candidate shares this start, so p is not inserted; the group proposes a volume from the
    // $MFT's runs instead.
    if (!any) EvaluateSingle(m);
  }
  delete p;
}
