// The scan settings that the FAT entry checks read.
#pragma once
#include "platform/win32.h"

// bCheckDateField and bCheckTimeField of the scan settings, read at the moment of the check.
void FatDateTimeChecks(BOOL* checkDate, BOOL* checkTime);
