// The fuzz target driven by a deterministic mutation loop, so that every host
// test run garbles records the same way (and a libFuzzer build can go further).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "filesystem/ntfs/tests/ntfs_test_records.h"
#include "platform/testsupport/testsupport.h"

// Builds three NTFS records by hand, adds records cut from the fixture image when it is present,
// and feeds each to the record target untouched and then in 300 damaged copies. A second test does
// the same to a whole stretch of the image's MFT through another entry point. Both draw from a
// small xorshift generator with a fixed start value, so a failing round comes back on the next
// run. The tests assert nothing about results: a crash or a sanitizer report is what fails them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

using namespace ntfstest;

namespace {

std::vector<std::vector<uint8_t>> Seeds() {
  std::vector<std::vector<uint8_t>> seeds;
  {
    RecordBuilder b(1024, 1, 0);
    b.AddStdInfo(0x06);
    b.AddFileName(5, u"$MFT", 3);
    // The run list 0x11 0x40 0x04 reads as one length byte and one offset byte: 64 clusters from
    // cluster 4, ended by 0x00. That agrees with last cluster number 63 and 64 * 4096 = 262144
    // bytes.
    b.AddNonResident(0x80, {0x11, 0x40, 0x04, 0x00}, 0, 63, 262144, 262144, 262144);
    seeds.push_back(b.Finish());
  }
  {
    RecordBuilder b(1024, 1, 40);
    // Two attribute list entries of 32 bytes each: type at 0, entry length at 4, record reference
    // at 16. The first points to record 40, the second sends the 0x80 attribute to record 41,
    // which is not part of this input.
    std::vector<uint8_t> list(64, 0);
    Put32(list, 0, 0x10);
    Put16(list, 4, 32);
    Put64(list, 16, 40);
    Put32(list, 32, 0x80);
    Put16(list, 36, 32);
    Put64(list, 48, 41);
    b.AddResident(0x20, list);
    b.AddFileName(5, u"listed.txt");
    b.AddResident(0x80, std::vector<uint8_t>(300, 'x'));
    seeds.push_back(b.Finish());
  }
  {
    RecordBuilder b(1024, 3, 64);
    b.AddFileName(5, u"dir", 1, 0x10000000);
    // Index root: 32 bytes of headers, one 88-byte entry and a 16-byte end entry, 136 bytes in
    // all. Offsets at 16 and 20 count from the node header at byte 16, hence 88 + 16 + 16 = 120
    // for the used size. Flag 2 in the last entry ends the list.
    std::vector<uint8_t> root(32 + 88 + 16, 0);
    Put32(root, 16, 16);
    Put32(root, 20, 88 + 16 + 16);
    Put16(root, 32 + 8, 88);
    Put64(root, 32 + 16, 64);
    root[32 + 80] = 1;
    Put16(root, 32 + 88 + 8, 16);
    Put16(root, 32 + 88 + 12, 2);
    b.AddResident(0x90, root, u"$I30");
    b.AddNonResident(0xA0, {0x11, 0x01, 0x40, 0x00}, 0, 0, 4096, 4096, 4096, u"$I30");
    seeds.push_back(b.Finish());
  }
  // Real records from the fixture image's MFT.
  if (lmxtest::FixtureExists("ntfs.img")) {
    auto img = lmxtest::ReadFileBytes(lmxtest::FixturePath("ntfs.img"));
    uint64_t mft = 4 * 8 * 512;
    for (uint64_t rec : {0, 5, 64, 67, 79, 150}) {
      uint64_t off = mft + rec * 1024;
      // Records beyond the end of the image are left out; record 150, for instance, needs bytes
      // 169984 to 171007.
      if (off + 1024 <= img.size()) seeds.emplace_back(img.begin() + off, img.begin() + off + 1024);
    }
  }
  return seeds;
}

}  // namespace

TEST(NtfsRecordMutation, GarbledRecordsAreReadSafely) {
  uint32_t seed = 0xC0FFEE;
  auto rnd = [&] {
    // Xorshift never leaves zero once there, so the start value must not be zero.
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
  };
  for (const auto& s : Seeds()) {
    LLVMFuzzerTestOneInput(s.data(), s.size());
    for (int round = 0; round < 300; ++round) {
      std::vector<uint8_t> m = s;
      int edits = 1 + rnd() % 16;
      for (int i = 0; i < edits; ++i) {
        size_t at = rnd() % m.size();
        switch (rnd() % 5) {
          case 0: m[at] = static_cast<uint8_t>(rnd()); break;
          case 1: m[at] = 0xFF; break;
          case 2: m[at] = 0; break;
          case 3: m[at] ^= static_cast<uint8_t>(1u << (rnd() % 8)); break;
          default:  // a plausible small length or offset
            m[at] = static_cast<uint8_t>(rnd() % 0x60);
            break;
        }
      }
      // Rounds 49, 99 and so on up to 299. The cut comes after the edits because it may leave zero
      // bytes, and rnd() % m.size() needs at least one.
      if (round % 50 == 49) m.resize(rnd() % m.size());  // truncated
      LLVMFuzzerTestOneInput(m.data(), m.size());
    }
  }
}

extern "C" int LLVMFuzzerTestNtfsVolume(const uint8_t* data, size_t size);

TEST(NtfsVolumeMutation, GarbledMftsBuildSafely) {
  if (!lmxtest::FixtureExists("ntfs.img")) GTEST_SKIP() << "no fixture image";
  auto img = lmxtest::ReadFileBytes(lmxtest::FixturePath("ntfs.img"));
  // The MFT starts at byte 16384, and 200 KiB hold 200 records of 1024 bytes.
  const size_t mft = 4 * 8 * 512, len = 200 * 1024;
  ASSERT_GE(img.size(), mft + len);
  std::vector<uint8_t> seed(1, 0);
  seed.insert(seed.end(), img.begin() + mft, img.begin() + mft + len);
  LLVMFuzzerTestNtfsVolume(seed.data(), seed.size());
  uint32_t state = 0xBADC0DE;
  auto rnd = [&] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  for (int round = 0; round < 60; ++round) {
    std::vector<uint8_t> m = seed;
    int edits = 1 + rnd() % 400;
    for (int i = 0; i < edits; ++i) {
      // Byte 0 is the one put in front of the MFT; edits start at 1 so that it stays 0.
      size_t at = 1 + rnd() % (m.size() - 1);
      m[at] = (rnd() & 1) ? static_cast<uint8_t>(rnd()) : static_cast<uint8_t>(rnd() % 0x60);
    }
    // Every tenth round is cut, but byte 0 always remains.
    if (round % 10 == 9) m.resize(1 + rnd() % (m.size() - 1));
    LLVMFuzzerTestNtfsVolume(m.data(), m.size());
  }
}
