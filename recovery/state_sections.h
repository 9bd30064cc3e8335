// The sections of a recovery-state file and the functions that write and read
// them: the chosen device in a form that finds the same device again in a
// later run, the whole-disk scan's results, the lost partitions and the
// recovered-file tree. Failures of the store arrive as a thrown CRSException;
// the loaders that build objects release them, log the code and rethrow.
#pragma once
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "filesystem/dirbuild_callback.h"
#include "filesystem/file_node.h"
#include "filesystem/irsdata.h"
#include "filesystem/rsdata_io.h"
#include "filesystem/searched_partition_info.h"
#include "platform/kelmtrace/kelmtrace.h"
#include "recovery/device_rows.h"
#include "scan/lost_partition_info.h"
#include "scan/raw_file_info_container.h"
#include "storage/device_collection.h"

extern const GUID kControllerChainSection;
extern const GUID kVolumeReferenceSection;
extern const GUID kDiskReferenceSection;
extern const GUID kSearchControllersSection;
extern const GUID kRawFileInfoSection;
extern const GUID kSearchedPartitionsSection;
extern const GUID kPartitionListSection;
extern const GUID kFileTreeSection;
// Volumes assembled from images: how to make them again (after the disk or
// volume reference, and after the lost-partition list).
extern const GUID kAssembledDiskSection;
extern const GUID kAssembledVolumeSection;
extern const GUID kAssembledPartitionsSection;

// Sizes of the stored forms.
const unsigned kVolumeRowSize = 1277;
const unsigned kDiskRowSize = 548;
const unsigned kDiskIdentityRecordSize = 1816;
const unsigned kMaxVolumeExtents = 32;

// A disk as it is recognised again: its identity texts, then sector 0 with the
// four partition-table entries zeroed.
struct DiskIdentityRecord {
  uint8_t bytes[kDiskIdentityRecordSize];
};

// ---- Stored forms of the rows (pointer slots hold 1 when set, else 0) ----

void EncodeVolumeRow(const PARTITION_DEVICE_INFO* row, uint8_t out[kVolumeRowSize]);
// A row with null pointers; extentCount gets the number of stored extents.
void DecodeVolumeRow(const uint8_t in[kVolumeRowSize], PARTITION_DEVICE_INFO* row, int* extentCount);
void EncodeDiskRow(const DISK_DEVICE_INFO* row, uint8_t out[kDiskRowSize]);
void DecodeDiskRow(const uint8_t in[kDiskRowSize], DISK_DEVICE_INFO* row);

// ---- Device references ----

void BuildDiskIdentity(DiskIdentityRecord* out, CDiskDevice* disk);
// The extent slots before the first one without a disk (32 when all are used).
int CountVolumeExtents(const PARTITION_DEVICE_INFO* row);
bool MatchVolumeMemberIdentities(const PARTITION_DEVICE_INFO* row, const DiskIdentityRecord* identities, int n);

typedef std::list<DISK_DEVICE_INFO> DiskRowList;
typedef std::vector<DISK_DEVICE_INFO*> DiskImageRows;
typedef std::vector<PARTITION_DEVICE_INFO*> VolumeImageRows;

void SaveDiskReference(const DISK_DEVICE_INFO* row, IRSData* writer);
// The disk row with the stored identity, or the image row with the stored
// path (opened again and appended to imageRows when none has it); null when
// neither is there.
DISK_DEVICE_INFO* LoadDiskReference(IRSData* reader, DiskRowList* diskRows, DiskImageRows* imageRows);
DISK_DEVICE_INFO* FindOrOpenDiskImageRow(DISK_DEVICE_INFO* stored, DiskImageRows* imageRows);
DISK_DEVICE_INFO* FindDiskRowByIdentity(IRSData* reader, DiskRowList* diskRows);

void SaveVolumeMemberIdentities(const PARTITION_DEVICE_INFO* row, IRSData* writer);
// The whole section: the row and, for a volume, its member-disk identities.
void SaveVolumeReference(const PARTITION_DEVICE_INFO* row, IRSData* writer);
// The volume row with the stored extents and member disks, the image row with
// the stored path (opened again when needed), or for a raw image file (kind 2)
// a new row over the file that the caller owns; null when none is there.
PARTITION_DEVICE_INFO* LoadVolumeReference(VolumeImageRows* imageRows, CCollectedPartitionDeviceInfoList* volumeRows,
                                           IRSData* reader);
PARTITION_DEVICE_INFO* FindOrOpenVolumeImageRow(PARTITION_DEVICE_INFO* stored, VolumeImageRows* imageRows);
PARTITION_DEVICE_INFO* FindVolumeRowByIdentity(IRSData* reader, const PARTITION_DEVICE_INFO* stored,
                                               int storedExtents, CCollectedPartitionDeviceInfoList* volumeRows);

// Opens the program's compressed image over an index file and checks its
// parts: the device, or null. Tests may put another in; null puts back the
// one that opens a CImageFileDeviceWithDecompress.
typedef IStorageDevice* (*CompressedImageOpener)(const char* indexPath);
void SetCompressedImageOpener(CompressedImageOpener opener);
// Opens an index file through the opener in use; when it does not open,
// *problem (when given) says why, naming the file. A path that is no ".kqi"
// index is opened as any disk image is (OpenDiskImageFile), so an image row
// may stand for a raw or virtual disk image too.
IStorageDevice* OpenCompressedImageDevice(const char* indexPath, std::string* problem = nullptr);

// Whether a path names the program's own image (its index ends in ".kqi").
bool IsOwnImagePath(const char* path);
// Any disk image the readers know: the program's own (by its ".kqi" index,
// parts checked), another tool's (VHD, VHDX, VDI, VMDK, by their marks) or a
// raw image of any name. Null with *problem (empty when the file does not
// open at all); *note tells what the user should know of an image that opens.
IStorageDevice* OpenDiskImageFile(const char* path, std::string* problem, std::string* note = nullptr);

// ---- Scan state (pages 7 and 8) ----

// The search controllers of the scan: count, then per controller its kind and
// its own state. The controller classes plug in through create, which makes an
// empty controller of a stored kind or answers null for a kind it does not know.
// Container: a list or vector of controller pointers that it owns.
template <class Container>
int SaveSearchControllers(IRSData* writer, const Container& controllers);
template <class Container>
int LoadSearchControllers(Container* controllers, IRSData* reader,
                          typename Container::value_type (*create)(uint32_t kind));

void SaveRawFileInfos(const CRawFileInfoContainer* container, IRSData* writer);
void ReadRawFileInfos(IRSData* reader, CRawFileInfoContainer* target);
CRawFileInfoContainer* LoadRawFileInfos(IRSData* reader);

typedef std::vector<CSearchedPartitionInfo*> SearchedPartitionList;
// An empty record of the class a stored kind names, or null.
CSearchedPartitionInfo* NewSearchedPartitionInfoOfKind(uint32_t kind);
int SaveSearchedPartitions(IRSData* writer, const SearchedPartitionList& list);
int LoadSearchedPartitions(SearchedPartitionList* list, IRSData* reader);

// ---- Lost partitions (page 4) ----

// Records in these lists are new-allocated and own their partition device.
typedef std::list<LOST_PARTITION_INFO*> LostPartitionList;
void FreeLostPartitionInfo(LOST_PARTITION_INFO* record);
void FreeLostPartitionList(LostPartitionList* list);

void SavePartitionRecord(IRSData* writer, const LOST_PARTITION_INFO* record);
// Fills a zeroed record and gives it a new window over disk.
void LoadPartitionRecord(IRSData* reader, LOST_PARTITION_INFO* record, IStorageDevice* disk);
int SavePartitionList(IRSData* writer, const LostPartitionList& list, const LOST_PARTITION_INFO* chosen);
int LoadPartitionList(LostPartitionList* list, LOST_PARTITION_INFO** chosen, IStorageDevice* disk, IRSData* reader);

// ---- File tree (page 9) ----

int SaveFileProperties(IRSData* writer, IFileProperties* properties);
// Throws CRSException 5 for a type that names no properties class.
IFileProperties* LoadFileProperties(IRSData* reader);
// 1, or 0 without writing for a null root. The section begins with 2: its
// names are in the tree's own form (platform/name_text.h).
int SaveFileTree(IRSData* writer, CFileSystemNode* root, IDIRBuildCallback* progress);
// The tree, or null when the section begins with neither 1 nor 2. A tree
// that begins with 1 was written with ANSI names: they are read as such.
CFileSystemNode* LoadFileTree(IRSData* reader, IDIRBuildCallback* progress);
void FreeLoadedFileTree(CFileNode* root);

// ---- Templates ----

template <class Container>
int SaveSearchControllers(IRSData* writer, const Container& controllers) {
  try {
    writer->BeginSection(kSearchControllersSection);
    rsio::PutU64(writer, controllers.size());
    for (auto c : controllers) {
      rsio::PutU32(writer, static_cast<uint32_t>(c->GetControllerKind()));
      c->SaveState(writer);
    }
    writer->EndSection();
  } catch (const IRSException& e) {
    ReleaseTrace("RS Exception:%d", e.GetErrorCode());
    throw;
  }
  return 1;
}

template <class Container>
int LoadSearchControllers(Container* controllers, IRSData* reader,
                          typename Container::value_type (*create)(uint32_t kind)) {
  typename Container::value_type loading = nullptr;
  try {
    reader->BeginSection(kSearchControllersSection);
    uint64_t count = rsio::GetU64(reader);
    for (uint64_t i = 0; i < count; ++i) {
      // A kind that names no controller leaves a state of unknown length behind it.
      loading = create ? create(rsio::GetU32(reader)) : nullptr;
      if (!loading) rsio::FailDamaged();
      loading->LoadState(reader);
      controllers->push_back(loading);
      loading = nullptr;
    }
    reader->EndSection();
  } catch (const IRSException& e) {
    ReleaseTrace("RS Exception:%d", e.GetErrorCode());
    delete loading;
    for (auto c : *controllers) delete c;
    controllers->clear();
    throw;
  }
  return 1;
}
