// A raw image made by a rescue (ours or GNU ddrescue's) read through its
// rescue map: sectors the map does not call finished were never copied, so
// they read as unreadable (zeros, noted as the handle devices note them),
// and every reader above reports what touches them as partly recovered.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "storage/rescue_map.h"
#include "storage/storage_device.h"

class CRescueMappedDevice : public IStorageDevice {
 public:
  CRescueMappedDevice(std::unique_ptr<IStorageDevice> image, const CRescueMap& map);
  // FALSE when a sector of the range is not finished in the map or the image failed it.
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override;
  uint64_t GetTotalSectors() override { return m_image->GetTotalSectors(); }
  BOOL Open() override { return m_image->Open(); }
  BOOL Close() override { return m_image->Close(); }
  bool ReadsBeside() override { return m_image->ReadsBeside(); }
  bool ReadsOnceBeside() override { return m_image->ReadsOnceBeside(); }
  int TryReadBeside(uint8_t* buffer, uint64_t first, uint64_t count) override;
  int ReadOnce(uint8_t* buffer, uint64_t first, uint64_t count) override;
  const CRescueMap& Map() const { return m_map; }
  // Sectors of the image the map does not call finished.
  uint64_t UnfinishedSectors() const;

 private:
  std::unique_ptr<IStorageDevice> m_image;
  CRescueMap m_map;
};

// The sectors a read of the whole device does not give: those its rescue
// map does not call finished (an image read through its map), else those its
// own reads failed or skipped so far (a disk). False, and *out empty, when
// the device tells neither.
bool UnreadSectorsOf(IStorageDevice* device, CSectorRangeList* out);

// The rescue map that belongs to a raw image: the named one, else IMAGE.map
// or the image's name with its extension replaced by ".map" beside it. Empty
// when there is none.
std::string FindRescueMap(const std::string& imagePath);

// Wraps a raw image in its map when one is named or lies beside it. *note
// says which map was used, or why one beside the image was not (the image
// then opens without it); *problem is set when a named map cannot be read
// (null is returned then).
IStorageDevice* WrapInRescueMap(IStorageDevice* image, const std::string& imagePath, const std::string& namedMap,
                                std::string* problem, std::string* note);
