// The AIFF analyser, for the tests.
#pragma once
#include <cstdint>

#include "scan/raw_analyser.h"

class FileAIFFAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileAIFFAnalyser() { nAnalyserType = kRawTypeAIFF; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};
