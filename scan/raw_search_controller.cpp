#include "scan/raw_search_controller.h"

#include <cstring>

#include "scan/raw_analyser.h"
#include "storage/scan_settings.h"

CRAWSearchController::CRAWSearchController() : m_pDevice(nullptr), m_dwBlockSectors(0), m_pContainer(nullptr) {}

CRAWSearchController::~CRAWSearchController() {
  m_walkers.reset();  // every walk given is done first
  m_pending.clear();
}

void CRAWSearchController::SetDevice(IStorageDevice* device) {
  m_pDevice = device;
  m_pCache = dynamic_cast<CStorageDeviceWithCache*>(device);
}

void CRAWSearchController::BeginSearch() {
  m_walkers.reset();
  m_walks.clear();
  RebuildRawFileAnalyserList(GetRawFileAnalyserList(), &GetScanSettings()->RawSettings.vecRawTypeIds);
  // The search itself keeps one thread busy; each walker holds a window and
  // an inflate buffer (under 1 MB), so a 32-bit process keeps a few only.
  const unsigned threads = ScanThreadCount();
  m_walkers.reset(new CJobPool(threads > 1 ? (threads - 1 < kMostWalkers ? threads - 1 : kMostWalkers) : 0));
  m_ring.Init(0, m_dwBlockSectors, kRingBlocks);
  m_pending.clear();
  m_block.assign(size_t(m_dwBlockSectors) * 512, 0);
}

void CRAWSearchController::EndSearch() {
  // Every walk given is done before the hits are looked at; hits still
  // pending are sized later, on the device itself.
  m_walkers.reset();
  m_walks.clear();
  m_pending.clear();
  std::vector<uint8_t>().swap(m_block);
}

uint64_t CRAWSearchController::BytesToDeviceEnd(uint64_t sector) const {
  return sector < m_llTotalSectors ? (m_llTotalSectors - sector) * 512 : 0;
}

namespace {

// The size of hit from ring (the scan's ring or a view of it); room is what
// is left of the device from the hit's first sector on.
template <class Ring>
void SizeFrom(Ring* ring, CRawFileInfo* hit, uint64_t room) {
  uint32_t type = hit->dwFileType;
  uint64_t refused = ring->GetRefusedReads();
  bool failed = false;
  try {
    hit->pAnalyser->ComputeFileSize(hit, ring);
  } catch (...) {
    failed = true;
  }
  // A walk that met the edge of the ring (or an unreadable block) stopped
  // early, at a size that is not the file's: leave the hit for the device.
  // A file put together from pieces is sized again on the device when the
  // tree is built, where its pieces go into the tree: the hit list (and the
  // state file that keeps it) holds one run per file.
  if (failed || ring->GetRefusedReads() != refused || hit->pPieces) {
    FreeRawFilePieces(hit);
    hit->llFileSize = 0;
    hit->dwFileType = type;
    return;
  }
  uint64_t max = GetScanSettings()->RawSettings.llMaxRawFileSize;
  if (hit->llFileSize > max) hit->llFileSize = max;
  if (hit->llFileSize > room) hit->llFileSize = room;
}

}  // namespace

void CRAWSearchController::SizeFromRing(CRawFileInfo* hit) {
  SizeFrom(&m_ring, hit, BytesToDeviceEnd(hit->llStartSector));
}

void CRAWSearchController::SizeOnOtherThreads(const std::vector<CRawFileInfo*>& hits) {
  // A few hits to a walk: each walk wakes a thread and holds a view of its
  // own, whose count of refused reads tells its hits apart one after another.
  for (size_t first = 0; first < hits.size(); first += kHitsPerWalk) {
    const size_t n = hits.size() - first < kHitsPerWalk ? hits.size() - first : kHitsPerWalk;
    std::shared_ptr<CBufferRingView> view(new CBufferRingView(&m_ring));
    std::vector<std::pair<CRawFileInfo*, uint64_t>> batch;
    batch.reserve(n);
    for (size_t k = first; k < first + n; ++k) batch.emplace_back(hits[k], BytesToDeviceEnd(hits[k]->llStartSector));
    const uint64_t ticket = m_walkers->Submit([view, batch] {
      for (const auto& b : batch) SizeFrom(view.get(), b.first, b.second);
    });
    m_walks.push_back(Walk{view->GetFirstSector(), view->GetHeldSectors(), ticket});
  }
}

void CRAWSearchController::WaitForWalks(uint64_t nextBlockSector) {
  // The views keep their blocks alive: walks that fall far behind would keep
  // ever more of them.
  const uint64_t kept = uint64_t(kRingBlocks + kSpareBlocks) * m_dwBlockSectors;
  while (!m_walks.empty() && m_walks.front().viewFirst + kept <= nextBlockSector) {
    m_walkers->WaitFor(m_walks.front().ticket);
    m_walks.pop_front();
  }
}

void CRAWSearchController::AnalyzeZeroBlocks(uint64_t first, uint64_t blocks, uint32_t blockSectors,
                                             SearchStats* stats) {
  if (blockSectors != m_dwBlockSectors) {
    IFileSystemSearchController::AnalyzeZeroBlocks(first, blocks, blockSectors, stats);
    return;
  }
  // A hit still to be sized takes the zeros into its ring as data: those
  // blocks go one at a time until no hit waits. After that a zero block
  // offers nothing (no sector starting with four zero bytes is offered) and
  // the ring takes it without its bytes.
  const uint64_t fed =
      FeedZeroBlocksWhile(this, first, blocks, blockSectors, stats, [&](uint64_t) { return !m_pending.empty(); });
  if (fed == blocks || GetRawFileAnalyserList()->IsEmpty() || m_block.empty() || !m_pDevice) return;
  m_llTotalSectors = m_pDevice->GetTotalSectors();
  WaitForWalks(first + (blocks - 1) * blockSectors);
  m_ring.PushEmptyBlocks(first + fed * blockSectors, blocks - fed);
}

BOOL CRAWSearchController::AnalyzeBlock(uint64_t firstSector, uint64_t sectorCount, SearchStats* stats) {
  CRawFileAnalyserList* analysers = GetRawFileAnalyserList();
  if (analysers->IsEmpty() || m_block.empty() || !m_pDevice) return TRUE;
  uint64_t count = sectorCount < m_dwBlockSectors ? sectorCount : m_dwBlockSectors;
  // Asked once a block: an image file's length is a system call each time.
  m_llTotalSectors = m_pDevice->GetTotalSectors();

  // A block missing in between: the pending hits' data is no longer in order
  // behind them, and the ring starts again with this block.
  if (m_ring.GetHeldSectors() != 0 && firstSector != m_ring.GetTotalSectors()) m_pending.clear();

  // A whole block the driver's cache holds is looked at in place.
  uint32_t readSectors = uint32_t(count);
  const uint8_t* block =
      m_pCache && count == m_dwBlockSectors ? m_pCache->PeekLoadedSectors(firstSector, count) : nullptr;
  if (!block) {
    // Zeros behind a short last block; a whole read leaves nothing else to clear.
    std::memset(m_block.data() + count * 512, 0, m_block.size() - size_t(count) * 512);
    if (!m_pDevice->ReadSectors(m_block.data(), firstSector, count)) {
      std::memset(m_block.data(), 0, m_block.size());
      readSectors = 0;
    }
    block = m_block.data();
  }

  m_plan.Update(analysers);
  CRawFileInfo* record = nullptr;
  bool outOfMemory = false;
  for (uint64_t i = 0; i < count && !outOfMemory; ++i) {
    const uint8_t* sector = block + i * 512;
    // The lines of a sector that the plan looks at, fetched a few sectors
    // ahead: the block was just written on another core.
    if (i + kPrefetchSectors < count) m_plan.Prefetch(sector + kPrefetchSectors * 512);
    if (sector[0] == 0 && sector[1] == 0 && sector[2] == 0 && sector[3] == 0) continue;
    m_plan.Offer(sector, [&](IRawFileAnalyser* analyser) {
      if (!record) record = NewRawFileInfo();
      if (!record) {
        outOfMemory = true;
        return true;
      }
      // What a rejecting analyser wrote is no part of the next one's answer.
      record->llFileSize = 0;
      record->dwFileType = 0;
      BOOL match = FALSE;
      try {
        match = analyser->MatchSignature(sector, record);
      } catch (...) {
        match = FALSE;
      }
      if (!match) return false;
      record->llStartSector = firstSector + i;
      record->pAnalyser = analyser;
      record->dwAnalyserType = uint32_t(analyser->nAnalyserType);
      // A header size can say anything: no file reaches past the device.
      uint64_t room = BytesToDeviceEnd(record->llStartSector);
      if (record->llFileSize > room) record->llFileSize = room;
      if (m_pContainer) m_pContainer->AddHit(record);
      if (stats) {
        stats->FilesIdentified += 1;
        stats->TotalFilesFound += 1;
      }
      if (record->llFileSize == 0 && m_pContainer) m_pending.push_back(record);
      if (!m_pContainer) FreeRawFileInfo(record);
      record = nullptr;
      return true;
    });
    if (record) {
      record->llFileSize = 0;
      record->dwFileType = 0;
    }
  }
  FreeRawFileInfo(record);

  if (m_ring.IsFull()) {
    uint64_t oldestEnd = m_ring.GetFirstBufferedSector() + count - 1;
    m_leaving.clear();
    while (!m_pending.empty()) {
      CRawFileInfo* hit = m_pending.front();
      if (hit->llStartSector > oldestEnd) break;
      if (m_walkers->Threads() && hit->pAnalyser->SizesOnAnyThread()) m_leaving.push_back(hit);
      else SizeFromRing(hit);
      m_pending.pop_front();
    }
    if (!m_leaving.empty()) SizeOnOtherThreads(m_leaving);
  }
  // Size walks read from a hit's first sector on, so with no hit pending no
  // walk will read this block: the ring moves on without its bytes, and a
  // read of them would be refused (the hit then sized on the device).
  WaitForWalks(firstSector);
  if (m_pending.empty()) {
    m_ring.PushBlock(nullptr, firstSector, 0);
  } else {
    // The read-ahead's buffer is kept as it is, not copied.
    SharedBlock held = m_pCache && block != m_block.data() ? m_pCache->HoldLoadedWindow() : nullptr;
    if (held && held.get() == block) m_ring.PushHeldBlock(std::move(held), firstSector, readSectors);
    else m_ring.PushBlock(block, firstSector, readSectors);
  }
  return TRUE;
}
