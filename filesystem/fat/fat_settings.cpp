/*
 * Hands the date and time switches from the scan settings to callers.
 */
#include "filesystem/fat/fat_settings.h"

#include "storage/scan_settings.h"

void FatDateTimeChecks(BOOL* checkDate, BOOL* checkTime) {
  const SCAN_SETTINGS* s = GetScanSettings();
  *checkDate = s->bCheckDateField;
  *checkTime = s->bCheckTimeField;
}
