// Which file system a partition holds, how many sectors it spans and its label.
#pragma once
#include <cstdint>
#include <list>

#include "storage/storage_device.h"

// "FAT12" ... "EXT3" for codes 0 to 5 and "EXFAT" for 8; "UNKNOWN" for the others.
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
};

// The FAT and NTFS recognisers: analysis runs in the constructor; the device
// is used only then.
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

// EXT2 (4) and EXT3 (5) from the superblock at the partition's sector 2 and a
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

typedef std::list<IVolume*> VolumeAnalyzerList;

// NTFS, FAT, EXT2, then exFAT recognisers, all run on (device, first sector). The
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
};
RecognizedVolume RecognizeVolume(IStorageDevice* device, uint64_t firstSector);
