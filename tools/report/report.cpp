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

std::string ProgramFolder() {
  char path[MAX_PATH + 1] = {};
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return std::string();
  std::string p(path, n);
  size_t slash = p.find_last_of('\\');
  return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  std::string folder = ProgramFolder();
  if (folder.empty()) return 1;

  std::vector<std::pair<unsigned long, std::string>> dumps;
  WIN32_FIND_DATAA fd;
  HANDLE find = FindFirstFileA((folder + "Lmxdump*.dmp").c_str(), &fd);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      unsigned long number = 0;
      if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && DumpNumber(fd.cFileName, &number)) {
        char line[MAX_PATH + 64];
        std::snprintf(line, sizeof line, "Dump: %s (%lu bytes)\r\n", fd.cFileName,
                      static_cast<unsigned long>(fd.nFileSizeLow));
        dumps.emplace_back(number, line);
      }
    } while (FindNextFileA(find, &fd));
    FindClose(find);
  }
  std::sort(dumps.begin(), dumps.end());

  std::string text = "Report started\r\n";
  for (const auto& d : dumps) text += d.second;
  if (dumps.empty()) text += "Dump: none\r\n";

  HANDLE log = CreateFileA((folder + "Report.log").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  BOOL ok = WriteFile(log, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(log);
  return ok && written == text.size() ? 0 : 1;
}
