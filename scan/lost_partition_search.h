// The quick search for partitions a disk's table no longer lists. First the
// entries of either GPT copy whose header and array hold; then the first sector
// of every cylinder (63 sectors a track, 255 heads, and 240 on a disk that
// reports 240) and the sector one track after it; then every 1 MiB boundary,
// where today's tools put partitions, with the copies of boot sectors that
// volumes keep further in. Each candidate is asked of the FAT, NTFS, EXT2 and
// exFAT recognisers in turn; the 1 MiB walk reads no candidate inside a volume
// already found, so it jumps over the volumes it finds.
#pragma once
#include <cstdint>
#include <list>
#include <utility>
#include <vector>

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

// Volumes whose first sectors are gone, found from the copies their file
// systems keep further in; each TRUE after filling info (its source the backup
// boot sector). At start: the FAT32 copy at sector 6, the exFAT backup region
// at sector 12.
BOOL FindLostPartitionFromBackupAt(IStorageDevice* disk, uint64_t start, LOST_PARTITION_INFO* info);
// An NTFS volume whose last sector, its boot sector's copy, is last and whose
// own boot sector is not sound.
BOOL FindLostNtfsEndingAt(IStorageDevice* disk, uint64_t last, LOST_PARTITION_INFO* info);
// An ext volume whose superblock copy (block group 1 or later) is at sector at
// and whose primary superblock is gone.
BOOL FindLostExtFromSuperblockCopy(IStorageDevice* disk, uint64_t at, LOST_PARTITION_INFO* info);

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

// Every 1 MiB boundary (2048 sectors), where partitions lie on disks that
// Windows Vista and later, and the Linux tools, partitioned.
class CPartitionSearchAlignedToOneMebibyte : public IPartitionSearchAlgorithm {
 public:
  static const uint64_t kAlignment = 2048;
  using IPartitionSearchAlgorithm::IPartitionSearchAlgorithm;
  uint64_t GetCandidateCount() override { return (m_llDiskSectors + kAlignment - 1) / kAlignment; }
  uint64_t GetNextCandidate() override { return m_llCounter++ * kAlignment; }
  BOOL IsSecondaryAlgorithm() override { return TRUE; }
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
  // After the cylinder walks: the GPT copies' entries first, then the 1 MiB
  // walk that jumps over the volumes it finds and reads the boot sectors'
  // copies, then the 4 KiB boundary after each volume and the disk's end.
  void AddTodaysAlignments();
  // Runs the search on a thread of its own while this thread keeps
  // dispatching window messages; returns when it has ended (or could not start).
  void Search(IPartitionSearchCallback* callback);

  // The thread's body; param is the controller. Returns 1.
  static DWORD SearchThread(void* param);
  // Reads the sector and asks the recognisers in turn; TRUE when one took it
  // (the work record then describes it).
  BOOL TryPartitionCandidate(uint64_t sector);

  BOOL IsDone() const { return m_done.IsSet(); }
  // Whether the search stopped because memory ran out (what it found stays).
  bool RanOutOfMemory() const { return m_outOfMemory; }
  const LOST_PARTITION_INFO* GetWorkRecord() const { return m_pInfo; }
  // Candidates of the cylinder walks and of the 1 MiB walk that were tried
  // (read or stepped over inside a volume found), and the GPT entries tried.
  uint64_t GetCylinderCandidates() const { return m_llCylinderCandidates; }
  uint64_t GetAlignedCandidates() const { return m_llAlignedCandidates; }
  uint64_t GetGptCandidates() const { return m_llGptCandidates; }

 private:
  void Run();
  // The entries of the GPT copies whose header and array hold, as candidates.
  void TryGptCandidates();
  // The 1 MiB candidate: its volume, or one whose first sectors are gone.
  BOOL TryAlignedCandidate(uint64_t sector);
  // Hands the work record to the callback unless its start was found before
  // (its window is then deleted); remembers the volume's sectors.
  void Report();
  // An NTFS volume whose boot sector's copy ends at boundary (512-byte or
  // 4 KiB sectors); the work record then describes it.
  bool FindNtfsEndingBefore(uint64_t boundary);
  // Reports every NTFS volume whose copy lies in the 1 MiB before end.
  void FindNtfsCopyBefore(uint64_t end);
  // Inside a volume found: from its start to its end.
  bool InsideFound(uint64_t sector) const;

  IStorageDevice* m_pDisk;  // not owned
  uint64_t m_llDiskSectors;
  std::list<IPartitionFileSystemSearchController*> m_recognisers;  // not owned
  std::list<IPartitionSearchAlgorithm*> m_algorithms;              // owned
  LOST_PARTITION_INFO* m_pInfo;  // the work record
  uint8_t* m_pSector;            // 512 bytes
  lmx::DoneFlag m_done;
  bool m_outOfMemory = false;
  IPartitionSearchCallback* m_pCallback;
  std::vector<std::pair<uint64_t, uint64_t>> m_found;  // start, sectors
  bool m_bTodaysAlignments = false;
  uint64_t m_llCylinderCandidates = 0, m_llAlignedCandidates = 0, m_llGptCandidates = 0;
};

// Orders found partitions by start, and among those that overlap puts the
// best evidence first (an entry of the primary GPT, of the backup GPT, a boot
// sector at the start, a copy further in); none is dropped.
void RankLostPartitions(std::list<LOST_PARTITION_INFO*>* found);
