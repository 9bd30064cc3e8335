// The LowDoc analyser, for the tests and the analysers that build on it.
#pragma once
#include <cstdint>

#include "scan/raw_analyser.h"

class FileLowDocAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileLowDocAnalyser() { nAnalyserType = 21; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};
