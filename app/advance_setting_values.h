// The options dialog's working copy of the scan settings: what it loads,
// what OK may write back, and the parse of its size field.
#pragma once
#include <cstdint>
#include <vector>

#include "storage/scan_settings.h"

// Fields of the working copy; the first eleven are the flags of
// SCAN_SETTINGS in their order.
enum AdvanceSettingField {
  ASF_USE_BOOT_RECORDS,
  ASF_USE_PARTITION_TABLES,
  ASF_EXTENSIVE_VOLUMES_SEARCH,
  ASF_CHECK_DATE_FIELD,
  ASF_CHECK_TIME_FIELD,
  ASF_SPARE_FAT_CHECK,
  ASF_USE_FIRST_FAT_COPY,
  ASF_USE_SECOND_FAT_COPY,
  ASF_USE_NTFS_FILES_FOR_VOLUME_SIZE,
  ASF_USE_MFT_FILE,
  ASF_SHOW_MFT_ONLY_FILES,
  ASF_RECOVER_RAW_FILES,
  ASF_RECOVER_RAW_FILES_ONLY,
  ASF_MAX_RAW_FILE_SIZE,
  ASF_RAW_TYPE_IDS,
  ASF_READ_QUEUE_DEPTH,
  ASF_FIELD_COUNT
};

const uint32_t kAllAdvanceSettingFields = (1u << ASF_FIELD_COUNT) - 1;
inline uint32_t AdvanceFieldBit(AdvanceSettingField f) { return 1u << f; }

struct ADVANCE_SETTING_VALUES {
  BOOL flags[11];
  BOOL bRecoverRawFiles;
  BOOL bRecoverRawFilesOnly;
  uint64_t llMaxRawFileSize;
  std::vector<uint32_t> vecRawTypeIds;  // a copy: Default edits it, not the settings
  uint32_t nReadQueueDepth;             // 0 automatic, else 1 to 32
};

void LoadAdvanceSettings(const SCAN_SETTINGS& settings, ADVANCE_SETTING_VALUES* values);
// Writes only the fields whose bits are in fieldMask.
void StoreAdvanceSettings(const ADVANCE_SETTING_VALUES& values, uint32_t fieldMask, SCAN_SETTINGS* settings);
// The fields whose values differ between two copies.
uint32_t ChangedAdvanceFields(const ADVANCE_SETTING_VALUES& a, const ADVANCE_SETTING_VALUES& b);

// The size field's text as the number it shows: the leading decimal number
// (after blanks and one sign), 0 without digits, saturated at 2147483647,
// and 0 for a negative value.
int32_t ParseMaxRawFileSizeText(const char* text);
