#include "launcher/launcher.h"

#include <vector>

#include "launcher/file_mapping_log.h"
#include "launcher/launcher_rules.h"
#include "platform/name_text.h"

BOOL IsUserAdministrator() {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                &admins))
    return FALSE;
  const DWORD access = READ_CONTROL | TOKEN_DUPLICATE | TOKEN_QUERY;
  HANDLE token = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), access, TRUE, &token)) {
    if (GetLastError() != ERROR_NO_TOKEN || !OpenProcessToken(GetCurrentProcess(), access, &token)) {
      FreeSid(admins);
      return FALSE;
    }
  }
  DWORD size = 0;
  GetTokenInformation(token, TokenGroups, nullptr, 0, &size);
  std::vector<DWORD> buffer;  // DWORD elements keep TOKEN_GROUPS aligned
  bool answer = false;
  if (size >= sizeof(TOKEN_GROUPS)) {
    buffer.assign((size + sizeof(DWORD) - 1) / sizeof(DWORD), 0);
    if (GetTokenInformation(token, TokenGroups, buffer.data(), size, &size)) {
      const TOKEN_GROUPS* tg = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
      std::vector<TokenGroupEntry> groups;
      for (DWORD i = 0; i < tg->GroupCount; ++i)
        groups.push_back({EqualSid(tg->Groups[i].Sid, admins) != FALSE, tg->Groups[i].Attributes});
      answer = GroupsGrantAdministrator(groups);
    }
  }
  FreeSid(admins);
  CloseHandle(token);
  return answer ? TRUE : FALSE;
}

void ShowLauncherMessage(const char* text) {
  MessageBoxA(nullptr, text, kLauncherCaption, MB_OK | MB_ICONINFORMATION);
}

BOOL CheckSingleInstance() {
  // The handle stays open for the life of the process.
  HANDLE mutex = CreateMutexA(nullptr, TRUE, LMX_INSTANCE_MUTEX_NAME);
  DWORD error = GetLastError();
  if (SingleInstanceAllowed(mutex != nullptr, error)) return TRUE;
  // A launcher that is ending releases the mutex when its process goes (an
  // abandoned mutex is ours too): a start just after a close is no second
  // instance.
  const DWORD wait = WaitForSingleObject(mutex, kLauncherInstanceWaitMs);
  if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) return TRUE;
  ShowLauncherMessage(kMsgAlreadyRunning);
  return FALSE;
}

// As a name (UTF-8): the launcher may sit in a folder named in any script.
std::string LauncherModulePath() {
  WCHAR path[kLauncherModulePathMax + 1] = {};
  DWORD n = GetModuleFileNameW(nullptr, path, kLauncherModulePathMax);
  if (n == 0 || n >= kLauncherModulePathMax) return std::string();
  return NameFromWide(path, n);
}

HANDLE CreateLauncherLogFile() {
  std::string path = PathBesideLauncher(LauncherModulePath(), kLauncherLogName);
  if (path.empty()) return INVALID_HANDLE_VALUE;
  return CreateFileByName(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL);
}

BOOL StartProgramBesideLauncher(const char* fileName, const char* args, PROCESS_INFORMATION* pi) {
  ZeroMemory(pi, sizeof *pi);
  std::string program = PathBesideLauncher(LauncherModulePath(), fileName);
  if (program.empty()) return FALSE;
  const WideText line = NameToWide(QuotedCommandLine(program, args));
  std::vector<WCHAR> command(line.begin(), line.end());
  command.push_back(0);
  STARTUPINFOW si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  // The application name pins the program to the launcher's folder: nothing
  // found earlier on the search path can run with the launcher's rights.
  return CreateProcessW(NameToWide(program).c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        pi);
}

BOOL RunAndWatchMainProgram() {
  HANDLE logFile = CreateLauncherLogFile();
  CFileMappingLog log(TRUE);  // freed when the watch ends
  // Created before the start, so that a crash at once still finds it.
  HANDLE crashEvent = CreateEventA(nullptr, FALSE, FALSE, LMX_CRASH_EVENT_NAME);

  PROCESS_INFORMATION pi;
  if (!StartProgramBesideLauncher(kMainProgramFile, kMainProgramArgs, &pi)) {
    if (crashEvent) CloseHandle(crashEvent);
    if (logFile != INVALID_HANDLE_VALUE) CloseHandle(logFile);
    return FALSE;
  }

  HANDLE waits[2] = {pi.hProcess, crashEvent};
  const DWORD count = crashEvent ? 2 : 1;
  bool crashed = false;
  for (;;) {
    DWORD r = WaitForMultipleObjects(count, waits, FALSE, kLauncherWaitMs);
    log.FlushToFile(logFile);
    WakeAction action = ClassifyWake(r, count);
    if (action == kWakeLeave) break;
    if (action == kWakeCrash) crashed = true;
  }

  BOOL result = TRUE;
  if (crashed) {
    PROCESS_INFORMATION report;
    result = StartProgramBesideLauncher(kReportProgramFile, "", &report);
    if (result) {
      CloseHandle(report.hThread);
      CloseHandle(report.hProcess);
    }
  }

  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  if (crashEvent) CloseHandle(crashEvent);
  if (logFile != INVALID_HANDLE_VALUE) CloseHandle(logFile);
  return result;
}
