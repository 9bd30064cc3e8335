/*
 * Works out which file system starts at a given sector, how many sectors it spans and its label.
 * Each recogniser reads the device in its constructor, keeps the result in members and stays at
 * FS_UNKNOWN when nothing matches, falling back to a backup or rebuilt boot structure where it
 * can. CreateVolumeAnalyzers runs one recogniser of each family, FindRecognizedVolume picks the
 * first that matched, and RecognizeVolume copies its answers out before the list is destroyed.
 * DetectFileSystemType stands apart and judges one sector already in memory.
 */
#include "storage/volume_recognition.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/kelmtrace/kelmtrace.h"
#include "storage/exfat_boot_sector.h"
#include "storage/recognition_checks.h"

using namespace recognition;

const char* GetFileSystemTypeName(int fsType) {
  const FileSystemKindRow* row = FindFileSystemKind(fsType);
  return row && row->bootRecognizer ? row->name : "UNKNOWN";
}

// The index is the dynamic volume code less 2, so code 4 gives index 2, "SPANNED"; the range test
// must match the size of the table.
const char* GetDynamicVolumeTypeName(int index) {
  static const char* const kNames[] = {"SIMPLE", "MIRROR", "SPANNED", "STRIPPED", "RAID5"};
  return index >= 0 && index <= 4 ? kNames[index] : "UNKNOWN";
}

namespace {
// The label must be a full kVolumeLabelSize buffer. Bytes are copied raw: a length of 20 takes the
// first 20 with no NUL added, and a length of 260 writes only the first 100.
void CopyLabel(const char* label, char* destination, int length) {
  if (length <= 0) return;
  size_t n = size_t(length) < kVolumeLabelSize ? size_t(length) : kVolumeLabelSize;
  std::memcpy(destination, label, n);
}
}  // namespace

// ---- FAT

CFatVolumeAnalyze::CFatVolumeAnalyze(IStorageDevice* device, uint64_t firstSector)
    : m_type(FS_UNKNOWN), m_llTotalSectors(0) {
  // Cleared before Analyze, which can return early or fill only part of the label.
  std::memset(m_szLabel, 0, sizeof m_szLabel);
  Analyze(device, firstSector);
}

void CFatVolumeAnalyze::Analyze(IStorageDevice* device, uint64_t firstSector) {
  uint8_t buffer[2048];
  // The result of the read below is not checked, so the buffer must start as zeros rather than
  // stack contents.
  std::memset(buffer, 0, sizeof buffer);
  if (!device) return;
  // An unreadable sector reads as zeros: the backup may still hold.
  device->ReadSectors(buffer, firstSector, 4);
  FatBootSector boot;
  boot.Attach(buffer);
  if (!boot.IsFat()) {
    // FAT32 keeps a copy of its boot sector at sector 6 (BPB_BkBootSec, which mkfs.fat and Windows set to 6).
    std::memset(buffer, 0, sizeof buffer);
    // With the volume at sector 2048 this reads sector 2054. Only the first 512 bytes are filled;
    // the rest of the buffer stays zero.
    device->ReadSectors(buffer, firstSector + 6, 1);
    boot.Attach(buffer);
    // The copy must be FAT32 and itself name sector 6 as its backup's place, so another kind of
    // boot sector found there is not accepted.
    if (boot.GetFatType() == FS_FAT32 && FatLe16(buffer + 50) == 6) {
      std::snprintf(m_copy, sizeof m_copy, "backup boot sector at sector %llu",
                    static_cast<unsigned long long>(firstSector + 6));
      LogInfo(
          "The FAT32 volume at sector %I64u is opened from its backup boot sector (sector 6): its boot sector "
          "is unreadable or not valid.",
          static_cast<unsigned long long>(firstSector));
    } else if (firstSector == 0 && RebuildFatBootSector(device, buffer)) {
      // FAT12 and FAT16 keep no copy: of a device that is the volume, the FATs and root folder tell.
      boot.Attach(buffer);
      // The rebuilt sector must pass the same test as one read from disk; until it does, neither
      // the type nor m_copy is set.
      if (!boot.IsFat()) return;
      std::snprintf(m_copy, sizeof m_copy, "FATs and root folder (no boot sector)");
      LogInfo(
          "The %s volume is opened with the geometry of its FATs and root folder (%u reserved sector(s), %u "
          "sector(s) a FAT, %u a cluster): its boot sector is unreadable or not valid.",
          boot.IsFat12() ? "FAT12" : "FAT16", boot.GetReservedSectors(), boot.GetFatSize(),
          boot.GetSectorsPerCluster());
    } else {
      return;
    }
  }
  // Reached with boot attached to the primary, the backup or the rebuilt sector, so the label
  // lookup works alike for all three.
  m_type = boot.GetFatType();
  m_llTotalSectors = boot.GetTotalSectors();
  char label[260];
  std::memset(label, 0, sizeof label);
  // Copies a fixed 99 bytes: the zeroed scratch buffer pads a short label, and the last byte of
  // m_szLabel keeps its zero as terminator.
  if (ReadFatVolumeLabel(device, firstSector, boot, label, sizeof label))
    std::memcpy(m_szLabel, label, sizeof m_szLabel - 1);
}

void CFatVolumeAnalyze::GetVolumeLabel(char* destination, int length) {
  CopyLabel(m_szLabel, destination, length);
}

// The name matters: the kinds' list macros paste NewVolumeRecognizer_ and the Boot field together
// to find this function. The caller owns the object.
IVolume* NewVolumeRecognizer_Fat(IStorageDevice* device, uint64_t firstSector) {
  return new CFatVolumeAnalyze(device, firstSector);
}

// ---- NTFS

CNtfsVolumeAnalyze::CNtfsVolumeAnalyze(IStorageDevice* device, uint64_t firstSector)
    : m_type(FS_UNKNOWN), m_llTotalSectors(0) {
  std::memset(m_szLabel, 0, sizeof m_szLabel);
  Analyze(device, firstSector);
}

void CNtfsVolumeAnalyze::Analyze(IStorageDevice* device, uint64_t firstSector) {
  uint8_t boot[512];
  std::memset(boot, 0, sizeof boot);
  if (!device) return;
  device->ReadSectors(boot, firstSector, 1);
  CNTFSDBR dbr;
  uint64_t backupAt = 0;
  if (!dbr.Assign(boot)) {
    // The backup boot sector is the volume's last sector: of a device that is the volume, its last.
    if (firstSector != 0) return;
    // A result of 0 means no backup was found, since sector 0 is the primary. The boot buffer is
    // then judged again by Assign.
    backupAt = FindNtfsBackupBootSector(device, boot);
    if (backupAt == 0 || !dbr.Assign(boot)) return;
    std::snprintf(m_copy, sizeof m_copy, "backup boot sector at sector %llu", static_cast<unsigned long long>(backupAt));
    LogInfo(
        "The NTFS volume is opened from its backup boot sector (sector %I64u): its boot sector is unreadable or "
        "not valid.",
        static_cast<unsigned long long>(backupAt));
  }
  m_type = FS_NTFS;
  // The count leaves out the backup boot sector after the volume, unless the
  // volume is read with it.
  m_llTotalSectors = backupAt ? device->GetTotalSectors() : dbr.GetTotalSectors();
  char label[260];
  std::memset(label, 0, sizeof label);
  if (ReadNtfsVolumeLabel(device, firstSector, dbr, label, sizeof label))
    std::memcpy(m_szLabel, label, sizeof m_szLabel - 1);
}

void CNtfsVolumeAnalyze::GetVolumeLabel(char* destination, int length) {
  CopyLabel(m_szLabel, destination, length);
}

IVolume* NewVolumeRecognizer_Ntfs(IStorageDevice* device, uint64_t firstSector) {
  return new CNtfsVolumeAnalyze(device, firstSector);
}

// ---- EXT2/EXT3

CExt2VolumeAnalyze::CExt2VolumeAnalyze(IStorageDevice* device, uint64_t firstSector)
    : m_type(FS_UNKNOWN), m_llTotalSectors(0) {
  std::memset(m_szLabel, 0, sizeof m_szLabel);
  if (!device) return;
  Ext2Recognition r = RecognizeExt2(device, firstSector);
  if (r.type == FS_UNKNOWN) return;
  m_type = r.type;
  m_llTotalSectors = r.totalSectors;
  // Group 0 holds the primary superblock, so a non-zero group means that a backup was used.
  if (r.backupGroup)
    std::snprintf(m_copy, sizeof m_copy, "backup superblock of group %u at sector %llu", r.backupGroup,
                  static_cast<unsigned long long>(r.backupSector));
  // At most 16 bytes go into a zeroed 40-byte buffer, which leaves the NUL that strlen in
  // GetVolumeLabel depends on.
  std::memcpy(m_szLabel, r.label.data(), r.label.size() < 16 ? r.label.size() : 16);
}

// For the label "data", a length of 10 copies five bytes and also zeroes byte 9; a length of 3
// copies "dat" and then cuts it to "da".
void CExt2VolumeAnalyze::GetVolumeLabel(char* destination, int length) {
  if (length < 1) return;
  size_t n = std::strlen(m_szLabel) + 1;
  if (n > size_t(length)) n = size_t(length);
  std::memcpy(destination, m_szLabel, n);
  destination[length - 1] = 0;
}

IVolume* NewVolumeRecognizer_Ext2(IStorageDevice* device, uint64_t firstSector) {
  return new CExt2VolumeAnalyze(device, firstSector);
}

// ---- exFAT

CExfatVolumeAnalyze::CExfatVolumeAnalyze(IStorageDevice* device, uint64_t firstSector)
    : m_type(FS_UNKNOWN), m_llTotalSectors(0) {
  std::memset(m_szLabel, 0, sizeof m_szLabel);
  ExfatRecognition r = RecognizeExfat(device, firstSector);
  if (!r.found) return;
  m_type = FS_EXFAT;
  m_llTotalSectors = r.geometry.volumeSectors;
  // The backup region starts 12 of the volume's own sectors in, converted here to device sectors:
  // with 4096-byte sectors that is 12 * 4096 / 512 = 96, so a volume at 2048 reports 2144.
  if (r.fromBackup)
    std::snprintf(m_copy, sizeof m_copy, "backup boot region at sector %llu",
                  static_cast<unsigned long long>(firstSector + 12ull * r.geometry.bytesPerSector / kSectorSize));
  std::string label = ReadExfatVolumeLabel(device, firstSector, r.geometry);
  std::memcpy(m_szLabel, label.data(), label.size() < kVolumeLabelSize - 1 ? label.size() : kVolumeLabelSize - 1);
}

void CExfatVolumeAnalyze::GetVolumeLabel(char* destination, int length) {
  CopyLabel(m_szLabel, destination, length);
}

// Unlike CopyLabel, this ends the text with a NUL whenever length is positive, cutting the label
// if need be.
void CRecognizedVolume::GetVolumeLabel(char* destination, int length) {
  if (length > 0) std::snprintf(destination, size_t(length), "%s", m_label);
}

IVolume* NewVolumeRecognizer_Exfat(IStorageDevice* device, uint64_t firstSector) {
  return new CExfatVolumeAnalyze(device, firstSector);
}

// ---- lists

namespace {
struct RecognizerEntry {
  int order;
  VolumeRecognizerFn* create;
};

// Each family once, by rising order of trial (the list's order among equals).
std::vector<RecognizerEntry> RecognizersInTrialOrder() {
// A kind without a boot recogniser becomes a row with a null create. The parentheses around each
// entry keep the commas in its braces from splitting the macro's arguments.
#define LMX_FS_RECOGNIZER(code, Id, name, Boot, bootTry, ...) \
  LMX_FS_WHEN(Boot, (RecognizerEntry{bootTry, &NewVolumeRecognizer_##Boot}), (RecognizerEntry{0, nullptr})),
  const RecognizerEntry rows[] = {LMX_FILE_SYSTEM_KINDS(LMX_FS_RECOGNIZER)};
#undef LMX_FS_RECOGNIZER
  std::vector<RecognizerEntry> families;
  // The factory pointer is the key, so kinds that share a recogniser, such as the FAT types, yield
  // one entry and the device is not analysed again for each.
  for (const RecognizerEntry& row : rows) AddFamilyOnce(&families, row, [](const RecognizerEntry& e) { return e.create; });
  std::stable_sort(families.begin(), families.end(),
                   [](const RecognizerEntry& a, const RecognizerEntry& b) { return a.order < b.order; });
  return families;
}
}  // namespace

// The family order is built on the first call and shared by later ones. Every recogniser runs,
// even after one has matched, so each call costs the reads of all families. No entry may have a
// null create, as it is called unchecked.
VolumeAnalyzerList* CreateVolumeAnalyzers(IStorageDevice* device, uint64_t firstSector) {
  static const std::vector<RecognizerEntry> families = RecognizersInTrialOrder();
  VolumeAnalyzerList* list = new VolumeAnalyzerList;
  for (const RecognizerEntry& f : families) list->push_back(f.create(device, firstSector));
  return list;
}

// A non-empty list gives a non-null result, so callers must test the type to learn whether
// anything matched. The pointer belongs to the list and dies with it.
IVolume* FindRecognizedVolume(VolumeAnalyzerList* list) {
  if (!list || list->empty()) return nullptr;
  for (IVolume* v : *list)
    if (v->GetFileSystemType() != FS_UNKNOWN) return v;
  return list->back();
}

void DestroyVolumeAnalyzers(VolumeAnalyzerList* list) {
  if (!list) return;
  for (IVolume* v : *list) delete v;
  delete list;
}

// EXT kinds are not tested here: their superblock lies two sectors into the partition, beyond the
// one sector given.
FS_TYPE DetectFileSystemType(const uint8_t* sector) {
  FatBootSector boot;
  FS_TYPE fat = boot.Attach(sector).GetFatType();
  if (fat != FS_UNKNOWN) return fat;
  if (IsValidNtfsBootSector(sector)) return FS_NTFS;
  if (ParseExfatBootSector(sector, nullptr)) return FS_EXFAT;
  return FS_UNKNOWN;
}

RecognizedVolume RecognizeVolume(IStorageDevice* device, uint64_t firstSector) {
  RecognizedVolume r;
  VolumeAnalyzerList* list = CreateVolumeAnalyzers(device, firstSector);
  IVolume* v = FindRecognizedVolume(list);
  r.type = v->GetFileSystemType();
  r.totalSectors = v->GetTotalSectors();
  v->GetVolumeLabel(r.label, sizeof r.label);
  // The FAT, NTFS and exFAT recognisers copy raw bytes, so the terminator is set here whichever
  // one answered.
  r.label[sizeof r.label - 1] = 0;
  std::snprintf(r.copy, sizeof r.copy, "%s", v->GetCopyUsed());
  // Must come after the copies above: v and the text that GetCopyUsed returns live inside the
  // list's objects.
  DestroyVolumeAnalyzers(list);
  return r;
}
