#include "filesystem/fat/fat_settings.h"

void FatDateTimeChecks(BOOL* checkDate, BOOL* checkTime) {
  *checkDate = TRUE;
  *checkTime = TRUE;
}
