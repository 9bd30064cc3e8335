// Partition tables, file-system recognition and the read-window cache over a
// disk image of hostile bytes.
#include <cstring>
#include <vector>

#include "fuzz/storage_fuzz.h"
#include "storage/partition_device.h"
#include "storage/partition_table.h"
#include "storage/recognition_checks.h"
#include "storage/testing/memory_device.h"
#include "storage/testing/scripted_device_io.h"
#include "storage/volume_recognition.h"

namespace {

// The same bytes as the replies of a disk and of the mount-point manager.
void HostileReplies(const uint8_t* data, size_t size) {
  ScriptedDeviceIo io;
  ScopedDeviceIo scope(&io);
  // Only the first 8192 bytes act as replies. The handler below holds a reference to this vector,
  // so it has to outlive every call that disk makes.
  std::vector<uint8_t> bytes(data, data + (size < 8192 ? size : 8192));
  ScriptedDevice& d = io.Device("\\\\.\\PHYSICALDRIVE0");
  d.hasDescriptor = true;
  d.descriptor = bytes;
  d.replies[IOCTL_DISK_GET_DRIVE_LAYOUT_EX] = bytes;
  d.replies[IOCTL_DISK_GET_DRIVE_LAYOUT] = bytes;
  io.Device("\\\\.\\MountPointManager").handlers[kIoctlMountmgrQueryPoints] =
      [&bytes](const std::vector<uint8_t>&, uint8_t* out, DWORD outLen, DWORD* returned) -> BOOL {
    size_t n = bytes.size() < outLen ? bytes.size() : outLen;
    std::memcpy(out, bytes.data(), n);
    *returned = DWORD(n);
    return TRUE;
  };
  CDiskDevice disk(0);
  DISK_IDENTITY id;
  disk.GetDiskIdentity(&id);
  BasicPartitionList list;
  // Records at the starts that the two layout forms would name.
  for (size_t k = 0; k < 4; ++k) {
    // For k = 1 these are offsets 200 and 40. A start whose eight bytes don't fit is skipped, so a
    // short input gives fewer records or none.
    for (size_t at : {56 + 144 * k, 8 + 32 * k}) {
      if (at + 8 > bytes.size()) continue;
      BASIC_PARTITION_RECORD* r = new BASIC_PARTITION_RECORD();
      r->llStartSector = recognition::Le64(&bytes[at]) / 512;
      list.push_back(r);
    }
  }
  AssignPartitionDriveLetters(&list, &disk);
  FreeBasicPartitionList(&list, false);
}

}  // namespace

// Feeds the same input through each reader in turn: device replies, a whole disk, a volume at
// sector 0, a lone file record and the cache. Return values are ignored; a failure shows only as a
// trap or a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HostileReplies(data, size);
  MemoryDevice disk(std::vector<uint8_t>(data, data + size));
  BasicPartitionList list;
  EnumerateDiskPartitions(&disk, &list);
  uint8_t sector[512];
  // Comparing the count with what is left after the start avoids a sum that could overflow. With
  // 1024 sectors, a start of 400 allows a count of up to 624.
  for (BASIC_PARTITION_RECORD* r : list) {
    // Every window lies on the disk.
    if (r->llStartSector >= disk.GetTotalSectors() || r->llSectorCount > disk.GetTotalSectors() - r->llStartSector)
      __builtin_trap();
    r->pDevice->ReadSectors(sector, 0, 1);
    r->pDevice->ReadSectors(sector, r->llSectorCount - 1, 1);
  }
  FreeBasicPartitionList(&list, true);
  RecognizeVolume(&disk, 0);
  if (size >= 1024) {
    char label[100] = {0};
    recognition::NtfsVolumeLabelFromRecord(data, 1024, label, sizeof label);
  }
  CStorageDeviceWithCache cache(&disk);
  cache.SetBlockSize(64);
  // Reads the last sector of each 64-sector block: 63, 127, 191 and 255. Inputs under 128 KiB put
  // the last of these past the end of the disk.
  for (uint32_t b = 0; b < 4; ++b) {
    cache.LoadBlock(b);
    cache.ReadSectors(sector, uint64_t(b) * 64 + 63, 1);
  }
  return 0;
}

namespace {

void Put16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void Put32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }
void Put64(uint8_t* p, uint64_t v) { for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i)); }

// Starts as zeros, so the builders below write only the fields they need. S does no bounds check:
// s must stay below the sector count.
struct Disk {
  std::vector<uint8_t> bytes;
  explicit Disk(size_t sectors) : bytes(sectors * 512, 0) {}
  uint8_t* S(size_t s) { return &bytes[s * 512]; }
};

void Entry(uint8_t* table, int slot, uint8_t type, uint32_t lba, uint32_t count) {
  // Slots are 16 bytes from offset 446, so slot 2 starts at 478. The closing signature is written
  // with each entry, which turns the sector into a table.
  uint8_t* e = table + 446 + 16 * slot;
  e[4] = type;
  Put32(e + 8, lba);
  Put32(e + 12, count);
  table[510] = 0x55;
  table[511] = 0xAA;
}

void LabelEntry(uint8_t* e, const char* name11) {
  std::memcpy(e, name11, 11);
  e[11] = 0x08;
}

void Fat16(Disk& d, size_t at, uint32_t total) {
  uint8_t* s = d.S(at);
  s[13] = 4;
  Put16(s + 14, 4);
  s[16] = 2;
  Put16(s + 17, 512);
  Put16(s + 19, total);
  Put16(s + 22, 1);
  std::memcpy(s + 54, "FAT16   ", 8);
  s[510] = 0x55;
  s[511] = 0xAA;
  LabelEntry(d.S(at + 6), "SEED16     ");
}

void Fat32(Disk& d, size_t at, uint32_t total) {
  uint8_t* s = d.S(at);
  s[13] = 1;
  Put16(s + 14, 32);
  s[16] = 2;
  Put32(s + 32, total);
  Put32(s + 36, 2);
  Put32(s + 44, 2);
  std::memcpy(s + 82, "FAT32   ", 8);
  s[510] = 0x55;
  s[511] = 0xAA;
  uint8_t* fat = d.S(at + 32);
  Put32(fat, 0x0FFFFFF8);
  Put32(fat + 4, 0x0FFFFFFF);
  Put32(fat + 8, 3);  // the root spans clusters 2 and 3
  Put32(fat + 12, 0x0FFFFFFF);
  // 32 reserved sectors and two 2-sector FATs put cluster 2 at sector 36. The label sits one
  // further, in cluster 3, so it is reached only through the FAT link.
  LabelEntry(d.S(at + 36 + 1), "SEED32     ");
}

void Ntfs(Disk& d, size_t at, uint64_t total) {
  uint8_t* s = d.S(at);
  std::memcpy(s + 3, "NTFS    ", 8);
  Put16(s + 0x0B, 512);
  s[0x0D] = 1;
  Put64(s + 0x28, total);
  Put64(s + 0x30, 16);
  // As a signed byte this is -10, which makes a record 2^10 = 1024 bytes, or two sectors.
  s[0x40] = 0xF6;
  s[510] = 0x55;
  s[511] = 0xAA;
  // MFT record 3, $Volume, at at + 16 + 3 x 2.
  uint8_t* r = d.S(at + 22);
  std::memcpy(r, "FILE", 4);
  Put16(r + 4, 48);
  Put16(r + 6, 3);
  Put16(r + 20, 56);
  Put16(r + 22, 1);
  Put16(r + 48, 7);  // sequence number; saved words follow
  Put16(r + 50, 0);
  Put16(r + 52, 0);
  // Attributes start at 56, and their lengths of 72, 112 and 32 put the next ones at 128 and 240
  // and the end mark at 272. StorageFuzzHotSpots repeats the first three offsets.
  size_t a = 56;
  // $STANDARD_INFORMATION: hidden and system.
  Put32(r + a, 0x10); Put32(r + a + 4, 24 + 48); Put32(r + a + 16, 48); Put16(r + a + 20, 24);
  Put32(r + a + 24 + 32, 0x06);
  a += 72;
  // $FILE_NAME "$Volume".
  Put32(r + a, 0x30); Put32(r + a + 4, 24 + 88); Put32(r + a + 16, 66 + 14); Put16(r + a + 20, 24);
  r[a + 24 + 64] = 7;
  for (int i = 0; i < 7; ++i) Put16(r + a + 24 + 66 + 2 * i, uint8_t("$Volume"[i]));
  a += 112;
  // $VOLUME_NAME "SEED".
  Put32(r + a, 0x60); Put32(r + a + 4, 24 + 8); Put32(r + a + 16, 8); Put16(r + a + 20, 24);
  for (int i = 0; i < 4; ++i) Put16(r + a + 24 + 2 * i, uint8_t("SEED"[i]));
  a += 32;
  Put32(r + a, 0xFFFFFFFF);
  // Both sectors must end in the sequence number stored at 48, or the record counts as torn; a
  // reader then puts the saved words back here.
  Put16(r + 510, 7);
  Put16(r + 1022, 7);
}

void Ext2(Disk& d, size_t at) {
  uint8_t* sb = d.S(at + 2);
  Put32(sb + 0, 32);      // inodes
  Put32(sb + 4, 256);     // blocks of 1024 bytes
  Put32(sb + 20, 1);
  Put32(sb + 24, 0);
  Put32(sb + 32, 8192);
  Put32(sb + 40, 32);
  Put16(sb + 56, 0xEF53);
  Put32(sb + 84, 11);
  Put16(sb + 88, 128);
  std::memcpy(sb + 120, "seed-ext2", 9);
  uint8_t* gd = d.S(at + 4);
  Put32(gd + 0, 3);
  Put32(gd + 4, 4);
  Put32(gd + 8, 5);
}

}  // namespace

std::vector<std::vector<uint8_t>> StorageFuzzSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  {
    // MBR: FAT16, NTFS, an extended partition with two EBRs (ext2, then one unknown).
    Disk d(2048);
    Entry(d.S(0), 0, 0x06, 64, 256);
    Fat16(d, 64, 256);
    Entry(d.S(0), 1, 0x07, 400, 200);
    Ntfs(d, 400, 199);
    Entry(d.S(0), 2, 0x05, 700, 1300);
    Entry(d.S(700), 0, 0x83, 10, 512);
    Ext2(d, 710);
    // A logical start counts from its own EBR (700 + 10 = 710), but this link counts from the
    // extended partition (700 + 600 = 1300).
    Entry(d.S(700), 1, 0x05, 600, 100);
    Entry(d.S(1300), 0, 0x83, 10, 50);
    seeds.push_back(d.bytes);
  }
  {
    // GPT: a FAT32 in entry 0, a basic-data entry with nothing in it.
    Disk d(1024);
    Entry(d.S(0), 0, 0xEE, 1, 1023);
    static const uint8_t basic[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                      0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
    std::memcpy(d.S(2), basic, 16);
    Put64(d.S(2) + 32, 64);
    Put64(d.S(2) + 40, 64 + 255);
    Fat32(d, 64, 256);
    std::memcpy(d.S(2) + 128, basic, 16);
    Put64(d.S(2) + 128 + 32, 400);
    Put64(d.S(2) + 128 + 40, 999);
    seeds.push_back(d.bytes);
  }
  {
    // A superfloppy: NTFS from sector 0.
    Disk d(256);
    Ntfs(d, 0, 255);
    seeds.push_back(d.bytes);
  }
  return seeds;
}

std::vector<size_t> StorageFuzzHotSpots(size_t seed) {
  // These offsets follow the layouts above and the order in which the seeds are pushed, so a
  // change there needs one here. In seed 0, 712 is the ext2 volume at 710 plus 2 for its
  // superblock. The default serves seed 2 and any higher index.
  switch (seed) {
    case 0: return {0 * 512 + 446, 64 * 512, 70 * 512, 400 * 512, 422 * 512, 700 * 512 + 446, 712 * 512, 714 * 512,
                    1300 * 512 + 446};
    case 1: return {446, 2 * 512, 64 * 512, 96 * 512, 101 * 512};
    default: return {0, 22 * 512, 22 * 512 + 56, 22 * 512 + 128, 22 * 512 + 240};
  }
}
