// The folder of the running program, for the small programs that ship beside
// it and keep their files there.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace lmx_tools {

// The program's folder, ending in '\\' (wide: it may be named in any script);
// empty when it cannot be had.
inline std::wstring ProgramFolder() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::wstring();
    if (n < path.size()) {
      const std::wstring p(path.data(), n);
      const size_t slash = p.find_last_of(L'\\');
      return slash == std::wstring::npos ? std::wstring() : p.substr(0, slash + 1);
    }
    if (path.size() >= 32768) return std::wstring();
    path.resize(path.size() * 2);
  }
}

}  // namespace lmx_tools
