// The MP4 and 3GP analysers and the helpers of their file that others use.
#pragma once
#include <cstdint>

#include "scan/raw/raw_format.h"
#include "scan/raw_analyser.h"

class FileMP4Analyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileMP4Analyser() { nAnalyserType = 42; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
  RawKeptTypes keptTypes;  // HEIC, CR3, M4A
};

class File3GPAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  File3GPAnalyser() { nAnalyserType = 2; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

// The ISO media family: the type an ftyp box first in the sector names (0 for
// none), whether a sector starts an older QuickTime file, and the box walk
// they all share, which stores the size.
uint32_t GetIsoMediaType(const uint8_t* sector);
bool IsQuickTimeStart(const uint8_t* sector);
BOOL WalkMp4Boxes(CRawFileInfo* hit, IStorageDevice* device);
