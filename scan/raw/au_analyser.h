// The AU analyser, for the tests and the analysers that build on it.
#pragma once
#include <cstdint>

#include "scan/raw_analyser.h"

class FileAUAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileAUAnalyser() { nAnalyserType = 7; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};
