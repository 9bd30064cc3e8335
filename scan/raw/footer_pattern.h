// The helpers of footer_pattern.cpp that other analysers and the tests use.
#pragma once
#include <cstdint>

#include "scan/raw_analyser.h"

// The forward search for a closing byte pattern.
struct FOOTER_PATTERN {
  uint8_t pattern[64];
  uint32_t length;       // pattern bytes compared, at most 64
  uint64_t searchLimit;  // last offset searched; 0: the maximum raw size
};
BOOL FindFooterPattern(CRawFileInfo* hit, IStorageDevice* device, const FOOTER_PATTERN* footer);
// The offset past a line end (CR LF, LF or CR) at offset of the file that
// starts at startSector; offset itself when none is there.
uint64_t SkipLineEnd(IStorageDevice* device, uint64_t startSector, uint64_t offset);
