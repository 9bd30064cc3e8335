// The BZ2 analyser, for the tests and the analysers that build on it.
#pragma once
#include <cstdint>

#include "scan/raw_analyser.h"

class FileBZ2Analyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileBZ2Analyser() { nAnalyserType = kRawTypeBZ2; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};
