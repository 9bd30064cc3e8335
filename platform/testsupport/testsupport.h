// Helpers for the test executables of both builds.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace lmxtest {

// A path the program under test can open: on the win32 build a host path is
// turned into its Z: form for wine.
std::string NativePath(const std::string& hostPath);

// Folder with the disk images of tests/fixtures/make-images (LMX_FIXTURE_DIR), as a host path.
std::string FixtureDir();
// NativePath of a file in the fixture folder.
std::string FixturePath(const std::string& name);
bool FixtureExists(const std::string& name);

// A fresh empty folder for one test, as a native path (with a trailing separator).
std::string MakeTempDir(const std::string& tag);

std::vector<uint8_t> ReadFileBytes(const std::string& nativePath);
bool WriteFileBytes(const std::string& nativePath, const void* data, size_t n);

std::string Sha256Hex(const void* data, size_t n);
inline std::string Sha256Hex(const std::vector<uint8_t>& v) { return Sha256Hex(v.data(), v.size()); }

// One line of a fixture manifest: tab-separated fields, named by the header line.
struct ManifestEntry {
  std::string path;     // inside the volume, '/' separated
  uint64_t size = 0;
  std::string sha256;   // empty for folders
  std::string kind;     // "file" or "dir"
  std::string state;    // "live" or "deleted"
  bool intact = true;   // for deleted files: data clusters not reused
};
// Reads "<image>.manifest" beside the image in the fixture folder.
std::vector<ManifestEntry> ReadManifest(const std::string& imageName);

}  // namespace lmxtest
