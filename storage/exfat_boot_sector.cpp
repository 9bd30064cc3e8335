/*
 * Recognizes an exFAT volume and reads its label. ParseExfatBootSector checks one sector and
 * converts its layout to 512-byte sectors; CheckExfatBootRegion adds the checksum over the region.
 * RecognizeExfat applies that to the main region and then to the backup at each possible sector
 * size. The geometry it returns is what ReadExfatVolumeLabel needs to find the root folder.
 */
#include "storage/exfat_boot_sector.h"

#include <cstring>
#include <vector>

#include "platform/kelmtrace/kelmtrace.h"
#include "storage/fat_boot_sector.h"

namespace {
const uint32_t kRegionSectors = 12;
const uint32_t kMaxBytesPerSector = 4096;
}  // namespace

bool ParseExfatBootSector(const uint8_t* s, ExfatGeometry* out) {
  if (!s || std::memcmp(s + 3, "EXFAT   ", 8) != 0 || s[510] != 0x55 || s[511] != 0xAA) return false;
  // FAT and NTFS keep their parameter block in these bytes; exFAT requires zeros.
  for (int i = 11; i < 64; ++i)
    if (s[i]) return false;
  const uint32_t bpsShift = s[108], spcShift = s[109];
  // Limits a cluster to 2^25 bytes (32 MiB). The range check on bpsShift comes first, so 25 -
  // bpsShift cannot wrap.
  if (bpsShift < 9 || bpsShift > 12 || spcShift > 25 - bpsShift) return false;
  const uint32_t fats = s[110];
  if (fats != 1 && fats != 2) return false;
  const uint64_t volumeLength = ExfatLe64(s + 72);
  const uint64_t fatOffset = FatLe32(s + 80), fatLength = FatLe32(s + 84);
  const uint64_t heapOffset = FatLe32(s + 88), clusters = FatLe32(s + 92);
  const uint32_t root = FatLe32(s + 96);
  const uint64_t spc = 1ull << spcShift;
  // Everything in the volume's own sectors; no product below can overflow 64 bits.
  if (volumeLength < 24 || volumeLength > (1ull << 52)) return false;
  // The first 24 sectors belong to the two boot regions, so no FAT may start before them.
  if (fatOffset < 24 || fatLength == 0 || fatOffset + fatLength * fats > heapOffset) return false;
  if (clusters == 0 || clusters > 0xFFFFFFF5u || heapOffset + clusters * spc > volumeLength) return false;
  // A FAT entry takes 4 bytes and two entries precede cluster 2: 1000 clusters need 4008 bytes, so
  // 8 sectors of 512.
  if (fatLength * (1ull << bpsShift) < (clusters + 2) * 4) return false;
  if (root < 2 || root > clusters + 1) return false;
  if (out) {
    // Device sectors per volume sector: 8 for 4096-byte sectors, where a cluster of 8 volume
    // sectors becomes 64.
    const uint64_t unit = (1ull << bpsShift) / kSectorSize;
    out->bytesPerSector = 1u << bpsShift;
    out->sectorsPerCluster = static_cast<uint32_t>(spc * unit);
    out->volumeSectors = volumeLength * unit;
    out->fatFirstSector = fatOffset * unit;
    out->fatSectors = fatLength * unit;
    out->fatCount = fats;
    out->heapFirstSector = heapOffset * unit;
    out->clusterCount = static_cast<uint32_t>(clusters);
    out->rootCluster = root;
    out->serial = FatLe32(s + 100);
    out->volumeFlags = FatLe16(s + 106);
  }
  return true;
}

uint32_t ExfatBootChecksum(const uint8_t* region, uint32_t bytesPerSector) {
  uint32_t sum = 0;
  const uint32_t n = bytesPerSector * 11;
  for (uint32_t i = 0; i < n; ++i) {
    // VolumeFlags and PercentInUse change while the volume is in use.
    if (i == 106 || i == 107 || i == 112) continue;
    // Rotates the sum right by one bit, then adds the byte; overflow wraps at 32 bits as part of
    // the checksum.
    sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + region[i];
  }
  return sum;
}

bool CheckExfatBootRegion(const uint8_t* region, size_t size, ExfatGeometry* out) {
  ExfatGeometry g;
  if (!region || size < kSectorSize || !ParseExfatBootSector(region, &g)) return false;
  const uint32_t bps = g.bytesPerSector;
  // The first sector has to be parsed before the region's full size is known, hence the two size
  // checks.
  if (size < static_cast<size_t>(bps) * kRegionSectors) return false;
  const uint32_t sum = ExfatBootChecksum(region, bps);
  const uint8_t* check = region + static_cast<size_t>(bps) * 11;
  // The twelfth sector repeats the checksum in each of its 4-byte words, and one mismatch rejects
  // the region.
  for (uint32_t i = 0; i < bps; i += 4)
    if (FatLe32(check + i) != sum) return false;
  if (out) *out = g;
  return true;
}

ExfatRecognition RecognizeExfat(IStorageDevice* device, uint64_t firstSector) {
  ExfatRecognition r;
  if (!device) return r;
  const uint64_t total = device->GetTotalSectors();
  if (total <= firstSector) return r;
  // Room for both regions at the largest sector size: 2 x 12 x 4096 bytes, or 192 device sectors.
  const uint64_t want = 2 * kRegionSectors * kMaxBytesPerSector / kSectorSize;
  const uint64_t count = total - firstSector < want ? total - firstSector : want;
  std::vector<uint8_t> buf(static_cast<size_t>(want) * kSectorSize, 0);
  // Unreadable sectors read as zeros: the region they do not touch still checks.
  device->ReadSectors(buf.data(), firstSector, count);
  const size_t have = static_cast<size_t>(count) * kSectorSize;
  if (CheckExfatBootRegion(buf.data(), have, &r.geometry)) {
    r.found = true;
    return r;
  }
  // The backup's place depends on the sector size it declares.
  for (uint32_t bps = 512; bps <= kMaxBytesPerSector; bps *= 2) {
    const size_t at = static_cast<size_t>(bps) * kRegionSectors;
    if (at >= have) break;
    ExfatGeometry g;
    // The backup is tried at bytes 6144, 12288, 24576 and 49152. The region must declare the
    // sector size that led to its place, or it is not this volume's backup.
    if (CheckExfatBootRegion(buf.data() + at, have - at, &g) && g.bytesPerSector == bps) {
      r.found = true;
      r.fromBackup = true;
      r.geometry = g;
      LogInfo(
          "The exFAT volume at sector %I64u is opened from its backup boot region (sectors %u-%u of %u bytes): "
          "its main boot region is unreadable or does not match its checksum.",
          static_cast<unsigned long long>(firstSector), kRegionSectors, 2 * kRegionSectors - 1, bps);
      return r;
    }
  }
  return r;
}

std::string ReadExfatVolumeLabel(IStorageDevice* device, uint64_t firstSector, const ExfatGeometry& g) {
  if (!device || !g.IsHeapCluster(g.rootCluster)) return std::string();
  // Looks at no more than the first 32 KiB of the root folder's first cluster; a label further on
  // gives "".
  uint32_t sectors = g.sectorsPerCluster < 64 ? g.sectorsPerCluster : 64;
  std::vector<uint8_t> buf(static_cast<size_t>(sectors) * kSectorSize);
  if (!device->ReadSectors(buf.data(), firstSector + g.ClusterSector(g.rootCluster), sectors)) return std::string();
  for (size_t off = 0; off + 32 <= buf.size(); off += 32) {
    const uint8_t* e = buf.data() + off;
    // Type 0 ends the folder; 0x83 is a label entry in use.
    if (e[0] == 0) break;
    if (e[0] != 0x83) continue;
    // The length comes from the disk, so it is capped to what wide can hold.
    int n = e[1] > 11 ? 11 : e[1];
    WCHAR wide[11];
    for (int i = 0; i < n; ++i) wide[i] = static_cast<WCHAR>(FatLe16(e + 2 + 2 * i));
    char out[64];
    int got = n ? WideCharToMultiByte(CP_ACP, 0, wide, n, out, sizeof out - 1, "_", nullptr) : 0;
    if (got <= 0) return std::string();
    return std::string(out, static_cast<size_t>(got));
  }
  return std::string();
}
