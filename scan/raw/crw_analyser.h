// The CRW analyser, for the tests and the analysers that build on it.
#pragma once
#include <cstdint>
#include <cstring>

#include "scan/raw_analyser.h"

class FileCRWAnalyser : public IRawFileAnalyser {
 public:
  static const RawSignatureKey kSignatureKey;
  FileCRWAnalyser() : m_llHeldSector(~0ULL), m_dwHeldSectors(0) {
    nAnalyserType = 16;
    std::memset(m_buffer, 0, sizeof(m_buffer));
  }
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;

 private:
  uint8_t m_buffer[1024];    // two sectors of the file
  uint64_t m_llHeldSector;   // device sector in the buffer's first half
  uint32_t m_dwHeldSectors;  // 0, 1 or 2
};
