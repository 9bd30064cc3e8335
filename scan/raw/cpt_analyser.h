// The CPT analyser, for the tests and the analysers that build on it.
#pragma once
#include <cstdint>

#include "scan/raw_analyser.h"

class FileCPTAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileCPTAnalyser() { nAnalyserType = 15; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};
