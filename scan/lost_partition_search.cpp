#include "scan/lost_partition_search.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "filesystem/ext2/ext2_fs.h"
#include "storage/partition_table.h"
#include "storage/recognition_checks.h"

CLostPartitionSearchController::CLostPartitionSearchController()
    : m_pDisk(nullptr), m_llDiskSectors(0), m_pInfo(new LOST_PARTITION_INFO), m_pSector(new uint8_t[kSectorSize]),
      m_pCallback(nullptr) {
  std::memset(m_pInfo, 0, sizeof *m_pInfo);
  m_pInfo->fsType = FS_UNKNOWN;
  std::memset(m_pSector, 0, kSectorSize);
}

CLostPartitionSearchController::~CLostPartitionSearchController() {
  delete[] m_pSector;
  // A window still named here belongs to the copy handed out with it.
  delete m_pInfo;
  for (IPartitionSearchAlgorithm* a : m_algorithms) delete a;
}

void CLostPartitionSearchController::SetDevice(IStorageDevice* disk) {
  m_pDisk = disk;
  m_llDiskSectors = disk ? disk->GetTotalSectors() : 0;
}

void CLostPartitionSearchController::AddController(IPartitionFileSystemSearchController* recogniser) {
  m_recognisers.push_back(recogniser);
}

void CLostPartitionSearchController::AddSearchAlgorithms(uint32_t heads) {
  m_algorithms.push_back(new CPartitionSearchAccordingTo255Head(m_llDiskSectors));
  if (heads == 240) m_algorithms.push_back(new CPartitionSearchAccordingTo240Head(m_llDiskSectors));
}

void CLostPartitionSearchController::AddTodaysAlignments() {
  m_bTodaysAlignments = true;
  m_algorithms.push_back(new CPartitionSearchAlignedToOneMebibyte(m_llDiskSectors));
}

void CLostPartitionSearchController::Search(IPartitionSearchCallback* callback) {
  m_pCallback = callback;
  m_done.Reset();
  // The EXT2 recogniser allocates from the collector, which must be set up on
  // this thread before the search thread registers with it.
  Ext2GcInit();
  m_outOfMemory = false;
  try {
    lmx::RunWorkerAndPump([this] { SearchThread(this); }, lmx::PumpMode::NoPause, lmx::MemoryUse::kScan);
  } catch (const std::system_error&) {
    // No thread: nothing is searched and nothing reported.
  } catch (const std::bad_alloc&) {
    m_outOfMemory = true;
  }
}

DWORD CLostPartitionSearchController::SearchThread(void* param) {
  CLostPartitionSearchController* self = static_cast<CLostPartitionSearchController*>(param);
  try {
    Ext2GcThreadScope gc;
    self->Run();
  } catch (const std::bad_alloc&) {
    self->m_outOfMemory = true;
  }
  self->m_done.Set();
  return 1;
}

void CLostPartitionSearchController::Run() {
  IPartitionSearchCallback* cb = m_pCallback;
  m_found.clear();
  m_llCylinderCandidates = m_llAlignedCandidates = m_llGptCandidates = 0;
  for (IPartitionFileSystemSearchController* r : m_recognisers) r->SetDevice(m_pDisk);
  for (IPartitionFileSystemSearchController* r : m_recognisers) r->BeginSearch();
  uint64_t total = 0;
  for (IPartitionSearchAlgorithm* a : m_algorithms) total += a->GetCandidateCount();
  cb->SetRange(0, total);
  cb->SetStep(1);
  if (m_bTodaysAlignments) TryGptCandidates();
  for (IPartitionSearchAlgorithm* a : m_algorithms) {
    const bool aligned = dynamic_cast<CPartitionSearchAlignedToOneMebibyte*>(a) != nullptr;
    const uint64_t count = a->GetCandidateCount();
    for (uint64_t j = 0;; ++j) {
      // A cancelled search keeps what it reported and ends the recognisers' work unfinished.
      if (cb->IsCancelled()) return;
      if (j >= count) break;
      cb->StepIt();
      cb->PumpMessages();
      uint64_t candidate = a->GetNextCandidate();
      if (aligned) {
        ++m_llAlignedCandidates;
        if (TryAlignedCandidate(candidate)) Report();
        continue;
      }
      ++m_llCylinderCandidates;
      // The 255-head walk has tried every cylinder start that both geometries share.
      if (a->IsSecondaryAlgorithm() && candidate % 255 == 0) continue;
      // Every cylinder start is read, inside volumes found too, as the walk always did.
      if (TryPartitionCandidate(candidate)) Report();
      cb->PumpMessages();
      if (TryPartitionCandidate(candidate + kLostSearchSectorsPerTrack)) Report();
    }
  }
  if (!m_bTodaysAlignments) {
    for (IPartitionFileSystemSearchController* r : m_recognisers) r->EndSearch();
    return;
  }
  // A partition that begins right after a volume whose end is not on a 1 MiB
  // boundary (the recovery partition behind a shrunk Windows volume): the
  // first 4 KiB boundary after it. Each volume found adds at most one such.
  for (size_t k = 0; k < m_found.size(); ++k) {
    if (cb->IsCancelled()) return;
    const uint64_t end = m_found[k].first + m_found[k].second;
    const uint64_t next = (end + 7) / 8 * 8;
    if (next % CPartitionSearchAlignedToOneMebibyte::kAlignment == 0 || next >= m_llDiskSectors || InsideFound(next))
      continue;
    if (TryPartitionCandidate(next) || FindLostPartitionFromBackupAt(m_pDisk, next, m_pInfo)) Report();
  }
  // An NTFS volume that ends the disk, or ends where a GPT disk's usable
  // blocks end (of 512-byte or of 4 KiB blocks).
  for (uint64_t back : {uint64_t(1), uint64_t(8), uint64_t(34), uint64_t(48)}) {
    if (m_llDiskSectors <= back || InsideFound(m_llDiskSectors - back)) continue;
    if (FindLostNtfsEndingAt(m_pDisk, m_llDiskSectors - back, m_pInfo)) Report();
  }
  // An NTFS volume without its boot sector whose end is on no boundary (a
  // partition sized in sectors, a volume shrunk): its copy lies in the last
  // 1 MiB before the next volume or the disk's end.
  std::vector<uint64_t> ends;
  for (const auto& f : m_found) ends.push_back(f.first);
  ends.push_back(m_llDiskSectors);
  for (uint64_t end : ends) {
    if (cb->IsCancelled()) return;
    FindNtfsCopyBefore(end);
  }
  for (IPartitionFileSystemSearchController* r : m_recognisers) r->EndSearch();
}

void CLostPartitionSearchController::FindNtfsCopyBefore(uint64_t end) {
  const uint64_t span = CPartitionSearchAlignedToOneMebibyte::kAlignment;
  if (!m_pDisk || end < 2) return;
  const uint64_t first = end > span ? end - span : 1;
  std::vector<uint8_t> bytes(size_t(end - first) * kSectorSize);
  if (!m_pDisk->ReadSectors(bytes.data(), first, end - first)) return;
  // From the end down: the copy nearest the next volume is the volume's own.
  for (uint64_t s = end; s-- > first;) {
    const uint8_t* b = &bytes[size_t(s - first) * kSectorSize];
    if (b[3] != 'N' || b[0x1FE] != 0x55 || b[0x1FF] != 0xAA || InsideFound(s)) continue;
    if (FindLostNtfsEndingAt(m_pDisk, s, m_pInfo)) Report();
  }
}

bool CLostPartitionSearchController::FindNtfsEndingBefore(uint64_t boundary) {
  // The copy is the last sector before the boundary, or the first device
  // sector of the last 4 KiB one.
  for (uint64_t back : {uint64_t(1), uint64_t(8)}) {
    if (boundary < back || InsideFound(boundary - back)) continue;
    if (FindLostNtfsEndingAt(m_pDisk, boundary - back, m_pInfo)) return true;
  }
  return false;
}

bool CLostPartitionSearchController::InsideFound(uint64_t sector) const {
  for (const auto& f : m_found)
    if (sector >= f.first && sector - f.first < f.second) return true;
  return false;
}

void CLostPartitionSearchController::Report() {
  const uint64_t start = m_pInfo->llStartSector;
  for (const auto& f : m_found)
    if (f.first == start) {
      delete m_pInfo->pDevice;  // found before, by another walk or another copy
      m_pInfo->pDevice = nullptr;
      return;
    }
  m_found.emplace_back(start, m_pInfo->llSectorCount);
  m_pCallback->AddFoundPartition(m_pInfo);
  m_pInfo->pDevice = nullptr;  // the callback owns it now
}

BOOL CLostPartitionSearchController::TryAlignedCandidate(uint64_t sector) {
  if (!m_pDisk) return FALSE;
  // The last sector before the boundary may be the copy that ends an NTFS
  // volume whose boot sector is gone.
  if (sector > 0 && FindNtfsEndingBefore(sector)) Report();
  if (InsideFound(sector)) return FALSE;
  if (TryPartitionCandidate(sector)) return TRUE;
  if (FindLostPartitionFromBackupAt(m_pDisk, sector, m_pInfo)) return TRUE;
  // Superblock copies lie at a group's first block: the boundary itself for
  // blocks of 2 and 4 KiB, two sectors after it for 1 KiB blocks.
  if (FindLostExtFromSuperblockCopy(m_pDisk, sector, m_pInfo)) return TRUE;
  return FindLostExtFromSuperblockCopy(m_pDisk, sector + 2, m_pInfo);
}

void CLostPartitionSearchController::TryGptCandidates() {
  if (!m_pDisk) return;
  for (uint32_t scale : {1u, 8u}) {
    const uint64_t blocks = m_llDiskSectors / scale;
    if (blocks < 3) continue;
    // The primary first: its entries name the same partitions as the backup's.
    const uint64_t copies[2] = {1, blocks - 1};
    for (int c = 0; c < 2; ++c) {
      GptHeader h;
      std::vector<uint8_t> entries;
      if (!ReadGptHeader(m_pDisk, copies[c], scale, &h) || !ReadGptEntries(m_pDisk, h, scale, &entries)) continue;
      for (uint32_t i = 0; i < h.entryCount; ++i) {
        const uint8_t* e = &entries[size_t(i) * h.entrySize];
        if (!IsPartitionEntryUsed(e)) continue;
        const uint64_t first = recognition::Le64(e + 32), last = recognition::Le64(e + 40);
        if (last < first || first > m_llDiskSectors / scale) continue;
        ++m_llGptCandidates;
        const uint64_t start = first * scale;
        if (InsideFound(start)) continue;
        BOOL hit = TryPartitionCandidate(start);
        if (!hit) hit = FindLostPartitionFromBackupAt(m_pDisk, start, m_pInfo);
        const uint64_t end = (last + 1) * scale;  // the backup of an NTFS volume that fills its partition
        if (!hit && end <= m_llDiskSectors) hit = FindLostNtfsEndingAt(m_pDisk, end - scale, m_pInfo);
        if (!hit || m_pInfo->llStartSector != start) {
          if (hit) Report();
          continue;
        }
        m_pInfo->nSource = c == 0 ? kLostFromPrimaryGpt : kLostFromBackupGpt;
        Report();
      }
    }
  }
}

BOOL CLostPartitionSearchController::TryPartitionCandidate(uint64_t sector) {
  if (!m_pDisk || !m_pDisk->ReadSectors(m_pSector, sector, 1)) return FALSE;
  for (IPartitionFileSystemSearchController* r : m_recognisers)
    if (r->RecognizePartition(m_pSector, sector, m_pInfo)) return TRUE;
  return FALSE;
}

namespace {

int SourceRank(uint32_t source) {
  switch (source) {
    case kLostFromPrimaryGpt: return 0;
    case kLostFromBackupGpt: return 1;
    case kLostFromBootSector: return 2;
    default: return 3;
  }
}

}  // namespace

void RankLostPartitions(std::list<LOST_PARTITION_INFO*>* found) {
  std::vector<LOST_PARTITION_INFO*> v(found->begin(), found->end());
  std::stable_sort(v.begin(), v.end(), [](const LOST_PARTITION_INFO* a, const LOST_PARTITION_INFO* b) {
    return a->llStartSector < b->llStartSector;
  });
  // Runs of partitions that overlap one another, each ordered by its evidence.
  size_t i = 0;
  while (i < v.size()) {
    size_t j = i + 1;
    uint64_t end = v[i]->llStartSector + v[i]->llSectorCount;
    while (j < v.size() && v[j]->llStartSector < end) {
      const uint64_t e = v[j]->llStartSector + v[j]->llSectorCount;
      if (e > end) end = e;
      ++j;
    }
    std::stable_sort(v.begin() + i, v.begin() + j, [](const LOST_PARTITION_INFO* a, const LOST_PARTITION_INFO* b) {
      return SourceRank(a->nSource) < SourceRank(b->nSource);
    });
    i = j;
  }
  found->assign(v.begin(), v.end());
}
