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

// Splits the runs into pieces of 16-cluster units. maxClusters bounds the
// walk (a damaged run list can claim far more clusters than the file has).
// False when the callback cancelled.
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
