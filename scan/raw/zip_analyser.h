// The ZIP analyser and the helpers of its file that others use.
#pragma once
#include <cstdint>

#include "scan/raw/raw_format.h"
#include "scan/raw_analyser.h"

class FileZIPAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileZIPAnalyser() { nAnalyserType = 68; }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  bool MaySizeOnAnyThread() const override { return true; }  // its end-record memo is per thread
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
  RawKeptTypes keptTypes;  // DOCX: Office Open XML documents
};

// ZIP record helpers (the size walk and its tests use them).
BOOL GetZipRecordLength(const uint8_t* record, uint64_t* length);
BOOL IsValidZipRecord(const uint8_t* record);
