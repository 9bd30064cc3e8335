// A disk read with its unlocked BitLocker partitions decrypted in place, so
// that the whole-disk scan and the lost-partition search see the file
// systems inside them where the partitions lie. Everything else reads as the
// disk holds it.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "storage/storage_device.h"

class CBitLockerDiskView : public IStorageDevice {
 public:
  explicit CBitLockerDiskView(IStorageDevice* disk) : m_disk(disk) {}
  // The decrypted view of the sectors [start, start + view's size) of the disk; owned.
  void AddVolume(uint64_t start, IStorageDevice* view);
  size_t VolumeCount() const { return m_volumes.size(); }

  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override;
  uint64_t GetTotalSectors() override { return m_disk->GetTotalSectors(); }
  BOOL Open() override { return m_disk->Open(); }
  BOOL Close() override { return m_disk->Close(); }

 private:
  struct Volume {
    uint64_t start, sectors;
    std::unique_ptr<IStorageDevice> view;
  };
  IStorageDevice* m_disk;
  std::vector<Volume> m_volumes;  // by start, not overlapping
};
