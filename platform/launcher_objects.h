// Names of the kernel objects between the launcher (LMX.exe) and the main
// program (LMX0.exe). The shared-memory log's names are in
// platform/kelmtrace/shared_log.h.
#pragma once

// Held by the launcher for its life; the main program only tests that it
// exists (then it logs into the launcher's shared-memory region).
#define LMX_LOADER_MUTEX_NAME "LMX_Loader_{7C2D94E0-5B18-4F6A-A3C7-1E08D2B65F49}"
// Auto-reset event created by the launcher; the main program's crash handler
// sets it, and the launcher then starts the crash-report program.
#define LMX_CRASH_EVENT_NAME "LMX_Crash_{3F86B1C2-9D47-4E20-8B15-C6A0E7D3924B}"
// The launcher's own single-instance mutex.
#define LMX_INSTANCE_MUTEX_NAME "LMX_Mutex_583127_Harlund"
