// Report.exe: started by the launcher after the main program crashed. Appends
// to "Report.log" beside itself that it ran and which crash dumps
// ("Lmxdump<n>.dmp") lie in its folder, lowest number first.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tools/common/program_folder.h"

using lmx_tools::ProgramFolder;

namespace {

// The dump's number when the name is "Lmxdump<digits>.dmp" (any case).
bool DumpNumber(const char* name, unsigned long* number) {
  const char prefix[] = "lmxdump";
  const char suffix[] = ".dmp";
  size_t n = std::strlen(name);
  if (n <= 7 + 4 || n > 7 + 9 + 4) return false;
  if (_strnicmp(name, prefix, 7) != 0 || _stricmp(name + n - 4, suffix) != 0) return false;
  unsigned long v = 0;
  for (size_t i = 7; i < n - 4; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
    v = v * 10 + static_cast<unsigned long>(name[i] - '0');
  }
  *number = v;
  return true;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const std::wstring folder = ProgramFolder();
  if (folder.empty()) return 1;

  std::vector<std::pair<unsigned long, std::string>> dumps;
  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileW((folder + L"Lmxdump*.dmp").c_str(), &fd);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      // A dump's name is ASCII: any other is none of ours.
      char name[MAX_PATH] = {};
      bool ascii = true;
      for (size_t i = 0; i + 1 < MAX_PATH && fd.cFileName[i] && ascii; ++i) {
        ascii = fd.cFileName[i] < 0x80;
        name[i] = static_cast<char>(fd.cFileName[i]);
      }
      unsigned long number = 0;
      if (ascii && !(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && DumpNumber(name, &number)) {
        char line[MAX_PATH + 64];
        std::snprintf(line, sizeof line, "Dump: %s (%lu bytes)\r\n", name,
                      static_cast<unsigned long>(fd.nFileSizeLow));
        dumps.emplace_back(number, line);
      }
    } while (FindNextFileW(find, &fd));
    FindClose(find);
  }
  std::sort(dumps.begin(), dumps.end());

  std::string text = "Report started\r\n";
  for (const auto& d : dumps) text += d.second;
  if (dumps.empty()) text += "Dump: none\r\n";

  HANDLE log = CreateFileW((folder + L"Report.log").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  BOOL ok = WriteFile(log, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(log);
  return ok && written == text.size() ? 0 : 1;
}
