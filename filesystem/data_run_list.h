// Data-run lists: where a file's data lies, as runs of allocation units, and
// the packed form (mapping pairs) in which file properties keep them.
#pragma once
#include <cstdint>
#include <deque>

#include "filesystem/irsdata.h"
#include "filesystem/mapping_pairs.h"
#include "filesystem/tree_block_pool.h"

struct DATA_RUN {
  uint64_t start;  // first unit; kSparseRunStart: a sparse run (reads as zeros)
  uint64_t count;  // units
};

enum DATA_RUN_LIST_TYPE {
  DATA_RUN_LIST_FAT = 0,
  DATA_RUN_LIST_NTFS_RESIDENT = 1,
  DATA_RUN_LIST_NTFS_NONRESIDENT = 2,
  DATA_RUN_LIST_RAW = 3,
  DATA_RUN_LIST_EXT2 = 4,
};

// Base of the five kinds. Owns its runs. One iteration at a time (the cursor
// is part of the list).
class IDataRunList {
 public:
  IDataRunList();
  virtual ~IDataRunList();
  virtual int IsResident();
  virtual uint32_t GetResidentOffset();
  // List record: u32 run count, then per run u64 start, u64 count.
  virtual void Save(IRSData* data);
  // Reads a list record, appending its runs. Throws CRSException on a short or damaged record.
  virtual void Load(IRSData* data);
  virtual int GetType() = 0;

  // Null for an empty list; otherwise the first run.
  DATA_RUN* GetFirstRun();
  // The run after the cursor, or null once the last run has been passed.
  DATA_RUN* GetNextRun();
  // Appends a heap-allocated run; the list takes ownership.
  void AddRun(DATA_RUN* run);

  size_t GetRunCount() const { return m_runs.size(); }

 protected:
  DATA_RUN* LastRun() { return m_runs.empty() ? nullptr : m_runs.back(); }
  void AppendCopy(const DATA_RUN& run);

 private:
  IDataRunList(const IDataRunList&) = delete;
  IDataRunList& operator=(const IDataRunList&) = delete;

  std::deque<DATA_RUN*> m_runs;
  size_t m_cursor;
};

// FAT clusters from a cluster chain; contiguous runs merge.
class CFATDataRunList : public IDataRunList {
 public:
  int GetType() override { return DATA_RUN_LIST_FAT; }
  // Copies the run (merging); hides the base AddRun, which takes ownership.
  void AddRun(const DATA_RUN* run);
};

// One run {sector of the MFT record holding the resident $DATA, 1} and the
// byte offset of the value inside that record.
class CResidentNTFSDataRunList : public IDataRunList {
 public:
  CResidentNTFSDataRunList() : m_residentOffset(0) {}
  int IsResident() override { return 1; }
  uint32_t GetResidentOffset() override { return m_residentOffset; }
  void Save(IRSData* data) override;
  void Load(IRSData* data) override;
  int GetType() override { return DATA_RUN_LIST_NTFS_RESIDENT; }
  void SetRun(uint64_t start, uint64_t count, uint32_t residentOffset);

 private:
  uint32_t m_residentOffset;
};

// NTFS clusters decoded from mapping pairs.
class CNoneResidentNTFSDataRunList : public IDataRunList {
 public:
  int GetType() override { return DATA_RUN_LIST_NTFS_NONRESIDENT; }
};

// 512-byte sectors of a carved file.
class CRAWDataRunList : public IDataRunList {
 public:
  int GetType() override { return DATA_RUN_LIST_RAW; }
  void AddRun(uint64_t start, uint64_t count);
};

// EXT2/EXT3 blocks; block 0 stands for a hole.
class CExt2DataRunList : public IDataRunList {
 public:
  int GetType() override { return DATA_RUN_LIST_EXT2; }
  // Both copy the run; they hide the base AddRun, which takes ownership.
  void AddRun(const DATA_RUN* run);
  void AddRunMerging(const DATA_RUN* run);
};

// The packed form kept by file properties. Pairs of up to kInlinePairBytes
// (one extent, or a few short runs) live inside the object: most files of a
// volume then cost no second block for their runs.
struct PACKED_RUN_LIST {
  static const uint32_t kInlinePairBytes = 12;
  uint16_t residentOffset;  // 0 for every non-resident kind
  uint8_t inlineBytes;      // non-zero: the pairs are held in m_held.bytes
  PACKED_RUN_LIST() : residentOffset(0), inlineBytes(0) { m_held.out.pooledBytes = 0, m_held.out.pairs = nullptr; }
  ~PACKED_RUN_LIST() { DropPairs(); }
  LMX_TREE_POOLED_CLASS
  // The mapping pairs, ending with a 0 byte, or null for none.
  const uint8_t* Pairs() const { return inlineBytes ? m_held.bytes : m_held.out.pairs; }
  // Keeps a copy of length bytes (length 0 drops the pairs).
  void SetPairs(const uint8_t* bytes, uint32_t length);
  // Takes over new[]-allocated pairs.
  void AdoptPairs(uint8_t* bytes);
  void DropPairs();
  PACKED_RUN_LIST(const PACKED_RUN_LIST&) = delete;
  PACKED_RUN_LIST& operator=(const PACKED_RUN_LIST&) = delete;

 private:
  union {
    struct {
      uint32_t pooledBytes;  // 0: pairs is new[]-allocated; else its size in the tree's pool
      uint8_t* pairs;
    } out;
    uint8_t bytes[kInlinePairBytes];
  } m_held;
};
// One 16-byte pool block with 4-byte pointers.
static_assert(sizeof(void*) != 4 || sizeof(PACKED_RUN_LIST) == 16, "PACKED_RUN_LIST layout");

// Largest packed run list accepted from a state file.
const uint32_t kMaxPackedRunListBytes = 16u << 20;
// Largest run count accepted from a list record.
const uint32_t kMaxRunListRuns = 1u << 22;

// 1..8: the smallest signed width that holds v.
int GetSignedByteWidth(int64_t v);
// New[]-allocated mapping pairs ending with 0, or null for an empty list.
// *length (when given) receives their length including the 0.
uint8_t* EncodeMappingPairs(IDataRunList* list, uint32_t* length = nullptr);
// The same for count runs in an array.
uint8_t* EncodeRuns(const DATA_RUN* runs, size_t count, uint32_t* length = nullptr);
// Most bytes the pairs of a single run take, their 0 byte included.
const size_t kOneRunPairsBytes = 18;
// The pairs EncodeRuns gives for this one run, put at out; their length.
size_t PutOneRunPairs(uint8_t* out, const DATA_RUN& run);
// Appends the decoded runs (never merging) and returns 1. Decoding stops at a
// 0 header, at the end of the data, or at the first damaged pair.
int DecodeMappingPairs(IDataRunList* list, const uint8_t* bytes, int length);

// New packed list (offset from a resident list), or null for a null or empty list.
PACKED_RUN_LIST* PackRunList(IDataRunList* list);
// The packed form of count runs of a non-resident list, or null for none.
PACKED_RUN_LIST* PackRuns(const DATA_RUN* runs, size_t count);
// New resident or non-resident NTFS-kind list, or null.
IDataRunList* UnpackRunList(const PACKED_RUN_LIST* packed);
// The same from mapping pairs of length bytes (the 0 included) and an offset.
IDataRunList* UnpackPairs(const uint8_t* pairs, uint32_t length, uint16_t residentOffset);
// Length of the mapping pairs including the 0, or 0 when there are none.
uint32_t GetPackedRunListLength(const PACKED_RUN_LIST* packed);

// Packed-list record: u32 length P, P bytes of mapping pairs, u16 resident offset.
void SavePackedRunList(IRSData* data, const PACKED_RUN_LIST* packed);
// Reads a packed-list record. A stream failure while reading gives null (the
// caller's file is left without runs). A record that cannot be valid (P of 0 or
// above kMaxPackedRunListBytes, pairs that do not end exactly at their 0 byte)
// throws CRSException: the stream cannot be trusted past it.
PACKED_RUN_LIST* LoadPackedRunList(IRSData* data);
