// The texts the controls show for sizes, times and file-system codes, and the
// root of a destination path. Pure: both builds compile them; the CString
// forms in public_api.h wrap these.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win32.h"

// "%.2f GB" above 1 GiB, "%.2f MB" above 1 MiB, else "%.2f KB" (0 and
// negative values included).
std::string ByteSizeText(int64_t s64Bytes);
// The byte-size text of count x 512 bytes, computed in 64 bits.
std::string SectorSizeText(uint32_t dwSectors);
// "%d-%d-%d %d:%d:%d" of the time as stored (no time-zone conversion).
std::string FileTimeText(const FILETIME& ft);
// The kind's name in the kinds' list ("FAT12" ... "RAW", "Unknown", "EXFAT",
// "EXT4"); an empty text for a code no kind has.
std::string FileSystemTypeText(int iFsType);

// Writes the root of pszPath ("d:\", "\\server\share\", or "" for a relative
// path) into pszRoot, which holds cchRoot characters. Answers 0 for a null
// path, a length outside 2 to 260, or a root that does not fit; the output is
// then untouched.
BOOL GetRootPath(const char* pszPath, char* pszRoot, size_t cchRoot);
// The same for a 64-bit sector count (capacities of 2 TiB and more).
std::string SectorSizeText64(uint64_t sectors);
