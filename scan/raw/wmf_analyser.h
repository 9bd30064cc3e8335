// The WMF analyser, for the tests and the analysers that build on it.
#pragma once
#include <cstdint>

#include "scan/raw_analyser.h"

class FileWMFAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileWMFAnalyser() { nAnalyserType = 66; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};
