// The first steps of the program's start-up: log level and target from the
// command line, the log file beside the program, the start-up diagnostics.
#pragma once
#include "platform/kelmtrace/kelmtrace.h"

struct ACTIVITY_LOG_SETUP {
  LOGLEVEL level;
  LOGTYPE type;
};

// Opens the activity log and writes the banner and diagnostics.
ACTIVITY_LOG_SETUP StartActivityLog();
