/*
 * Holds the launcher's texts, file names and decisions as plain functions over values that the
 * caller has already fetched from the system. Path building runs from ModuleFolder through
 * PathBesideLauncher, and an empty string carries failure along that chain.
 */
#include "launcher/launcher_rules.h"

const char kLauncherCaption[] = "Lumaret";
const char kMsgNeedsNtFamily[] = "Lumaret should be running Under Windows 2000/XP/2003/VISTA/7/2008!";
const char kMsgNeedsAdministrator[] = "You must have administrator rights to run Tavrin Lumaret!";
const char kMsgAlreadyRunning[] = "Lumaret has been running!";

const char kLauncherLogName[] = "LMXLog.log";
const char kMainProgramFile[] = "LMX0.exe";
const char kMainProgramArgs[] = "-start";
const char kReportProgramFile[] = "Report.exe";

namespace {
// Attributes of 0x7 pass; a deny-only group, 0x10, does not.
const uint32_t kGroupEnabledMask = 0x2 | 0x4;  // SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED
const uint32_t kErrorAlreadyExists = 183;
const uint32_t kWaitTimeout = 0x102;
}  // namespace

bool IsWindows9xFamily(uint32_t version) { return (version & 0x80000000u) != 0; }

bool GroupsGrantAdministrator(const std::vector<TokenGroupEntry>& groups) {
  for (const TokenGroupEntry& g : groups)
    if (g.isAdministrators && (g.attributes & kGroupEnabledMask) != 0) return true;
  return false;
}

bool SingleInstanceAllowed(bool mutexCreated, uint32_t lastError) {
  // A mutex that could not be created does not block the start; only an existing one does.
  return !mutexCreated || lastError != kErrorAlreadyExists;
}

std::string ModuleFolder(const std::string& modulePath) {
  // The limit counts bytes and is exclusive: 519 is the longest path accepted.
  if (modulePath.empty() || modulePath.size() >= kLauncherModulePathMax) return std::string();
  size_t slash = modulePath.find_last_of('\\');
  if (slash == std::string::npos) return std::string();
  return modulePath.substr(0, slash + 1);
}

std::string PathBesideLauncher(const std::string& modulePath, const char* fileName) {
  std::string folder = ModuleFolder(modulePath);
  // Without this check the bare file name would come back as a relative path.
  if (folder.empty()) return folder;
  return folder + fileName;
}

std::string QuotedCommandLine(const std::string& programPath, const char* args) {
  std::string line = "\"" + programPath + "\"";
  if (args && *args) {
    line += ' ';
    line += args;
  }
  return line;
}

WakeAction ClassifyWake(uint32_t waitResult, uint32_t handleCount) {
  if (waitResult == kWaitTimeout) return kWakeContinue;
  // Result 1 means the crash event only when a second handle was waited on. Result 0, the process
  // ending, and a failed wait both fall through to leave, so a broken wait cannot spin the loop.
  if (handleCount > 1 && waitResult == 1) return kWakeCrash;
  return kWakeLeave;
}
