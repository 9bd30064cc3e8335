// The collector of the whole-disk scan that carves files by signature: every
// sector is offered to the raw analysers, every match becomes a hit in the
// scan's container, and hits of unknown size are sized from the ring of the
// last 20 blocks just before their block leaves it. The costly walks that
// keep nothing between files (inflating a gzip member) run on a few threads
// of their own, each on a view of the ring as it was at that moment, while
// the search goes on. The ring keeps the read-ahead's buffers rather than
// copies of them.
#pragma once
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <vector>

#include "scan/buffer_storage_device.h"
#include "scan/raw_file_info_container.h"
#include "scan/raw_signature_plan.h"
#include "scan/scan_threads.h"
#include "scan/search_controller.h"
#include "scan/sector_prefetch.h"
#include "storage/partition_device.h"

class CRAWSearchController : public IFileSystemSearchController {
 public:
  static const uint32_t kRingBlocks = 20;
  // Blocks a view that a walk on another thread reads may lie behind the
  // ring before the search waits for that walk.
  static const uint32_t kSpareBlocks = 20;
  static const unsigned kMostWalkers = 8;  // threads that size hits beside the search
  static const size_t kHitsPerWalk = 8;    // hits one job of those threads sizes in turn
  static const uint64_t kPrefetchSectors = kSectorPrefetchAhead;  // as far ahead as the collectors fetch

  CRAWSearchController();
  ~CRAWSearchController() override;

  void SetDevice(IStorageDevice* device) override;
  void SetBlockSectors(uint32_t sectors) override { m_dwBlockSectors = sectors; }
  void BeginSearch() override;
  void EndSearch() override;
  BOOL AnalyzeBlock(uint64_t firstSector, uint64_t sectorCount, SearchStats* stats) override;
  void AnalyzeZeroBlocks(uint64_t first, uint64_t blocks, uint32_t blockSectors, SearchStats* stats) override;
  void CollectPartitions(std::vector<CSearchedPartitionInfo*>& list) override { (void)list; }
  void SetResultTarget(CRawFileInfoContainer* container) override { m_pContainer = container; }
  void SaveState(IRSData* rs) override { (void)rs; }
  void LoadState(IRSData* rs) override { (void)rs; }
  int GetControllerKind() override { return 2; }

  // For tests.
  CBufferStorageDevice* GetRing() { return &m_ring; }
  size_t GetPendingCount() const { return m_pending.size(); }

 private:
  void SizeFromRing(CRawFileInfo* hit);
  // The hits sized on other threads, from views of the ring as it is now.
  void SizeOnOtherThreads(const std::vector<CRawFileInfo*>& hits);
  // Waits for the walks whose views lie too far behind the next block.
  void WaitForWalks(uint64_t nextBlockSector);
  // The most bytes a file starting at sector can have on the scanned device.
  uint64_t BytesToDeviceEnd(uint64_t sector) const;

  IStorageDevice* m_pDevice;
  CStorageDeviceWithCache* m_pCache = nullptr;  // the driver's, when the device is one
  uint32_t m_dwBlockSectors;
  CRawFileInfoContainer* m_pContainer;
  CBufferStorageDevice m_ring;
  std::list<CRawFileInfo*> m_pending;
  std::vector<CRawFileInfo*> m_leaving;  // pending hits handed to the walkers together
  uint64_t m_llTotalSectors = 0;         // the device's, as at the block being looked at
  std::vector<uint8_t> m_block;
  CRawSignaturePlan m_plan;  // which analysers each sector goes to
  std::unique_ptr<CJobPool> m_walkers;
  struct Walk {
    uint64_t viewFirst, viewHeld, ticket;
  };
  std::deque<Walk> m_walks;  // in the order given, the views' first sectors rising
};
