/*
 * Tests how scan settings travel into dialog values and back, and how the size text is parsed.
 * Unusual builds distinctive settings and Same compares them field by field; the first test sends
 * them through LoadAdvanceSettings and StoreAdvanceSettings, then stores a single changed field to
 * see that the others stay as they were.
 */
#include <gtest/gtest.h>

#include "app/advance_setting_values.h"

namespace {

SCAN_SETTINGS Unusual() {
  SCAN_SETTINGS s;
  InitScanSettings(&s);
  BOOL* flags[] = {&s.bUseBootRecords, &s.bUsePartitionTables, &s.bExtensiveVolumesSearch, &s.bCheckDateField,
                   &s.bCheckTimeField, &s.bSpareFatCheck, &s.bUseFirstFatCopy, &s.bUseSecondFatCopy,
                   &s.bUseNtfsFilesForVolumeSize, &s.bUseMftFile, &s.bShowMftOnlyFiles};
  // Flags 0, 3, 6 and 9 become TRUE and the other seven FALSE, so mixing up flags 0 and 1, say,
  // shows, which equal values would hide.
  for (int i = 0; i < 11; ++i) *flags[i] = (i % 3 == 0) ? TRUE : FALSE;
  s.RawSettings.bRecoverRawFiles = TRUE;
  s.RawSettings.bRecoverRawFilesOnly = TRUE;
  s.RawSettings.llMaxRawFileSize = 5000000000ULL;  // more than the field can take, shown in full
  s.RawSettings.vecRawTypeIds.clear();
  for (uint32_t id = 1; id <= 68; ++id) s.RawSettings.vecRawTypeIds.push_back(id);
  // The 68 ids in sequence and this one out of it give 69 entries, whose order must survive the
  // round trip too.
  s.RawSettings.vecRawTypeIds.push_back(1000);
  s.nReadQueueDepth = 7;
  return s;
}

bool Same(const SCAN_SETTINGS& a, const SCAN_SETTINGS& b) {
  return a.bUseBootRecords == b.bUseBootRecords && a.bUsePartitionTables == b.bUsePartitionTables &&
         a.bExtensiveVolumesSearch == b.bExtensiveVolumesSearch && a.bCheckDateField == b.bCheckDateField &&
         a.bCheckTimeField == b.bCheckTimeField && a.bSpareFatCheck == b.bSpareFatCheck &&
         a.bUseFirstFatCopy == b.bUseFirstFatCopy && a.bUseSecondFatCopy == b.bUseSecondFatCopy &&
         a.bUseNtfsFilesForVolumeSize == b.bUseNtfsFilesForVolumeSize && a.bUseMftFile == b.bUseMftFile &&
         a.bShowMftOnlyFiles == b.bShowMftOnlyFiles &&
         a.RawSettings.bRecoverRawFiles == b.RawSettings.bRecoverRawFiles &&
         a.RawSettings.bRecoverRawFilesOnly == b.RawSettings.bRecoverRawFilesOnly &&
         a.RawSettings.llMaxRawFileSize == b.RawSettings.llMaxRawFileSize &&
         a.RawSettings.vecRawTypeIds == b.RawSettings.vecRawTypeIds && a.nReadQueueDepth == b.nReadQueueDepth;
}

TEST(AdvanceSettingValues, LoadThenStoreKeepsTheSettings) {
  const SCAN_SETTINGS original = Unusual();
  ADVANCE_SETTING_VALUES v;
  LoadAdvanceSettings(original, &v);
  SCAN_SETTINGS target;
  InitScanSettings(&target);
  StoreAdvanceSettings(v, kAllAdvanceSettingFields, &target);
  EXPECT_TRUE(Same(original, target));
  ASSERT_EQ(69u, target.RawSettings.vecRawTypeIds.size());
  EXPECT_EQ(1000u, target.RawSettings.vecRawTypeIds.back());

  // Only the named fields are written.
  ADVANCE_SETTING_VALUES changed = v;
  changed.flags[ASF_USE_NTFS_FILES_FOR_VOLUME_SIZE] = !v.flags[ASF_USE_NTFS_FILES_FOR_VOLUME_SIZE];
  changed.flags[ASF_USE_MFT_FILE] = !v.flags[ASF_USE_MFT_FILE];
  changed.vecRawTypeIds.assign({1, 2});
  // The result is a bit mask with one bit per changed field; the id list counts as one field
  // however many of its entries differ.
  const uint32_t diff = ChangedAdvanceFields(v, changed);
  EXPECT_EQ(AdvanceFieldBit(ASF_USE_NTFS_FILES_FOR_VOLUME_SIZE) | AdvanceFieldBit(ASF_USE_MFT_FILE) |
                AdvanceFieldBit(ASF_RAW_TYPE_IDS),
            diff);
  // The values differ in three fields but the mask names one, so the volume-size flag and the type
  // ids must still hold the original's values.
  StoreAdvanceSettings(changed, AdvanceFieldBit(ASF_USE_MFT_FILE), &target);
  EXPECT_EQ(changed.flags[ASF_USE_MFT_FILE], target.bUseMftFile);
  EXPECT_EQ(original.bUseNtfsFilesForVolumeSize, target.bUseNtfsFilesForVolumeSize);
  EXPECT_EQ(original.RawSettings.vecRawTypeIds, target.RawSettings.vecRawTypeIds);
  EXPECT_EQ(0u, ChangedAdvanceFields(v, v));
}

TEST(AdvanceSettingValues, SizeTextParse) {
  // Digits are read after leading blanks and a plus sign, up to the first other character.
  // Negative numbers and text without digits give 0, and anything above 2147483647 is held there.
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"12abc", 12}, {"-5", 0}, {"99999999999", 2147483647}, {"2147483647", 2147483647},
      {"2147483648", 2147483647}, {"", 0}, {"abc", 0}, {"  42", 42}, {"+7", 7}, {"50000000", 50000000},
      {"-99999999999", 0}, {"0", 0}, {"00012", 12}, {"999999999999999999999999999999", 2147483647},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, ParseMaxRawFileSizeText(c.text)) << c.text;
  EXPECT_EQ(0, ParseMaxRawFileSizeText(nullptr));
}

}  // namespace
