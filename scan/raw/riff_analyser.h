// The RIFF analyser, for the tests and the analysers that build on it.
#pragma once
#include <cstdint>

#include "scan/raw/raw_format.h"
#include "scan/raw_analyser.h"

class FileRIFFAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileRIFFAnalyser() { nAnalyserType = 55; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
  RawKeptTypes keptTypes;  // WEBP
};
