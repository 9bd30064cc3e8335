// The HFS+ fuzz target driven by the mutation loop over the xorriso volume of
// tests/fixtures/make-hfsplus, grown by the tests' writer with a journal
// holding node copies, an attributes tree of compressed files and deleted
// records, so that every part of the reader sees damage.
#include <gtest/gtest.h>

#include <cstdlib>

#include "filesystem/hfsplus/image_tests/hfsplus_writer.h"
#include "fuzz/hfsplus_fuzz.h"
#include "fuzz/tests/volume_mutation_loop.h"

namespace {

std::vector<uint8_t> WrittenVolume() {
  const char* src = std::getenv("LMX_SOURCE_DIR");
  std::string folder =
      lmxtest::ShellOutput(std::string("bash '") + (src ? src : ".") + "/tests/fixtures/make-hfsplus' 2>/dev/null");
  while (!folder.empty() && folder.back() == '\n') folder.pop_back();
  if (folder.empty()) return {};
  hfswriter::Volume v(lmxtest::ReadFileBytes(folder + "/hfsplus.img"));
  uint32_t free = v.Grow(120);
  v.MakeJournal(free, 32);
  free += 33;
  std::vector<uint32_t> files;
  v.ForEachRecord([&](hfswriter::RecordAt, uint8_t* rec) {
    if (hfswriter::Volume::RecordType(rec) == 2 && files.size() < 6)
      files.push_back(hfswriter::G32(hfswriter::Volume::Body(rec) + 8));
  });
  if (files.size() < 6) return {};
  const std::vector<uint8_t> text(5000, 'x');
  v.Compress({{files[0], 3, text}, {files[1], 4, text}, {files[2], 7, text}}, free);
  v.DeleteFile(files[3], true);
  v.DeleteFile(files[4], false);
  v.Finish();
  return v.b;
}

TEST(HfsPlusMutation, WrittenVolume) {
  const std::vector<uint8_t> volume = WrittenVolume();
  if (volume.empty()) LMX_SKIP_OR_FAIL_UNDER_CI("make-hfsplus failed (xorriso missing?)");
  fuzzloop::MutateBytesAndRun(volume, 1500, 7, LLVMFuzzerTestOneInput);
}

}  // namespace
