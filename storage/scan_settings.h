// The process-wide options that steer the searches and the raw carving.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/win32.h"

struct RAW_SCAN_SETTINGS {
  BOOL bRecoverRawFiles;
  BOOL bRecoverRawFilesOnly;
  uint64_t llMaxRawFileSize;           // bytes; cap on one carved file
  std::vector<uint32_t> vecRawTypeIds; // raw types the RAW search looks for
};

struct SCAN_SETTINGS {
  BOOL bUseBootRecords;
  BOOL bUsePartitionTables;
  BOOL bExtensiveVolumesSearch;
  BOOL bCheckDateField;
  BOOL bCheckTimeField;
  BOOL bSpareFatCheck;
  BOOL bUseFirstFatCopy;
  BOOL bUseSecondFatCopy;
  BOOL bUseNtfsFilesForVolumeSize;
  BOOL bUseMftFile;
  BOOL bShowMftOnlyFiles;
  RAW_SCAN_SETTINGS RawSettings;
  // Reads a device keeps in flight: 0 lets each device choose (see
  // storage/read_queue.h), 1 to 32 as chosen.
  uint32_t nReadQueueDepth;
};

// The built-in raw types that a fresh record selects are 1..count. The carving
// library's list of formats gives the count when it is linked in (0 before):
// storage cannot know which formats sit above it.
void SetBuiltinRawTypeCountOfDefaults(uint32_t count);
uint32_t BuiltinRawTypeCountOfDefaults();
const uint64_t kDefaultMaxRawFileSize = 50000000ULL;

// The one record; filled with the defaults on first use. Readers ask for the
// pointer whenever they need a value, so a change applies at the next search.
SCAN_SETTINGS* GetScanSettings();

void InitScanSettings(SCAN_SETTINGS* settings);
void InitRawScanSettings(RAW_SCAN_SETTINGS* raw);
void FreeRawScanSettings(RAW_SCAN_SETTINGS* raw);

// For tests: puts the record back to its defaults.
void ResetScanSettingsForTests();
