// Scratch files and folders of the fuzz targets (and of the mutation loops
// that run them in the host tests): in the temporary folder, named by the
// process, and removed with what is in them when the process ends normally.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace lmxfuzz {

class ScratchPaths {
 public:
  ~ScratchPaths() {
    for (const std::string& p : m_paths) {
      std::error_code ec;
      std::filesystem::remove_all(std::filesystem::path(p), ec);
    }
  }
  void Add(const std::string& path) { m_paths.push_back(path); }

 private:
  std::vector<std::string> m_paths;
};

// "<TMPDIR or /tmp>/lmx-<stem>-<pid><suffix>", removed at exit.
inline std::string ScratchPath(const char* stem, const char* suffix) {
  static ScratchPaths paths;
  const char* t = std::getenv("TMPDIR");
  char buf[512];
  std::snprintf(buf, sizeof buf, "%s/lmx-%s-%d%s", t && *t ? t : "/tmp", stem, int(getpid()), suffix);
  paths.Add(buf);
  return buf;
}

}  // namespace lmxfuzz
