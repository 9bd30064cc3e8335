// NTFS file data that cannot be copied run by run: compressed files (LZNT1
// compression units) and encrypted files (restored through the raw
// encrypted-file import).
#pragma once
#include <cstdint>
#include <vector>

#include "platform/win32.h"

struct FILE_SAVE_CONTEXT;
class IDataRunList;
class IFileRecoverCallback;

// One piece of a compression unit.
struct COMPRESSION_PIECE {
  uint64_t start;  // cluster; all ones: sparse
  uint32_t count;  // 1..16 clusters
  uint32_t kind;   // COMPRESSION_PIECE_*
};
enum {
  COMPRESSION_PIECE_STORED = 0,
  COMPRESSION_PIECE_COMPRESSED = 1,
  COMPRESSION_PIECE_SPARSE = 2,
};
const uint32_t kCompressionUnitClusters = 16;

// Splits the runs into the pieces of one 16-cluster unit at a time: a damaged
// run list or size can claim far more units than fit in memory. maxClusters
// bounds the walk.
class CompressionUnitWalker {
 public:
  CompressionUnitWalker(IDataRunList* runs, IFileRecoverCallback* callback, uint64_t maxClusters)
      : m_runs(runs), m_callback(callback), m_maxClusters(maxClusters) {}
  // The next unit's pieces (last, a tail short of a unit, stored): 1 a unit,
  // 0 the runs ended, -1 the callback cancelled.
  int Next(std::vector<COMPRESSION_PIECE>& unit);

 private:
  bool NextRun();  // the next run with clusters left; false at the end or on cancel

  IDataRunList* m_runs;
  IFileRecoverCallback* m_callback;
  uint64_t m_maxClusters;
  uint64_t m_total = 0;
  bool m_started = false;
  bool m_cancelled = false;
  bool m_sparse = false;
  uint64_t m_pos = 0;
  uint64_t m_left = 0;
};

// All the units' pieces at once. False when the callback cancelled.
bool BuildCompressionUnits(IDataRunList* runs, IFileRecoverCallback* callback, uint64_t maxClusters,
                           std::vector<COMPRESSION_PIECE>& out);

// 0 written, 1 failed, 2 cancelled.
int CopyCompressedRuns(FILE_SAVE_CONTEXT* ctx, HANDLE out, IDataRunList* runs, uint64_t fileSize);

const uint32_t kEfsRawHeaderSize = 66;
const uint32_t kEfsRawDataStreamHeaderSize = 42;
const uint32_t kEfsRawDataBlockHeaderSize = 512;
const uint32_t kEfsRawBlockData = 65536;

void BuildEfsRawHeader(uint32_t metadataLength, uint8_t out[kEfsRawHeaderSize]);
void BuildEfsRawDataStreamHeader(uint8_t out[kEfsRawDataStreamHeaderSize]);
void BuildEfsRawDataBlockHeader(uint32_t dataBytes, uint16_t blockNumber, uint32_t realBytes,
                                uint8_t out[kEfsRawDataBlockHeaderSize]);
BOOL WriteEfsRawHeader(HANDLE out, uint32_t metadataLength);

// Turns the intermediate file at outputPath (raw header, metadata, encrypted
// data) into an encrypted file through the raw import. 1 imported, 0 failed
// (the intermediate file is then left in place), 2 cancelled (nothing left).
int RestoreEncryptedFile(const char* outputPath, FILE_SAVE_CONTEXT* ctx, uint64_t fileSize);
