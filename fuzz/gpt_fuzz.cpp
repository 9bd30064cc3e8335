// The GPT reader over hostile headers and entry arrays.
#include <cstring>
#include <vector>

#include "fuzz/gpt_fuzz.h"
#include "storage/partition_table.h"
#include "storage/recognition_checks.h"
#include "storage/testing/memory_device.h"

namespace {

using recognition::Le32;
using recognition::Le64;

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Makes the CRCs of the header in block lba right again: the array's when
// sealArray and it lies on the disk within the reader's bound, the header's when sealHeader.
void Seal(std::vector<uint8_t>& d, uint64_t lba, uint32_t scale, bool sealArray, bool sealHeader) {
  const size_t blockBytes = size_t(kSectorSize) * scale;
  const uint64_t blocks = d.size() / blockBytes;
  // Also covers a disk too small for one block, where the caller passes 0 as the last block.
  if (lba >= blocks) return;
  uint8_t* h = &d[size_t(lba) * blockBytes];
  if (std::memcmp(h, "EFI PART", 8) != 0) return;
  if (sealArray) {
    const uint64_t entries = Le64(h + 72), bytes = uint64_t(Le32(h + 80)) * Le32(h + 84);
    // With entries below blocks the subtraction cannot wrap, and the array is known to end inside
    // the buffer before its CRC is taken.
    if (bytes <= kMaxGptEntryBytes && entries < blocks && bytes <= (blocks - entries) * blockBytes)
      Put32(h + 88, GptCrc32(&d[size_t(entries) * blockBytes], size_t(bytes)));
  }
  const uint32_t size = Le32(h + 12);
  // The header's CRC covers the array's CRC at offset 88, so the array has to be sealed first. A
  // size beyond the block would read past it.
  if (sealHeader && size >= 92 && size <= blockBytes) {
    // The header's CRC is defined with its own field taken as zero.
    Put32(h + 16, 0);
    Put32(h + 16, GptCrc32(h, size));
  }
}

// Traps instead of using assert, so the checks also hold in builds with NDEBUG.
void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Bit 0 seals the entry arrays and bit 1 the headers, so 2 leaves a wrong array CRC under a
  // valid header.
  const uint8_t control = data[0];
  std::vector<uint8_t> bytes(data + 1, data + size);
  // Sealing runs for 512- and 4096-byte blocks, at block 1 and at the last block, where the two
  // header copies belong.
  for (uint32_t scale : {1u, 8u}) {
    const uint64_t blocks = bytes.size() / (kSectorSize * scale);
    for (uint64_t lba : {uint64_t(1), blocks ? blocks - 1 : 0})
      Seal(bytes, lba, scale, (control & 1) != 0, (control & 2) != 0);
  }
  MemoryDevice disk(bytes);
  const uint64_t total = disk.GetTotalSectors();
  for (uint32_t scale : {1u, 8u}) {
    const uint64_t blocks = total / scale;
    for (uint64_t lba : {uint64_t(1), blocks ? blocks - 1 : 0}) {
      GptHeader h;
      if (!ReadGptHeader(&disk, lba, scale, &h)) continue;
      // A header taken names a bounded array on the disk, clear of both headers.
      const uint64_t arrayBytes = uint64_t(h.entryCount) * h.entrySize;
      // Rounds up to whole blocks: 2048 bytes take 4 blocks of 512 or 1 block of 4096.
      const uint64_t arrayBlocks = (arrayBytes + kSectorSize * scale - 1) / (kSectorSize * scale);
      Check(arrayBytes <= kMaxGptEntryBytes && h.entrySize >= 128 && h.entrySize % 8 == 0);
      Check(h.entriesLba > 0 && h.entriesLba + arrayBlocks <= blocks);
      Check(lba < h.entriesLba || lba >= h.entriesLba + arrayBlocks);
      std::vector<uint8_t> entries;
      ReadGptEntries(&disk, h, scale, &entries);
      // Reading whole blocks may bring in more than the array itself, hence the allowance of one
      // block.
      Check(entries.size() >= arrayBytes && entries.size() <= kMaxGptEntryBytes + kSectorSize * scale);
    }
  }
  BasicPartitionList list;
  const int before = disk.reads;
  EnumerateGptPartitions(&disk, &list);
  // Entries are at least 128 bytes, so the largest array bounds how many partitions there can be.
  Check(list.size() <= kMaxGptEntryBytes / 128);
  // Headers and arrays take a handful of reads; the rest is recognition, a few per partition.
  Check(size_t(disk.reads - before) <= 32 + 64 * list.size());
  uint8_t sector[512];
  for (BASIC_PARTITION_RECORD* r : list) {
    // The start is compared first so that the subtraction cannot wrap; a sum of start and count
    // could overflow and pass.
    Check(r->llStartSector < total && r->llSectorCount <= total - r->llStartSector);
    Check(r->gptCopy != kGptCopyNone);
    r->pDevice->ReadSectors(sector, r->llSectorCount - 1, 1);
  }
  FreeBasicPartitionList(&list, true);
  return 0;
}

namespace {

// A disk of the given blocks with one basic-data entry, both copies sealed.
std::vector<uint8_t> GptDisk(uint32_t scale, uint64_t blocks, bool primary) {
  const size_t blockBytes = size_t(kSectorSize) * scale;
  std::vector<uint8_t> d(size_t(blocks) * blockBytes + 1, 0);
  d[0] = 0;  // the control byte: the seeds' CRCs hold already
  uint8_t* disk = &d[1];
  // A protective MBR: one entry of type 0xEE from sector 1, with the boot signature at the end of
  // the sector.
  disk[446 + 4] = 0xEE;
  Put32(disk + 446 + 8, 1);
  Put32(disk + 446 + 12, uint32_t(blocks - 1));
  disk[510] = 0x55;
  disk[511] = 0xAA;
  static const uint8_t basic[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                    0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
  const uint32_t count = 16, entrySize = 128;
  const uint64_t arrayBlocks = (count * entrySize + blockBytes - 1) / blockBytes;
  // The backup array sits just before the last block. With 64 blocks of 512 the arrays start at 2
  // and 59, and the partition spans 6 to 58; with 16 blocks of 4096 they start at 2 and 14, and it
  // spans 3 to 13.
  const uint64_t backupArray = blocks - 1 - arrayBlocks;
  for (uint64_t at : {uint64_t(2), backupArray}) {
    uint8_t* e = disk + size_t(at) * blockBytes;
    std::memcpy(e, basic, 16);
    e[16] = 1;
    Put64(e + 32, 2 + arrayBlocks);
    Put64(e + 40, backupArray - 1);
  }
  for (uint64_t lba : {uint64_t(1), blocks - 1}) {
    uint8_t* h = disk + size_t(lba) * blockBytes;
    std::memcpy(h, "EFI PART", 8);
    Put32(h + 8, 0x00010000);
    Put32(h + 12, 92);
    Put64(h + 24, lba);
    // Each header names the other as its alternate.
    Put64(h + 32, lba == 1 ? blocks - 1 : 1);
    Put64(h + 40, 2 + arrayBlocks);
    Put64(h + 48, backupArray - 1);
    Put64(h + 72, lba == 1 ? 2 : backupArray);
    Put32(h + 80, count);
    Put32(h + 84, entrySize);
    // Must come before the header's CRC, which covers this field. That CRC's own field is still
    // zero from the buffer's fill.
    Put32(h + 88, GptCrc32(disk + size_t(lba == 1 ? 2 : backupArray) * blockBytes, count * entrySize));
    Put32(h + 16, GptCrc32(h, 92));
  }
  // Wipes only the primary header's block; its entry array at block 2 stays.
  if (!primary) std::memset(disk + blockBytes, 0, blockBytes);
  return d;
}

}  // namespace

// GptFuzzHotSpots relies on this order: seed 1 is the one with 4096-byte blocks.
std::vector<std::vector<uint8_t>> GptFuzzSeeds() {
  return {GptDisk(1, 64, true), GptDisk(8, 16, true), GptDisk(1, 64, false)};
}

std::vector<size_t> GptFuzzHotSpots(size_t seed) {
  // One past each place: the control byte comes first.
  if (seed == 1) return {1 + 4096, 1 + 4096 + 64, 1 + 2 * 4096, 1 + 15 * 4096, 1 + 15 * 4096 + 64};
  return {1 + 512, 1 + 512 + 64, 1 + 2 * 512, 1 + 63 * 512, 1 + 63 * 512 + 64};
}
