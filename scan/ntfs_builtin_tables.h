// The standard contents of two NTFS system files, which every volume of one
// NTFS version holds byte for byte: the attribute definition table (2560
// bytes, five sectors) and the upper-case table (65536 entries, 256 sectors).
#pragma once
#include <cstdint>

const uint32_t kNtfsAttrDefImageBytes = 2560;
const uint32_t kNtfsUpcaseImageBytes = 131072;

// The 2560-byte $AttrDef image.
const uint8_t* NtfsBuiltinAttrDefImage();
// 65536 UTF-16 upper-case entries: the table NTFS 3.1 formatting writes.
const uint16_t* NtfsBuiltinUpcaseTable();
// The table as the file's little-endian bytes.
const uint8_t* NtfsBuiltinUpcaseImage();
// The table later formatters write instead (newer Windows versions, mkntfs),
// and its bytes.
const uint16_t* NtfsLaterUpcaseTable();
const uint8_t* NtfsLaterUpcaseImage();
