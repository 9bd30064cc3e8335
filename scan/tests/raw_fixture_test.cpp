// The RAW search over images that hold files made by the real tools: every
// planted file must be found at its sector with its type and carved as the
// manifest says.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/testsupport/testsupport.h"
#include "scan/raw_analyser.h"
#include "scan/raw_search_controller.h"
#include "scan/tests/carving_manifest.h"
#include "scan/testing/raw_scan_loop.h"
#include "storage/scan_settings.h"
#include "storage/testing/memory_device.h"

namespace {

using carvingtest::Planted;
using carvingtest::ReadCarving;

// Large images: one read, not a stream iterator.
std::vector<uint8_t> ReadImage(const std::string& name) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(lmxtest::FixturePath(name).c_str(), "rb");
  if (!f) return bytes;
  std::fseek(f, 0, SEEK_END);
  long n = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  if (n > 0) {
    bytes.resize(size_t(n));
    if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
  }
  std::fclose(f);
  return bytes;
}

class RawFixtures : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ResetScanSettingsForTests();
    ResetRawFileAnalyserListForTests();
  }
  void TearDown() override { ResetRawFileAnalyserListForTests(); }
};

TEST_P(RawFixtures, EveryPlantedFileIsCarved) {
  const std::string image = GetParam();
  if (!lmxtest::FixtureExists(image)) GTEST_SKIP() << "no fixture " << image;
  std::vector<Planted> planted = ReadCarving(image);
  ASSERT_FALSE(planted.empty());
  MemoryDevice device(ReadImage(image));
  ASSERT_GT(device.GetTotalSectors(), 0u);

  CRAWSearchController controller;
  CRawFileInfoContainer hits;
  SearchStats stats = lmxtest::RunRawSearch(&controller, &device, &hits);
  size_t sizedInScan = 0;
  for (CRawFileInfo* h : hits.Hits()) sizedInScan += h->llFileSize != 0;
  lmxtest::SizeLeftOnDevice(&hits, &device);
  EXPECT_EQ(stats.FilesIdentified, int64_t(hits.GetCount()));

  std::map<uint64_t, bool> expected;
  for (const Planted& p : planted) {
    SCOPED_TRACE(p.name + " at " + std::to_string(p.start));
    expected[p.start] = true;
    CRawFileInfo* h = hits.FindBySector(p.start);
    if (p.check == "nomatch") {
      EXPECT_EQ(h, nullptr) << GetRawFileTypeName(h ? h->dwFileType : 0);
      continue;
    }
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->dwFileType, p.id) << GetRawFileTypeName(h->dwFileType);
    if (p.check == "nested") continue;
    EXPECT_EQ(h->llFileSize, p.size);
    if (p.check == "none" || h->llFileSize != p.size) continue;
    EXPECT_EQ(lmxtest::Sha256Hex(device.Sector(p.start), size_t(p.size)), p.sha256);
  }
  // Hits inside planted files (their data can look like a header), listed.
  size_t junk = 0;
  for (CRawFileInfo* h : hits.Hits()) {
    if (expected.count(h->llStartSector)) continue;
    ++junk;
    std::printf("  other hit: %s at %llu, %llu bytes\n", GetRawFileTypeName(h->dwFileType),
                (unsigned long long)h->llStartSector, (unsigned long long)h->llFileSize);
  }
  std::printf("%s: %zu hits, %zu planted, %zu other; %zu sized in the scan, %zu left for the device\n", image.c_str(),
              size_t(hits.GetCount()), planted.size(), junk, sizedInScan, size_t(hits.GetCount()) - sizedInScan);
}

// A type list saved before the newer types existed (ZIP, TIF, RIFF, MP4 on;
// their newer kinds not in it): the older types' analysers keep those files,
// under the older type, with the sizes their own analysers give.
TEST_F(RawFixtures, ASavedListOfTheFirstTypesKeepsTheNewerKindsUnderTheOlderType) {
  const std::string image = "carve-raw.img";
  if (!lmxtest::FixtureExists(image)) GTEST_SKIP() << "no fixture " << image;
  std::vector<uint32_t>& ids = GetScanSettings()->RawSettings.vecRawTypeIds;
  ids.clear();
  for (uint32_t id = 1; id <= 68; ++id) ids.push_back(id);
  const std::map<uint32_t, uint32_t> older = {
      {kRawTypeDOCX, 68}, {kRawTypeXLSX, 68}, {kRawTypePPTX, 68}, {kRawTypeCR2, 60}, {kRawTypeNEF, 60},
      {kRawTypeARW, 60},  {kRawTypeDNG, 60},  {kRawTypeWEBP, 55}, {kRawTypeHEIC, 42}, {kRawTypeCR3, 42},
      {kRawTypeM4A, 42}};
  MemoryDevice device(ReadImage(image));
  CRAWSearchController controller;
  CRawFileInfoContainer hits;
  lmxtest::RunRawSearch(&controller, &device, &hits);
  lmxtest::SizeLeftOnDevice(&hits, &device);
  std::map<uint32_t, int> kept;
  for (const Planted& p : ReadCarving(image)) {
    auto o = older.find(p.id);
    if (o == older.end() || p.check != "exact") continue;
    SCOPED_TRACE(p.name);
    CRawFileInfo* h = hits.FindBySector(p.start);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->dwFileType, o->second) << GetRawFileTypeName(h->dwFileType);
    ASSERT_EQ(h->llFileSize, p.size);
    EXPECT_EQ(lmxtest::Sha256Hex(device.Sector(p.start), size_t(p.size)), p.sha256);
    ++kept[p.id];
  }
  EXPECT_EQ(kept.size(), older.size()) << "a file of each newer kind in the fixture";
  // With a newer type selected, its own analyser names its files again.
  ids.push_back(kRawTypeNEF);
  ids.push_back(kRawTypeXLSX);
  CRAWSearchController again;
  CRawFileInfoContainer named;
  lmxtest::RunRawSearch(&again, &device, &named);
  for (const Planted& p : ReadCarving(image))
    if (p.id == kRawTypeNEF || p.id == kRawTypeDOCX || p.id == kRawTypeDNG) {
      CRawFileInfo* h = named.FindBySector(p.start);
      ASSERT_NE(h, nullptr) << p.name;
      EXPECT_EQ(h->dwFileType, p.id == kRawTypeDNG ? 60u : p.id) << p.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Images, RawFixtures,
                         ::testing::Values("carve-raw.img", "carve-fat32.img", "carve-fat32-nometa.img",
                                           "carve-small.img"));

}  // namespace
