// The SWF analyser, for the tests and the analysers that build on it.
#pragma once
#include <cstdint>

#include "scan/raw_analyser.h"

class FileSWFAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileSWFAnalyser() { nAnalyserType = 58; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};
