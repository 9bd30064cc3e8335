// The RAR analyser and the helpers of its file that others use.
#pragma once
#include <cstdint>

#include "scan/raw_analyser.h"

class FileRARAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileRARAnalyser() { nAnalyserType = 54; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

// RAR block helpers (the size walk and its tests use them).
BOOL IsValidRarBlock(const uint8_t* block, uint32_t available);
BOOL GetRarBlockSize(const uint8_t* block, uint32_t available, uint64_t* size);
