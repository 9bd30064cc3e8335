// Small NTFS volumes built in memory from hand-made records, for builder
// cases the fixture image does not have (4 KiB records, an MFT with an
// attribute list, MFT sizes that end mid-batch).
#pragma once
#include <cstring>
#include <vector>

#include "filesystem/ntfs/tests/ntfs_test_records.h"
#include "storage/testing/memory_device.h"

namespace ntfstest {

struct SyntheticVolume {
  MemoryDevice dev;
  int recordSize;
  uint64_t mftLcn = 4, mirrLcn = 200;
  static const int kSpc = 8;

  SyntheticVolume(int recordBytes = 1024, uint64_t clusters = 512) : dev(clusters * kSpc), recordSize(recordBytes) {
    uint8_t* b = dev.Sector(0);
    b[0] = 0xEB;
    std::memcpy(b + 3, "NTFS    ", 8);
    b[0x0B] = 0x00;
    b[0x0C] = 0x02;
    b[0x0D] = kSpc;
    b[0x15] = 0xF8;
    uint64_t total = clusters * kSpc - 1;
    std::memcpy(b + 0x28, &total, 8);
    std::memcpy(b + 0x30, &mftLcn, 8);
    std::memcpy(b + 0x38, &mirrLcn, 8);
    b[0x40] = recordBytes == 4096 ? 0xF4 : 0xF6;
    b[0x1FE] = 0x55;
    b[0x1FF] = 0xAA;
  }
  uint64_t RecordSector(uint64_t lcn, uint64_t indexInRun) const {
    return lcn * kSpc + indexInRun * (recordSize / 512);
  }
  void Put(uint64_t sector, std::vector<uint8_t>& record) {
    std::memcpy(dev.Sector(sector), record.data(), record.size());
  }
  // $MFT record 0 mapping `clusters` clusters at mftLcn; also copied to the mirror.
  void PutMft(uint64_t clusters) {
    RecordBuilder r(recordSize, 1, 0);
    r.AddStdInfo(0x06);
    r.AddFileName(5, u"$MFT", 3);
    std::vector<uint8_t> pairs = {0x21, static_cast<uint8_t>(clusters), static_cast<uint8_t>(clusters >> 8),
                                  static_cast<uint8_t>(mftLcn), 0x00, 0x00};
    if (clusters < 128) pairs = {0x11, static_cast<uint8_t>(clusters), static_cast<uint8_t>(mftLcn), 0x00};
    r.AddNonResident(0x80, pairs, 0, clusters - 1, clusters * 4096, clusters * 4096, clusters * 4096);
    auto& bytes = r.Finish();
    Put(RecordSector(mftLcn, 0), bytes);
    Put(RecordSector(mirrLcn, 0), bytes);
  }
  void PutRoot() {
    RecordBuilder r(recordSize, 3, 5);
    r.AddStdInfo(0x06);
    r.AddFileName(5, u".", 3, 0x10000000);
    Put(RecordSector(mftLcn, 5), r.Finish());
  }
  // A user file (resident data) or folder at record `number` of a plain MFT.
  void PutEntry(uint64_t number, uint64_t parent, const std::u16string& name, bool dir, bool inUse = true,
                uint64_t lcn = ~0ULL, uint64_t index = ~0ULL) {
    RecordBuilder r(recordSize, static_cast<uint16_t>((inUse ? 1 : 0) | (dir ? 2 : 0)),
                    static_cast<uint32_t>(number));
    r.AddStdInfo(0x20);
    r.AddFileName(parent, name, 1, dir ? 0x10000000 : 0x20);
    if (!dir) r.AddResident(0x80, {'h', 'i'});
    Put(RecordSector(lcn == ~0ULL ? mftLcn : lcn, index == ~0ULL ? number : index), r.Finish());
  }
};

}  // namespace ntfstest
