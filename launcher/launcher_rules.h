// The launcher's decisions and names, free of system calls.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/launcher_objects.h"

extern const char kLauncherCaption[];
extern const char kMsgNeedsNtFamily[];
extern const char kMsgNeedsAdministrator[];
extern const char kMsgAlreadyRunning[];

extern const char kLauncherLogName[];   // "LMXLog.log"
extern const char kMainProgramFile[];   // "LMX0.exe"
extern const char kMainProgramArgs[];   // "-start"
extern const char kReportProgramFile[]; // "Report.exe"

const uint32_t kLauncherModulePathMax = 520;
const uint32_t kLauncherWaitMs = 5000;
// How long a start waits for an instance that is ending (its window gone,
// the process not yet) before it says the program is running.
const uint32_t kLauncherInstanceWaitMs = 5000;

// GetVersion's answer has its high bit set on the Windows 9x family.
bool IsWindows9xFamily(uint32_t version);

// One entry of a token's group list.
struct TokenGroupEntry {
  bool isAdministrators;  // the SID equals the built-in Administrators group
  uint32_t attributes;
};
// Administrator rights: the Administrators group is present and enabled
// (SE_GROUP_ENABLED_BY_DEFAULT or SE_GROUP_ENABLED).
bool GroupsGrantAdministrator(const std::vector<TokenGroupEntry>& groups);

// The single-instance mutex: the launcher may run unless the mutex was
// created and already existed.
bool SingleInstanceAllowed(bool mutexCreated, uint32_t lastError);

// The module's folder with its trailing backslash; empty when the path has no
// backslash or does not fit the launcher's path limit.
std::string ModuleFolder(const std::string& modulePath);
// A file beside the launcher; empty when the folder is unknown.
std::string PathBesideLauncher(const std::string& modulePath, const char* fileName);
// Command line that names the program by its full path, quoted, so that the
// system never searches for it: "\"<path>\" <args>".
std::string QuotedCommandLine(const std::string& programPath, const char* args);

// What the watch loop does after WaitForMultipleObjects over the process and,
// when there is one, the crash event.
enum WakeAction { kWakeContinue, kWakeCrash, kWakeLeave };
WakeAction ClassifyWake(uint32_t waitResult, uint32_t handleCount);
