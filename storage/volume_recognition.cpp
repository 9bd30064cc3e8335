#include "storage/volume_recognition.h"

#include <cstring>

#include "storage/exfat_boot_sector.h"
#include "storage/recognition_checks.h"

using namespace recognition;

const char* GetFileSystemTypeName(int fsType) {
  static const char* const kNames[] = {"FAT12", "FAT16", "FAT32", "NTFS", "EXT2", "EXT3"};
  if (fsType == FS_EXFAT) return "EXFAT";
  return fsType >= 0 && fsType <= 5 ? kNames[fsType] : "UNKNOWN";
}

const char* GetDynamicVolumeTypeName(int index) {
  static const char* const kNames[] = {"SIMPLE", "MIRROR", "SPANNED", "STRIPPED", "RAID5"};
  return index >= 0 && index <= 4 ? kNames[index] : "UNKNOWN";
}

namespace {
void CopyLabel(const char* label, char* destination, int length) {
  if (length <= 0) return;
  size_t n = size_t(length) < kVolumeLabelSize ? size_t(length) : kVolumeLabelSize;
  std::memcpy(destination, label, n);
}
}  // namespace

// ---- FAT

CFatVolumeAnalyze::CFatVolumeAnalyze(IStorageDevice* device, uint64_t firstSector)
    : m_type(FS_UNKNOWN), m_llTotalSectors(0) {
  std::memset(m_szLabel, 0, sizeof m_szLabel);
  Analyze(device, firstSector);
}

void CFatVolumeAnalyze::Analyze(IStorageDevice* device, uint64_t firstSector) {
  uint8_t buffer[2048];
  std::memset(buffer, 0, sizeof buffer);
  if (!device || !device->ReadSectors(buffer, firstSector, 4)) return;
  FatBootSector boot;
  boot.Attach(buffer);
  if (!boot.IsFat()) return;
  m_type = boot.GetFatType();
  m_llTotalSectors = boot.GetTotalSectors();
  char label[260];
  std::memset(label, 0, sizeof label);
  if (ReadFatVolumeLabel(device, firstSector, boot, label, sizeof label))
    std::memcpy(m_szLabel, label, sizeof m_szLabel - 1);
}

void CFatVolumeAnalyze::GetVolumeLabel(char* destination, int length) {
  CopyLabel(m_szLabel, destination, length);
}

// ---- NTFS

CNtfsVolumeAnalyze::CNtfsVolumeAnalyze(IStorageDevice* device, uint64_t firstSector)
    : m_type(FS_UNKNOWN), m_llTotalSectors(0) {
  std::memset(m_szLabel, 0, sizeof m_szLabel);
  Analyze(device, firstSector);
}

void CNtfsVolumeAnalyze::Analyze(IStorageDevice* device, uint64_t firstSector) {
  uint8_t boot[512];
  if (!device || !device->ReadSectors(boot, firstSector, 1)) return;
  CNTFSDBR dbr;
  if (!dbr.Assign(boot)) return;
  m_type = FS_NTFS;
  // The count leaves out the backup boot sector after the volume.
  m_llTotalSectors = dbr.GetTotalSectors();
  char label[260];
  std::memset(label, 0, sizeof label);
  if (ReadNtfsVolumeLabel(device, firstSector, dbr, label, sizeof label))
    std::memcpy(m_szLabel, label, sizeof m_szLabel - 1);
}

void CNtfsVolumeAnalyze::GetVolumeLabel(char* destination, int length) {
  CopyLabel(m_szLabel, destination, length);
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
  std::memcpy(m_szLabel, r.label.data(), r.label.size() < 16 ? r.label.size() : 16);
}

void CExt2VolumeAnalyze::GetVolumeLabel(char* destination, int length) {
  if (length < 1) return;
  size_t n = std::strlen(m_szLabel) + 1;
  if (n > size_t(length)) n = size_t(length);
  std::memcpy(destination, m_szLabel, n);
  destination[length - 1] = 0;
}

// ---- exFAT

CExfatVolumeAnalyze::CExfatVolumeAnalyze(IStorageDevice* device, uint64_t firstSector)
    : m_type(FS_UNKNOWN), m_llTotalSectors(0) {
  std::memset(m_szLabel, 0, sizeof m_szLabel);
  ExfatRecognition r = RecognizeExfat(device, firstSector);
  if (!r.found) return;
  m_type = FS_EXFAT;
  m_llTotalSectors = r.geometry.volumeSectors;
  std::string label = ReadExfatVolumeLabel(device, firstSector, r.geometry);
  std::memcpy(m_szLabel, label.data(), label.size() < kVolumeLabelSize - 1 ? label.size() : kVolumeLabelSize - 1);
}

void CExfatVolumeAnalyze::GetVolumeLabel(char* destination, int length) {
  CopyLabel(m_szLabel, destination, length);
}

// ---- lists

VolumeAnalyzerList* CreateVolumeAnalyzers(IStorageDevice* device, uint64_t firstSector) {
  VolumeAnalyzerList* list = new VolumeAnalyzerList;
  list->push_back(new CNtfsVolumeAnalyze(device, firstSector));
  list->push_back(new CFatVolumeAnalyze(device, firstSector));
  list->push_back(new CExt2VolumeAnalyze(device, firstSector));
  list->push_back(new CExfatVolumeAnalyze(device, firstSector));
  return list;
}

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
  r.label[sizeof r.label - 1] = 0;
  DestroyVolumeAnalyzers(list);
  return r;
}
