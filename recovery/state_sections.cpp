// The sections of a recovery-state file.
#include "recovery/state_sections.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <iterator>
#include <new>
#include <string>

#include "filesystem/dirbuild_callback.h"
#include "filesystem/fat_searched_partition_info.h"
#include "storage/images/virtual_disk.h"
#include "filesystem/ntfs_searched_partition_info.h"
#include "filesystem/tree_block_pool.h"
#include "platform/memory_use.h"
#include "platform/name_text.h"
#include "recovery/assembled_volumes.h"
#include "recovery/disk_image.h"
#include "scan/ext2_search_controller.h"
#include "storage/file_handle.h"
#include "storage/images/virtual_disk.h"
#include "storage/partition_device.h"
#include "storage/volume_device.h"

const GUID kControllerChainSection = {0x6EAE44F1, 0x5CA7, 0x49F8, {0xBD, 0x8D, 0x71, 0x26, 0xD4, 0x46, 0xAA, 0xCA}};
const GUID kVolumeReferenceSection = {0x94F5F416, 0x4317, 0x4567, {0xAE, 0x44, 0x15, 0xB3, 0x21, 0x4E, 0xD9, 0x98}};
const GUID kDiskReferenceSection = {0xB072A676, 0x0548, 0x468B, {0xBA, 0x9E, 0x91, 0x09, 0x3A, 0x63, 0xB5, 0x17}};
const GUID kSearchControllersSection = {0x409B6394, 0xF681, 0x4E88, {0xA2, 0x0F, 0x5D, 0x63, 0x57, 0x82, 0xED, 0x75}};
const GUID kRawFileInfoSection = {0x0F1F07F2, 0xA023, 0x4DEF, {0x94, 0x0E, 0x2C, 0xE8, 0x0A, 0x7A, 0x8D, 0x3D}};
const GUID kSearchedPartitionsSection = {0x9332EB72, 0x887D, 0x4145, {0x93, 0x7D, 0xC3, 0xC9, 0x18, 0xEA, 0x09, 0xFE}};
const GUID kPartitionListSection = {0x7DC06525, 0x638A, 0x4A8C, {0xB7, 0xD1, 0x64, 0x19, 0x64, 0x12, 0x47, 0xDB}};
const GUID kFileTreeSection = {0xD208F26C, 0x078C, 0x4E34, {0x9D, 0x71, 0xD9, 0x1F, 0x53, 0x5F, 0x7B, 0x57}};
const GUID kAssembledDiskSection = {0x3C2B8E51, 0x7A1D, 0x4F06, {0x8B, 0x52, 0x1E, 0x94, 0xC7, 0x3A, 0x60, 0xD2}};
const GUID kAssembledVolumeSection = {0x5E7F0C13, 0x2B44, 0x4A9E, {0x91, 0x3D, 0x6C, 0x08, 0xAF, 0x57, 0xE2, 0x1B}};
const GUID kAssembledPartitionsSection = {
    0xA4D1963E, 0x58C0, 0x4B27, {0xAE, 0x19, 0x73, 0x2F, 0x0B, 0xD6, 0x84, 0x5C}};

namespace {

const uint32_t kGroupEnd = 0xFFFFFFFFu;
const unsigned kStoredLabelBytes = 40;

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint64_t Get64(const uint8_t* p) { return uint64_t(Get32(p)) | (uint64_t(Get32(p + 4)) << 32); }
uint32_t Slot(const void* pointer) { return pointer ? 1u : 0u; }

// Volume row offsets of the stored form.
const unsigned kVrKind = 0, kVrDevice = 4, kVrDynamic = 8, kVrFsType = 12, kVrLetter = 16, kVrLabel = 17,
               kVrFloppy = 117, kVrUsb = 121, kVrExtents = 125, kVrExtentSize = 20, kVrParent = 765;
// The image layout after the device slot.
const unsigned kVrImageArea = 8;
// Disk row offsets.
const unsigned kDrKind = 0, kDrDevice = 4, kDrTracks = 8, kDrUsbOrId = 12, kDrDisk = 16, kDrDescription = 20,
               kDrTitle = 16, kDrSectors = 276, kDrPath = 284, kDrUnused = 544;

// An image whose index or parts are missing or damaged is not used.
IStorageDevice* OpenCheckedImage(const char* indexPath, std::string* problem) {
  std::unique_ptr<CImageFileDeviceWithDecompress> device(new CImageFileDeviceWithDecompress(indexPath));
  if (!device->CheckParts()) {
    if (problem) *problem = device->GetProblem();
    return nullptr;
  }
  return device.release();
}
IStorageDevice* OpenCompressedImage(const char* indexPath) { return OpenCheckedImage(indexPath, nullptr); }

CompressedImageOpener g_imageOpener = OpenCompressedImage;

// The index path of a state file's image row is a stored path like the part
// list's lines: only a full path is opened (the image itself refuses an index
// that is no regular file).
IStorageDevice* OpenStoredImage(const char* indexPath) {
  if (!IsStoredFilePath(indexPath)) {
    ReleaseTrace("Disk image %s: not a full path with a drive letter", indexPath);
    return nullptr;
  }
  std::string problem;
  IStorageDevice* device = OpenCompressedImageDevice(indexPath, &problem);
  if (!device && !problem.empty()) ReleaseTrace("Disk image %s", problem.c_str());
  return device;
}

// A stored text ends inside its field, whatever the file holds.
void EndText(char* field, size_t size) { field[size - 1] = 0; }

[[noreturn]] void Rethrow(const IRSException& e) {
  ReleaseTrace("RS Exception:%d", e.GetErrorCode());
  throw;
}

// An assembled volume's recipe in a section of its own after the row's, so
// that files written before it load as they did.
void SaveRecipeSection(IRSData* writer, const GUID& id, IStorageDevice* device) {
  const AssembledVolumeRecipe* recipe = AssembledVolumeRecipeOf(device);
  if (!recipe) return;
  writer->BeginSection(id);
  WriteAssembledRecipe(writer, *recipe);
  writer->EndSection();
}

// The volume made again from the section, or null when the file has none (or a damaged one).
std::shared_ptr<IStorageDevice> ReopenFromRecipeSection(IRSData* reader, const GUID& id) {
  AssembledVolumeRecipe recipe;
  // Files written before volumes were kept have none: that is no damage.
  if (!reader->HasSection(id)) return nullptr;
  try {
    reader->BeginSection(id);
    ReadAssembledRecipe(reader, &recipe);
    reader->EndSection();
  } catch (const IRSException& e) {
    ReleaseTrace("No assembled volume in the state file (RS Exception:%d)", e.GetErrorCode());
    return nullptr;
  }
  std::string note;
  std::shared_ptr<IStorageDevice> device = ReopenAssembledVolume(recipe, &note);
  NoteAssembledReopen(note);
  return device;
}

}  // namespace

void SetCompressedImageOpener(CompressedImageOpener opener) {
  g_imageOpener = opener ? opener : OpenCompressedImage;
}

bool IsOwnImagePath(const char* path) {
  const size_t n = path ? std::strlen(path) : 0;
  return n >= 4 && std::strcmp(path + n - 4, ".kqi") == 0;
}

IStorageDevice* OpenDiskImageFile(const char* path, std::string* problem, std::string* note) {
  if (problem) problem->clear();
  if (note) note->clear();
  if (!path) return nullptr;
  if (IsOwnImagePath(path)) return OpenCompressedImageDevice(path, problem);
  // A pipe or a device would make every read wait or lie.
  HANDLE h = CreateFileByName(NameOfAnsiPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE) {
    if (problem) *problem = std::string(path) + ": cannot be opened";
    return nullptr;
  }
  const bool regular = GetFileType(h) == FILE_TYPE_DISK;
  CloseHandle(h);
  if (!regular) {
    if (problem) *problem = std::string(path) + ": not a regular file";
    return nullptr;
  }
  std::string why;
  IStorageDevice* device = OpenImageFileDevice(path, RememberedImageChoices(path), &why, note);
  if (!device && problem) *problem = why.empty() ? std::string(path) + ": cannot be opened" : why;
  return device;
}

IStorageDevice* OpenCompressedImageDevice(const char* indexPath, std::string* problem) {
  if (problem) problem->clear();
  if (!indexPath) return nullptr;
  if (!IsOwnImagePath(indexPath) && g_imageOpener == OpenCompressedImage)
    return OpenDiskImageFile(indexPath, problem);
  if (g_imageOpener == OpenCompressedImage)
    return OpenCheckedImage(indexPath, problem);
  IStorageDevice* device = g_imageOpener(indexPath);
  if (!device && problem) *problem = std::string(indexPath) + ": cannot be opened";
  return device;
}

// ---- Stored forms ----

void EncodeVolumeRow(const PARTITION_DEVICE_INFO* row, uint8_t out[kVolumeRowSize]) {
  std::memset(out, 0, kVolumeRowSize);
  Put32(out + kVrKind, row->nKind);
  Put32(out + kVrDevice, Slot(row->pDevice));
  if (row->nKind != VOLUME_ROW_VOLUME) {
    PARTITION_DEVICE_INFO copy;
    std::memcpy(&copy, row, sizeof copy);
    uint8_t* area = VolumeImageArea(&copy);
    Put32(out + kVrImageArea + kVolumeImageIdAt, GetVolumeImageId(&copy));
    std::memcpy(out + kVrImageArea + kVolumeImageTitleAt, area + kVolumeImageTitleAt, kRowTextSize);
    Put64(out + kVrImageArea + kVolumeImageSectorsAt, GetVolumeImageSectors(&copy));
    std::memcpy(out + kVrImageArea + kVolumeImagePathAt, area + kVolumeImagePathAt, kRowTextSize);
    return;
  }
  Put32(out + kVrDynamic, row->bDynamic);
  Put32(out + kVrFsType, uint32_t(row->fsType));
  out[kVrLetter] = uint8_t(row->cDriveLetter);
  std::memcpy(out + kVrLabel, row->szLabel, sizeof row->szLabel);
  Put32(out + kVrFloppy, row->bFloppy);
  Put32(out + kVrUsb, row->bUsb);
  for (unsigned i = 0; i < kMaxVolumeExtents; ++i) {
    uint8_t* e = out + kVrExtents + i * kVrExtentSize;
    Put64(e, row->Extents[i].llStartSector);
    Put64(e + 8, row->Extents[i].llSectorCount);
    Put32(e + 16, Slot(row->Extents[i].pDisk));
  }
  std::memcpy(out + kVrParent, row->szParentDisk, sizeof row->szParentDisk);
}

void DecodeVolumeRow(const uint8_t in[kVolumeRowSize], PARTITION_DEVICE_INFO* row, int* extentCount) {
  std::memset(row, 0, sizeof *row);
  row->nKind = Get32(in + kVrKind);
  *extentCount = 0;
  if (row->nKind != VOLUME_ROW_VOLUME) {
    uint8_t* area = VolumeImageArea(row);
    SetVolumeImageId(row, Get32(in + kVrImageArea + kVolumeImageIdAt));
    std::memcpy(area + kVolumeImageTitleAt, in + kVrImageArea + kVolumeImageTitleAt, kRowTextSize);
    SetVolumeImageSectors(row, Get64(in + kVrImageArea + kVolumeImageSectorsAt));
    std::memcpy(area + kVolumeImagePathAt, in + kVrImageArea + kVolumeImagePathAt, kRowTextSize);
    EndText(VolumeImageTitle(row), kRowTextSize);
    EndText(VolumeImagePath(row), kRowTextSize);
    return;
  }
  row->bDynamic = Get32(in + kVrDynamic);
  row->fsType = FS_TYPE(Get32(in + kVrFsType));
  row->cDriveLetter = char(in[kVrLetter]);
  std::memcpy(row->szLabel, in + kVrLabel, sizeof row->szLabel);
  EndText(row->szLabel, sizeof row->szLabel);
  row->bFloppy = Get32(in + kVrFloppy);
  row->bUsb = Get32(in + kVrUsb);
  bool counting = true;
  for (unsigned i = 0; i < kMaxVolumeExtents; ++i) {
    const uint8_t* e = in + kVrExtents + i * kVrExtentSize;
    row->Extents[i].llStartSector = Get64(e);
    row->Extents[i].llSectorCount = Get64(e + 8);
    if (counting && Get32(e + 16) != 0)
      ++*extentCount;
    else
      counting = false;
  }
  std::memcpy(row->szParentDisk, in + kVrParent, sizeof row->szParentDisk);
  EndText(row->szParentDisk, sizeof row->szParentDisk);
}

void EncodeDiskRow(const DISK_DEVICE_INFO* row, uint8_t out[kDiskRowSize]) {
  std::memset(out, 0, kDiskRowSize);
  Put32(out + kDrKind, row->nKind);
  Put32(out + kDrDevice, Slot(row->pDevice));
  Put32(out + kDrTracks, row->nTracksPerCylinder);
  Put32(out + kDrUsbOrId, row->bUsb);
  if (row->nKind == DISK_ROW_PHYSICAL) {
    Put32(out + kDrDisk, Slot(row->disk.pDisk));
    std::memcpy(out + kDrDescription, row->disk.szDescription, kDiskDescriptionSize);
  } else {
    std::memcpy(out + kDrTitle, row->image.szTitle, kRowTextSize);
    Put32(out + kDrSectors, row->image.nSectorsLow);
    Put32(out + kDrSectors + 4, row->image.nSectorsHigh);
    std::memcpy(out + kDrPath, row->image.szImagePath, kRowTextSize);
    std::memcpy(out + kDrUnused, row->image.unused, sizeof row->image.unused);
  }
}

void DecodeDiskRow(const uint8_t in[kDiskRowSize], DISK_DEVICE_INFO* row) {
  std::memset(row, 0, sizeof *row);
  row->nKind = Get32(in + kDrKind);
  row->nTracksPerCylinder = Get32(in + kDrTracks);
  row->bUsb = Get32(in + kDrUsbOrId);
  if (row->nKind == DISK_ROW_PHYSICAL) {
    std::memcpy(row->disk.szDescription, in + kDrDescription, kDiskDescriptionSize);
    EndText(row->disk.szDescription, kDiskDescriptionSize);
  } else {
    std::memcpy(row->image.szTitle, in + kDrTitle, kRowTextSize);
    row->image.nSectorsLow = Get32(in + kDrSectors);
    row->image.nSectorsHigh = Get32(in + kDrSectors + 4);
    std::memcpy(row->image.szImagePath, in + kDrPath, kRowTextSize);
    EndText(row->image.szTitle, kRowTextSize);
    EndText(row->image.szImagePath, kRowTextSize);
  }
}

// ---- Device references ----

void BuildDiskIdentity(DiskIdentityRecord* out, CDiskDevice* disk) {
  std::memset(out->bytes, 0, sizeof out->bytes);
  if (!disk) return;
  DISK_IDENTITY id;
  std::memset(&id, 0, sizeof id);
  if (disk->GetDiskIdentity(&id)) {
    Put32(out->bytes, id.BusType);
    uint8_t* p = out->bytes + 4;
    for (const char* text : {id.Vendor, id.Product, id.Revision, id.SerialNumber, id.BusTypeName}) {
      std::memcpy(p, text, 260);
      p += 260;
    }
  }
  uint8_t sector[kSectorSize];
  std::memset(sector, 0, sizeof sector);
  if (!disk->ReadSectors(sector, 0, 1)) std::memset(sector, 0, sizeof sector);
  // The partition table may change between runs; the boot code and signature do not.
  std::memset(sector + 446, 0, 64);
  std::memcpy(out->bytes + sizeof(DISK_IDENTITY), sector, sizeof sector);
}

int CountVolumeExtents(const PARTITION_DEVICE_INFO* row) {
  for (unsigned i = 0; i < kMaxVolumeExtents; ++i)
    if (!row->Extents[i].pDisk) return int(i);
  return int(kMaxVolumeExtents);
}

namespace {

bool SameExtents(const PARTITION_DEVICE_INFO* a, int countA, const PARTITION_DEVICE_INFO* b, int countB) {
  if (a->bDynamic != b->bDynamic || a->fsType != b->fsType || a->cDriveLetter != b->cDriveLetter ||
      a->bFloppy != b->bFloppy || countA != countB)
    return false;
  for (int i = 0; i < countA; ++i)
    if (a->Extents[i].llStartSector != b->Extents[i].llStartSector ||
        a->Extents[i].llSectorCount != b->Extents[i].llSectorCount)
      return false;
  return true;
}

}  // namespace

bool MatchVolumeMemberIdentities(const PARTITION_DEVICE_INFO* row, const DiskIdentityRecord* identities, int n) {
  if (CountVolumeExtents(row) != n) return false;
  for (int i = 0; i < n; ++i) {
    DiskIdentityRecord now;
    BuildDiskIdentity(&now, row->Extents[i].pDisk);
    if (std::memcmp(now.bytes, identities[i].bytes, sizeof now.bytes) != 0) return false;
  }
  return true;
}

namespace {

// Records appended after an image row inside its reference section: a mark
// in bytes of the row that older files leave zero says they follow (their
// count, then each its type and length first, so that a reader steps over a
// type it does not know). Older readers stop at the row. Types are
// appended, never renumbered.
const uint32_t kRowRecordsFollow = 0x52524D4Cu;
enum : uint32_t {
  kImageRowChoicesRecord = 1,  // the parent disk and the snapshot chosen for the image
};
const unsigned kDiskRowMarkAt = kDrUnused, kVolumeRowMarkAt = kVrImageArea + kVolumeImageAreaSize;
const uint32_t kMaxRowRecords = 64, kMaxRowRecordBytes = 1u << 16;

void PutText(IRSData* writer, const std::string& text) {
  rsio::PutU32(writer, uint32_t(text.size()));
  if (!text.empty()) writer->Write(text.data(), uint32_t(text.size()));
}

std::string GetText(IRSData* reader, uint32_t* left) {
  if (*left < 4) rsio::FailDamaged();
  const uint32_t n = rsio::GetU32(reader);
  *left -= 4;
  if (n > *left) rsio::FailDamaged();
  std::string text(n, '\0');
  if (n) reader->Read(&text[0], n);
  *left -= n;
  return text;
}

// Writes the row with its records after it.
void WriteImageRow(uint8_t* raw, uint32_t size, unsigned markAt, const char* path, IRSData* writer) {
  const ImageChoices choices = RememberedImageChoices(path);
  const bool chosen = !choices.parent.empty() || !choices.snapshot.empty();
  if (chosen) Put32(raw + markAt, kRowRecordsFollow);
  writer->Write(raw, size);
  if (!chosen) return;
  rsio::PutU32(writer, 1);
  rsio::PutU32(writer, kImageRowChoicesRecord);
  rsio::PutU32(writer, uint32_t(8 + choices.parent.size() + choices.snapshot.size()));
  PutText(writer, choices.parent);
  PutText(writer, choices.snapshot);
}

// The records after an image row: what they choose is remembered for the
// image's path before it is opened, and a row without them opens with no
// choices, whatever was chosen for the path in this run.
void ReadImageRowRecords(const uint8_t* raw, unsigned markAt, const char* path, IRSData* reader) {
  ImageChoices choices;
  if (Get32(raw + markAt) == kRowRecordsFollow) {
    const uint32_t count = rsio::GetU32(reader);
    if (count > kMaxRowRecords) rsio::FailDamaged();
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t type = rsio::GetU32(reader);
      uint32_t left = rsio::GetU32(reader);
      if (left > kMaxRowRecordBytes) rsio::FailDamaged();
      if (type == kImageRowChoicesRecord) {
        choices.parent = GetText(reader, &left);
        choices.snapshot = GetText(reader, &left);
      }
      if (left) {
        std::vector<uint8_t> skipped;
        rsio::GetBytesChunked(reader, left, skipped);
      }
    }
  }
  RememberImageChoices(path, choices);
}

}  // namespace

void SaveDiskReference(const DISK_DEVICE_INFO* row, IRSData* writer) {
  writer->BeginSection(kDiskReferenceSection);
  uint8_t raw[kDiskRowSize];
  EncodeDiskRow(row, raw);
  if (row->nKind == DISK_ROW_PHYSICAL) {
    writer->Write(raw, sizeof raw);
    DiskIdentityRecord id;
    BuildDiskIdentity(&id, row->disk.pDisk ? row->disk.pDisk : dynamic_cast<CDiskDevice*>(row->pDevice));
    writer->Write(id.bytes, sizeof id.bytes);
  } else {
    char path[kRowTextSize];
    std::memcpy(path, row->image.szImagePath, sizeof path);
    EndText(path, sizeof path);
    WriteImageRow(raw, sizeof raw, kDiskRowMarkAt, path, writer);
  }
  writer->EndSection();
  SaveRecipeSection(writer, kAssembledDiskSection, row->pDevice);
}

DISK_DEVICE_INFO* FindOrOpenDiskImageRow(DISK_DEVICE_INFO* stored, DiskImageRows* imageRows) {
  if (stored->nKind != DISK_ROW_IMAGE) return nullptr;  // no row of another kind is ever stored
  EndText(stored->image.szImagePath, kRowTextSize);
  for (DISK_DEVICE_INFO* r : *imageRows)
    if (r->nKind != DISK_ROW_PHYSICAL && std::strcmp(r->image.szImagePath, stored->image.szImagePath) == 0) return r;
  IStorageDevice* device = OpenStoredImage(stored->image.szImagePath);
  if (!device) return nullptr;
  DISK_DEVICE_INFO* row = new DISK_DEVICE_INFO(*stored);
  row->pDevice = device;
  imageRows->push_back(row);
  return row;
}

DISK_DEVICE_INFO* FindDiskRowByIdentity(IRSData* reader, DiskRowList* diskRows) {
  DiskIdentityRecord stored;
  reader->Read(stored.bytes, sizeof stored.bytes);
  for (DISK_DEVICE_INFO& r : *diskRows) {
    if (r.nKind == 2) continue;
    DiskIdentityRecord now;
    BuildDiskIdentity(&now, r.disk.pDisk ? r.disk.pDisk : dynamic_cast<CDiskDevice*>(r.pDevice));
    if (std::memcmp(now.bytes, stored.bytes, sizeof now.bytes) == 0) return &r;
  }
  return nullptr;
}

DISK_DEVICE_INFO* LoadDiskReference(IRSData* reader, DiskRowList* diskRows, DiskImageRows* imageRows) {
  reader->BeginSection(kDiskReferenceSection);
  uint8_t raw[kDiskRowSize];
  reader->Read(raw, sizeof raw);
  DISK_DEVICE_INFO stored;
  DecodeDiskRow(raw, &stored);
  if (stored.nKind != DISK_ROW_PHYSICAL) {
    ReadImageRowRecords(raw, kDiskRowMarkAt, stored.image.szImagePath, reader);
  }
  DISK_DEVICE_INFO* found = stored.nKind != DISK_ROW_PHYSICAL ? FindOrOpenDiskImageRow(&stored, imageRows)
                                                              : FindDiskRowByIdentity(reader, diskRows);
  reader->EndSection();
  if (!found && stored.nKind == DISK_ROW_IMAGE)
    if (std::shared_ptr<IStorageDevice> device = ReopenFromRecipeSection(reader, kAssembledDiskSection)) {
      found = new DISK_DEVICE_INFO(stored);
      found->pDevice = new CSharedStorageDevice(device);
      imageRows->push_back(found);
    }
  return found;
}

void SaveVolumeMemberIdentities(const PARTITION_DEVICE_INFO* row, IRSData* writer) {
  const int n = CountVolumeExtents(row);
  for (int i = 0; i < n; ++i) {
    DiskIdentityRecord id;
    BuildDiskIdentity(&id, row->Extents[i].pDisk);
    writer->Write(id.bytes, sizeof id.bytes);
  }
}

void SaveVolumeReference(const PARTITION_DEVICE_INFO* row, IRSData* writer) {
  writer->BeginSection(kVolumeReferenceSection);
  uint8_t raw[kVolumeRowSize];
  EncodeVolumeRow(row, raw);
  if (row->nKind == VOLUME_ROW_VOLUME) {
    writer->Write(raw, sizeof raw);
    SaveVolumeMemberIdentities(row, writer);
  } else {
    PARTITION_DEVICE_INFO copy;
    std::memcpy(&copy, row, sizeof copy);
    char* path = VolumeImagePath(&copy);
    EndText(path, kRowTextSize);
    WriteImageRow(raw, sizeof raw, kVolumeRowMarkAt, path, writer);
  }
  writer->EndSection();
  SaveRecipeSection(writer, kAssembledVolumeSection, row->pDevice);
}

PARTITION_DEVICE_INFO* FindOrOpenVolumeImageRow(PARTITION_DEVICE_INFO* stored, VolumeImageRows* imageRows) {
  char* path = VolumeImagePath(stored);
  EndText(path, kRowTextSize);
  EndText(VolumeImageTitle(stored), kRowTextSize);
  if (stored->nKind == VOLUME_ROW_RAW_IMAGE) {
    for (PARTITION_DEVICE_INFO* r : *imageRows)
      if (r->nKind == VOLUME_ROW_RAW_IMAGE && std::strcmp(VolumeImagePath(r), path) == 0) return r;
    // Else it is opened again by its path, when that is a full path to a
    // regular file; the caller takes the new record.
    HANDLE probe = INVALID_HANDLE_VALUE;
    const char* why = nullptr;
    if (!OpenStoredFileForReading(&probe, path, &why)) {
      ReleaseTrace("Image file %s: %s", path, why);
      return nullptr;
    }
    CloseFileHandle(&probe);
    std::string problem;
    std::unique_ptr<IStorageDevice> device(OpenImageFileDevice(path, RememberedImageChoices(path), &problem));
    if (!device) {
      if (!problem.empty()) ReleaseTrace("Image file %s: %s", path, problem.c_str());
      return nullptr;
    }
    PARTITION_DEVICE_INFO* row = new PARTITION_DEVICE_INFO(*stored);
    row->pDevice = device.release();
    return row;
  }
  if (stored->nKind != VOLUME_ROW_IMAGE) return nullptr;
  for (PARTITION_DEVICE_INFO* r : *imageRows)
    if (r->nKind == VOLUME_ROW_IMAGE && std::strcmp(VolumeImagePath(r), path) == 0) return r;
  IStorageDevice* device = OpenStoredImage(path);
  if (!device) return nullptr;
  PARTITION_DEVICE_INFO* row = new PARTITION_DEVICE_INFO(*stored);
  row->pDevice = device;
  imageRows->push_back(row);
  return row;
}

PARTITION_DEVICE_INFO* FindVolumeRowByIdentity(IRSData* reader, const PARTITION_DEVICE_INFO* stored,
                                               int storedExtents, CCollectedPartitionDeviceInfoList* volumeRows) {
  std::vector<DiskIdentityRecord> ids(static_cast<size_t>(storedExtents));
  for (DiskIdentityRecord& id : ids) reader->Read(id.bytes, sizeof id.bytes);
  for (PARTITION_DEVICE_INFO& r : *volumeRows) {
    if (r.nKind == 2) continue;
    const int n = CountVolumeExtents(&r);
    if (SameExtents(stored, storedExtents, &r, n) && MatchVolumeMemberIdentities(&r, ids.data(), storedExtents))
      return &r;
  }
  return nullptr;
}

PARTITION_DEVICE_INFO* LoadVolumeReference(VolumeImageRows* imageRows, CCollectedPartitionDeviceInfoList* volumeRows,
                                           IRSData* reader) {
  reader->BeginSection(kVolumeReferenceSection);
  uint8_t raw[kVolumeRowSize];
  reader->Read(raw, sizeof raw);
  PARTITION_DEVICE_INFO stored;
  int extents = 0;
  DecodeVolumeRow(raw, &stored, &extents);
  if (stored.nKind != VOLUME_ROW_VOLUME) {
    ReadImageRowRecords(raw, kVolumeRowMarkAt, VolumeImagePath(&stored), reader);
  }
  PARTITION_DEVICE_INFO* found = stored.nKind != VOLUME_ROW_VOLUME
                                     ? FindOrOpenVolumeImageRow(&stored, imageRows)
                                     : FindVolumeRowByIdentity(reader, &stored, extents, volumeRows);
  reader->EndSection();
  // A raw-image row over an assembled volume: a new row the caller takes, as for a file opened again.
  if (!found && stored.nKind == VOLUME_ROW_RAW_IMAGE)
    if (std::shared_ptr<IStorageDevice> device = ReopenFromRecipeSection(reader, kAssembledVolumeSection)) {
      found = new PARTITION_DEVICE_INFO(stored);
      found->pDevice = new CSharedStorageDevice(device);
    }
  return found;
}

// ---- Scan state ----

void SaveRawFileInfos(const CRawFileInfoContainer* container, IRSData* writer) {
  rsio::PutU64(writer, container->GetCount());
  for (const CRawFileInfo* h : container->Hits()) {
    uint8_t b[22];
    Put64(b, h->llStartSector);
    // A hit in pieces is kept unsized: its size walk finds the pieces again
    // when the tree is built, and the record stays one run, as every reader knows it.
    Put64(b + 8, h->pPieces ? 0 : h->llFileSize);
    Put32(b + 16, h->dwFileType);
    b[20] = uint8_t(h->dwAnalyserType);
    b[21] = uint8_t(h->dwAnalyserType >> 8);
    writer->Write(b, sizeof b);
  }
}

void ReadRawFileInfos(IRSData* reader, CRawFileInfoContainer* target) {
  const uint64_t count = rsio::GetU64(reader);
  for (uint64_t i = 0; i < count; ++i) {
    uint8_t b[22];
    reader->Read(b, sizeof b);
    CRawFileInfo* h = NewRawFileInfo();
    if (!h) throw std::bad_alloc();
    h->llStartSector = Get64(b);
    h->llFileSize = Get64(b + 8);
    h->dwFileType = Get32(b + 16);
    h->dwAnalyserType = (h->dwAnalyserType & 0xFFFF0000u) | uint32_t(b[20] | (b[21] << 8));
    target->AddHit(h);
  }
}

CRawFileInfoContainer* LoadRawFileInfos(IRSData* reader) {
  CRawFileInfoContainer* container = nullptr;
  try {
    reader->BeginSection(kRawFileInfoSection);
    container = new CRawFileInfoContainer();
    ReadRawFileInfos(reader, container);
    reader->EndSection();
  } catch (const IRSException& e) {
    delete container;
    Rethrow(e);
  }
  return container;
}

// Set in the found partitions' count when the high words of their sector
// counts follow the records (files written before have none: their counts fit 32 bits).
const uint64_t kSearchedPartitionsHaveHighWords = 1ull << 62;

CSearchedPartitionInfo* NewSearchedPartitionInfoOfKind(uint32_t kind) {
  switch (kind) {
    case 0: return new CSearchedNTFSPartitionInfo();
    case 1: return new CFATSearchedPartitionInfo();
    case 2: return new CExt2SearchedPartitionInfo();
    case 3: return new CSearchedPartitionInfo();
    default: return nullptr;
  }
}

int SaveSearchedPartitions(IRSData* writer, const SearchedPartitionList& list) {
  writer->BeginSection(kSearchedPartitionsSection);
  // The records keep the low word of the sector count where it always was;
  // when a count needs more, the high words follow the records, flagged in
  // the list's count. Files written before (and lists of smaller volumes) have none.
  bool high = false;
  for (const CSearchedPartitionInfo* p : list) high = high || p->m_dwPartitionSectors >> 32;
  rsio::PutU64(writer, list.size() | (high ? kSearchedPartitionsHaveHighWords : 0));
  for (const CSearchedPartitionInfo* p : list) {
    rsio::PutU32(writer, uint32_t(p->GetKind()));
    p->Save(writer);
  }
  if (high)
    for (const CSearchedPartitionInfo* p : list) rsio::PutU32(writer, uint32_t(p->m_dwPartitionSectors >> 32));
  writer->EndSection();
  return 1;
}

int LoadSearchedPartitions(SearchedPartitionList* list, IRSData* reader) {
  for (CSearchedPartitionInfo* p : *list) delete p;
  list->clear();
  CSearchedPartitionInfo* loading = nullptr;
  try {
    reader->BeginSection(kSearchedPartitionsSection);
    const uint64_t stored = rsio::GetU64(reader);
    const uint64_t count = stored & ~kSearchedPartitionsHaveHighWords;
    for (uint64_t i = 0; i < count; ++i) {
      loading = NewSearchedPartitionInfoOfKind(rsio::GetU32(reader));
      // An unknown kind leaves a record of unknown length behind it.
      if (!loading) rsio::FailDamaged();
      loading->Load(reader);
      list->push_back(loading);
      loading = nullptr;
    }
    if (stored & kSearchedPartitionsHaveHighWords)
      for (CSearchedPartitionInfo* p : *list) p->m_dwPartitionSectors |= uint64_t(rsio::GetU32(reader)) << 32;
    reader->EndSection();
  } catch (const IRSException& e) {
    delete loading;
    for (CSearchedPartitionInfo* p : *list) delete p;
    list->clear();
    Rethrow(e);
  }
  return 1;
}

// ---- Lost partitions ----

void FreeLostPartitionInfo(LOST_PARTITION_INFO* record) {
  if (!record) return;
  delete record->pDevice;
  delete record;
}

void FreeLostPartitionList(LostPartitionList* list) {
  for (LOST_PARTITION_INFO* r : *list) FreeLostPartitionInfo(r);
  list->clear();
}

const uint32_t kPartitionRecordBytes = 76;
// Set in a partition list's count when each record's source follows the position.
const uint32_t kPartitionListHasSources = 0x80000000u;

void SavePartitionRecord(IRSData* writer, const LOST_PARTITION_INFO* record) {
  uint8_t b[kPartitionRecordBytes];
  std::memset(b, 0, sizeof b);
  Put64(b, record->llStartSector);
  Put64(b + 8, record->llSectorCount);
  std::memcpy(b + 16, record->szLabel, kStoredLabelBytes);
  Put32(b + 56, uint32_t(record->fsType));
  const CBasicPartitionDevice* window = dynamic_cast<const CBasicPartitionDevice*>(record->pDevice);
  if (window) {
    Put64(b + 60, window->GetStartSector());
    Put64(b + 68, record->pDevice->GetTotalSectors());
  }
  writer->Write(b, sizeof b);
}

void LoadPartitionRecord(IRSData* reader, LOST_PARTITION_INFO* record, IStorageDevice* disk) {
  uint8_t b[kPartitionRecordBytes];
  reader->Read(b, sizeof b);
  record->llStartSector = Get64(b);
  record->llSectorCount = Get64(b + 8);
  std::memcpy(record->szLabel, b + 16, kStoredLabelBytes);
  record->fsType = int32_t(Get32(b + 56));
  if (!disk) return;
  // The search makes windows that end with the disk at the latest; a stored
  // one that leaves it is clipped to what the disk holds.
  const uint64_t diskSectors = disk->GetTotalSectors();
  const uint64_t start = Get64(b + 60);
  uint64_t count = Get64(b + 68);
  if (start >= diskSectors)
    count = 0;
  else if (count > diskSectors - start)
    count = diskSectors - start;
  record->pDevice = new CBasicPartitionDevice(disk, start, count);
}

int SavePartitionList(IRSData* writer, const LostPartitionList& list, const LOST_PARTITION_INFO* chosen) {
  writer->BeginSection(kPartitionListSection);
  bool sources = false;
  for (const LOST_PARTITION_INFO* r : list) sources = sources || r->nSource != kLostFromBootSector;
  rsio::PutU32(writer, uint32_t(list.size()) | (sources ? kPartitionListHasSources : 0));
  int32_t position = -1, i = 0;
  for (const LOST_PARTITION_INFO* r : list) {
    SavePartitionRecord(writer, r);
    if (r == chosen && position < 0) position = i;
    ++i;
  }
  rsio::PutU32(writer, uint32_t(position));
  // Appended after the position and flagged in the count, so files written
  // before sources were kept still load (their partitions then count as found
  // by their boot sectors).
  if (sources)
    for (const LOST_PARTITION_INFO* r : list) rsio::PutU32(writer, r->nSource);
  writer->EndSection();
  // Volumes assembled over the disk's members and other images: their recipes, by row.
  std::vector<std::pair<uint32_t, const AssembledVolumeRecipe*>> recipes;
  uint32_t row = 0;
  for (const LOST_PARTITION_INFO* r : list) {
    if (const AssembledVolumeRecipe* recipe = AssembledVolumeRecipeOf(r->pDevice)) recipes.push_back({row, recipe});
    ++row;
  }
  if (!recipes.empty()) {
    writer->BeginSection(kAssembledPartitionsSection);
    rsio::PutU32(writer, uint32_t(recipes.size()));
    for (const auto& r : recipes) {
      rsio::PutU32(writer, r.first);
      WriteAssembledRecipe(writer, *r.second);
    }
    writer->EndSection();
  }
  return 1;
}

namespace {

// Rows of volumes assembled over several devices get their volume back (or
// none: such a row is no window of the disk).
void ReopenAssembledPartitions(LostPartitionList* list, IRSData* reader) {
  std::vector<std::pair<uint32_t, AssembledVolumeRecipe>> recipes;
  try {
    if (reader->HasSection(kAssembledPartitionsSection)) {
      reader->BeginSection(kAssembledPartitionsSection);
      const uint32_t n = rsio::GetU32(reader);
      if (n > list->size()) rsio::FailDamaged();
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t row = rsio::GetU32(reader);
        AssembledVolumeRecipe recipe;
        ReadAssembledRecipe(reader, &recipe);
        recipes.push_back({row, recipe});
      }
      reader->EndSection();
    }
  } catch (const IRSException& e) {
    ReleaseTrace("No assembled volumes among the lost partitions (RS Exception:%d)", e.GetErrorCode());
    recipes.clear();
  }
  uint32_t row = 0;
  std::string notes;
  for (LOST_PARTITION_INFO* r : *list) {
    if (r->nSource == kLostFromAssembly) {
      delete r->pDevice;
      r->pDevice = nullptr;
      for (const auto& k : recipes)
        if (k.first == row) {
          std::string note;
          std::shared_ptr<IStorageDevice> device = ReopenAssembledVolume(k.second, &note);
          if (device) r->pDevice = new CSharedStorageDevice(device);
          if (!note.empty()) notes += (notes.empty() ? "" : "\r\n") + note;
        }
    } else if (r->nSource == kLostFromMdSuperblock || r->nSource == kLostFromLvmLabel) {
      // A member row reads nothing of its own.
      delete r->pDevice;
      r->pDevice = nullptr;
    }
    ++row;
  }
  if (!notes.empty()) NoteAssembledReopen(notes);
}

}  // namespace

int LoadPartitionList(LostPartitionList* list, LOST_PARTITION_INFO** chosen, IStorageDevice* disk, IRSData* reader) {
  FreeLostPartitionList(list);
  *chosen = nullptr;
  LOST_PARTITION_INFO* loading = nullptr;
  try {
    reader->BeginSection(kPartitionListSection);
    const uint32_t stored = rsio::GetU32(reader);
    const uint32_t count = stored & ~kPartitionListHasSources;
    for (uint32_t i = 0; i < count; ++i) {
      loading = new LOST_PARTITION_INFO();
      std::memset(loading, 0, sizeof *loading);
      loading->fsType = FS_UNKNOWN;
      LoadPartitionRecord(reader, loading, disk);
      list->push_back(loading);
      loading = nullptr;
    }
    const int32_t position = int32_t(rsio::GetU32(reader));
    if (stored & kPartitionListHasSources)
      for (LOST_PARTITION_INFO* r : *list) r->nSource = rsio::GetU32(reader);
    if (position >= 0 && uint32_t(position) < count) {
      auto it = list->begin();
      std::advance(it, position);
      *chosen = *it;
    }
    reader->EndSection();
  } catch (const IRSException& e) {
    FreeLostPartitionInfo(loading);
    FreeLostPartitionList(list);
    Rethrow(e);
  }
  ReopenAssembledPartitions(list, reader);
  return 1;
}

// ---- File tree ----

int SaveFileProperties(IRSData* writer, IFileProperties* properties) {
  try {
    rsio::PutU32(writer, uint32_t(properties->GetPropertiesType()));
    return properties->Save(writer);
  } catch (const IRSException& e) {
    ReleaseTrace("RS Exception:%d\n", e.GetErrorCode());
    throw;
  }
}

IFileProperties* LoadFileProperties(IRSData* reader) {
  IFileProperties* p = nullptr;
  try {
    const uint32_t type = rsio::GetU32(reader);
    // The plain holder of the "Root" folder stores nothing after its type.
    p = type == FILE_PROPERTIES_PLAIN ? CPlainFileProperties::Create() : NewFilePropertiesOfType(int(type));
    if (!p) rsio::FailDamaged();
    p->Load(reader);
  } catch (const IRSException& e) {
    ReleaseTrace("RS Exception:%d\n", e.GetErrorCode());
    delete p;
    throw;
  } catch (const std::bad_alloc&) {
    delete p;
    throw;
  }
  return FitFileProperties(p);
}

namespace {

// The first word of the file-tree section: 1 for trees whose names are in
// the ANSI code page of the machine that wrote them, 2 for names as the tree
// keeps them (platform/name_text.h).
const uint32_t kTreeAnsiNames = 1;
const uint32_t kTreeStoredNames = 2;

// A name loaded from an older tree, turned into the tree's form.
void TakeAnsiName(IFileProperties* p) {
  const char* name = p->GetName();
  const char* c = name;
  while (*c && static_cast<unsigned char>(*c) < 0x80) ++c;
  if (!*c) return;  // ASCII reads the same either way
  const std::string text = AnsiToName(name);
  switch (p->GetPropertiesType()) {
    case FILE_PROPERTIES_NTFS: static_cast<CNTFSFileProperties*>(p)->SetName(text.c_str()); break;
    case FILE_PROPERTIES_FAT: static_cast<CFATFileProperties*>(p)->SetName(text.c_str()); break;
    case FILE_PROPERTIES_RAW: static_cast<CRAWFileProperties*>(p)->SetName(text.c_str()); break;
    case FILE_PROPERTIES_EXT2: static_cast<CExt2FileProperties*>(p)->SetName(text); break;
    default: break;
  }
}

// The progress shown while a tree loads: its texts and the messages it
// pumps are the window's, not the load's, so they never meet its ceiling.
class CProgressOutsideLoad : public IDIRBuildCallback {
 public:
  explicit CProgressOutsideLoad(IDIRBuildCallback* shown) : m_shown(shown) {}
  int Begin(const char* text, int total) override {
    lmx::MemoryUseScope window(lmx::MemoryUse::kNone);
    return m_shown->Begin(text, total);
  }
  int Step(int n) override {
    lmx::MemoryUseScope window(lmx::MemoryUse::kNone);
    return m_shown->Step(n);
  }
  int SetPos(int pos) override {
    lmx::MemoryUseScope window(lmx::MemoryUse::kNone);
    return m_shown->SetPos(pos);
  }
  int End() override {
    lmx::MemoryUseScope window(lmx::MemoryUse::kNone);
    return m_shown->End();
  }
  int CheckCancel() override {
    lmx::MemoryUseScope window(lmx::MemoryUse::kNone);
    return m_shown->CheckCancel();
  }

 private:
  IDIRBuildCallback* m_shown;
};

// A file-system node was saved with the counts of its whole subtree; the
// part loaded has counts of its own: of the files below it (the "Root"
// holder loads without its folder attribute and is no file). Walked by the
// links: no memory taken.
void SumLoadedPart(CFileSystemNode* root) {
  CFileNode* n = root;
  while (n) {
    if (n->IsFileSystemNode()) {
      FILE_SELECTION_SUMMARY& total = static_cast<CFileSystemNode*>(n)->m_summary;
      std::memset(&total, 0, sizeof total);
      for (CFileNode* c = n->m_firstChild; c; c = c->m_nextSibling) {
        FILE_SELECTION_SUMMARY s;
        SumSubtree(0, 0, c, &s);
        AddSummary(total, s);
      }
    }
    if (n->m_firstChild) {
      n = n->m_firstChild;
      continue;
    }
    while (n && n != root && !n->m_nextSibling) n = n->m_parent;
    n = n && n != root ? n->m_nextSibling : nullptr;
  }
}

}  // namespace

int SaveFileTree(IRSData* writer, CFileSystemNode* root, IDIRBuildCallback* progress) {
  if (!root) return 0;
  try {
    writer->BeginSection(kFileTreeSection);
    rsio::PutU32(writer, kTreeStoredNames);
    root->Save(writer);
    SaveFileProperties(writer, root->m_properties);
    std::deque<CFileNode*> queue{root};
    unsigned p = 40, n = 0;
    std::vector<CFileNode*> children;
    while (!queue.empty()) {
      ++n;
      const unsigned q = unsigned(queue.size());
      const unsigned next = p < 45 ? p + 1 : 40 + unsigned(uint64_t(n) * 50 / (2 * uint64_t(q)));
      if (next > p) {
        p = next;
        if (progress) progress->SetPos(int(p));
      }
      CFileNode* dir = queue.front();
      queue.pop_front();
      children.clear();
      for (CFileNode* c = dir->m_firstChild; c; c = c->m_nextSibling) children.push_back(c);
      // Last child first: the loader puts each child in front of the ones before it.
      for (auto it = children.rbegin(); it != children.rend(); ++it) {
        CFileNode* c = *it;
        rsio::PutU32(writer, c->IsFileSystemNode() ? 1 : 0);
        c->Save(writer);
        SaveFileProperties(writer, c->m_properties);
        if (c->m_properties->GetAttributes() & FILE_ATTR_DIRECTORY) queue.push_back(c);
        if (progress) progress->CheckCancel();
      }
      rsio::PutU32(writer, kGroupEnd);
    }
    writer->EndSection();
  } catch (const IRSException& e) {
    Rethrow(e);
  }
  return 1;
}

void FreeLoadedFileTree(CFileNode* root) {
  if (!root) return;
  std::deque<CFileNode*> queue{root};
  while (!queue.empty()) {
    CFileNode* n = queue.front();
    queue.pop_front();
    for (CFileNode* c = n->m_firstChild; c; c = c->m_nextSibling) queue.push_back(c);
    delete n->m_properties;
    delete n;
  }
}

CFileSystemNode* LoadFileTree(IRSData* reader, IDIRBuildCallback* progress) {
  CFileSystemNode* root = nullptr;
  CFileNode* loading = nullptr;
  IFileProperties* properties = nullptr;
  // Millions of nodes: taken in batches, not one lock each.
  CTreeBlockStash stash;
  auto dropLoading = [&]() {
    if (loading) {
      delete loading->m_properties;
      delete loading;
      loading = nullptr;
    }
    delete properties;
    properties = nullptr;
  };
  CProgressOutsideLoad shown(progress);
  if (progress) progress = &shown;
  try {
    // What the load takes stops it where it is when memory runs out; the
    // handlers below run after the scope, outside the load's ceiling.
    lmx::MemoryUseScope use(lmx::MemoryUse::kStateLoad);
    reader->BeginSection(kFileTreeSection);
    const uint32_t form = rsio::GetU32(reader);
    if (form != kTreeAnsiNames && form != kTreeStoredNames) {
      reader->EndSection();
      return nullptr;
    }
    const bool ansi = form == kTreeAnsiNames;
    root = NewFileSystemNode();
    root->Load(reader);
    root->m_properties = LoadFileProperties(reader);
    if (ansi) TakeAnsiName(root->m_properties);
    std::deque<CFileNode*> queue{root};
    unsigned p = 40, n = 0;
    while (!queue.empty()) {
      ++n;
      const unsigned q = unsigned(queue.size());
      const unsigned next = p < 45 ? p + 1 : 40 + unsigned(uint64_t(n) * 50 / (uint64_t(n) + q));
      if (next > p) {
        p = next;
        if (progress) progress->SetPos(int(p));
      }
      CFileNode* parent = queue.front();
      queue.pop_front();
      for (;;) {
        const uint32_t kind = rsio::GetU32(reader);
        if (kind == kGroupEnd) break;
        // Any other kind: the node record that follows cannot be told apart from kinds.
        if (kind > 1) rsio::FailDamaged();
        loading = kind == 1 ? static_cast<CFileNode*>(NewFileSystemNode()) : NewFileNode();
        loading->Load(reader);
        properties = LoadFileProperties(reader);
        if (ansi) TakeAnsiName(properties);
        loading->m_properties = properties;
        properties = nullptr;
        loading->m_parent = parent;
        loading->m_nextSibling = parent->m_firstChild;
        parent->m_firstChild = loading;
        CFileNode* node = loading;
        loading = nullptr;
        if (node->m_properties->GetAttributes() & FILE_ATTR_DIRECTORY) queue.push_back(node);
        if (progress) progress->CheckCancel();
      }
    }
    reader->EndSection();
  } catch (const IRSException& e) {
    dropLoading();
    FreeLoadedFileTree(root);
    Rethrow(e);
  } catch (const std::bad_alloc&) {
    // What is linked stays a tree of its own: the folders not reached are
    // empty, and the user is told how many files there are.
    dropLoading();
    if (root && !root->m_properties) {
      FreeLoadedFileTree(root);
      root = nullptr;
    }
    if (root) SumLoadedPart(root);
    ReportTreeOutOfMemory(root, "state");
    try {
      reader->EndSection();
    } catch (const IRSException&) {
    }
  }
  return root;
}
