// NTFS run lists: the data runs of one non-resident attribute, decoded from
// mapping pairs, with VCN/LCN lookups and the recovery-state form.
#pragma once
#include <cstddef>
#include <cstdint>
#include <list>

class IRSData;
class NtfsFileRecord;

struct NtfsRun {
  uint64_t lcn;     // all ones: sparse
  uint64_t vcn;
  uint64_t length;  // clusters
};

class NtfsRunList {
 public:
  typedef std::list<NtfsRun>::const_iterator const_iterator;
  typedef std::list<NtfsRun>::iterator iterator;

  NtfsRunList() {}
  ~NtfsRunList() {}
  NtfsRunList(const NtfsRunList&) = delete;
  NtfsRunList& operator=(const NtfsRunList&) = delete;

  bool IsEmpty() const { return m_runs.empty(); }
  size_t Count() const { return m_runs.size(); }
  const_iterator Begin() const { return m_runs.begin(); }
  const_iterator End() const { return m_runs.end(); }
  iterator Begin() { return m_runs.begin(); }
  iterator End() { return m_runs.end(); }

  uint64_t VcnToLcn(uint64_t vcn) const;
  uint64_t LcnToVcn(uint64_t lcn) const;
  bool ContainsLcn(uint64_t lcn) const;
  uint64_t GetTotalClusters() const;

  void Add(const NtfsRun& run) { m_runs.push_back(run); }
  void Clear() { m_runs.clear(); }
  void AppendRuns(const uint8_t* pairs, int length, uint64_t lowestVcn);
  void CopyTo(NtfsRunList& other) const;
  void SortByVcn();

  void Save(IRSData* rs) const;
  void Load(IRSData* rs);

 private:
  std::list<NtfsRun> m_runs;
};

// Appends the runs of the mapping pairs (VCNs from 0). Stops at the end
// marker, at a pair that does not lie wholly inside length, or at a field
// wider than 8 bytes.
void DecodeNtfsMappingPairs(const uint8_t* pairs, int length, NtfsRunList& list);
int64_t GetMappingPairsClusterCount(const uint8_t* pairs, int length);

void CollectAttributeRuns(const uint8_t* attribute, uint64_t* dataSize, uint64_t* lowestVcn,
                          NtfsRunList& list);
bool CollectNtfsDataRuns(const NtfsFileRecord& record, NtfsRunList& list, bool check, uint64_t* dataSize);
bool CollectNtfsDataRunsFromRecord(uint8_t* record, NtfsRunList& list, bool check, uint64_t* dataSize,
                                   int length = 1024);
bool GetNtfsClusterSizeFromRecord(const NtfsFileRecord& record, uint8_t* sectorsPerCluster);
bool GetNtfsClusterSizeFromMftRecord(uint8_t* record, uint8_t* sectorsPerCluster, int length = 1024);
bool DecodeNtfsAttributeRuns(const uint8_t* attribute, NtfsRunList& list);
uint8_t GetNtfsClusterSizeFromAttribute(const uint8_t* attribute);
