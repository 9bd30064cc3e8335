// The ICO analyser, for the tests and the analysers that build on it.
#pragma once
#include <cstdint>

#include "scan/raw_analyser.h"

class FileICOAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileICOAnalyser() { nAnalyserType = 32; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};
