/*
 * Holds one process-wide set of scan settings and fills it with defaults. GetScanSettings builds
 * it on first use and gives every caller the same object, so a change made through the pointer is
 * seen by all.
 */
#include "storage/scan_settings.h"

namespace {

uint32_t g_builtinRawTypes = 0;

struct ScanSettingsHolder {
  SCAN_SETTINGS settings;
  ScanSettingsHolder() { InitScanSettings(&settings); }
  ~ScanSettingsHolder() { FreeRawScanSettings(&settings.RawSettings); }
};

ScanSettingsHolder& Holder() {
  // Function-local: filled on first use, the type-id array freed at exit.
  static ScanSettingsHolder holder;
  return holder;
}

}  // namespace

void InitRawScanSettings(RAW_SCAN_SETTINGS* raw) {
  raw->bRecoverRawFiles = TRUE;
  raw->bRecoverRawFilesOnly = FALSE;
  raw->llMaxRawFileSize = kDefaultMaxRawFileSize;
  raw->vecRawTypeIds.clear();
  // Ids run from 1, so a count of 3 selects 1, 2 and 3, and a count of 0 selects none.
  for (uint32_t id = 1; id <= g_builtinRawTypes; ++id) raw->vecRawTypeIds.push_back(id);
}

// Must run before the first GetScanSettings to reach the shared settings; lists already filled
// keep their ids until they are initialised again.
void SetBuiltinRawTypeCountOfDefaults(uint32_t count) { g_builtinRawTypes = count; }

uint32_t BuiltinRawTypeCountOfDefaults() { return g_builtinRawTypes; }

void FreeRawScanSettings(RAW_SCAN_SETTINGS* raw) {
  // Swapping with an empty temporary releases the memory, which clear() need not do.
  std::vector<uint32_t>().swap(raw->vecRawTypeIds);
}

void InitScanSettings(SCAN_SETTINGS* s) {
  s->bUseBootRecords = TRUE;
  s->bUsePartitionTables = FALSE;
  s->bExtensiveVolumesSearch = FALSE;
  s->bCheckDateField = TRUE;
  s->bCheckTimeField = TRUE;
  s->bSpareFatCheck = TRUE;
  s->bUseFirstFatCopy = TRUE;
  s->bUseSecondFatCopy = TRUE;
  s->bUseNtfsFilesForVolumeSize = TRUE;
  s->bUseMftFile = TRUE;
  s->bShowMftOnlyFiles = FALSE;
  InitRawScanSettings(&s->RawSettings);
  s->nReadQueueDepth = 0;
}

SCAN_SETTINGS* GetScanSettings() { return &Holder().settings; }

void ResetScanSettingsForTests() { InitScanSettings(&Holder().settings); }
