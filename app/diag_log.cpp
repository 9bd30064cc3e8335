/*
 * Gathers facts about the machine and the program and writes them to the activity log.
 * LogStartupDiagnostics runs the whole sequence; its parts also stand alone, and the crash filter
 * calls LogMemoryStatus by itself. LogOsVersion only collects values into an OS_DESCRIPTION_INPUT
 * and leaves the wording to OsDescriptionLine. ModuleDirectory also tells the crash handler where
 * to look for DbgHelp.dll and where to put its dumps.
 */
#include "app/diag_log.h"

#include <cstring>

#include "app/diag_text.h"
#include "platform/kelmtrace/kelmtrace.h"
#include "platform/name_text.h"
#include "platform/win32.h"

std::string ModuleDirectory() {
  const std::string path = ModulePathAsName(nullptr);  // a name: the folder may be in any script
  const size_t slash = path.rfind('\\');
  // The backslash stays so that a file name can be appended directly: "C:\App\x.exe" gives
  // "C:\App\".
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void LogMemoryStatus() {
  MEMORYSTATUSEX ms;
  memset(&ms, 0, sizeof ms);
  // GlobalMemoryStatusEx fails unless the size is filled in first.
  ms.dwLength = sizeof ms;
  if (!GlobalMemoryStatusEx(&ms)) LogInfo("Failed to query memory status.");
  LogInfo("Memory status:");
  // Shifting by 20 divides bytes by 1048576 and rounds down: 8589934592 bytes print as 8192 MB.
  LogInfo("Total physical memory:%4I64d MB\tAvailable physical memory:%4I64d MB",
          static_cast<long long>(ms.ullTotalPhys >> 20), static_cast<long long>(ms.ullAvailPhys >> 20));
  LogInfo("Total   page    files:%4I64d MB\tAvailable    page   files:%4I64d MB",
          static_cast<long long>(ms.ullTotalPageFile >> 20), static_cast<long long>(ms.ullAvailPageFile >> 20));
}

void LogOsVersion() {
  OS_DESCRIPTION_INPUT in = {};
  OSVERSIONINFOEXA vx;
  memset(&vx, 0, sizeof vx);
  vx.dwOSVersionInfoSize = sizeof vx;  // 156
  // The extended record begins with the fields of the plain one, so the same buffer serves the
  // second try with the smaller size. Product type and suites then stay zero.
  if (GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&vx))) {
    in.bReadVersion = in.bExtendedRecord = true;
  } else {
    memset(&vx, 0, sizeof vx);
    vx.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);  // 148
    in.bReadVersion = GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&vx)) != 0;
  }
  // Without a manifest naming them, GetVersionEx says 6.2 on Windows 8.1 to
  // 11: ntdll's RtlGetVersion tells the truth.
  typedef LONG(WINAPI * RtlGetVersionFn)(OSVERSIONINFOEXW*);
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  RtlGetVersionFn rtl =
      ntdll ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
            : nullptr;
  OSVERSIONINFOEXW real;
  memset(&real, 0, sizeof real);
  real.dwOSVersionInfoSize = sizeof real;
  // Zero is the success status. Only the three version numbers are replaced; platform, service
  // pack, product type and suites remain those of GetVersionEx.
  if (in.bReadVersion && rtl && rtl(&real) == 0) {
    vx.dwMajorVersion = real.dwMajorVersion;
    vx.dwMinorVersion = real.dwMinorVersion;
    vx.dwBuildNumber = real.dwBuildNumber;
  }
  typedef const char*(CDECL * WineVersionFn)();
  WineVersionFn wine =
      ntdll ? reinterpret_cast<WineVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")))
            : nullptr;
  // Wine's ntdll exports this function and Windows' own does not, so strWine stays empty on
  // Windows.
  if (wine && wine()) in.strWine = wine();
  in.dwBuild = vx.dwBuildNumber;
  in.dwPlatformId = vx.dwPlatformId;
  in.dwMajor = vx.dwMajorVersion;
  in.dwMinor = vx.dwMinorVersion;
  in.strServicePack = vx.szCSDVersion;
  if (in.bExtendedRecord) {
    in.wProductType = vx.wProductType;
    in.wSuiteMask = vx.wSuiteMask;
  }
  SYSTEM_INFO si;
  memset(&si, 0, sizeof si);
  typedef void(WINAPI * NativeInfoFn)(LPSYSTEM_INFO);
  // In a 32-bit process on 64-bit Windows, GetSystemInfo reports an x86 processor while this
  // function reports the real one. It is looked up at run time because the oldest systems lack it.
  NativeInfoFn native = reinterpret_cast<NativeInfoFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetNativeSystemInfo")));
  if (native)
    native(&si);
  else
    GetSystemInfo(&si);
  in.wProcessorArchitecture = si.wProcessorArchitecture;
  in.bServerR2 = GetSystemMetrics(SM_SERVERR2) != 0;
  LogInfo("%s", OsDescriptionLine(in).c_str());
}

void LogModuleDirectory() { LogInfo("Module Directory - %s", ModuleDirectory().c_str()); }

void LogStartupDiagnostics() {
  LogInfo("Tavrin Lumaret 3.0.1");
  SYSTEMTIME st;
  GetLocalTime(&st);
  LogInfo("Date Generated: %02d/%02d/%d %02d:%02d:%02d\r\n", st.wMonth, st.wDay, st.wYear, st.wHour, st.wMinute,
          st.wSecond);
  LogMemoryStatus();
  LogOsVersion();
  char sys[MAX_PATH] = {};
  GetSystemDirectoryA(sys, sizeof sys);
  LogInfo("OS Directory - %s", sys);
  LogModuleDirectory();
}
