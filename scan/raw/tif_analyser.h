// The TIF analyser, for the tests and the analysers that build on it.
#pragma once
#include <cstdint>

#include "scan/raw/raw_format.h"
#include "scan/raw_analyser.h"

class FileTIFAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileTIFAnalyser() { nAnalyserType = 60; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
  RawKeptTypes keptTypes;  // camera raws, sized by their own walk
};
