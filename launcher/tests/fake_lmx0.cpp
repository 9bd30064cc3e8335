// Test stand-in for the main program LMX0.exe. It logs through Kelmtrace into
// the launcher's shared memory; LMX_FAKE_MAIN_MODE picks what else it does:
//   lines       a few lines, then exit
//   wait-flush  lines, then wait until the launcher has emptied the region
//   hold        "started" marker, then wait for a "release" file beside it
//   crash       lines, then an access violation whose handler sets the
//               crash event and writes "Lmxdump0.dmp"
//   decoy       only writes "decoy-ran.txt" into the current folder
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kelmtrace/kelmtrace.h"
#include "platform/kelmtrace/shared_log.h"
#include "platform/launcher_objects.h"

namespace {

std::string Folder() {
  char path[MAX_PATH + 1] = {};
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string p(path, n);
  return p.substr(0, p.find_last_of('\\') + 1);
}

void Touch(const std::string& path, const char* text) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD n = 0;
  WriteFile(h, text, static_cast<DWORD>(std::strlen(text)), &n, nullptr);
  CloseHandle(h);
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Polls the region's count (under its mutex) until the launcher has emptied it.
bool WaitForEmptyRegion(DWORD timeoutMs) {
  HANDLE map = OpenFileMappingA(FILE_MAP_READ, FALSE, LMX_SHARED_LOG_NAME);
  HANDLE mutex = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, LMX_SHARED_LOG_MUTEX);
  const volatile DWORD* view =
      map ? static_cast<const volatile DWORD*>(MapViewOfFile(map, FILE_MAP_READ, 0, 0, kSharedLogSize)) : nullptr;
  bool empty = false;
  for (DWORD start = GetTickCount(); view && mutex && GetTickCount() - start < timeoutMs; Sleep(100)) {
    if (WaitForSingleObject(mutex, 1000) != WAIT_OBJECT_0) continue;
    empty = *view == 0;
    ReleaseMutex(mutex);
    if (empty) break;
  }
  if (view) UnmapViewOfFile(const_cast<DWORD*>(view));
  if (map) CloseHandle(map);
  if (mutex) CloseHandle(mutex);
  return empty;
}

LONG WINAPI CrashFilter(EXCEPTION_POINTERS*) {
  HANDLE ev = OpenEventA(EVENT_MODIFY_STATE, FALSE, LMX_CRASH_EVENT_NAME);
  Touch(Folder() + "Lmxdump0.dmp", "MDMP");
  if (ev) {
    SetEvent(ev);
    CloseHandle(ev);
  }
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const char* env = std::getenv("LMX_FAKE_MAIN_MODE");
  std::string mode = env ? env : "lines";
  if (mode == "decoy") {
    Touch("decoy-ran.txt", "decoy");
    return 0;
  }

  InitLog(nullptr, LOGLEVEL_INFO, LOGTYPE_SHAREDMEMORY);
  LogInfo("fake main: command line [%s]", GetCommandLineA());
  HANDLE loader = OpenMutexA(SYNCHRONIZE, FALSE, LMX_LOADER_MUTEX_NAME);
  LogInfo("fake main: loader mutex %s", loader ? "present" : "missing");
  for (int i = 0; i < 20; ++i) LogInfo("fake main line %d", i);

  if (mode == "wait-flush") {
    bool emptied = WaitForEmptyRegion(60000);  // the launcher's 5-second wake, late on a loaded machine
    LogInfo("fake main: region %s while running", emptied ? "emptied" : "not emptied");
  } else if (mode == "hold") {
    Touch(Folder() + "started", "started");
    for (DWORD start = GetTickCount(); !Exists(Folder() + "release") && GetTickCount() - start < 120000;)
      Sleep(50);
    LogInfo("fake main: released");
  } else if (mode == "crash") {
    SetUnhandledExceptionFilter(CrashFilter);
    LogInfo("fake main: crashing now");
    int* volatile nowhere = nullptr;
    *nowhere = 1;
  }
  LogInfo("fake main: done");
  CloseLog();
  return 0;
}
