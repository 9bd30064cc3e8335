// The CHM analyser, for the tests and the analysers that build on it.
#pragma once
#include <cstdint>

#include "scan/raw_analyser.h"

class FileCHMAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileCHMAnalyser() { nAnalyserType = 12; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};
