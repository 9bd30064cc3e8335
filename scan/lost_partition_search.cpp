#include "scan/lost_partition_search.h"

#include <cstring>
#include <new>
#include <system_error>

#include "filesystem/ext2/ext2_fs.h"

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

void CLostPartitionSearchController::Search(IPartitionSearchCallback* callback) {
  m_pCallback = callback;
  m_done.Reset();
  // The EXT2 recogniser allocates from the collector, which must be set up on
  // this thread before the search thread registers with it.
  Ext2GcInit();
  try {
    lmx::RunWorkerAndPump([this] { SearchThread(this); }, lmx::PumpMode::NoPause);
  } catch (const std::system_error&) {
    // No thread: nothing is searched and nothing reported.
  }
}

DWORD CLostPartitionSearchController::SearchThread(void* param) {
  CLostPartitionSearchController* self = static_cast<CLostPartitionSearchController*>(param);
  {
    Ext2GcThreadScope gc;
    self->Run();
  }
  self->m_done.Set();
  return 1;
}

void CLostPartitionSearchController::Run() {
  IPartitionSearchCallback* cb = m_pCallback;
  for (IPartitionFileSystemSearchController* r : m_recognisers) r->SetDevice(m_pDisk);
  for (IPartitionFileSystemSearchController* r : m_recognisers) r->BeginSearch();
  uint64_t total = 0;
  for (IPartitionSearchAlgorithm* a : m_algorithms) total += a->GetCandidateCount();
  cb->SetRange(0, total);
  cb->SetStep(1);
  for (IPartitionSearchAlgorithm* a : m_algorithms) {
    const uint64_t count = a->GetCandidateCount();
    for (uint64_t j = 0;; ++j) {
      // A cancelled search keeps what it reported and ends the recognisers' work unfinished.
      if (cb->IsCancelled()) return;
      if (j >= count) break;
      cb->StepIt();
      cb->PumpMessages();
      uint64_t candidate = a->GetNextCandidate();
      // The 255-head walk has tried every cylinder start that both geometries share.
      if (a->IsSecondaryAlgorithm() && candidate % 255 == 0) continue;
      if (TryPartitionCandidate(candidate)) cb->AddFoundPartition(m_pInfo);
      cb->PumpMessages();
      if (TryPartitionCandidate(candidate + kLostSearchSectorsPerTrack)) cb->AddFoundPartition(m_pInfo);
    }
  }
  for (IPartitionFileSystemSearchController* r : m_recognisers) r->EndSearch();
}

BOOL CLostPartitionSearchController::TryPartitionCandidate(uint64_t sector) {
  if (!m_pDisk || !m_pDisk->ReadSectors(m_pSector, sector, 1)) return FALSE;
  for (IPartitionFileSystemSearchController* r : m_recognisers)
    if (r->RecognizePartition(m_pSector, sector, m_pInfo)) return TRUE;
  return FALSE;
}
