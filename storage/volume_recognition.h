// Which file system a partition holds, how many sectors it spans and its label.
#pragma once
#include <cstdint>
#include <list>

#include "storage/storage_device.h"

// The kind's name for a kind a boot-sector recogniser can report (FAT12,
// FAT16, FAT32, NTFS, EXT2, EXT3, EXFAT, EXT4); "UNKNOWN" for the others.
const char* GetFileSystemTypeName(int fsType);
// Layout names of dynamic volumes by (code - 2) for codes 2 to 6; "UNKNOWN" otherwise.
const char* GetDynamicVolumeTypeName(int index);

const size_t kVolumeLabelSize = 100;

class IVolume {
 public:
  virtual ~IVolume() {}
  // FS_UNKNOWN when the recogniser did not recognise its file system.
  virtual FS_TYPE GetFileSystemType() = 0;
  // Sectors the file system spans from the partition's first sector; 0 when not recognised.
  virtual uint64_t GetTotalSectors() = 0;
  virtual void GetVolumeLabel(char* destination, int length) = 0;
  // Which copy of the boot sector or superblock the volume was recognised
  // from when not the primary ("backup boot sector at sector 6"), else "".
  virtual const char* GetCopyUsed() { return m_copy; }

 protected:
  char m_copy[64] = {0};
};

// The recognisers: analysis runs in the constructor; the device is used only
// then.
class CFatVolumeAnalyze : public IVolume {
 public:
  CFatVolumeAnalyze(IStorageDevice* device, uint64_t firstSector);
  FS_TYPE GetFileSystemType() override { return m_type; }
  uint64_t GetTotalSectors() override { return m_llTotalSectors; }
  // Copies min(length, 100) bytes of the label buffer.
  void GetVolumeLabel(char* destination, int length) override;

 private:
  void Analyze(IStorageDevice* device, uint64_t firstSector);
  FS_TYPE m_type;
  char m_szLabel[kVolumeLabelSize];
  uint64_t m_llTotalSectors;
};

class CNtfsVolumeAnalyze : public IVolume {
 public:
  CNtfsVolumeAnalyze(IStorageDevice* device, uint64_t firstSector);
  FS_TYPE GetFileSystemType() override { return m_type; }
  uint64_t GetTotalSectors() override { return m_llTotalSectors; }
  void GetVolumeLabel(char* destination, int length) override;

 private:
  void Analyze(IStorageDevice* device, uint64_t firstSector);
  FS_TYPE m_type;
  char m_szLabel[kVolumeLabelSize];
  uint64_t m_llTotalSectors;
};

// EXT2, EXT3 and EXT4 from the superblock at the partition's sector 2 and a
// descriptor table that fits its groups.
class CExt2VolumeAnalyze : public IVolume {
 public:
  CExt2VolumeAnalyze(IStorageDevice* device, uint64_t firstSector);
  FS_TYPE GetFileSystemType() override { return m_type; }
  uint64_t GetTotalSectors() override { return m_llTotalSectors; }
  // Copies min(label length + 1, length) bytes and ends the buffer with a NUL.
  void GetVolumeLabel(char* destination, int length) override;

 private:
  FS_TYPE m_type;
  char m_szLabel[40];
  uint64_t m_llTotalSectors;
};

// exFAT from the main boot region, else the backup one.
class CExfatVolumeAnalyze : public IVolume {
 public:
  CExfatVolumeAnalyze(IStorageDevice* device, uint64_t firstSector);
  FS_TYPE GetFileSystemType() override { return m_type; }
  uint64_t GetTotalSectors() override { return m_llTotalSectors; }
  void GetVolumeLabel(char* destination, int length) override;

 private:
  FS_TYPE m_type;
  char m_szLabel[kVolumeLabelSize];
  uint64_t m_llTotalSectors;
};

// A recogniser that settles kind, size and label in its constructor and keeps
// them as they are; the label is cut to the buffer it is copied into.
class CRecognizedVolume : public IVolume {
 public:
  FS_TYPE GetFileSystemType() override { return m_type; }
  uint64_t GetTotalSectors() override { return m_sectors; }
  void GetVolumeLabel(char* destination, int length) override;

 protected:
  FS_TYPE m_type = FS_UNKNOWN;
  uint64_t m_sectors = 0;
  char m_label[kVolumeLabelSize] = {0};
};

// One recogniser family of the kinds' list: NewVolumeRecognizer_<Boot>, defined
// beside its recogniser.
typedef IVolume* VolumeRecognizerFn(IStorageDevice* device, uint64_t firstSector);
#define LMX_FS_DECLARE_RECOGNIZER(code, Id, name, Boot, ...) VolumeRecognizerFn NewVolumeRecognizer_##Boot;
LMX_FILE_SYSTEM_KINDS(LMX_FS_DECLARE_RECOGNIZER)
#undef LMX_FS_DECLARE_RECOGNIZER

typedef std::list<IVolume*> VolumeAnalyzerList;

// One recogniser of each family of the kinds' list, in their order of trial
// (today NTFS, FAT, EXT2, then exFAT), all run on (device, first sector). The
// list owns them: DestroyVolumeAnalyzers.
VolumeAnalyzerList* CreateVolumeAnalyzers(IStorageDevice* device, uint64_t firstSector);
// The first that recognised its file system, else the last of the list.
IVolume* FindRecognizedVolume(VolumeAnalyzerList* list);
void DestroyVolumeAnalyzers(VolumeAnalyzerList* list);

// For a boot sector already in memory: the FAT type, else NTFS, else exFAT
// (the boot sector's own checks), else FS_UNKNOWN.
FS_TYPE DetectFileSystemType(const uint8_t* sector);

// What the usual calling pattern copies into a caller's record.
struct RecognizedVolume {
  FS_TYPE type = FS_UNKNOWN;
  uint64_t totalSectors = 0;
  char label[kVolumeLabelSize] = {0};
  char copy[64] = {0};  // GetCopyUsed of the recogniser
};
RecognizedVolume RecognizeVolume(IStorageDevice* device, uint64_t firstSector);
