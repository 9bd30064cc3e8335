// Sample inputs for the compressor and store tests: real files of this
// checkout and of the build, zeros, and incompressible bytes.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/testsupport/testsupport.h"
#include "platform/win32.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace rstest {

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v[i] = uint8_t(x >> 24);
  }
  return v;
}

// A file of this library's folder, as a native path.
inline std::string RecoveryFile(const std::string& name) {
  return lmxtest::NativePath(std::string(LMX_RECOVERY_SOURCE_DIR) + "/" + name);
}

// A source file of this checkout: plain text.
inline std::vector<uint8_t> TextFile() { return lmxtest::ReadFileBytes(RecoveryFile("rsdata.cpp")); }

// The running test program: real machine code and data.
inline std::vector<uint8_t> BinaryFile(size_t limit) {
  std::string path;
#ifdef _WIN32
  char buf[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
  path.assign(buf, n);
#else
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  if (n > 0) path.assign(buf, size_t(n));
#endif
  std::vector<uint8_t> v = lmxtest::ReadFileBytes(path);
  if (v.size() > limit) v.resize(limit);
  return v;
}

// Repeats a sample (or pads an empty one) to exactly n bytes.
inline std::vector<uint8_t> Sized(const std::vector<uint8_t>& sample, size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = sample.empty() ? uint8_t(i) : sample[i % sample.size()];
  return v;
}

}  // namespace rstest
