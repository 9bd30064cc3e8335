/*
 * Checks the one shared scan settings record: its defaults, that callers get the same object, and
 * that a reset puts the defaults back.
 */
#include <gtest/gtest.h>

#include "storage/scan_settings.h"

// The carving library gives the count where it is linked; this test stands in for it.
struct BuiltinTypes {
  // Holds the count to put back: member initialisers run before the constructor's body, so this is
  // read before 87 is set.
  uint32_t before = BuiltinRawTypeCountOfDefaults();
  BuiltinTypes() { SetBuiltinRawTypeCountOfDefaults(87); }
  ~BuiltinTypes() {
    // The count goes back before the reset, since a reset fills the raw type list from the count
    // in force; the other way round the shared record would keep 87 types for later tests.
    SetBuiltinRawTypeCountOfDefaults(before);
    ResetScanSettingsForTests();
  }
};

TEST(ScanSettings, DefaultsOfAFreshRecord) {
  BuiltinTypes types;
  ResetScanSettingsForTests();
  const SCAN_SETTINGS* s = GetScanSettings();
  const BOOL flags[] = {s->bUseBootRecords, s->bUsePartitionTables, s->bExtensiveVolumesSearch,
                        s->bCheckDateField, s->bCheckTimeField, s->bSpareFatCheck,
                        s->bUseFirstFatCopy, s->bUseSecondFatCopy, s->bUseNtfsFilesForVolumeSize,
                        s->bUseMftFile, s->bShowMftOnlyFiles};
  const BOOL expected[] = {1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0};
  for (size_t i = 0; i < sizeof flags / sizeof flags[0]; ++i) EXPECT_EQ(expected[i], flags[i]) << "flag " << i;
  EXPECT_EQ(1, s->RawSettings.bRecoverRawFiles);
  EXPECT_EQ(0, s->RawSettings.bRecoverRawFilesOnly);
  EXPECT_EQ(50000000ULL, s->RawSettings.llMaxRawFileSize);
  ASSERT_EQ(87u, s->RawSettings.vecRawTypeIds.size());
  for (uint32_t i = 0; i < 87; ++i) EXPECT_EQ(i + 1, s->RawSettings.vecRawTypeIds[i]);
}

TEST(ScanSettings, OneRecordThatResetsToDefaults) {
  BuiltinTypes types;
  ResetScanSettingsForTests();
  SCAN_SETTINGS* s = GetScanSettings();
  EXPECT_EQ(s, GetScanSettings());
  s->bUseBootRecords = FALSE;
  s->RawSettings.vecRawTypeIds.assign({3, 9});
  s->RawSettings.llMaxRawFileSize = 7;
  EXPECT_EQ(FALSE, GetScanSettings()->bUseBootRecords);
  ResetScanSettingsForTests();
  // Read through the pointer taken before the reset, which has to stay valid: the record is
  // refilled where it stands.
  EXPECT_EQ(TRUE, s->bUseBootRecords);
  EXPECT_EQ(87u, s->RawSettings.vecRawTypeIds.size());
  EXPECT_EQ(50000000ULL, s->RawSettings.llMaxRawFileSize);
}
