/*
 * Expands the list of kinds into one constant table, handed out whole or searched by code.
 */
#include "storage/file_system_kinds.h"

#include <cstddef>

namespace {
// A Boot of None, as in the RAW row, gives false; the columns after it are dropped.
#define LMX_FS_ROW(code, Id, name, Boot, ...) {code, name, LMX_FS_WHEN(Boot, true, false)},
const FileSystemKindRow kRows[] = {LMX_FILE_SYSTEM_KINDS(LMX_FS_ROW)};
#undef LMX_FS_ROW
const int kRowCount = static_cast<int>(sizeof kRows / sizeof kRows[0]);
}  // namespace

const FileSystemKindRow* FileSystemKindRows(int* count) {
  if (count) *count = kRowCount;
  return kRows;
}

const FileSystemKindRow* FindFileSystemKind(int code) {
  for (const FileSystemKindRow& row : kRows)
    if (row.code == code) return &row;
  return nullptr;
}
