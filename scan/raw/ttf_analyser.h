// The TTF analyser, for the tests and the analysers that build on it.
#pragma once
#include <cstdint>

#include "scan/raw_analyser.h"

class FileTTFAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileTTFAnalyser() { nAnalyserType = 61; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};
