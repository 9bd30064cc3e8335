// The APFS fuzz target driven by the mutation loop over a container of
// tests/fixtures/make-apfs filled by the tests' writer with two
// transactions (files deleted between them, the older tree kept by a
// snapshot), so that the live, the snapshot and the deleted-file readers all
// see damage.
#include <gtest/gtest.h>

#include <cstdlib>

#include "filesystem/apfs/image_tests/apfs_writer.h"
#include "fuzz/apfs_fuzz.h"
#include "fuzz/tests/volume_mutation_loop.h"

namespace {

std::vector<uint8_t> WrittenContainer() {
  const char* src = std::getenv("LMX_SOURCE_DIR");
  std::string folder =
      lmxtest::ShellOutput(std::string("bash '") + (src ? src : ".") + "/tests/fixtures/make-apfs' 2>/dev/null");
  while (!folder.empty() && folder.back() == '\n') folder.pop_back();
  if (folder.empty()) return {};
  apfswriter::Container c(lmxtest::ReadFileBytes(folder + "/apfs.img"));
  std::vector<apfswriter::Entry> entries;
  auto add = [&entries](const std::string& path, bool folder, size_t bytes, bool compressed) {
    apfswriter::Entry e;
    e.path = path;
    e.folder = folder;
    e.data.assign(bytes, 'a' + entries.size() % 26);
    e.compressed = compressed;
    entries.push_back(e);
  };
  add("/d", true, 0, false);
  for (int i = 0; i < 40; ++i) add("/d/f" + std::to_string(i), false, 100 + 300 * i, i % 5 == 0);
  add("/gone.bin", false, 9000, false);
  c.Commit(entries, false);
  c.Snapshot("kept");
  entries.pop_back();
  c.Commit(entries, true);
  return ApfsFuzzInputOf(c.Bytes());
}

TEST(ApfsMutation, WrittenContainer) {
  const std::vector<uint8_t> input = WrittenContainer();
  if (input.empty()) LMX_SKIP_OR_FAIL_UNDER_CI("make-apfs failed (mkapfs missing?)");
  // The fuzzer's seed, when asked for (scripts/fuzz).
  if (const char* seed = std::getenv("LMX_APFS_SEED")) lmxtest::WriteFileBytes(seed, input.data(), input.size());
  fuzzloop::MutateBytesAndRun(input, 1500, 7, LLVMFuzzerTestOneInput);
}

}  // namespace
