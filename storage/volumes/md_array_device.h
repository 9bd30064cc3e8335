// One device over the members of a Linux software-RAID array: linear, RAID 0
// (zones over members of unequal size), 1, 4, 5 and 6 (each parity layout) and
// 10 (near, far and offset copies). A missing member's data comes from
// parity or another copy while enough members are left; a request that
// cannot be answered fails.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "storage/storage_device.h"

struct MdGeometry {
  int32_t level = 0;
  uint32_t layout = 0;
  uint32_t chunkSectors = 0;
  uint32_t raidDisks = 0;
  uint64_t componentSectors = 0;  // what each member holds of the array (not linear, RAID 0)
};

struct MdMemberSlot {
  std::shared_ptr<IStorageDevice> device;  // null when the member is missing
  uint64_t dataOffset = 0;
  uint64_t dataSectors = 0;
};

class CMdArrayDevice : public IStorageDevice {
 public:
  // slots has geometry.raidDisks entries, in role order. Null when the
  // geometry does not fit the members or too many are missing to read,
  // unless anyMissing: then what needs a missing member fails to read.
  static CMdArrayDevice* Create(const MdGeometry& geometry, std::vector<MdMemberSlot> slots, bool anyMissing = false);
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override;
  uint64_t GetTotalSectors() override { return m_total; }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }
  bool ReadsBeside() override { return false; }
  // Members missing, and whether that leaves any data unprotected.
  uint32_t MissingMembers() const;
  const MdGeometry& Geometry() const { return m_geometry; }
  const std::vector<MdMemberSlot>& Slots() const { return m_slots; }

  // Where one array sector's chunk lives: the stripe's member for each data
  // chunk and the parity members (RAID 4/5/6), for tests and the generator.
  struct StripeMap {
    std::vector<uint32_t> data;  // member of each data chunk of the stripe
    std::vector<uint8_t> slot;   // RAID 6: the Q coefficient's power of each data chunk
    int32_t p = -1, q = -1;
  };
  static StripeMap MapStripe(int32_t level, uint32_t layout, uint32_t disks, uint64_t stripe);
  // RAID 10: the member and member sector (from the data offset) of each copy.
  struct Copy {
    uint32_t member;
    uint64_t sector;
  };
  static std::vector<Copy> Raid10Copies(const MdGeometry& g, uint64_t sector);
  static uint64_t Raid10ArraySectors(const MdGeometry& g);

 private:
  CMdArrayDevice(const MdGeometry& g, std::vector<MdMemberSlot> slots);
  bool ReadMember(uint32_t member, uint64_t sector, uint64_t count, uint8_t* out);
  bool ReadLinear(uint8_t* out, uint64_t first, uint64_t count);
  bool ReadRaid0(uint8_t* out, uint64_t first, uint64_t count);
  bool ReadRaid1(uint8_t* out, uint64_t first, uint64_t count);
  bool ReadParity(uint8_t* out, uint64_t first, uint64_t count);
  bool ReadRaid10(uint8_t* out, uint64_t first, uint64_t count);
  bool Rebuild(const StripeMap& map, uint32_t want, uint64_t sector, uint64_t count, uint8_t* out);

  struct Zone {
    uint64_t arrayStart, sectors, memberStart;
    std::vector<uint32_t> members;
  };
  MdGeometry m_geometry;
  std::vector<MdMemberSlot> m_slots;
  std::vector<Zone> m_zones;
  uint64_t m_total = 0;
};

// GF(2^8) helpers of the RAID-6 syndrome (polynomial 0x11d, generator 2).
uint8_t Raid6Multiply(uint8_t a, uint8_t b);
uint8_t Raid6Power(uint32_t exponent);
uint8_t Raid6Inverse(uint8_t a);
