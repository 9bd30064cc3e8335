// The quick search for partitions a disk's table no longer lists: only the
// first sector of every cylinder (63 sectors a track, 255 heads, and 240 on a
// disk that reports 240) and the sector one track after it are tried, each by
// the FAT, NTFS, EXT2 and exFAT recognisers in turn.
#pragma once
#include <cstdint>
#include <list>

#include "platform/win32.h"
#include "platform/worker.h"
#include "scan/lost_partition_callback.h"
#include "scan/lost_partition_info.h"
#include "storage/storage_device.h"

const uint64_t kLostSearchSectorsPerTrack = 63;

// Says whether a file system of its kind begins at a candidate sector.
class IPartitionFileSystemSearchController {
 public:
  IPartitionFileSystemSearchController() : m_pDisk(nullptr) {}
  virtual ~IPartitionFileSystemSearchController() {}
  virtual void SetDevice(IStorageDevice* disk) { m_pDisk = disk; }
  virtual void BeginSearch() {}
  virtual void EndSearch() {}
  // sector: the 512 bytes read at candidate. TRUE after filling info (a new
  // window over the disk included) when a file system of this kind starts there.
  virtual BOOL RecognizePartition(const uint8_t* sector, uint64_t candidate, LOST_PARTITION_INFO* info) = 0;

 protected:
  IStorageDevice* m_pDisk;  // not owned
};

class CPartitionFATSearchController : public IPartitionFileSystemSearchController {
 public:
  BOOL RecognizePartition(const uint8_t* sector, uint64_t candidate, LOST_PARTITION_INFO* info) override;
};

class CPartitionNTFSSearchController : public IPartitionFileSystemSearchController {
 public:
  BOOL RecognizePartition(const uint8_t* sector, uint64_t candidate, LOST_PARTITION_INFO* info) override;
};

// Reads its own superblock; the sector handed in is not used.
class CPartitionEXT2SearchController : public IPartitionFileSystemSearchController {
 public:
  BOOL RecognizePartition(const uint8_t* sector, uint64_t candidate, LOST_PARTITION_INFO* info) override;
};

// An exFAT main boot region (its checksum sector matching) at the candidate.
class CPartitionEXFATSearchController : public IPartitionFileSystemSearchController {
 public:
  BOOL RecognizePartition(const uint8_t* sector, uint64_t candidate, LOST_PARTITION_INFO* info) override;
};

// The sectors a partition found at first can have: the file system's own
// count, or all that is left of the disk when that count is 0; never past
// the disk's end. 0 when first lies at or past the end.
uint64_t LostPartitionSectorCount(uint64_t fsSectors, uint64_t first, uint64_t diskSectors);

// Generates candidate sectors: the first sector of each cylinder.
class IPartitionSearchAlgorithm {
 public:
  explicit IPartitionSearchAlgorithm(uint64_t diskSectors) : m_llCounter(0), m_llDiskSectors(diskSectors) {}
  virtual ~IPartitionSearchAlgorithm() {}
  virtual uint64_t GetCandidateCount() = 0;
  // The next candidate; advances the counter.
  virtual uint64_t GetNextCandidate() = 0;
  // TRUE for a walk whose candidates the 255-head walk partly proposes too.
  virtual BOOL IsSecondaryAlgorithm() = 0;

 protected:
  uint64_t m_llCounter;
  uint64_t m_llDiskSectors;
};

class CPartitionSearchAccordingTo255Head : public IPartitionSearchAlgorithm {
 public:
  static const uint64_t kSectorsPerCylinder = 255 * kLostSearchSectorsPerTrack;  // 16065
  using IPartitionSearchAlgorithm::IPartitionSearchAlgorithm;
  uint64_t GetCandidateCount() override { return m_llDiskSectors / 255 / kLostSearchSectorsPerTrack; }
  uint64_t GetNextCandidate() override { return m_llCounter++ * kSectorsPerCylinder; }
  BOOL IsSecondaryAlgorithm() override { return FALSE; }
};

class CPartitionSearchAccordingTo240Head : public IPartitionSearchAlgorithm {
 public:
  static const uint64_t kSectorsPerCylinder = 240 * kLostSearchSectorsPerTrack;  // 15120
  using IPartitionSearchAlgorithm::IPartitionSearchAlgorithm;
  uint64_t GetCandidateCount() override { return m_llDiskSectors / 240 / kLostSearchSectorsPerTrack; }
  uint64_t GetNextCandidate() override { return m_llCounter++ * kSectorsPerCylinder; }
  BOOL IsSecondaryAlgorithm() override { return TRUE; }
};

// One search per object: SetDevice, AddController for each recogniser,
// AddSearchAlgorithms, Search; the callback keeps what was found.
class CLostPartitionSearchController {
 public:
  CLostPartitionSearchController();
  ~CLostPartitionSearchController();
  CLostPartitionSearchController(const CLostPartitionSearchController&) = delete;
  CLostPartitionSearchController& operator=(const CLostPartitionSearchController&) = delete;

  void SetDevice(IStorageDevice* disk);
  // Not owned; asked in the order added.
  void AddController(IPartitionFileSystemSearchController* recogniser);
  // The 255-head walk, and the 240-head one after it when the disk reports
  // exactly 240 heads.
  void AddSearchAlgorithms(uint32_t heads);
  // Runs the search on a thread of its own while this thread keeps
  // dispatching window messages; returns when it has ended (or could not start).
  void Search(IPartitionSearchCallback* callback);

  // The thread's body; param is the controller. Returns 1.
  static DWORD SearchThread(void* param);
  // Reads the sector and asks the recognisers in turn; TRUE when one took it
  // (the work record then describes it).
  BOOL TryPartitionCandidate(uint64_t sector);

  BOOL IsDone() const { return m_done.IsSet(); }
  const LOST_PARTITION_INFO* GetWorkRecord() const { return m_pInfo; }

 private:
  void Run();

  IStorageDevice* m_pDisk;  // not owned
  uint64_t m_llDiskSectors;
  std::list<IPartitionFileSystemSearchController*> m_recognisers;  // not owned
  std::list<IPartitionSearchAlgorithm*> m_algorithms;              // owned
  LOST_PARTITION_INFO* m_pInfo;  // the work record
  uint8_t* m_pSector;            // 512 bytes
  lmx::DoneFlag m_done;
  IPartitionSearchCallback* m_pCallback;
};
