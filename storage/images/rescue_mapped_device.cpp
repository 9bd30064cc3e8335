/*
 * Presents a disk image through the map of a rescue, so that sectors the map does not call
 * finished come back as zeros and count as failed, while the others are read from the image.
 * WrapInRescueMap takes or finds the map, loads it and builds the device, which then owns the
 * image. Each read first asks the map which unfinished ranges it touches: ReadSectors works around
 * them, whereas TryReadBeside and ReadOnce decline the whole range. UnreadSectorsOf hands the same
 * ranges to code that needs a list of what is lost.
 */
#include "storage/images/rescue_mapped_device.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/win32.h"
#include "storage/unreadable_sectors.h"
#include "platform/name_text.h"

CRescueMappedDevice::CRescueMappedDevice(std::unique_ptr<IStorageDevice> image, const CRescueMap& map)
    : m_image(std::move(image)), m_map(map) {}

BOOL CRescueMappedDevice::ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) {
  const CSectorRangeList missing = m_map.Unfinished(first, count);
  if (missing.SectorCount() == 0) return m_image->ReadSectors(buffer, first, count);
  // Only the finished stretches are read; the rest is what the rescue never got.
  uint64_t at = 0;
  // The ranges count from first, not from the start of the disk, and must come in ascending order.
  // In a read of 10 sectors with 3 and 4 missing, the loop reads 0 to 2, zeroes 3 and 4 and leaves
  // at = 5; the read after the loop fetches 5 to 9.
  for (const SectorRange& r : missing.Ranges()) {
    if (r.first > at) m_image->ReadSectors(buffer + at * kSectorSize, first + at, r.first - at);
    std::memset(buffer + r.first * kSectorSize, 0, r.count * kSectorSize);
    UnreadableNotes::Note(buffer + r.first * kSectorSize, r.count);
    at = r.first + r.count;
  }
  if (at < count) m_image->ReadSectors(buffer + at * kSectorSize, first + at, count - at);
  // One unfinished sector fails the whole call, so the results of the partial reads above would
  // change nothing.
  return FALSE;
}

int CRescueMappedDevice::TryReadBeside(uint8_t* buffer, uint64_t first, uint64_t count) {
  if (m_map.Unfinished(first, count).SectorCount() != 0) return kTriedNot;
  return m_image->TryReadBeside(buffer, first, count);
}

int CRescueMappedDevice::ReadOnce(uint8_t* buffer, uint64_t first, uint64_t count) {
  if (m_map.Unfinished(first, count).SectorCount() != 0) return -1;
  return m_image->ReadOnce(buffer, first, count);
}

uint64_t CRescueMappedDevice::UnfinishedSectors() const {
  const uint64_t total = m_image->GetTotalSectors();
  return total ? m_map.Unfinished(0, total).SectorCount() : 0;
}

bool UnreadSectorsOf(IStorageDevice* device, CSectorRangeList* out) {
  out->Clear();
  if (!device) return false;
  if (CRescueMappedDevice* mapped = dynamic_cast<CRescueMappedDevice*>(device)) {
    const uint64_t total = mapped->GetTotalSectors();
    if (total) *out = mapped->Map().Unfinished(0, total);
    return true;
  }
  CSectorRangeList failed, skipped;
  if (!device->GetFailedReads(&failed, &skipped)) return false;
  *out = failed;
  for (const SectorRange& r : skipped.Ranges()) out->Add(r.first, r.count);
  return true;
}

namespace {

bool FileExists(const std::string& path) {
  const DWORD a = GetFileAttributesByName(NameOfAnsiPath(path.c_str()).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::string FindRescueMap(const std::string& imagePath) {
  const std::string beside = RescueMapNameFor(imagePath);
  if (FileExists(beside)) return beside;
  const size_t slash = imagePath.find_last_of("/\\");
  const size_t dot = imagePath.rfind('.');
  // The dot must belong to the file name: in "/a.b/disk" it is the folder's, and in "/x/.img"
  // nothing would remain before ".map".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) {
    const std::string replaced = imagePath.substr(0, dot) + ".map";
    // An image itself named with ".map" must not be taken for its own map.
    if (replaced != imagePath && FileExists(replaced)) return replaced;
  }
  return std::string();
}

IStorageDevice* WrapInRescueMap(IStorageDevice* image, const std::string& imagePath, const std::string& namedMap,
                                std::string* problem, std::string* note) {
  const std::string mapPath = namedMap.empty() ? FindRescueMap(imagePath) : namedMap;
  if (mapPath.empty()) return image;
  CRescueMap map;
  std::string why;
  if (!map.Load(mapPath, &why)) {
    // The image belongs to this function from the call on. After a null return it is already
    // deleted; otherwise it comes back bare or inside the wrapper.
    if (!namedMap.empty()) {
      if (problem) *problem = "the rescue map cannot be read: " + why;
      delete image;
      return nullptr;
    }
    if (note) *note = "the rescue map beside it was not used: " + why;
    return image;
  }
  CRescueMappedDevice* mapped = new CRescueMappedDevice(std::unique_ptr<IStorageDevice>(image), map);
  if (note) {
    char text[64];
    std::snprintf(text, sizeof text, "%" PRIu64, mapped->UnfinishedSectors());
    *note = "read through the rescue map " + mapPath + ": " + text +
            " sector(s) it does not call rescued read as unreadable";
  }
  return mapped;
}
