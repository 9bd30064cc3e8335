/*
 * Offers disks, images and their partitions to the volume assembler as candidates, and turns
 * assembled volumes into device records. CollectStackedVolumes runs the whole path: it notes where
 * each candidate lies on its disk, assembles, and has AddRecords fill the records and trace each
 * volume back to disk extents. AddImageCandidates does only the gathering and
 * MakeStackedVolumeRecords only the filling, without extents. Both ways of making records go
 * through FillStackedRecord, which expects a zeroed record.
 */
#include "storage/volumes/stacked_volume_collection.h"

#include <cstring>
#include <map>

#include "platform/kelmtrace/kelmtrace.h"
#include "storage/partition_device.h"
#include "storage/partition_table.h"
#include "storage/unreadable_sectors.h"
#include "storage/volume_recognition.h"

std::string StackedVolumeTitle(const StackedVolume& v) {
  std::string t = v.name;
  if (!v.state.empty()) t += " (" + v.state + ")";
  return t;
}

namespace {
// The partition as its table entry gives it: a member's superblock may lie
// past the end of the file system the window was sized to.
std::shared_ptr<IStorageDevice> EntryWindow(IStorageDevice* disk, BASIC_PARTITION_RECORD* r) {
  if (r->llEntrySectors > r->llSectorCount)
    return std::make_shared<CBasicPartitionDevice>(disk, r->llStartSector, r->llEntrySectors);
  std::shared_ptr<IStorageDevice> window(r->pDevice);
  // Ownership has moved to the shared pointer, so the record must let go before its list is freed,
  // or the device would have two owners.
  r->pDevice = nullptr;
  return window;
}

void FillStackedRecord(const StackedVolume& v, PARTITION_DEVICE_INFO& r) {
  r.pDevice = new CSharedStorageDevice(v.device);
  r.bDynamic = 1;
  const RecognizedVolume found = RecognizeVolume(v.device.get(), 0);
  r.fsType = found.type;
  std::string label = found.label[0] ? std::string(found.label) + " " : std::string();
  label += StackedVolumeTitle(v);
  // When the label is cut, strncpy writes no terminator; the zeroed last byte of the record ends
  // the string.
  std::strncpy(r.szLabel, label.c_str(), sizeof r.szLabel - 1);
  std::string text;
  for (const std::string& line : v.memberLines) {
    std::string next = text + (text.empty() ? "" : "\n") + line;
    // A line that does not fit is dropped whole, and a shorter one after it may still go in: with
    // 50 bytes used of a 64-byte field, a 20-byte line is skipped and a 10-byte one added. The
    // strict comparison leaves room for the terminator.
    if (next.size() < sizeof r.szParentDisk) text = next;
  }
  std::memcpy(r.szParentDisk, text.c_str(), text.size() + 1);
}
}  // namespace

std::vector<PARTITION_DEVICE_INFO*> MakeStackedVolumeRecords(const std::vector<StackedVolume>& volumes,
                                                             uint32_t kind) {
  std::vector<PARTITION_DEVICE_INFO*> out;
  for (const StackedVolume& v : volumes) {
    // A volume without a device gets no record, so positions in the result need not match those in
    // volumes.
    if (!v.device) continue;
    PARTITION_DEVICE_INFO* r = new PARTITION_DEVICE_INFO;
    std::memset(r, 0, sizeof *r);
    r->nKind = kind;
    FillStackedRecord(v, *r);
    out.push_back(r);
  }
  return out;
}

void AddImageCandidates(const std::shared_ptr<IStorageDevice>& image, const std::string& name,
                        std::vector<StackedMember>* out) {
  // What the probe cannot read is the image's, not that of a run about another device.
  UnreadableNotes::ChargedTo charge(image.get());
  // Partitions before the whole image: a superblock at the end of the last
  // partition may be seen from the whole image too, where its data is not.
  BasicPartitionList partitions;
  EnumerateDiskPartitions(image.get(), &partitions);
  int index = 0;
  for (BASIC_PARTITION_RECORD* r : partitions) {
    // Counted before the skip, so the names keep the place in the list: if the second entry is
    // skipped, the next is still "partition 3".
    ++index;
    if (!r->pDevice || (r->llStartSector == 0 && r->llSectorCount >= image->GetTotalSectors())) continue;
    out->push_back({EntryWindow(image.get(), r), name + " partition " + std::to_string(index)});
  }
  // Comes after the loop because EntryWindow takes devices out of these records.
  FreeBasicPartitionList(&partitions, true);
  out->push_back({image, name});
}

namespace {

// Where a candidate lies on its disk, in sectors; looked up by the candidate's device pointer.
struct DiskPlace {
  CDiskDevice* disk;
  uint64_t start, sectors;
};

// The disk stretches a volume's members lie on, through the arrays under a
// logical volume too.
void AddExtents(IStorageDevice* member, const std::vector<StackedVolume>& volumes,
                const std::map<IStorageDevice*, DiskPlace>& places, int depth, PARTITION_DEVICE_INFO* r,
                size_t* used) {
  // A device with a known place ends the walk. Otherwise it should be an assembled volume, whose
  // members are followed in turn: a logical volume on an array of two partitions yields two
  // extents.
  auto it = places.find(member);
  if (it != places.end()) {
    // The record takes 32 extents at most; further ones are left out.
    if (*used < 32) {
      r->Extents[*used].llStartSector = it->second.start;
      r->Extents[*used].llSectorCount = it->second.sectors;
      r->Extents[*used].pDisk = it->second.disk;
      ++*used;
    }
    return;
  }
  // Counting from 0, volumes nested five deep are expanded, and volumes that refer to each other
  // cannot recurse forever. Known places are still found at the last step, since they are looked
  // up first.
  if (depth > 4) return;
  for (const StackedVolume& v : volumes)
    if (v.device.get() == member)
      for (IStorageDevice* m : v.memberDevices) AddExtents(m, volumes, places, depth + 1, r, used);
}

void AddRecords(const std::vector<StackedVolume>& volumes, const std::map<IStorageDevice*, DiskPlace>& places,
                CCollectedPartitionDeviceInfoList* records) {
  for (const StackedVolume& v : volumes) {
    // Logged before the device test, so an array that could not be assembled leaves a trace even
    // without a record.
    LogInfo("stacked volume %s: %s %s\r\n", v.name.c_str(), v.description.c_str(), v.state.c_str());
    if (!v.device) continue;
    PARTITION_DEVICE_INFO r;
    std::memset(&r, 0, sizeof r);
    r.nKind = 0;
    FillStackedRecord(v, r);
    size_t used = 0;
    for (IStorageDevice* m : v.memberDevices) AddExtents(m, volumes, places, 0, &r, &used);
    records->push_back(r);
  }
}

}  // namespace

void AddStackedVolumeInfos(const std::vector<StackedVolume>& volumes, CCollectedPartitionDeviceInfoList* records) {
  // With no places known, no member resolves to a disk and the records carry no extents.
  AddRecords(volumes, {}, records);
}

void CollectStackedVolumes(DiskDeviceList* disks, CCollectedPartitionDeviceInfoList* records) {
  DWORD start = GetTickCount();
  std::vector<StackedMember> candidates;
  std::map<IStorageDevice*, DiskPlace> places;
  // The disks stay with the caller: the whole-disk candidate has a deleter that does nothing, so
  // it does not keep the disk alive for volumes built on it.
  for (CDiskDevice* disk : *disks) {
    const std::string name = "Disk " + std::to_string(disk->GetDiskNumber());
    places[disk] = {disk, 0, disk->GetTotalSectors()};
    BasicPartitionList partitions;
    EnumerateDiskPartitions(disk, &partitions);
    int index = 0;
    for (BASIC_PARTITION_RECORD* p : partitions) {
      ++index;
      if (!p->pDevice) continue;
      std::shared_ptr<IStorageDevice> window = EntryWindow(disk, p);
      // The key is a bare pointer. The candidates list holds the window until the function ends,
      // so its address cannot be reused by a later one while the map is in use.
      places[window.get()] = {disk, p->llStartSector, window->GetTotalSectors()};
      candidates.push_back({window, name + " partition " + std::to_string(index)});
    }
    FreeBasicPartitionList(&partitions, true);
    // After its partitions, as for images.
    candidates.push_back({std::shared_ptr<IStorageDevice>(disk, [](IStorageDevice*) {}), name});
  }
  std::vector<StackedVolume> volumes;
  AssembleStackedVolumes(candidates, &volumes);
  AddRecords(volumes, places, records);
  TraceElapsedTime("CollectStackedVolumes", start);
}
