/*
 * Gives tests their paths, fixture tables, temporary folders and file access. Fixture names are
 * joined to the folder from the environment and converted by NativePath; ReadTable parses the
 * tables that ReadManifest and ReadPartitions turn into structs. Temporary folders are recorded in
 * one static list whose destructor removes them at normal exit. The directory walk reads each file
 * into a byte vector and hashes that.
 */
#include "platform/testsupport/testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/name_text.h"
#include "platform/win32.h"

#ifndef _WIN32
#include <dirent.h>
#include <sys/stat.h>
#endif

namespace lmxtest {

std::string NativePath(const std::string& hostPath) {
#ifdef _WIN32
  // Only a path starting with '/' is converted: "/tmp/a" becomes "Z:\tmp\a". Relative paths and
  // paths with a drive letter pass unchanged, slashes included.
  if (!hostPath.empty() && hostPath[0] == '/') {
    std::string p = "Z:" + hostPath;
    for (char& c : p)
      if (c == '/') c = '\\';
    return p;
  }
#endif
  return hostPath;
}

std::string FixtureDir() {
  const char* d = std::getenv("LMX_FIXTURE_DIR");
  return d ? d : "";
}

std::string FixturePath(const std::string& name) { return NativePath(FixtureDir() + "/" + name); }

bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci && (std::strcmp(ci, "true") == 0 || std::strcmp(ci, "1") == 0);
}

bool FixtureExists(const std::string& name) {
  bool ok = false;
  // Without a fixture folder the path would start at the root, so nothing is opened and the image
  // counts as missing.
  if (!FixtureDir().empty()) {
    std::ifstream f(FixturePath(name), std::ios::binary);
    ok = f.good();
  }
  // A failure recorded before the caller's GTEST_SKIP makes the test fail.
  if (!ok && UnderCi()) ADD_FAILURE() << "fixture image " << name << " is missing (an error under CI)";
  return ok;
}

namespace {

// The folders the tests made, removed with what is in them when the process
// ends normally (links in them are removed, never followed).
class TempFolders {
 public:
  ~TempFolders() {
    for (const std::string& f : m_folders) {
      // The error_code overload does not throw on a failed removal, so the folders after it still
      // get their turn.
      std::error_code ec;
      std::filesystem::remove_all(std::filesystem::path(f), ec);
    }
  }
  void Add(const std::string& folder) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_folders.push_back(folder);
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_folders;
};

TempFolders& Folders() {
  // Built on the first call and destroyed at normal exit, which is what triggers the removal; a
  // process that aborts leaves its folders behind.
  static TempFolders folders;
  return folders;
}

}  // namespace

void RemoveAtExit(const std::string& nativePath) {
  if (!nativePath.empty()) Folders().Add(nativePath);
}

std::string MakeTempDir(const std::string& tag) {
  static int counter = 0;
  char tmp[MAX_PATH];
  DWORD n = GetTempPathA(MAX_PATH, tmp);
  std::string base(tmp, n);
  // Process ids come round again (wine's are small), and folders of earlier
  // runs may still be there: take the first name that is new.
  std::string dir;
  // The counter is shared by all calls, so a repeated tag still gets a new name:
  // lmxtest-scan-40-1, then lmxtest-scan-40-2 in process 40. Only a name already taken leads to
  // another try. After any other error the last name is returned without being registered for
  // removal.
  for (int attempt = 0; attempt < 100000; ++attempt) {
    char name[128];
    std::snprintf(name, sizeof name, "lmxtest-%s-%lu-%d", tag.c_str(), (unsigned long)GetCurrentProcessId(),
                  ++counter);
    dir = base + name;
    if (CreateDirectoryA(dir.c_str(), nullptr)) {
      RemoveAtExit(dir);
      break;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
#ifdef _WIN32
  return dir + "\\";
#else
  return dir + "/";
#endif
}

std::vector<uint8_t> ReadFileBytes(const std::string& nativePath) {
  // In one read: a byte-by-byte copy costs about a second per MB under the sanitizers.
  std::ifstream f(nativePath, std::ios::binary | std::ios::ate);
  if (!f) return {};
  // The stream was opened at its end, so tellg gives the size. A missing file and an empty one
  // both come back as an empty vector.
  const std::streamoff size = f.tellg();
  if (size <= 0) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  f.seekg(0);
  f.read(reinterpret_cast<char*>(bytes.data()), size);
  bytes.resize(static_cast<size_t>(f.gcount()));
  return bytes;
}

std::vector<uint8_t> ReadFileBytesByName(const std::string& path) {
  HANDLE h = CreateFileByName(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::vector<uint8_t> bytes;
  LARGE_INTEGER size;
  if (GetFileSizeEx(h, &size) && size.QuadPart > 0) {
    bytes.resize(static_cast<size_t>(size.QuadPart));
    size_t at = 0;
    while (at < bytes.size()) {
      DWORD got = 0;
      // A request is at most 16 MiB, which fits the DWORD count ReadFile takes: 40 MiB is read as
      // 16, 16 and 8. A failed or empty read ends the loop, and the resize then keeps the bytes
      // read so far.
      const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - at, 1u << 24));
      if (!ReadFile(h, bytes.data() + at, want, &got, nullptr) || got == 0) break;
      at += got;
    }
    bytes.resize(at);
  }
  CloseHandle(h);
  return bytes;
}

// Folders get no entry of their own, so an empty one leaves no trace in the map; out is added to,
// not cleared. Names are appended directly to folder, which is why it must end with a separator.
void ListFilesWithHashes(const std::string& folder, const std::string& rel, std::map<std::string, std::string>* out) {
#ifdef _WIN32
  WIN32_FIND_DATAW fd;
  HANDLE f = FindFirstFileW(WidePath((folder + "*").c_str()).c_str(), &fd);
  if (f == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = NameFromWide(fd.cFileName, std::wcslen(fd.cFileName));
    if (name == "." || name == "..") continue;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      ListFilesWithHashes(folder + name + "\\", rel + name + "/", out);
    else
      (*out)[rel + name] = Sha256Hex(ReadFileBytesByName(folder + name));
  } while (FindNextFileW(f, &fd));
  FindClose(f);
#else
  std::string dir = folder;
  for (char& c : dir)
    if (c == '\\') c = '/';
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // stat follows links, so a link to a folder is walked and one whose target is gone is skipped.
    if (stat((dir + name).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      ListFilesWithHashes(folder + name + "/", rel + name + "/", out);
    else
      (*out)[rel + name] = Sha256Hex(ReadFileBytesByName(folder + name));
  }
  closedir(d);
#endif
}

bool WriteFileBytes(const std::string& nativePath, const void* data, size_t n) {
  std::ofstream f(nativePath, std::ios::binary | std::ios::trunc);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
  return f.good();
}

// Success means that all n bytes were written; with n of 0 the file is created or emptied and the
// result is true.
bool WriteFileBytesByName(const std::string& path, const void* data, size_t n) {
  HANDLE h = CreateFileByName(path.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE) return false;
  size_t at = 0;
  while (at < n) {
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(n - at, 1u << 24));
    if (!WriteFile(h, static_cast<const uint8_t*>(data) + at, want, &put, nullptr) || put == 0) break;
    at += put;
  }
  CloseHandle(h);
  return at == n;
}

namespace {
// The lines of a tab-separated fixture table; the first line names the columns.
std::vector<std::vector<std::string>> ReadTable(const std::string& name, std::vector<std::string>& cols) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream f(FixturePath(name));
  std::string line;
  cols.clear();
  while (std::getline(f, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::vector<std::string> fields;
    // An empty field between two tabs is kept, so later fields stay under their columns; an empty
    // last field is dropped, so a row can be shorter than cols.
    std::stringstream ss(line);
    std::string x;
    while (std::getline(ss, x, '\t')) fields.push_back(x);
    if (cols.empty())
      cols = fields;
    else
      rows.push_back(fields);
  }
  return rows;
}
}  // namespace

std::vector<ManifestEntry> ReadManifest(const std::string& imageName) {
  std::vector<ManifestEntry> out;
  std::vector<std::string> cols;
  for (const std::vector<std::string>& fields : ReadTable(imageName + ".manifest", cols)) {
    ManifestEntry e;
    // Fields are matched by column name, so columns may come in any order and unknown ones are
    // ignored. With the columns path and size and the row a.txt, 12, only those two members are
    // set, and meta keeps its default of -1.
    for (size_t i = 0; i < fields.size() && i < cols.size(); ++i) {
      const std::string& c = cols[i];
      if (c == "path") e.path = fields[i];
      else if (c == "size") e.size = std::strtoull(fields[i].c_str(), nullptr, 10);
      else if (c == "sha256") e.sha256 = fields[i] == "-" ? "" : fields[i];
      else if (c == "kind") e.kind = fields[i];
      else if (c == "state") e.state = fields[i];
      else if (c == "intact") e.intact = fields[i] == "yes" || fields[i] == "1";
      else if (c == "meta") e.meta = fields[i] == "-" ? -1 : std::strtoll(fields[i].c_str(), nullptr, 10);
    }
    out.push_back(e);
  }
  return out;
}

std::vector<PartitionEntry> ReadPartitions(const std::string& imageName) {
  std::vector<PartitionEntry> out;
  std::vector<std::string> cols;
  for (const std::vector<std::string>& fields : ReadTable(imageName + ".partitions", cols)) {
    PartitionEntry e;
    for (size_t i = 0; i < fields.size() && i < cols.size(); ++i) {
      const std::string& c = cols[i];
      if (c == "index") e.index = std::atoi(fields[i].c_str());
      else if (c == "start") e.start = std::strtoull(fields[i].c_str(), nullptr, 10);
      else if (c == "sectors") e.sectors = std::strtoull(fields[i].c_str(), nullptr, 10);
      else if (c == "type") e.type = fields[i];
      else if (c == "volume") e.volume = fields[i] == "-" ? "" : fields[i];
    }
    out.push_back(e);
  }
  return out;
}

#ifndef _WIN32
std::string ShellOutput(const std::string& command) {
  std::string out;
  if (FILE* p = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}
#endif

std::string JsonField(const std::string& json, const std::string& name) {
  size_t at = json.find("\"" + name + "\" : ");
  if (at == std::string::npos) return "";
  // The prefix is the name plus five characters: two quotes, a space, a colon and a space. For
  // "name" : "disk0", that is 9; the value ends before the comma, and stripping the quotes leaves
  // disk0. Without a comma or newline the value runs to the end of the text.
  at += name.size() + 5;
  size_t end = json.find_first_of(",\n", at);
  std::string v = json.substr(at, end - at);
  if (!v.empty() && v[0] == '"') v = v.substr(1, v.size() - 2);
  return v;
}

}  // namespace lmxtest
