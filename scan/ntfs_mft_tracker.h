// Follows the $MFT records of the scan: the system records 0 to 8 of one
// volume, one record size apart from $MFT on, form a group, and a finished group
// proposes its volume from the $MFT (and $MFTMirr) runs.
#pragma once
#include <cstdint>
#include <vector>

#include "scan/ntfs_candidate_set.h"
#include "scan/ntfs_record_summaries.h"

class NtfsMftTracker {
 public:
  struct Pair {
    MFTRecordInfo* mft;
    SystemFileRecordInfo* mirr;
  };

  NtfsMftTracker(std::vector<MFTRecordInfo*>* mftList, NtfsCandidateSet* set, uint64_t deviceSectors)
      : m_mftList(mftList), m_set(set), m_deviceSectors(deviceSectors) {}
  ~NtfsMftTracker();
  NtfsMftTracker(const NtfsMftTracker&) = delete;
  NtfsMftTracker& operator=(const NtfsMftTracker&) = delete;

  // Every FILE record the search opens, valid or not, in sector order; its
  // size in sectors (2 for 1024-byte records).
  void OnRecord(uint8_t* record, uint64_t s, bool valid, uint32_t sectorsPerRecord = 2);
  // The same with the record's system-file number (GetNtfsSystemFileNumber
  // of the opened record; -1 for none or an invalid record) already known.
  void OnRecordOfNumber(uint8_t* record, uint64_t s, bool valid, uint32_t sectorsPerRecord, int systemFileNumber);
  bool IsMftListFull() const;
  void EvaluateSingle(const MFTRecordInfo* m);
  void EvaluatePair(const MFTRecordInfo* m, const SystemFileRecordInfo* r);
  // This group is the $MFT's and the group of its $MFTMirr came earlier: both
  // copies are found, as when they come the other way round.
  bool PairWithEarlierMirror(const MFTRecordInfo* m, uint64_t mirrorLcn);
  bool IsGroupOpen() const { return m_curMft != nullptr; }
  size_t PairCount() const { return m_pairs.size(); }
  size_t MirrCount() const { return m_mirrs.size(); }

 private:
  void FinishGroup();
  void ForgetGroup();
  void UpdateFromMft(CSearchedNTFSPartitionInfo* c) const;

  std::vector<MFTRecordInfo*>* m_mftList;  // the controller's; survives the scan
  NtfsCandidateSet* m_set;
  uint64_t m_deviceSectors;
  std::vector<SystemFileRecordInfo*> m_mirrs;  // owned
  std::vector<Pair> m_pairs;
  MFTRecordInfo* m_curMft = nullptr;
  SystemFileRecordInfo* m_curMirr = nullptr;
  uint64_t m_lastMftSector = ~0ULL;
  uint64_t m_groupSectorsPerRecord = 2;
  uint64_t m_volumeClusters = ~0ULL;
};
