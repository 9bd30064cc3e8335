// The CR3 analyser, for the tests and the analysers that build on it.
#pragma once
#include <cstdint>

#include "scan/raw_analyser.h"

class FileCR3Analyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileCR3Analyser() { nAnalyserType = kRawTypeCR3; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};
