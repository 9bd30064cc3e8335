// The EMF analyser, for the tests and the analysers that build on it.
#pragma once
#include <cstdint>

#include "scan/raw_analyser.h"

class FileEMFAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileEMFAnalyser() { nAnalyserType = 24; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};
