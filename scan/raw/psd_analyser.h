// The PSD analyser, for the tests and the analysers that build on it.
#pragma once
#include <cstdint>

#include "scan/raw_analyser.h"

class FilePSDAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FilePSDAnalyser() { nAnalyserType = 50; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};
