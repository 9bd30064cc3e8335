// LMX.exe: checks the system and the user, then starts and watches the main
// program and keeps its log.
#include "launcher/launcher.h"
#include "launcher/launcher_rules.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  if (IsWindows9xFamily(GetVersion())) {
    ShowLauncherMessage(kMsgNeedsNtFamily);
    return 1;
  }
  if (!IsUserAdministrator()) {
    ShowLauncherMessage(kMsgNeedsAdministrator);
    return 1;
  }
  if (!CheckSingleInstance()) return 1;
  // Held until the process ends: its existence tells the main program that
  // the launcher keeps its log.
  CreateMutexA(nullptr, TRUE, LMX_LOADER_MUTEX_NAME);
  RunAndWatchMainProgram();
  return 0;
}
