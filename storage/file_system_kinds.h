// The file-system kinds: one row each. Everything that lists, names or
// dispatches a kind expands this list and takes only its own columns, so a
// new kind is its folder(s), one row here and its CMake lines.
//
// X(code, Id, "Name", Boot, bootTry, Lost, Tree, Collector, Props)
//   code       stored in state files and the program's own images: append,
//              never renumber
//   Id         the enumerator FS_<Id>
//   Name       the kind's name as the lists show it
//   Boot       boot-sector recogniser (storage): NewVolumeRecognizer_<Boot>
//   bootTry    the recognisers run by rising bootTry, each family once
//   Lost       lost-partition recogniser (scan): NewLostRecognizer_<Lost>
//   Tree       deleted-files tree builder (filesystem): BuildDeletedTree_<Tree>
//   Collector  whole-disk collector and the builder of its found trees (scan):
//              kCollector_<Collector>
//   Props      properties rows (app): FileRows_<Props>, FoundRows_<Props>
// A family is a token that several rows may share (one reader for FAT12,
// FAT16 and FAT32); None is no entry. Lists of recognisers and collectors
// take each family once, where its first row stands.
#pragma once
#include <vector>

// clang-format off
#define LMX_FILE_SYSTEM_KINDS(X)                                               \
  /* code Id       Name       Boot   try Lost   Tree   Collector Props */      \
  X(0,    FAT12,   "FAT12",   Fat,   2,  Fat,   Fat,   Fat,      Fat)          \
  X(1,    FAT16,   "FAT16",   Fat,   2,  Fat,   Fat,   Fat,      Fat)          \
  X(2,    FAT32,   "FAT32",   Fat,   2,  Fat,   Fat,   Fat,      Fat)          \
  X(3,    NTFS,    "NTFS",    Ntfs,  1,  Ntfs,  Ntfs,  Ntfs,     Ntfs)         \
  X(4,    EXT2,    "EXT2",    Ext2,  3,  Ext2,  Ext2,  Ext2,     Ext2)         \
  X(5,    EXT3,    "EXT3",    Ext2,  3,  Ext2,  Ext2,  Ext2,     Ext2)         \
  X(6,    RAW,     "RAW",     None,  0,  None,  None,  None,     Raw)          \
  X(7,    UNKNOWN, "Unknown", None,  0,  None,  None,  None,     None)         \
  X(8,    EXFAT,   "EXFAT",   Exfat, 4,  Exfat, Exfat, Exfat,    Exfat)        \
  X(9,    EXT4,    "EXT4",    Ext2,  3,  Ext2,  Ext2,  Ext2,     Ext2)         \
  X(10,   HFSPLUS, "HFS+",    Hfsplus, 5, Hfsplus, Hfsplus, Hfsplus, Ext2) \
  X(11,   APFS,    "APFS",    Apfs,  6,  Apfs,  Apfs,  Apfs,     Ext2)
// clang-format on

// LMX_FS_WHEN(Family, yes, no): no when the family is None, else yes.
#define LMX_FS_PROBE_None ~, 0
#define LMX_FS_SECOND(a, b, ...) b
#define LMX_FS_HAS_I(...) LMX_FS_SECOND(__VA_ARGS__, 1, ~)
#define LMX_FS_HAS(F) LMX_FS_HAS_I(LMX_FS_PROBE_##F)
#define LMX_FS_CAT_I(a, b) a##b
#define LMX_FS_CAT(a, b) LMX_FS_CAT_I(a, b)
#define LMX_FS_IF_0(yes, no) no
#define LMX_FS_IF_1(yes, no) yes
#define LMX_FS_WHEN(F, yes, no) LMX_FS_CAT(LMX_FS_IF_, LMX_FS_HAS(F))(yes, no)

// Lists take each family once, where its first row stands: adds row unless
// its key (the family's function) is null or already listed.
template <class T, class Key>
void AddFamilyOnce(std::vector<T>* families, const T& row, Key key) {
  if (!key(row)) return;
  for (const T& f : *families)
    if (key(f) == key(row)) return;
  families->push_back(row);
}
template <class T>
void AddFamilyOnce(std::vector<T*>* families, T* row) {
  AddFamilyOnce(families, row, [](T* p) { return p; });
}

// The columns every layer may read: the code and the name.
struct FileSystemKindRow {
  int code;
  const char* name;
  bool bootRecognizer;  // a recogniser can report the kind from a boot sector
};

// In code order as the list gives it.
const FileSystemKindRow* FileSystemKindRows(int* count);
// The row of a code; nullptr when no kind has it.
const FileSystemKindRow* FindFileSystemKind(int code);
