// NTFS evidence from many sectors: sectors equal to the standard $AttrDef and
// $UpCase contents, and the restart and log record pages of $LogFile, counted
// per candidate inside the runs of the candidate's own system-file record.
#pragma once
#include <cstdint>
#include <vector>

#include "scan/ntfs_candidate_set.h"
#include "scan/ntfs_record_summaries.h"

const size_t kNtfsEvidenceListCap = 500000;

// Recorded sectors as runs, in the order created.
class SectorRunSet {
 public:
  struct Run {
    uint64_t first;
    uint64_t count;
  };
  void Add(uint64_t sector);
  uint64_t CountInRange(uint64_t first, uint64_t last) const;
  // Sectors inside the runs of the list on a volume at p with c sectors per
  // cluster; sparse runs and runs of length 0 cover nothing.
  uint64_t CountInRuns(const NtfsRunList& runs, uint64_t p, uint64_t c) const;
  const std::vector<Run>& Runs() const { return m_runs; }

 private:
  std::vector<Run> m_runs;
};

class NtfsSystemFileMatcher {
 public:
  enum Kind { AttrDef, UpCase };
  explicit NtfsSystemFileMatcher(Kind kind) : m_kind(kind) {}
  ~NtfsSystemFileMatcher();
  NtfsSystemFileMatcher(const NtfsSystemFileMatcher&) = delete;
  NtfsSystemFileMatcher& operator=(const NtfsSystemFileMatcher&) = delete;

  static bool MatchesSector(Kind kind, const uint8_t* sector);
  // The kinds whose image the sector is a sector of, as bits 1 << kind.
  static unsigned MatchingKinds(const uint8_t* sector);
  // A sector MatchingKinds found to be one of this kind's.
  void AddMatchingSector(uint64_t s) { m_sectors.Add(s); }
  Kind GetKind() const { return m_kind; }
  void OfferRecord(uint8_t* record, uint64_t s, int length = 1024);
  void Evaluate(CSearchedNTFSPartitionInfo* c) const;
  const SectorRunSet& Sectors() const { return m_sectors; }

 private:
  Kind m_kind;
  std::vector<SystemFileRecordInfo*> m_records;
  SectorRunSet m_sectors;
};

class NtfsLogFileAnalyser {
 public:
  NtfsLogFileAnalyser(NtfsCandidateSet* set, uint64_t deviceSectors) : m_set(set), m_deviceSectors(deviceSectors) {}
  ~NtfsLogFileAnalyser();
  NtfsLogFileAnalyser(const NtfsLogFileAnalyser&) = delete;
  NtfsLogFileAnalyser& operator=(const NtfsLogFileAnalyser&) = delete;

  // A restart page: needs 4096 bytes.
  static bool IsRestartPage(const uint8_t* page);
  void AnalyzeRSTRRecord(uint64_t s);
  void OfferLogFileRecord(uint8_t* record, uint64_t s, int length = 1024);
  // Log record pages of a block of count sectors from first on.
  void ScanBlock(const uint8_t* data, uint64_t first, uint64_t count);
  void Evaluate(CSearchedNTFSPartitionInfo* c) const;
  // The log-page sectors that make the log evidence whole for the candidate:
  // 10000, or the same share of its $LogFile when that holds fewer than the
  // 64 MiB (131072 sectors) of the largest log a formatter makes.
  uint64_t FullLogPageCount(const CSearchedNTFSPartitionInfo* c) const;
  size_t LogFileRecordCount() const { return m_records.size(); }
  const SectorRunSet& PageSectors() const { return m_pages; }

  // The page carry between blocks is process-wide; a new scan starts it empty.
  static void ResetCarry();
  // Whether a page begun at the end of a block waits for the next block.
  static bool HoldsCarry();

 private:
  void CountPage(const uint8_t* page, uint64_t s);
  void Propose(uint64_t s, uint64_t n, uint64_t c, uint32_t bits);

  NtfsCandidateSet* m_set;
  uint64_t m_deviceSectors;
  std::vector<SystemFileRecordInfo*> m_records;
  std::vector<uint64_t> m_restartPages;
  SectorRunSet m_pages;
};

// The summary of the candidate's system file: the one at mftSector + offset
// when its $MFT sector is known, else the first inside its range.
const SystemFileRecordInfo* ChooseSystemFileRecord(const std::vector<SystemFileRecordInfo*>& list,
                                                   const CSearchedNTFSPartitionInfo* c, uint64_t offset);
