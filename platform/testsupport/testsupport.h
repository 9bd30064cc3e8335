// Helpers for the test executables of both builds.
#pragma once
#include <cstdint>
#include <map>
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
// Under CI (CI=true) a missing fixture image is a test failure, not a skip.
bool FixtureExists(const std::string& name);

// True under CI (CI=true or 1): a test that would skip for want of a tool or
// an image must fail there instead (see SkipOrFailUnderCi).
bool UnderCi();

// A fresh empty folder for one test, as a native path (with a trailing
// separator); removed with its contents when the process ends normally.
std::string MakeTempDir(const std::string& tag);
// A file or folder a test made elsewhere, removed the same way.
void RemoveAtExit(const std::string& nativePath);

std::vector<uint8_t> ReadFileBytes(const std::string& nativePath);
// The same for a path given as a name (UTF-8, platform/name_text.h), through
// the wide file API: what the saver writes under names in every script.
std::vector<uint8_t> ReadFileBytesByName(const std::string& path);
// Every file below folder (a name path ending with a separator), through the
// wide file API: rel + its path below folder ('/' separated, UTF-8) -> sha256.
void ListFilesWithHashes(const std::string& folder, const std::string& rel, std::map<std::string, std::string>* out);
bool WriteFileBytes(const std::string& nativePath, const void* data, size_t n);
// The same for a path given as a name, through the wide file API.
bool WriteFileBytesByName(const std::string& path, const void* data, size_t n);

std::string Sha256Hex(const void* data, size_t n);
inline std::string Sha256Hex(const std::vector<uint8_t>& v) { return Sha256Hex(v.data(), v.size()); }

// One line of a fixture manifest: tab-separated fields, named by the header line.
struct ManifestEntry {
  std::string path;     // inside the volume, '/' separated; "file:stream" for an NTFS named stream
  uint64_t size = 0;
  std::string sha256;   // empty for folders; of the target text for symlinks
  std::string kind;     // "file", "dir", "symlink" (ext) or "stream" (NTFS named data stream)
  std::string state;    // "live" or "deleted"
  bool intact = true;   // for deleted files: data clusters not reused
  int64_t meta = -1;    // MFT record number (NTFS) or inode number (ext); -1 on FAT
};
// Reads "<image>.manifest" beside the image in the fixture folder.
std::vector<ManifestEntry> ReadManifest(const std::string& imageName);

// One partition of a partitioned fixture disk ("<image>.partitions").
struct PartitionEntry {
  int index = 0;         // 1-4 primary, 5.. logical (MBR); 1.. (GPT)
  uint64_t start = 0;    // in 512-byte sectors
  uint64_t sectors = 0;
  std::string type;      // "0x07" (MBR type byte) or the GPT type GUID in upper case
  std::string volume;    // fixture image copied into it (its manifest applies), or empty
};
std::vector<PartitionEntry> ReadPartitions(const std::string& imageName);

#ifndef _WIN32
// The standard output of a shell command, its errors discarded; empty when it cannot run.
std::string ShellOutput(const std::string& command);
#endif
// The value of `"name" : value` in a tool's pretty-printed JSON, without its
// quotes when it is a string; empty when the field is absent.
std::string JsonField(const std::string& json, const std::string& name);

}  // namespace lmxtest

// Skips the test, or fails it under CI, where a missing tool or image means the
// run did not test what it claims to.
#define LMX_SKIP_OR_FAIL_UNDER_CI(why)                                        \
  do {                                                                        \
    if (::lmxtest::UnderCi()) FAIL() << (why) << " (an error under CI)";      \
    GTEST_SKIP() << (why);                                                    \
  } while (0)
