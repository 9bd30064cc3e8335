// The JPG analyser and the helpers of its file that others use.
#pragma once
#include <cstdint>

#include "scan/raw_analyser.h"

class FileJPGAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileJPGAnalyser() { nAnalyserType = 33; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

// The JPEG marker walk from offset 0 of reader; FALSE when it cannot size.
BOOL WalkJpegMarkers(RawFileWindowReader* reader, uint64_t* size);
