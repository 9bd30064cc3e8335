// The 3DS analyser, for the tests and the analysers that build on it.
#pragma once
#include <cstdint>

#include "scan/raw_analyser.h"

class File3DSAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  File3DSAnalyser() { nAnalyserType = 1; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};
