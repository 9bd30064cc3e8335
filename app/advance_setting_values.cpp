/*
 * Moves the dialog's options between the scan settings and a separate copy, with one mask bit for
 * each field. Loading copies everything; after editing, two copies are compared to get a mask, and
 * storing writes only the fields in that mask. The size parser turns typed text into a number that
 * is never negative.
 */
#include "app/advance_setting_values.h"

#include <climits>

namespace {
// The order must match the first eleven values of AdvanceSettingField, since the index serves as
// both flag number and mask bit: entry 3 is bCheckDateField and ASF_CHECK_DATE_FIELD is 3.
BOOL SCAN_SETTINGS::*const kFlagMembers[11] = {
    &SCAN_SETTINGS::bUseBootRecords,     &SCAN_SETTINGS::bUsePartitionTables,
    &SCAN_SETTINGS::bExtensiveVolumesSearch, &SCAN_SETTINGS::bCheckDateField,
    &SCAN_SETTINGS::bCheckTimeField,     &SCAN_SETTINGS::bSpareFatCheck,
    &SCAN_SETTINGS::bUseFirstFatCopy,    &SCAN_SETTINGS::bUseSecondFatCopy,
    &SCAN_SETTINGS::bUseNtfsFilesForVolumeSize, &SCAN_SETTINGS::bUseMftFile,
    &SCAN_SETTINGS::bShowMftOnlyFiles,
};
}  // namespace

void LoadAdvanceSettings(const SCAN_SETTINGS& s, ADVANCE_SETTING_VALUES* v) {
  for (int i = 0; i < 11; ++i) v->flags[i] = s.*kFlagMembers[i];
  v->bRecoverRawFiles = s.RawSettings.bRecoverRawFiles;
  v->bRecoverRawFilesOnly = s.RawSettings.bRecoverRawFilesOnly;
  v->llMaxRawFileSize = s.RawSettings.llMaxRawFileSize;
  v->vecRawTypeIds = s.RawSettings.vecRawTypeIds;
  v->nReadQueueDepth = s.nReadQueueDepth;
}

void StoreAdvanceSettings(const ADVANCE_SETTING_VALUES& v, uint32_t mask, SCAN_SETTINGS* s) {
  for (int i = 0; i < 11; ++i)
    if (mask & (1u << i)) s->*kFlagMembers[i] = v.flags[i];
  if (mask & AdvanceFieldBit(ASF_RECOVER_RAW_FILES)) s->RawSettings.bRecoverRawFiles = v.bRecoverRawFiles;
  if (mask & AdvanceFieldBit(ASF_RECOVER_RAW_FILES_ONLY)) s->RawSettings.bRecoverRawFilesOnly = v.bRecoverRawFilesOnly;
  if (mask & AdvanceFieldBit(ASF_MAX_RAW_FILE_SIZE)) s->RawSettings.llMaxRawFileSize = v.llMaxRawFileSize;
  if (mask & AdvanceFieldBit(ASF_RAW_TYPE_IDS)) s->RawSettings.vecRawTypeIds = v.vecRawTypeIds;
  if (mask & AdvanceFieldBit(ASF_READ_QUEUE_DEPTH)) s->nReadQueueDepth = v.nReadQueueDepth;
}

uint32_t ChangedAdvanceFields(const ADVANCE_SETTING_VALUES& a, const ADVANCE_SETTING_VALUES& b) {
  uint32_t m = 0;
  for (int i = 0; i < 11; ++i)
    if ((a.flags[i] != 0) != (b.flags[i] != 0)) m |= 1u << i;
  if ((a.bRecoverRawFiles != 0) != (b.bRecoverRawFiles != 0)) m |= AdvanceFieldBit(ASF_RECOVER_RAW_FILES);
  if ((a.bRecoverRawFilesOnly != 0) != (b.bRecoverRawFilesOnly != 0)) m |= AdvanceFieldBit(ASF_RECOVER_RAW_FILES_ONLY);
  if (a.llMaxRawFileSize != b.llMaxRawFileSize) m |= AdvanceFieldBit(ASF_MAX_RAW_FILE_SIZE);
  // Order counts: 1, 2 against 2, 1 is a change.
  if (a.vecRawTypeIds != b.vecRawTypeIds) m |= AdvanceFieldBit(ASF_RAW_TYPE_IDS);
  if (a.nReadQueueDepth != b.nReadQueueDepth) m |= AdvanceFieldBit(ASF_READ_QUEUE_DEPTH);
  return m;
}

int32_t ParseMaxRawFileSizeText(const char* text) {
  if (!text) return 0;
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  // Steps over either sign but remembers only a minus; a second sign is no digit and leaves the
  // result 0.
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    // The value is at most 2147483647 before this step, so ten times it plus 9 still fits in 64
    // bits.
    value = value * 10 + (*p - '0');
    if (value > INT_MAX) {
      value = INT_MAX;
      break;  // saturated: the digits after do not matter
    }
  }
  return negative ? 0 : static_cast<int32_t>(value);
}
