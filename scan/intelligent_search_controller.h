// The whole-disk scan driver: walks a device in blocks of 1000 sectors on a
// worker thread and hands every block to every evidence collector. Each
// collector works on a lane of its own, through the blocks in disk order at
// its lane's pace, a bounded number of blocks behind the reading; the driver
// adds up the statistics and tells the progress block by block once every
// lane is past a block (or, when the lanes meet at every block, loads the
// next block once all of them are done with this one).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "platform/worker.h"
#include "scan/intelligent_search_callback.h"
#include "scan/search_controller.h"

typedef std::vector<IFileSystemSearchController*> SearchControllerList;

class CIntelligentSearchController : public IContainerofFileSystemSearchController {
 public:
  static const uint32_t kBlockSectors = 1000;
  static const uint32_t kReadAheadBlocks = 4;  // buffers of blocks read ahead, the current one among them
  static const uint32_t kLaneLagBlocks = 32;   // blocks a lane at its own pace may fall behind the reading

  CIntelligentSearchController();
  ~CIntelligentSearchController() override;
  CIntelligentSearchController(const CIntelligentSearchController&) = delete;
  CIntelligentSearchController& operator=(const CIntelligentSearchController&) = delete;

  void AddController(IFileSystemSearchController* controller) override;
  void SetDevice(IStorageDevice* device) { m_pDevice = device; }
  // Runs the scan on a worker thread while this thread keeps dispatching
  // window messages; FALSE when the thread cannot be started.
  BOOL Search(IIntelligentSearchCallback* callback);

  // The scan itself, as the worker runs it; returns 1.
  static uint32_t SearchThread(CIntelligentSearchController* self);

  SearchControllerList& Controllers() { return m_controllers; }
  const SearchStats& Stats() const { return *m_pStats; }
  bool IsDone() const { return m_done.IsSet(); }
  // Whether the scan stopped because memory ran out, and the sector it got to.
  bool RanOutOfMemory() const { return m_outOfMemory; }
  uint64_t StoppedAtSector() const { return m_stoppedAt; }

 private:
  SearchControllerList m_controllers;  // not owned
  IStorageDevice* m_pDevice;           // not owned
  SearchStats* m_pStats;
  IIntelligentSearchCallback* m_pCallback;
  lmx::DoneFlag m_done;
  bool m_outOfMemory = false;
  uint64_t m_stoppedAt = 0;
};

// What the user is told of a scan that ran out of memory at sector stoppedAt.
std::string ScanOutOfMemoryText(uint64_t stoppedAt, uint64_t total);

// After the scan: every collector's finds into found, ranked, sorted best
// first and the suggestions picked (disk: whose tables confirm a find). It
// works for the scan wherever it runs: out of memory, the finds handed over
// so far stay listed (each owned once), ranked as far as memory allows, and
// it returns false.
bool CollectScanFinds(const SearchControllerList& collectors, std::vector<CSearchedPartitionInfo*>* found,
                      IStorageDevice* disk);
// What the user is told then.
extern const char kCollectOutOfMemoryText[];

// Whether the scan hands a run of blocks that an image file says are holes
// to the collectors as one run of zeros (AnalyzeZeroBlocks) instead of block
// by block; the same results either way. On by default.
bool ScanPassesHolesWhole();
void SetScanPassesHolesWhole(bool whole);

// An empty collector of a kind stored in a state file (0 NTFS, 1 FAT, 2 RAW,
// 3 EXT2), or null for any other kind.
IFileSystemSearchController* NewSearchControllerOfKind(uint32_t kind);

void SetControllersResultTarget(const SearchControllerList& list, CRawFileInfoContainer* container);
// The first collector that accepts the partition's file-system type; null
// when none does (or there is no partition).
IFileSystemSearchController* FindBuildController(const SearchControllerList& list,
                                                 const CSearchedPartitionInfo* partition);
// The tree of a found partition, built by the first collector that accepts its
// file-system type; null when none does.
CFileSystemNode* BuildFileSystemWithControllers(const SearchControllerList& list, CSearchedPartitionInfo* partition,
                                                IStorageDevice* disk, int partitionIndex,
                                                IDIRBuildCallback* callback);

// Scoped trace of a slow step: above 30 ms it writes the step's name, the
// current sector and the elapsed milliseconds to the debugger output.
class SectorElapsedTrace {
 public:
  SectorElapsedTrace(const char* name, int64_t sector);
  ~SectorElapsedTrace();
  SectorElapsedTrace(const SectorElapsedTrace&) = delete;
  SectorElapsedTrace& operator=(const SectorElapsedTrace&) = delete;

  // For tests: the clock and the debugger output (null puts the real ones back).
  static void SetHooksForTests(DWORD (*tick)(), void (*output)(const char*));

 private:
  uint32_t m_dwStart;
  char m_szName[260];
  int64_t m_llSector;
};
