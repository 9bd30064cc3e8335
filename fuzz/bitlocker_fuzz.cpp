/*
 * Gives one input to the metadata block parser and the key file parser, then places it on a small
 * in-memory disk so that reading the metadata, unlocking and the decrypted view all run on it. The
 * view gets a made-up key, so it is reached whether or not unlocking worked. Seeds are metadata
 * blocks and a key file found in a cache folder, or one block built by hand when nothing is found
 * there.
 */
#include "fuzz/bitlocker_fuzz.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "storage/testing/memory_device.h"
#include "storage/volumes/bitlocker_device.h"
#include "storage/volumes/bitlocker_keys.h"
#include "storage/volumes/bitlocker_metadata.h"

namespace {

const uint64_t kVolumeSectors = 512;
const uint64_t kBlockSector = 64;

void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  BitLockerMetadata m;
  // This direct call has no parsed boot sector behind it, so the sector size is filled in by hand.
  m.boot.bytesPerSector = 512;
  ParseBitLockerMetadataBlock(data, size, &m);
  uint8_t id[16];
  std::vector<uint8_t> key;
  ParseBitLockerKeyFile(data, size, id, &key);
  // A small volume: a boot sector naming the block three times, the block.
  MemoryDevice disk(kVolumeSectors);
  uint8_t* boot = disk.Sector(0);
  std::memcpy(boot + 3, "-FVE-FS-", 8);
  // Bytes 11 and 12 are the little-endian sector size, 0x0200 = 512; byte 13 is the sectors per
  // cluster.
  boot[11] = 0;
  boot[12] = 2;
  boot[13] = 8;
  // All three offsets point to the same block, so whichever copy the reader tries, it finds the
  // fuzzed bytes.
  for (int i = 0; i < 3; ++i) Put64(boot + 176 + 8 * i, kBlockSector * kSectorSize);
  boot[510] = 0x55;
  boot[511] = 0xaa;
  const size_t room = size_t(kVolumeSectors - kBlockSector) * kSectorSize;
  disk.Write(kBlockSector, data, size < room ? size : room);
  BitLockerMetadata read;
  if (!ReadBitLockerMetadata(&disk, 0, &read)) return 0;
  BitLockerVolumeKey opened;
  UnlockBitLocker(read, BitLockerSecrets(), &opened);  // only a clear key: no stretch
  // The view with a made-up key of the method's size reads every sector.
  BitLockerVolumeKey made;
  // An unknown method would give no sure key length, so 0x8000 stands in and the view is still
  // exercised.
  made.method = IsBitLockerMethodKnown(read.method) ? read.method : 0x8000;
  made.key.assign(BitLockerKeyBytes(made.method), 0x5a);
  // These two methods also get a tweak key, as long as the main one.
  if (made.method == 0x8000 || made.method == 0x8001) made.tweak.assign(made.key.size(), 0xa5);
  CBitLockerDevice view(&disk, false, 0, kVolumeSectors, read, &made);
  std::vector<uint8_t> buf(64 * kSectorSize);
  for (uint64_t s = 0; s < kVolumeSectors; s += 64) view.ReadSectors(buf.data(), s, 64);
  // Starts at the last sector, 511, and asks for two, so the second lies outside the volume.
  view.ReadSectors(buf.data(), kVolumeSectors - 1, 2);  // past the end
  return 0;
}

std::vector<std::vector<uint8_t>> BitLockerFuzzSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  const char* cache = std::getenv("LMX_CACHE");
  const char* home = std::getenv("HOME");
  // LMX_CACHE wins over HOME; with neither set, the path starts at the current directory.
  const std::string folder =
      (cache ? std::string(cache) : std::string(home ? home : ".") + "/.cache/lmx") + "/bitlk-images/";
  for (const char* name : {"bitlk-aes-xts-128", "bitlk-aes-cbc-elephant-128", "bitlk-clearkey-aes-cbc-128",
                           "bitlk-aes-xts-128-startup-key", "bitlk-togo-aes-cbc-128", "bitlk-aes-cbc-128-4k"}) {
    std::ifstream in(folder + name + ".img", std::ios::binary);
    uint8_t sector[kSectorSize];
    // An image that is absent fails here too and is passed over, so a partly filled cache still
    // gives seeds.
    if (!in.read(reinterpret_cast<char*>(sector), sizeof sector)) continue;
    BitLockerBootSector b;
    if (!ParseBitLockerBootSector(sector, &b)) continue;
    std::vector<uint8_t> block(8192);
    in.seekg(static_cast<std::streamoff>(b.metadataOffsets[0]));
    // Only a full 8192 bytes counts: a block too near the end of its image is left out.
    if (in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size())))
      seeds.push_back(block);
  }
  for (const char* name : {"4381F759-C4F8-4DE0-BB61-FC33A831BDA5.BEK"}) {
    std::ifstream in(folder + name, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!file.empty()) seeds.push_back(file);
  }
  // Any seed found above, even the key file alone, keeps this block from being made.
  if (seeds.empty()) {
    // A block with a clear-key protector, a wrapped key and a relocation.
    std::vector<uint8_t> b(1024, 0);
    std::memcpy(b.data(), "-FVE-FS-", 8);
    b[10] = 2;
    Put64(b.data() + 16, 200 * kSectorSize);
    b[28] = 16;
    Put64(b.data() + 56, 300 * kSectorSize);
    uint8_t* h = b.data() + 64;
    // The header of 48 bytes and three entries of 120, 88 and 24 make 280. Each entry's first byte
    // repeats its size and e moves on by the same amount, so a changed size must be changed in all
    // three places.
    const uint32_t total = 48 + 120 + 88 + 24;
    std::memcpy(h, &total, 4);
    h[4] = 1;
    h[8] = 48;
    h[36] = 0x02;
    h[37] = 0x80;
    uint8_t* e = h + 48;
    e[0] = 120;  // a VMK: clear key and its wrapped key inside
    e[2] = 2;
    e[4] = 8;
    e[6] = 1;
    // Past the entry's 8-byte header and 28 bytes of its own fields come the nested entries; 8 +
    // 28 + 44 + 40 = 120 fills the entry exactly.
    uint8_t* p = e + 8 + 28;
    p[0] = 44;
    p[4] = 1;
    p[6] = 1;
    p += 44;
    p[0] = 40;
    p[4] = 5;
    p[6] = 1;
    e += 120;
    e[0] = 88;  // the wrapped volume key
    e[2] = 3;
    e[4] = 5;
    e[6] = 1;
    e += 88;
    e[0] = 24;  // the volume header's place
    e[2] = 0x0f;
    e[4] = 0x0f;
    // The same place as at offset 56 of the block. Sector 300 lies within the target's 512-sector
    // volume.
    Put64(e + 8, 300 * kSectorSize);
    Put64(e + 16, 8 * kSectorSize);
    seeds.push_back(b);
  }
  return seeds;
}
