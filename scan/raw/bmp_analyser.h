// The BMP analyser, for the tests and the analysers that build on it.
#pragma once
#include <cstdint>

#include "scan/raw_analyser.h"

class FileBMPAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileBMPAnalyser() { nAnalyserType = 9; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};
