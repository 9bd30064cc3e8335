// The signature keys and the plan built from them over the carving fixture:
// a key must never hide a sector that its analyser accepts, and the plan must
// pick for every sector the analyser that asking the whole list in order picks.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/testsupport/testsupport.h"
#include "scan/custom_file_analyser.h"
#include "scan/raw/zip_analyser.h"
#include "scan/raw_analyser.h"
#include "scan/raw_signature_plan.h"
#include "storage/scan_settings.h"

namespace {

// The image in whole sectors.
std::vector<uint8_t> ReadImage(const std::string& name) {
  std::vector<uint8_t> bytes = lmxtest::ReadFileBytes(lmxtest::FixturePath(name));
  bytes.resize(bytes.size() / 512 * 512);
  return bytes;
}

struct Answer {
  IRawFileAnalyser* analyser = nullptr;
  uint32_t type = 0;
  uint64_t size = 0;
};

// As the search asks: a record reset before each analyser, the first match wins.
bool Ask(IRawFileAnalyser* a, const uint8_t* sector, Answer* answer) {
  CRawFileInfo hit{};
  hit.dwAnalyserType = 0xFFFF;
  BOOL match = FALSE;
  try {
    match = a->MatchSignature(sector, &hit);
  } catch (...) {
    match = FALSE;
  }
  if (!match) return false;
  *answer = {a, hit.dwFileType, hit.llFileSize};
  return true;
}

class RawSignaturePlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetScanSettingsForTests();
    ResetRawFileAnalyserListForTests();
    image = ReadImage("carve-raw.img");
  }
  void TearDown() override { ResetRawFileAnalyserListForTests(); }
  // For every sector of the image, and each with every value at every key
  // offset: the plan over the list picks what asking the list in order picks.
  void ComparePlanWithList(const CRawFileAnalyserList& list, size_t entries);
  std::vector<uint8_t> image;
};

TEST_F(RawSignaturePlanTest, NoKeyHidesASectorItsAnalyserAccepts) {
  if (image.empty()) GTEST_SKIP() << "no fixture carve-raw.img";
  CRawFileAnalyserList all;
  AddAllRawFileAnalysers(&all);
  size_t keyed = 0;
  for (IRawFileAnalyser* a : all) {
    const RawSignatureKey* key = GetRawSignatureKey(a);
    if (a->nAnalyserType == -1) {
      EXPECT_EQ(key, nullptr) << "the user scripts' analyser has no key";
      continue;
    }
    ASSERT_NE(key, nullptr) << typeid(*a).name() << " has no signature key";
    ++keyed;
    // Every sector of the fixture that the analyser accepts has its key byte.
    std::vector<size_t> accepted;
    Answer answer;
    for (size_t at = 0; at < image.size(); at += 512) {
      if (!Ask(a, &image[at], &answer)) continue;
      accepted.push_back(at);
      EXPECT_TRUE(key->Admits(&image[at])) << typeid(*a).name() << " accepts sector " << at / 512;
    }
    ASSERT_FALSE(accepted.empty()) << typeid(*a).name() << ": no sector of the fixture to check its key on";
    // Any other value at the key's offset makes those same sectors unacceptable.
    for (size_t at : accepted) {
      std::vector<uint8_t> sector(&image[at], &image[at] + 512);
      for (uint32_t v = 0; v < 256; ++v) {
        sector[key->offset] = uint8_t(v);
        if (key->Admits(sector.data())) continue;
        EXPECT_FALSE(Ask(a, sector.data(), &answer))
            << typeid(*a).name() << " accepts sector " << at / 512 << " with " << v << " at " << key->offset;
      }
    }
  }
  EXPECT_EQ(keyed, kRawAnalyserClassCount - 1);
}

TEST_F(RawSignaturePlanTest, PlanPicksWhatTheWholeListPicks) {
  if (image.empty()) GTEST_SKIP() << "no fixture carve-raw.img";
  for (int whole = 0; whole < 2; ++whole) {
    SCOPED_TRACE(whole ? "every class, behind a stand-in" : "the ids of the first list");
    CRawFileAnalyserList list;
    if (whole) {
      // The user scripts' analyser first pushes the last classes into the
      // masks' second word.
      list.Add(new CustomFileAnalyser());
      AddAllRawFileAnalysers(&list);
    } else {
      std::vector<uint32_t> ids;
      for (uint32_t id = 1; id <= 68; ++id) ids.push_back(id);
      RebuildRawFileAnalyserList(&list, &ids);
      ASSERT_EQ(list.GetCount(), 73u);
    }
    ComparePlanWithList(list, whole ? kRawAnalyserClassCount + 1 : 48u);
  }
}

void RawSignaturePlanTest::ComparePlanWithList(const CRawFileAnalyserList& list, size_t entries) {
  CRawSignaturePlan plan;
  plan.Update(&list);
  EXPECT_EQ(plan.Entries().size(), entries) << "each built-in class once";

  // The fixture's sectors, and each with every value at every key offset.
  std::vector<std::vector<uint8_t>> sectors;
  for (size_t at = 0; at < image.size(); at += 512) sectors.emplace_back(&image[at], &image[at] + 512);
  std::map<IRawFileAnalyser*, int> wins;
  size_t compared = 0;
  auto compare = [&](const uint8_t* sector) -> bool {
    Answer whole, planned;
    bool w = false;
    for (IRawFileAnalyser* a : list)
      if ((w = Ask(a, sector, &whole))) break;
    bool p = plan.Offer(sector, [&](IRawFileAnalyser* a) { return Ask(a, sector, &planned); });
    ++compared;
    EXPECT_EQ(w, p);
    if (!w || !p) return w;
    ++wins[whole.analyser];
    EXPECT_EQ(planned.analyser, whole.analyser);
    EXPECT_EQ(planned.type, whole.type);
    EXPECT_EQ(planned.size, whole.size);
    return true;
  };
  const uint16_t offsets[] = {0, 1, 2, 4, 40, 257};
  for (const std::vector<uint8_t>& s : sectors) {
    if (!compare(s.data())) continue;
    std::vector<uint8_t> m = s;
    for (uint16_t o : offsets)
      for (uint32_t v = 0; v < 256; ++v) {
        m[o] = uint8_t(v);
        compare(m.data());
        m[o] = s[o];
      }
  }
  EXPECT_GT(compared, sectors.size());
  EXPECT_GE(wins.size(), 40u) << "the fixture holds most formats";
}

TEST_F(RawSignaturePlanTest, StandInsAreAskedOfEverySectorAndEachCopy) {
  // Objects of a class without a key may differ: each is asked, in list order.
  struct Tagged : IRawFileAnalyser {
    explicit Tagged(uint8_t t) : tag(t) { nAnalyserType = t; }
    BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override {
      hit->dwFileType = tag;
      return sector[100] == tag;
    }
    uint8_t tag;
  };
  struct DerivedZip : FileZIPAnalyser {};  // a built-in's subclass has no key
  CRawFileAnalyserList list;
  list.Add(new FileZIPAnalyser());
  list.Add(new Tagged(1));
  list.Add(new FileZIPAnalyser());
  list.Add(new Tagged(2));
  list.Add(new DerivedZip());
  CRawSignaturePlan plan;
  plan.Update(&list);
  EXPECT_EQ(plan.Entries().size(), 4u);

  uint8_t sector[512] = {'x'};
  sector[100] = 2;
  std::vector<int32_t> asked;
  plan.Offer(sector, [&](IRawFileAnalyser* a) {
    asked.push_back(a->nAnalyserType);
    return false;
  });
  EXPECT_EQ(asked, (std::vector<int32_t>{1, 2, 68}));

  // A change of the list is seen at the next Update.
  list.Add(new Tagged(3));
  plan.Update(&list);
  EXPECT_EQ(plan.Entries().size(), 5u);
  list.Clear();
  plan.Update(&list);
  EXPECT_TRUE(plan.Entries().empty());
  EXPECT_FALSE(plan.Offer(sector, [](IRawFileAnalyser*) { return true; }));
}

TEST_F(RawSignaturePlanTest, MoreThanSixtyFourEntriesAreAllAsked) {
  struct Tagged : IRawFileAnalyser {
    explicit Tagged(int32_t t) { nAnalyserType = t; }
    BOOL MatchSignature(const uint8_t*, CRawFileInfo*) override { return FALSE; }
  };
  // A keyed class in the masks' second word, and one past all the masks hold.
  for (int32_t before : {70, 130}) {
    CRawFileAnalyserList list;
    for (int32_t i = 0; i < before; ++i) list.Add(new Tagged(i));
    list.Add(new FileZIPAnalyser());
    CRawSignaturePlan plan;
    plan.Update(&list);
    for (uint8_t first : {0x50, 0x51}) {
      uint8_t sector[512] = {first};
      std::vector<int32_t> asked;
      plan.Offer(sector, [&](IRawFileAnalyser* a) {
        asked.push_back(a->nAnalyserType);
        return false;
      });
      const bool zip = first == 0x50 || before >= 128;
      ASSERT_EQ(asked.size(), size_t(before + (zip ? 1 : 0))) << before << " " << int(first);
      for (int32_t i = 0; i < before; ++i) EXPECT_EQ(asked[size_t(i)], i);
      if (zip) {
        EXPECT_EQ(asked.back(), 68);
      }
    }
  }
}

}  // namespace
