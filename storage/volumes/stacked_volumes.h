// Volumes assembled from other devices by their own metadata: Linux
// software-RAID arrays found by their member superblocks, and LVM2 logical
// volumes found by their physical-volume labels (on disks, partitions or
// arrays). What is found is said plainly: members missing or stale, volumes
// that cannot be read.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/storage_device.h"

struct StackedMember {
  std::shared_ptr<IStorageDevice> device;
  std::string name;  // how rows and messages name it ("Disk 1 partition 2", a file name)
};

struct StackedVolume {
  std::string name;         // "md/data", "vg0/root"
  std::string description;  // level, layout, chunk; segment kinds
  std::string state;        // "" when whole, else what is missing ("degraded: ...", "not read: thin volume")
  std::vector<std::string> memberLines;        // each member, the left-out ones with why
  std::vector<IStorageDevice*> memberDevices;  // the members read, as given
  std::shared_ptr<IStorageDevice> device;      // null when it cannot be read
};

// The arrays whose members are among the candidates, in the order of their
// first member; a candidate that is a member of none is left alone.
void AssembleMdArrays(const std::vector<StackedMember>& candidates, std::vector<StackedVolume>* out);
// The logical volumes of every volume group whose physical volumes are among
// the candidates.
void AssembleLvmVolumes(const std::vector<StackedMember>& candidates, std::vector<StackedVolume>* out);
// Both: arrays first, then the logical volumes over the candidates and the arrays.
void AssembleStackedVolumes(const std::vector<StackedMember>& candidates, std::vector<StackedVolume>* out);

// A device that holds a shared one, for owners that delete what they hold.
class CSharedStorageDevice : public IStorageDevice {
 public:
  explicit CSharedStorageDevice(std::shared_ptr<IStorageDevice> device) : m_device(std::move(device)) {}
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override {
    return m_device->ReadSectors(buffer, first, count);
  }
  uint64_t GetTotalSectors() override { return m_device->GetTotalSectors(); }
  BOOL Open() override { return m_device->Open(); }
  BOOL Close() override { return m_device->Close(); }
  bool ReadsBeside() override { return m_device->ReadsBeside(); }
  int TryReadBeside(uint8_t* buffer, uint64_t first, uint64_t count) override {
    return m_device->TryReadBeside(buffer, first, count);
  }
  IStorageDevice* Inner() const { return m_device.get(); }

 private:
  std::shared_ptr<IStorageDevice> m_device;
};
