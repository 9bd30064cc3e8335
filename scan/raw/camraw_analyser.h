// The CR2, NEF, ARW and DNG analysers and the helpers of their file that others use.
#pragma once
#include <cstdint>

#include "scan/raw_analyser.h"

class FileCR2Analyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileCR2Analyser() { nAnalyserType = kRawTypeCR2; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileNEFAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileNEFAnalyser() { nAnalyserType = kRawTypeNEF; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileARWAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileARWAnalyser() { nAnalyserType = kRawTypeARW; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

class FileDNGAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileDNGAnalyser() { nAnalyserType = kRawTypeDNG; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool SizesOnAnyThread() const override { return true; }
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
};

// Camera raws that are TIFF inside: the type the first sector names (0 for
// none of them), and the walk over all their directories, which stores the size.
uint32_t GetCameraRawType(const uint8_t* sector);
// For tests: how often this thread read a sector's directory to name a raw.
uint64_t CameraRawNamingsForTests();
BOOL WalkCameraRaw(CRawFileInfo* hit, IStorageDevice* device);
