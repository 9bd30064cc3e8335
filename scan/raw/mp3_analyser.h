// The MP3 analyser and the helpers of its file that others use.
#pragma once
#include <cstdint>

#include "scan/raw_analyser.h"

class FileMP3Analyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileMP3Analyser() { nAnalyserType = 41; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

// MPEG audio: the ID3v2 tag size and the frame headers.
BOOL ReadSynchsafeSize(const uint8_t* bytes, uint32_t* size);
BOOL IsMpegFrameHeader(uint32_t header);
uint32_t GetMpegFrameLength(uint32_t header);
