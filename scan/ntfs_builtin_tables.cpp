// The standard contents of NTFS system files. The upper-case tables are kept as
// the runs of characters that do not map to themselves: {first character,
// count, what each adds to its character, step between characters}.
#include "scan/ntfs_builtin_tables.h"

#include <cstring>

namespace {

// One run stands for count characters, from first on, step apart. {0x0101, 24, -1, 2} covers
// 0x0101, 0x0103 and so on up to 0x012F and maps each to the character just below it.
struct UpcaseRun {
  uint16_t first;
  uint16_t count;
  // Signed and wider than 16 bits: the runs hold both negative values and 35332, which an int16_t
  // cannot hold.
  int32_t delta;
  // With 2 the run skips every other character, as where small and capital letters alternate. It
  // must not be 0, or a run would set the same entry over and over.
  uint16_t step;
};

// The table NTFS 3.1 formatting writes (as Windows Server 2003 R2 does):
// 64,900 of its entries map a character to itself.
const UpcaseRun kUpcaseRuns[] = {
    {0x0061, 26, -32, 1}, {0x00E0, 23, -32, 1}, {0x00F8, 7, -32, 1}, {0x00FF, 1, 121, 1}, {0x0101, 24, -1, 2},
    {0x0133, 3, -1, 2}, {0x013A, 8, -1, 2}, {0x014B, 23, -1, 2}, {0x017A, 3, -1, 2}, {0x0183, 2, -1, 2},
    {0x0188, 1, -1, 1}, {0x018C, 1, -1, 1}, {0x0192, 1, -1, 1}, {0x0199, 1, -1, 1}, {0x01A1, 3, -1, 2},
    {0x01A8, 1, -1, 1}, {0x01AD, 1, -1, 1}, {0x01B0, 1, -1, 1}, {0x01B4, 2, -1, 2}, {0x01B9, 1, -1, 1},
    {0x01BD, 1, -1, 1}, {0x01C6, 1, -2, 1}, {0x01C9, 1, -2, 1}, {0x01CC, 1, -2, 1}, {0x01CE, 8, -1, 2},
    {0x01DD, 1, -79, 1}, {0x01DF, 9, -1, 2}, {0x01F3, 1, -2, 1}, {0x01F5, 1, -1, 1}, {0x01FB, 15, -1, 2},
    {0x0253, 1, -210, 1}, {0x0254, 1, -206, 1}, {0x0256, 2, -205, 1}, {0x0259, 1, -202, 1},
    {0x025B, 1, -203, 1}, {0x0260, 1, -205, 1}, {0x0263, 1, -207, 1}, {0x0268, 1, -209, 1},
    {0x0269, 1, -211, 1}, {0x026F, 1, -211, 1}, {0x0272, 1, -213, 1}, {0x0275, 1, -214, 1},
    {0x0283, 1, -218, 1}, {0x0288, 1, -218, 1}, {0x028A, 2, -217, 1}, {0x0292, 1, -219, 1}, {0x03AC, 1, -38, 1},
    {0x03AD, 3, -37, 1}, {0x03B1, 17, -32, 1}, {0x03C2, 1, -31, 1}, {0x03C3, 9, -32, 1}, {0x03CC, 1, -64, 1},
    {0x03CD, 2, -63, 1}, {0x03E3, 7, -1, 2}, {0x0430, 32, -32, 1}, {0x0451, 12, -80, 1}, {0x045E, 2, -80, 1},
    {0x0461, 17, -1, 2}, {0x0491, 24, -1, 2}, {0x04C2, 2, -1, 2}, {0x04C8, 1, -1, 1}, {0x04CC, 1, -1, 1},
    {0x04D1, 14, -1, 2}, {0x04EF, 4, -1, 2}, {0x04F9, 1, -1, 1}, {0x0561, 38, -48, 1}, {0x1E01, 75, -1, 2},
    {0x1EA1, 45, -1, 2}, {0x1F00, 8, 8, 1}, {0x1F10, 6, 8, 1}, {0x1F20, 8, 8, 1}, {0x1F30, 8, 8, 1},
    {0x1F40, 6, 8, 1}, {0x1F51, 4, 8, 2}, {0x1F60, 8, 8, 1}, {0x1F70, 2, 74, 1}, {0x1F72, 4, 86, 1},
    {0x1F76, 2, 100, 1}, {0x1F78, 2, 128, 1}, {0x1F7A, 2, 112, 1}, {0x1F7C, 2, 126, 1}, {0x1FB0, 2, 8, 1},
    {0x1FD0, 2, 8, 1}, {0x1FE0, 2, 8, 1}, {0x1FE5, 1, 7, 1}, {0x2170, 16, -16, 1}, {0x24D0, 26, -26, 1},
    {0xFF41, 26, -32, 1},
};

// The table of later formatters (Windows Server 2008 R2, and mkntfs byte for
// byte): 64,563 entries map a character to itself.
const UpcaseRun kLaterUpcaseRuns[] = {
    {0x0061, 26, -32, 1}, {0x00E0, 23, -32, 1}, {0x00F8, 7, -32, 1}, {0x00FF, 1, 121, 1}, {0x0101, 24, -1, 2},
    {0x0133, 3, -1, 2}, {0x013A, 8, -1, 2}, {0x014B, 23, -1, 2}, {0x017A, 3, -1, 2}, {0x0180, 1, 195, 1},
    {0x0183, 2, -1, 2}, {0x0188, 1, -1, 1}, {0x018C, 1, -1, 1}, {0x0192, 1, -1, 1}, {0x0195, 1, 97, 1},
    {0x0199, 1, -1, 1}, {0x019A, 1, 163, 1}, {0x019E, 1, 130, 1}, {0x01A1, 3, -1, 2}, {0x01A8, 1, -1, 1},
    {0x01AD, 1, -1, 1}, {0x01B0, 1, -1, 1}, {0x01B4, 2, -1, 2}, {0x01B9, 1, -1, 1}, {0x01BD, 1, -1, 1},
    {0x01BF, 1, 56, 1}, {0x01C6, 1, -2, 1}, {0x01C9, 1, -2, 1}, {0x01CC, 1, -2, 1}, {0x01CE, 8, -1, 2},
    {0x01DD, 1, -79, 1}, {0x01DF, 9, -1, 2}, {0x01F3, 1, -2, 1}, {0x01F5, 1, -1, 1}, {0x01F9, 20, -1, 2},
    {0x0223, 9, -1, 2}, {0x023C, 1, -1, 1}, {0x0242, 1, -1, 1}, {0x0247, 5, -1, 2}, {0x0250, 1, 10783, 1},
    {0x0251, 1, 10780, 1}, {0x0253, 1, -210, 1}, {0x0254, 1, -206, 1}, {0x0256, 2, -205, 1},
    {0x0259, 1, -202, 1}, {0x025B, 1, -203, 1}, {0x0260, 1, -205, 1}, {0x0263, 1, -207, 1},
    {0x0268, 1, -209, 1}, {0x0269, 1, -211, 1}, {0x026B, 1, 10743, 1}, {0x026F, 1, -211, 1},
    {0x0271, 1, 10749, 1}, {0x0272, 1, -213, 1}, {0x0275, 1, -214, 1}, {0x027D, 1, 10727, 1},
    {0x0280, 1, -218, 1}, {0x0283, 1, -218, 1}, {0x0288, 1, -218, 1}, {0x0289, 1, -69, 1}, {0x028A, 2, -217, 1},
    {0x028C, 1, -71, 1}, {0x0292, 1, -219, 1}, {0x0371, 2, -1, 2}, {0x0377, 1, -1, 1}, {0x037B, 3, 130, 1},
    {0x03AC, 1, -38, 1}, {0x03AD, 3, -37, 1}, {0x03B1, 17, -32, 1}, {0x03C3, 9, -32, 1}, {0x03CC, 1, -64, 1},
    {0x03CD, 2, -63, 1}, {0x03D7, 1, -8, 1}, {0x03D9, 12, -1, 2}, {0x03F2, 1, 7, 1}, {0x03F8, 1, -1, 1},
    {0x03FB, 1, -1, 1}, {0x0430, 32, -32, 1}, {0x0450, 16, -80, 1}, {0x0461, 17, -1, 2}, {0x048B, 27, -1, 2},
    {0x04C2, 7, -1, 2}, {0x04CF, 1, -15, 1}, {0x04D1, 42, -1, 2}, {0x0561, 38, -48, 1}, {0x1D79, 1, 35332, 1},
    {0x1D7D, 1, 3814, 1}, {0x1E01, 75, -1, 2}, {0x1EA1, 48, -1, 2}, {0x1F00, 8, 8, 1}, {0x1F10, 6, 8, 1},
    {0x1F20, 8, 8, 1}, {0x1F30, 8, 8, 1}, {0x1F40, 6, 8, 1}, {0x1F51, 4, 8, 2}, {0x1F60, 8, 8, 1},
    {0x1F70, 2, 74, 1}, {0x1F72, 4, 86, 1}, {0x1F76, 2, 100, 1}, {0x1F78, 2, 128, 1}, {0x1F7A, 2, 112, 1},
    {0x1F7C, 2, 126, 1}, {0x1F80, 8, 8, 1}, {0x1F90, 8, 8, 1}, {0x1FA0, 8, 8, 1}, {0x1FB0, 2, 8, 1},
    {0x1FB3, 1, 9, 1}, {0x1FC3, 1, 9, 1}, {0x1FD0, 2, 8, 1}, {0x1FE0, 2, 8, 1}, {0x1FE5, 1, 7, 1},
    {0x1FF3, 1, 9, 1}, {0x214E, 1, -28, 1}, {0x2170, 16, -16, 1}, {0x2184, 1, -1, 1}, {0x24D0, 26, -26, 1},
    {0x2C30, 47, -48, 1}, {0x2C61, 1, -1, 1}, {0x2C65, 1, -10795, 1}, {0x2C66, 1, -10792, 1},
    {0x2C68, 3, -1, 2}, {0x2C73, 1, -1, 1}, {0x2C76, 1, -1, 1}, {0x2C81, 50, -1, 2}, {0x2D00, 38, -7264, 1},
    {0xA641, 16, -1, 2}, {0xA663, 6, -1, 2}, {0xA681, 12, -1, 2}, {0xA723, 7, -1, 2}, {0xA733, 31, -1, 2},
    {0xA77A, 2, -1, 2}, {0xA77F, 5, -1, 2}, {0xA78C, 1, -1, 1}, {0xFF41, 26, -32, 1},
};

// Fills table, which must have room for 65536 entries, in two passes: first each character maps to
// itself, then the runs overwrite the exceptions. The order matters, since the first pass would
// wipe out what the runs set.
void BuildTable(const UpcaseRun* runs, size_t n, uint16_t* table) {
  // The counter is 32 bits wide because a uint16_t would wrap to 0 before reaching 65536 and the
  // loop would not end.
  for (uint32_t c = 0; c < 65536; ++c) table[c] = static_cast<uint16_t>(c);
  for (size_t k = 0; k < n; ++k)
    for (uint32_t i = 0; i < runs[k].count; ++i) {
      // For {0x0561, 38, -48, 1} the last round has i = 37, so c is 0x0586 and its entry becomes
      // 0x0556.
      uint32_t c = runs[k].first + i * runs[k].step;
      // The delta is added to the character, not to what the table holds, so runs do not build on
      // each other. The sum is made in signed 32 bits and then narrowed: 0x00FF + 121 gives
      // 0x0178, and 0x1D79 + 35332 gives 0xA77D, which still fits 16 bits.
      table[c] = static_cast<uint16_t>(static_cast<int32_t>(c) + runs[k].delta);
    }
}

// Writes two bytes per entry, so image must hold 131072 bytes. Shifting instead of copying memory
// gives the same little-endian bytes whatever the byte order of the host.
void BuildImage(const uint16_t* table, uint8_t* image) {
  for (uint32_t c = 0; c < 65536; ++c) {
    // Entry 0x00FF holds 0x0178 and so becomes byte 510 = 0x78 and byte 511 = 0x01.
    image[2 * c] = static_cast<uint8_t>(table[c]);
    image[2 * c + 1] = static_cast<uint8_t>(table[c] >> 8);
  }
}

}  // namespace

// Built at the first call and kept in static storage until the program ends, so callers share one
// table and must not free it.
const uint16_t* NtfsBuiltinUpcaseTable() {
  static uint16_t table[65536];
  // The initializer of a local static runs once, even when threads make the first call together.
  // The comma expression calls BuildTable, which returns nothing, and then yields true for the
  // flag.
  static bool built = (BuildTable(kUpcaseRuns, sizeof kUpcaseRuns / sizeof kUpcaseRuns[0], table), true);
  (void)built;
  return table;
}

const uint8_t* NtfsBuiltinUpcaseImage() {
  static uint8_t image[kNtfsUpcaseImageBytes];
  // Calling the table function here makes sure the table is filled before its bytes are taken,
  // whichever of the two functions a caller uses first.
  static bool built = (BuildImage(NtfsBuiltinUpcaseTable(), image), true);
  (void)built;
  return image;
}

// Same scheme as the table above but with its own storage, so both tables can be in use at once
// and compared with each other.
const uint16_t* NtfsLaterUpcaseTable() {
  static uint16_t table[65536];
  static bool built = (BuildTable(kLaterUpcaseRuns, sizeof kLaterUpcaseRuns / sizeof kLaterUpcaseRuns[0], table), true);
  (void)built;
  return table;
}

const uint8_t* NtfsLaterUpcaseImage() {
  static uint8_t image[kNtfsUpcaseImageBytes];
  static bool built = (BuildImage(NtfsLaterUpcaseTable(), image), true);
  (void)built;
  return image;
}

namespace {

// One entry of the attribute definition table in host form; NtfsBuiltinAttrDefImage lays it out as
// 160 bytes.
struct AttrDefRow {
  const char* name;
  uint32_t type;
  uint32_t flags;
  int64_t minSize;
  // -1 stands for no upper limit and is written as eight 0xFF bytes.
  int64_t maxSize;
};

// Kept in ascending order of type, the order in which they go into the image. The count of 15 is
// repeated in the loop that writes them, so the two must change together.
const AttrDefRow kAttrDefRows[15] = {
    {"$STANDARD_INFORMATION", 0x10, 0x40, 48, 72},
    {"$ATTRIBUTE_LIST", 0x20, 0x80, 0, -1},
    {"$FILE_NAME", 0x30, 0x42, 68, 578},
    {"$OBJECT_ID", 0x40, 0x40, 0, 256},
    {"$SECURITY_DESCRIPTOR", 0x50, 0x80, 0, -1},
    {"$VOLUME_NAME", 0x60, 0x40, 2, 256},
    {"$VOLUME_INFORMATION", 0x70, 0x40, 12, 12},
    {"$DATA", 0x80, 0, 0, -1},
    {"$INDEX_ROOT", 0x90, 0x40, 0, -1},
    {"$INDEX_ALLOCATION", 0xA0, 0x80, 0, -1},
    {"$BITMAP", 0xB0, 0x80, 0, -1},
    {"$REPARSE_POINT", 0xC0, 0x80, 0, 16384},
    {"$EA_INFORMATION", 0xD0, 0x40, 8, 8},
    {"$EA", 0xE0, 0, 0, 65536},
    {"$LOGGED_UTILITY_STREAM", 0x100, 0x80, 0, 65536},
};

// Writes the low n bytes of v, lowest first. n must not exceed 8, since a shift by 64 bits or more
// is undefined.
void Put(uint8_t* p, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// Lays the rows out once, on the first call, and hands out the same static buffer from then on;
// callers must not free it.
const uint8_t* NtfsBuiltinAttrDefImage() {
  static uint8_t image[kNtfsAttrDefImageBytes];
  static bool built = [] {
    // The bytes not written below have to be zero: the rest of each name field, and the last 160
    // bytes, as 15 rows fill 2400 of the 2560.
    std::memset(image, 0, sizeof(image));
    for (int i = 0; i < 15; ++i) {
      // Row 7, $DATA, starts at byte 1120.
      uint8_t* e = image + 160 * i;
      const AttrDefRow& r = kAttrDefRows[i];
      // Each ASCII character becomes a two-byte UTF-16 unit. The limit of 64 keeps a name within
      // the 128 bytes before the type field; the longest here has 22 characters.
      for (int k = 0; r.name[k] && k < 64; ++k) Put(e + 2 * k, static_cast<unsigned char>(r.name[k]), 2);
      Put(e + 128, r.type, 4);
      Put(e + 132, 0, 4);  // display rule
      Put(e + 136, 0, 4);  // collation rule
      Put(e + 140, r.flags, 4);
      Put(e + 144, static_cast<uint64_t>(r.minSize), 8);
      Put(e + 152, static_cast<uint64_t>(r.maxSize), 8);
    }
    return true;
  }();
  (void)built;
  return image;
}
