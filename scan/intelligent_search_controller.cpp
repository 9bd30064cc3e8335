#include "scan/intelligent_search_controller.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <system_error>

#include "platform/kelmtrace/kelmtrace.h"
#include "platform/memory_use.h"
#include "scan/file_system_collectors.h"
#include "scan/partition_ranking.h"
#include "scan/raw_search_controller.h"
#include "scan/scan_threads.h"
#include "storage/block_buffers.h"
#include "storage/partition_device.h"
#include "storage/unreadable_sectors.h"

CIntelligentSearchController::CIntelligentSearchController()
    : m_pDevice(nullptr), m_pStats(new SearchStats()), m_pCallback(nullptr) {
  std::memset(m_pStats, 0, sizeof(SearchStats));
}

CIntelligentSearchController::~CIntelligentSearchController() { delete m_pStats; }

std::string ScanOutOfMemoryText(uint64_t stoppedAt, uint64_t total) {
  char text[256];
  const unsigned percent = total ? static_cast<unsigned>(stoppedAt * 100 / total) : 0;
  std::snprintf(text, sizeof text,
                "Not enough memory to scan the whole disk: the scan stopped at %u%% (sector %llu). What was found "
                "before it is listed and can be recovered.",
                percent, static_cast<unsigned long long>(stoppedAt));
  return text;
}

bool CollectScanFinds(const SearchControllerList& collectors, SearchedPartitionList* found, IStorageDevice* disk) {
  bool whole = true;
  {
    lmx::MemoryUseScope use(lmx::MemoryUse::kScan);
    try {
      for (IFileSystemSearchController* c : collectors) c->CollectPartitions(*found);
    } catch (const std::bad_alloc&) {
      whole = false;
    }
    try {
      RankSearchedPartitions(*found);
      RaiseConfirmedPartitions(*found, disk);
      SortSearchedPartitionsByRank(*found);
      PickSuggestedPartitions(*found, disk ? disk->GetTotalSectors() : 0);
    } catch (const std::bad_alloc&) {
      whole = false;  // the list as it stands: every find in it, some unranked or unsorted
    }
  }
  if (!whole) LogInfo("%s", kCollectOutOfMemoryText);
  return whole;
}

const char kCollectOutOfMemoryText[] =
    "Not enough memory to list every volume the scan found. The volumes listed can be recovered.";

void CIntelligentSearchController::AddController(IFileSystemSearchController* controller) {
  m_controllers.push_back(controller);
}

BOOL CIntelligentSearchController::Search(IIntelligentSearchCallback* callback) {
  m_pCallback = callback;
  try {
    lmx::RunWorkerAndPump([this] { SearchThread(this); }, lmx::PumpMode::NoPause, lmx::MemoryUse::kScan);
  } catch (const std::system_error&) {
    // The thread could not be started: nothing was scanned.
    return FALSE;
  } catch (const std::bad_alloc&) {
    m_outOfMemory = true;  // what the collectors hold so far stays theirs
  }
  return TRUE;
}

namespace {

// What one collector changed in its copy of the statistics, counter by
// counter, applied to the scan's: the same as if it had worked on them alone
// (each counter is added to, or set by one collector only).
void AddStatisticsOfOneCollector(SearchStats* total, const SearchStats& before, const SearchStats& after) {
  int64_t t[16], b[16], a[16];
  std::memcpy(t, total, sizeof t);
  std::memcpy(b, &before, sizeof b);
  std::memcpy(a, &after, sizeof a);
  for (int k = 0; k < 16; ++k)
    t[k] = int64_t(uint64_t(t[k]) + (uint64_t(a[k]) - uint64_t(b[k])));
  std::memcpy(total, t, sizeof t);
}


const uint32_t kBlockSectors = CIntelligentSearchController::kBlockSectors;
// Blocks a lane may fall behind the reading (their windows stay held).
const uint64_t kLaneLagBlocks = CIntelligentSearchController::kLaneLagBlocks;
// Blocks handed out before a lane that ran out of them is woken (at most
// the lag: the reading waits for that lane only once it is the lag behind).
const uint64_t kLaneWakeBlocks = 8;

SearchKindCounts KindCountsOf(const SearchControllerList& collectors) {
  SearchKindCounts counts;
  for (IFileSystemSearchController* c : collectors) c->AddKindCounts(&counts);
  return counts;
}

void ResetBlockCounters(SearchStats* s) { ResetSearchBlockCounters(s); }

std::atomic<bool> g_passHolesWhole{true};
// Hole blocks handed to the collectors as one run at most (the progress
// moves on between runs).
const uint64_t kMostZeroRunBlocks = 16384;

// Whether block (count sectors) was loaded as a hole that may go into a run
// of zero blocks: whole, nothing noted unreadable.
bool LoadedAsHole(CStorageDeviceWithCache* cache, uint64_t count, int64_t unreadable) {
  return g_passHolesWhole && count == kBlockSectors && unreadable == 0 && cache->LoadedWindowIsHole();
}

// The hole blocks loaded and not yet handed to the collectors.
struct ZeroRun {
  uint64_t firstBlock = 0, blocks = 0;
  SharedBlock zeros;  // one window of them
  // Takes block into the run; false when the run must be handed out first.
  bool Take(uint64_t block, CStorageDeviceWithCache* cache) {
    if (blocks && (firstBlock + blocks != block || blocks >= kMostZeroRunBlocks)) return false;
    if (!blocks) {
      firstBlock = block;
      zeros = cache->HoldLoadedWindow();
      if (!zeros) return false;
    }
    ++blocks;
    return true;
  }
};

// A block loaded for the scan: its sectors and what its window held unreadable.
struct LoadedScanBlock {
  uint64_t first = 0, count = 0;
  int64_t unreadable = 0;
};

LoadedScanBlock LoadScanBlock(CStorageDeviceWithCache* cache, uint64_t block, uint64_t lastSector) {
  UnreadableNotes::Reset();
  cache->LoadBlock(static_cast<uint32_t>(block));
  LoadedScanBlock b;
  b.unreadable = static_cast<int64_t>(UnreadableNotes::Count());
  b.first = block * kBlockSectors;
  b.count = lastSector - b.first + 1;
  if (b.count > kBlockSectors) b.count = kBlockSectors;
  return b;
}

// The same, or false when there was no memory to read it (the read-ahead's
// readers work for the scan): the scan stops before the block.
bool LoadScanBlockOrStop(CStorageDeviceWithCache* cache, uint64_t block, uint64_t lastSector,
                         std::atomic<bool>* outOfMemory, LoadedScanBlock* b) {
  try {
    *b = LoadScanBlock(cache, block, lastSector);
    return true;
  } catch (const std::bad_alloc&) {
    outOfMemory->store(true);
    return false;
  }
}

// Takes a hole block into run, handing the run out first when the block
// cannot join it; false when the block is to be a step of its own (the run
// handed out before it).
template <class HandOut>
bool TakeIntoZeroRun(ZeroRun& run, CStorageDeviceWithCache* cache, uint64_t block, const LoadedScanBlock& b,
                     HandOut handOut) {
  if (LoadedAsHole(cache, b.count, b.unreadable)) {
    if (run.Take(block, cache)) return true;
    handOut();
    if (run.Take(block, cache)) return true;
  }
  handOut();
  return false;
}

// Every block goes to every collector, and the next block is loaded once all
// of them are done with it.
uint64_t ScanMeetingEveryBlock(const SearchControllerList& collectors, IIntelligentSearchCallback* cb,
                               SearchStats* stats, CStorageDeviceWithCache* cache, unsigned laneCount,
                               uint64_t blocks, uint64_t lastSector, std::atomic<bool>* outOfMemory) {
  // The collectors do not depend on each other: each works on the block on
  // its lane (always the same one, in disk order), into statistics of its
  // own that are added up once every lane is done with the block. Blocks
  // that cost the collectors little (empty space, a plain file system) go to
  // them one after the other on this thread instead: meeting the lanes would
  // cost more than it saves.
  const size_t n = collectors.size();
  std::unique_ptr<CWorkLanes> lanes(new CWorkLanes(laneCount));
  std::vector<SearchStats> own(n);
  std::vector<int64_t> took(n, 0);  // microseconds each collector spent on the block
  SearchStats before{};
  uint64_t blockFirst = 0, blockCount = 0, zeroBlocks = 0;
  auto step = [&](unsigned lane) {
    for (size_t j = lane; j < n; j += laneCount) {
      own[j] = before;
      const auto start = std::chrono::steady_clock::now();
      try {
        if (zeroBlocks)
          collectors[j]->AnalyzeZeroBlocks(blockFirst, zeroBlocks, kBlockSectors, &own[j]);
        else
          collectors[j]->AnalyzeBlock(blockFirst, blockCount, &own[j]);
      } catch (const std::bad_alloc&) {
        outOfMemory->store(true);  // the scan stops at this block
      } catch (...) {
        // The block is lost for this collector only; the scan goes on.
      }
      took[j] = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    }
    // Sectors a collector's own reads found unreadable are not the window's.
    if (lane != 0) UnreadableNotes::Reset();
  };
  int64_t saving = 0;  // what side by side saved per block of late (a running mean)
  uint64_t reached = 0;  // blocks the collectors were given, in disk order
  // One step: the block loaded, or a run of hole blocks (zeroBlocks of them).
  auto runStep = [&](uint64_t first, uint64_t count, uint64_t zeros, int64_t unreadable, uint64_t lastBlock) {
    reached = lastBlock + 1;
    ResetBlockCounters(stats);
    stats->BlockCounters[kUnreadableSectorsCounter] += unreadable;
    blockFirst = first;
    blockCount = count;
    zeroBlocks = zeros;
    before = *stats;
    if (laneCount > 1 && saving >= SideBySideSavingMicros()) {
      lanes->RunOnEach(step);
    } else {
      for (unsigned lane = 0; lane < laneCount; ++lane) step(lane);
    }
    for (const SearchStats& s : own) AddStatisticsOfOneCollector(stats, before, s);
    // The lanes' work apart from the longest one's is what side by side saves.
    int64_t sum = 0, longest = 0;
    for (unsigned lane = 0; lane < laneCount; ++lane) {
      int64_t spent = 0;
      for (size_t j = lane; j < n; j += laneCount) spent += took[j];
      sum += spent;
      if (spent > longest) longest = spent;
    }
    saving += ((sum - longest) - saving) / 8;
    if (cb) {
      cb->SetKindCounts(KindCountsOf(collectors));
      cb->SetStatistics(stats);
      cb->SetProgress(lastBlock);
      cb->PumpMessages();
    }
  };
  // A run of hole blocks goes to the collectors before the block after it,
  // the cache showing the run as zeros meanwhile.
  ZeroRun run;
  auto handOutRun = [&] {
    if (!run.blocks) return;
    cache->ShowZeros(run.firstBlock, run.blocks, run.zeros);
    runStep(run.firstBlock * kBlockSectors, run.blocks * kBlockSectors, run.blocks, 0,
            run.firstBlock + run.blocks - 1);
    cache->EndZeros();
    run = ZeroRun();
  };
  for (uint64_t i = 0; i < blocks && !outOfMemory->load(); ++i) {
    if (cb && cb->IsCancelled()) {
      LogInfo("Intelligent search was cancelled by user!");
      break;
    }
    LoadedScanBlock b;
    if (!LoadScanBlockOrStop(cache, i, lastSector, outOfMemory, &b)) break;
    if (TakeIntoZeroRun(run, cache, i, b, handOutRun)) continue;
    runStep(b.first, b.count, 0, b.unreadable, i);
  }
  if (!outOfMemory->load()) handOutRun();
  return reached;
}

// Each lane works through the blocks in disk order at its own pace, at most
// kLaneLagBlocks behind the reading; a block's statistics are added up, in
// block order and in collector order, once every lane is past it, and only
// then is its slot reused. So a costly block for one collector delays the
// others only once that lane falls the whole lag behind.
uint64_t ScanAtTheLanesPace(const SearchControllerList& collectors, IIntelligentSearchCallback* cb,
                            SearchStats* stats, CStorageDeviceWithCache* cache,
                            const std::vector<std::unique_ptr<CStorageDeviceWithCache>>& laneCaches, uint64_t blocks,
                            uint64_t lastSector, std::atomic<bool>* outOfMemory) {
  const size_t n = collectors.size();
  const unsigned laneCount = unsigned(laneCaches.size());
  struct Slot {
    SharedBlock bytes;  // the window loaded for the block, when one was
    uint64_t loaded = CStorageDeviceWithCache::kNoBlock;
    uint64_t loadedSectors = 0;
    uint64_t first = 0, count = 0;
    uint64_t zeroBlocks = 0;  // a run of hole blocks from first on, when not 0
    uint64_t lastBlock = 0;
    int64_t unreadable = 0;
    std::vector<SearchStats> before, after;  // per collector
  };
  std::vector<Slot> slots(kLaneLagBlocks);
  for (Slot& slot : slots) {
    slot.before.resize(n);
    slot.after.resize(n);
  }
  // Each collector's own record: it holds what that collector counted (the
  // counters zeroed before every block zeroed as in the scan's).
  std::vector<SearchStats> mine(n, *stats);
  auto work = [&](unsigned lane, uint64_t step) {
    Slot& slot = slots[size_t(step % kLaneLagBlocks)];
    if (slot.zeroBlocks)
      laneCaches[lane]->ShowZeros(slot.loaded, slot.zeroBlocks, slot.bytes);
    else
      laneCaches[lane]->ShowWindow(slot.loaded, slot.bytes, slot.loadedSectors);
    for (size_t j = lane; j < n; j += laneCount) {
      ResetBlockCounters(&mine[j]);
      slot.before[j] = mine[j];
      try {
        if (slot.zeroBlocks)
          collectors[j]->AnalyzeZeroBlocks(slot.first, slot.zeroBlocks, kBlockSectors, &mine[j]);
        else
          collectors[j]->AnalyzeBlock(slot.first, slot.count, &mine[j]);
      } catch (const std::bad_alloc&) {
        outOfMemory->store(true);
      } catch (...) {
        // The block is lost for this collector only; the scan goes on.
      }
      slot.after[j] = mine[j];
    }
    // Sectors a collector's own reads found unreadable are not the window's.
    UnreadableNotes::Reset();
  };
  CBlockBuffers copies(size_t(kBlockSectors) * 512);  // for a window not read ahead
  CStepLanes lanes(laneCount, work, kLaneWakeBlocks);
  uint64_t published = 0;
  uint64_t publishedBlocks = 0;  // blocks of the steps published, in disk order
  auto publish = [&](uint64_t upTo) {
    for (; published < upTo; ++published) {
      Slot& slot = slots[size_t(published % kLaneLagBlocks)];
      publishedBlocks = slot.lastBlock + 1;
      ResetBlockCounters(stats);
      stats->BlockCounters[kUnreadableSectorsCounter] += slot.unreadable;
      for (size_t j = 0; j < n; ++j) AddStatisticsOfOneCollector(stats, slot.before[j], slot.after[j]);
      // The bytes stay until the slot is reused: the buffer goes back to the
      // reading once the lanes have long moved on from it (not still in their
      // caches, which its next read would have to take back from them).
      if (cb) {
        cb->SetKindCounts(KindCountsOf(collectors));
        cb->SetStatistics(stats);
        cb->SetProgress(slot.lastBlock);
        cb->PumpMessages();
      }
    }
  };
  // Steps released to the lanes: a block each, or a run of hole blocks.
  uint64_t released = 0;
  auto nextSlot = [&]() -> Slot& {
    publish(lanes.Done());
    if (released >= kLaneLagBlocks) {
      lanes.WaitDone(released - kLaneLagBlocks + 1);
      publish(lanes.Done());
    }
    return slots[size_t(released % kLaneLagBlocks)];
  };
  ZeroRun run;
  auto handOutRun = [&] {
    if (!run.blocks) return;
    Slot& slot = nextSlot();
    slot.unreadable = 0;
    slot.first = run.firstBlock * kBlockSectors;
    slot.count = run.blocks * kBlockSectors;
    slot.zeroBlocks = run.blocks;
    slot.lastBlock = run.firstBlock + run.blocks - 1;
    slot.loaded = run.firstBlock;
    slot.loadedSectors = kBlockSectors;
    slot.bytes = std::move(run.zeros);
    run = ZeroRun();
    lanes.Release(++released);
  };
  for (uint64_t block = 0; block < blocks && !outOfMemory->load(); ++block) {
    if (cb && cb->IsCancelled()) {
      LogInfo("Intelligent search was cancelled by user!");
      break;
    }
    // Loaded before its slot is had: a hole block may join the run instead.
    LoadedScanBlock b;
    if (!LoadScanBlockOrStop(cache, block, lastSector, outOfMemory, &b)) break;
    if (TakeIntoZeroRun(run, cache, block, b, handOutRun)) continue;
    Slot& slot = nextSlot();
    slot.unreadable = b.unreadable;
    slot.first = b.first;
    slot.count = b.count;
    slot.zeroBlocks = 0;
    slot.lastBlock = block;
    slot.loaded = cache->GetLoadedBlock();
    slot.loadedSectors = cache->GetLoadedSectors();
    slot.bytes = cache->HoldLoadedWindow();
    if (!slot.bytes && slot.loaded != CStorageDeviceWithCache::kNoBlock) {
      std::shared_ptr<uint8_t> copy = copies.Get();
      const uint8_t* window = cache->PeekLoadedSectors(slot.first, slot.loadedSectors);
      if (window) std::memcpy(copy.get(), window, size_t(slot.loadedSectors) * 512);
      if (window) slot.bytes = std::move(copy);
      else slot.loaded = CStorageDeviceWithCache::kNoBlock;
    }
    lanes.Release(++released);
  }
  if (!outOfMemory->load()) handOutRun();
  lanes.Finish();
  while (published < released) {
    lanes.WaitDone(published + 1);
    publish(lanes.Done());
  }
  return publishedBlocks;
}
}  // namespace

bool ScanPassesHolesWhole() { return g_passHolesWhole; }
void SetScanPassesHolesWhole(bool whole) { g_passHolesWhole = whole; }

uint32_t CIntelligentSearchController::SearchThread(CIntelligentSearchController* self) {
  IIntelligentSearchCallback* cb = self->m_pCallback;
  SearchStats* stats = self->m_pStats;
  std::unique_ptr<CStorageDeviceWithCache> cacheOwner;
  std::vector<std::unique_ptr<CStorageDeviceWithCache>> laneCaches;
  const size_t n = self->m_controllers.size();
  unsigned laneCount = ScanThreadCount();
  if (laneCount > n) laneCount = n ? unsigned(n) : 1;
  // Each lane's collectors read their block through a cache of the lane's
  // own that shows the window the driver's cache loaded for that block.
  const bool ownPace = laneCount > 1 && !LanesMeetEveryBlock();
  try {
    cacheOwner.reset(new CStorageDeviceWithCache(self->m_pDevice));
    cacheOwner->SetBlockSize(kBlockSectors);
    // The next blocks are read while the collectors work on this one.
    // A window of nothing but zeros goes to the collectors as a hole does
    // (each takes it as if it had read it, most at once), unless holes are
    // read block by block.
    cacheOwner->StartReadAhead(kReadAheadBlocks, g_passHolesWhole.load());
    if (ownPace) {
      for (unsigned lane = 0; lane < laneCount; ++lane) {
        laneCaches.emplace_back(new CStorageDeviceWithCache(self->m_pDevice));
        laneCaches.back()->SetBlockSize(kBlockSectors);
      }
    }
    for (size_t j = 0; j < n; ++j)
      self->m_controllers[j]->SetDevice(ownPace ? laneCaches[j % laneCount].get()
                                                : static_cast<IStorageDevice*>(cacheOwner.get()));
    for (IFileSystemSearchController* c : self->m_controllers) c->SetBlockSectors(kBlockSectors);
    for (IFileSystemSearchController* c : self->m_controllers) c->BeginSearch();
  } catch (const std::bad_alloc&) {
    // Nothing scanned: the collectors are given back the device they had.
    for (IFileSystemSearchController* c : self->m_controllers) c->SetDevice(self->m_pDevice);
    self->m_outOfMemory = true;
    self->m_stoppedAt = 0;
    laneCaches.clear();
    self->m_done.Set();
    return 1;
  }
  CStorageDeviceWithCache* cache = cacheOwner.get();

  uint64_t total = cache->GetTotalSectors();
  uint64_t blocks = (total + (kBlockSectors - 1)) / kBlockSectors;
  uint64_t lastSector = total - 1;
  if (cb) cb->SetRange(0, blocks);

  std::atomic<bool> outOfMemory{false};
  uint64_t done = 0;
  try {
    done = ownPace ? ScanAtTheLanesPace(self->m_controllers, cb, stats, cache, laneCaches, blocks, lastSector,
                                        &outOfMemory)
                   : ScanMeetingEveryBlock(self->m_controllers, cb, stats, cache, laneCount, blocks, lastSector,
                                           &outOfMemory);
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
  }
  self->m_stoppedAt = done * kBlockSectors < total ? done * kBlockSectors : total;
  // The progress says how far the scan got; what was found before stays.
  if (outOfMemory) {
    self->m_outOfMemory = true;
    LogInfo("Not enough memory to scan further: the scan stopped at sector %I64d.",
            static_cast<long long>(self->m_stoppedAt));
  }

  for (IFileSystemSearchController* c : self->m_controllers) {
    try {
      c->EndSearch();
    } catch (const std::bad_alloc&) {
      self->m_outOfMemory = true;
    }
  }

  LogInfo("---------------------------------");
  LogInfo("Intelligent search result summary:");
  LogInfo("FATBootRecords = %I64d", static_cast<long long>(stats->FATBootRecords));
  LogInfo("FATFolderParts = %I64d", static_cast<long long>(stats->FATFolderParts));
  LogInfo("FATFolders = %I64d", static_cast<long long>(stats->FATFolders));
  LogInfo("FilesIdentified = %I64d", static_cast<long long>(stats->FilesIdentified));
  LogInfo("NTFSBootRecords = %I64d", static_cast<long long>(stats->NTFSBootRecords));
  LogInfo("NTFSFileRecords = %I64d", static_cast<long long>(stats->NTFSFileRecords));
  LogInfo("TotalFilesFound = %I64d", static_cast<long long>(stats->TotalFilesFound));
  const SearchKindCounts kinds = KindCountsOf(self->m_controllers);
  LogInfo("EXTSuperblocks = %I64d", static_cast<long long>(kinds.EXTSuperblocks));
  LogInfo("EXTGroupTables = %I64d", static_cast<long long>(kinds.EXTGroupTables));
  LogInfo("EXFATBootRegions = %I64d", static_cast<long long>(kinds.EXFATBootRegions));
  LogInfo("EXFATEntrySets = %I64d", static_cast<long long>(kinds.EXFATEntrySets));
  if (stats->BlockCounters[kUnreadableSectorsCounter] > 0)
    LogInfo("UnreadableSectors = %I64d (read as zeros)",
            static_cast<long long>(stats->BlockCounters[kUnreadableSectorsCounter]));
  LogInfo("---------------------------------\r\n");

  // The collectors keep the cache as their device: it dies here, after their
  // last use of it (EndSearch), and nothing may read through it later.
  laneCaches.clear();
  self->m_done.Set();
  cacheOwner.reset();
  return 1;
}

IFileSystemSearchController* NewSearchControllerOfKind(uint32_t kind) {
  // The carving collector is no file system's: it has no row.
  if (kind == SEARCH_CONTROLLER_RAW) return new CRAWSearchController();
  for (const CollectorFamily* f : FileSystemCollectorFamilies())
    if (f->kind == kind) return f->create();
  return nullptr;
}

void SetControllersResultTarget(const SearchControllerList& list, CRawFileInfoContainer* container) {
  for (IFileSystemSearchController* c : list)
    if (c) c->SetResultTarget(container);
}

IFileSystemSearchController* FindBuildController(const SearchControllerList& list,
                                                 const CSearchedPartitionInfo* partition) {
  if (!partition) return nullptr;
  for (IFileSystemSearchController* c : list)
    if (c && c->AcceptsFileSystemType(partition->m_nFileSystemType)) return c;
  return nullptr;
}

CFileSystemNode* BuildFileSystemWithControllers(const SearchControllerList& list, CSearchedPartitionInfo* partition,
                                                IStorageDevice* disk, int partitionIndex,
                                                IDIRBuildCallback* callback) {
  IFileSystemSearchController* c = FindBuildController(list, partition);
  try {
    return c ? c->BuildFileSystem(partition, disk, partitionIndex, callback) : nullptr;
  } catch (const std::bad_alloc&) {
    // Out before the build had a root to keep what it listed on.
    LogInfo("Not enough memory to list found volume %d.", partitionIndex);
    return nullptr;
  }
}

namespace {
DWORD (*g_tick)() = nullptr;
void (*g_output)(const char*) = nullptr;
DWORD Tick() { return g_tick ? g_tick() : GetTickCount(); }
void Output(const char* s) {
  if (g_output)
    g_output(s);
  else
    OutputDebugStringA(s);
}
}  // namespace

void SectorElapsedTrace::SetHooksForTests(DWORD (*tick)(), void (*output)(const char*)) {
  g_tick = tick;
  g_output = output;
}

SectorElapsedTrace::SectorElapsedTrace(const char* name, int64_t sector) : m_llSector(sector) {
  std::strncpy(m_szName, name ? name : "", sizeof(m_szName) - 1);
  m_szName[sizeof(m_szName) - 1] = 0;
  m_dwStart = Tick();
}

SectorElapsedTrace::~SectorElapsedTrace() {
  uint32_t elapsed = static_cast<uint32_t>(Tick()) - m_dwStart;
  if (elapsed > 30) {
    char buf[512];
    KtFormat(buf, sizeof(buf), "%s curSector %I64d dwElapsedTime %u \n", m_szName,
             static_cast<long long>(m_llSector), elapsed);
    Output(buf);
    m_dwStart = Tick();
  }
}
