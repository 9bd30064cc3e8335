// The PDF analyser, for the tests and the analysers that build on it.
#pragma once
#include <cstdint>

#include "scan/raw_analyser.h"

class FilePDFAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FilePDFAnalyser() { nAnalyserType = 46; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};
