// A disk read with its unlocked BitLocker partitions decrypted in place, so
// that the whole-disk scan and the lost-partition search see the file
// systems inside them where the partitions lie. Everything else reads as the
// disk holds it.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "storage/storage_device.h"
#include "storage/volumes/bitlocker_keys.h"

class CBitLockerDiskView : public IStorageDevice {
 public:
  // Owns disk when owned is set.
  explicit CBitLockerDiskView(IStorageDevice* disk, bool owned = false) : m_disk(disk), m_owned(owned) {}
  ~CBitLockerDiskView() override;
  CBitLockerDiskView(const CBitLockerDiskView&) = delete;
  CBitLockerDiskView& operator=(const CBitLockerDiskView&) = delete;
  // The decrypted view of the sectors [start, start + view's size) of the disk; owned.
  void AddVolume(uint64_t start, IStorageDevice* view);
  size_t VolumeCount() const { return m_volumes.size(); }
  IStorageDevice* Disk() const { return m_disk; }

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
  bool m_owned;
  std::vector<Volume> m_volumes;  // by start, not overlapping
};

// What the whole-disk scan and the lost-partition search read for a device
// the user chose: the decrypted view of the BitLocker volume at its sector 0,
// or the disk with its BitLocker partitions decrypted in place (each opened
// with its clear key or the process's prompt). nullptr when it holds no
// BitLocker volume that opened, and device stays the caller's; else the view
// owns device. *locked (when given) counts the volumes left locked,
// *volumeLocked tells whether device itself is one, *why the last failure.
IStorageDevice* OpenBitLockerScanView(IStorageDevice* device, int* locked, bool* volumeLocked = nullptr,
                                      BitLockerUnlock* why = nullptr);

// The device under a BitLocker view (what the disk holds, ciphertext), or
// device itself when it is none: an image of the volume keeps its ciphertext.
IStorageDevice* BitLockerCiphertextOf(IStorageDevice* device);
