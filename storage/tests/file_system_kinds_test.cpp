/*
 * Holds the table of file system kinds and the list of volume recognisers to fixed expectations.
 * The first test walks the rows from FileSystemKindRows beside kExpected and looks the same codes
 * up through FindFileSystemKind and GetFileSystemTypeName, so table, enum and look-ups must agree.
 * The second builds the recognisers and checks the first four by dynamic type.
 */
#include <gtest/gtest.h>

#include <string>

#include "storage/file_system_kinds.h"
#include "storage/storage_device.h"
#include "storage/volume_recognition.h"

namespace {

// The codes are stored in state files and images; the names are shown. New
// kinds come after these.
struct ExpectedKind {
  int code;
  FS_TYPE type;
  const char* name;
  // Differs from name for codes 6 and 7, which both read UNKNOWN here.
  const char* recognisedName;  // GetFileSystemTypeName
};
const ExpectedKind kExpected[] = {
    {0, FS_FAT12, "FAT12", "FAT12"}, {1, FS_FAT16, "FAT16", "FAT16"},     {2, FS_FAT32, "FAT32", "FAT32"},
    {3, FS_NTFS, "NTFS", "NTFS"},    {4, FS_EXT2, "EXT2", "EXT2"},        {5, FS_EXT3, "EXT3", "EXT3"},
    {6, FS_RAW, "RAW", "UNKNOWN"},   {7, FS_UNKNOWN, "Unknown", "UNKNOWN"}, {8, FS_EXFAT, "EXFAT", "EXFAT"},
    {9, FS_EXT4, "EXT4", "EXT4"},
};

TEST(FileSystemKinds, RowsKeepTheStoredCodesAndNames) {
  int count = 0;
  const FileSystemKindRow* rows = FileSystemKindRows(&count);
  const int expected = int(sizeof kExpected / sizeof kExpected[0]);
  ASSERT_GE(count, expected);
  for (int i = 0; i < expected; ++i) {
    const ExpectedKind& e = kExpected[i];
    EXPECT_EQ(rows[i].code, e.code);
    EXPECT_EQ(int(e.type), e.code);
    EXPECT_STREQ(rows[i].name, e.name);
    EXPECT_EQ(FindFileSystemKind(e.code), &rows[i]);
    EXPECT_STREQ(GetFileSystemTypeName(e.code), e.recognisedName) << e.code;
  }
  // Rows past these may leave gaps, but their codes must rise, so the last row holds the highest
  // code and that code plus one must find nothing.
  for (int i = expected; i < count; ++i) EXPECT_GT(rows[i].code, rows[i - 1].code);
  EXPECT_EQ(FindFileSystemKind(-1), nullptr);
  EXPECT_EQ(FindFileSystemKind(rows[count - 1].code + 1), nullptr);
  EXPECT_STREQ(GetFileSystemTypeName(100), "UNKNOWN");
}

// Each recogniser family once, in their order of trial.
TEST(FileSystemKinds, RecognisersRunInTheirOrderOfTrial) {
  VolumeAnalyzerList* list = CreateVolumeAnalyzers(nullptr, 0);
  ASSERT_GE(list->size(), 4u);
  auto it = list->begin();
  EXPECT_NE(dynamic_cast<CNtfsVolumeAnalyze*>(*it++), nullptr);
  EXPECT_NE(dynamic_cast<CFatVolumeAnalyze*>(*it++), nullptr);
  EXPECT_NE(dynamic_cast<CExt2VolumeAnalyze*>(*it++), nullptr);
  EXPECT_NE(dynamic_cast<CExfatVolumeAnalyze*>(*it++), nullptr);
  DestroyVolumeAnalyzers(list);
}

}  // namespace
