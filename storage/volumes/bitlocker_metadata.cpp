/*
 * Finds and decodes the metadata that describes an encrypted volume. ReadBitLockerMetadata parses
 * the boot sector for up to three block offsets, then reads the blocks in turn until one parses. A
 * block is a fixed header, a metadata header and a run of sized entries; protector entries hold a
 * nested run of the same shape, which ParseProtectorProperties walks. Key files share that layout,
 * so ParseBitLockerKeyFile reuses the same walker. Numbers are little-endian and are checked
 * against the bytes left before they are used as lengths. The small functions in between map
 * method and protector codes to sizes and names.
 */
#include "storage/volumes/bitlocker_metadata.h"

#include <cstring>

#include "platform/kelmtrace/kelmtrace.h"
#include "storage/le_bytes.h"

using lebytes::Le16;
using lebytes::Le32;
using lebytes::Le64;

namespace {

const char kSignature[] = "-FVE-FS-";
// The identifier that the removable-drive form keeps at 424.
const uint8_t kToGoId[16] = {0x3b, 0xd6, 0x67, 0x49, 0x29, 0x2e, 0xd8, 0x4a,
                             0x83, 0x99, 0xf6, 0xa3, 0x39, 0xe3, 0xd0, 0x01};
const size_t kBlockHeader = 64, kMetadataHeader = 48, kEntryHeader = 8;
// A metadata block is a few KiB; more than this is damage.
const uint32_t kMaxMetadata = 1u << 20;

enum : uint16_t { kEntryVmk = 0x0002, kEntryFvek = 0x0003, kEntryVolumeHeader = 0x000f };
enum : uint16_t {
  kValueKey = 0x0001,
  kValueStretchKey = 0x0003,
  kValueAesCcm = 0x0005,
  kValueVmk = 0x0008,
  kValueExternalKey = 0x0009,
  kValueOffsetSize = 0x000f,
};

bool ValidSectorSize(uint32_t n) { return n == 512 || n == 1024 || n == 2048 || n == 4096; }

// One entry at p of at most left bytes: its size, checked.
size_t EntrySize(const uint8_t* p, size_t left) {
  if (left < kEntryHeader) return 0;
  const size_t n = Le16(p);
  if (n < kEntryHeader || n > left) return 0;
  return n;
}

// Splits the value as nonce, tag, ciphertext and asks for at least one byte of the last. A 72-byte
// value gives 12 + 16 + 44, and 44 is the size of a container with a 32-byte key.
bool ParseWrapped(const uint8_t* v, size_t n, BitLockerWrappedKey* out) {
  if (n < 12 + 16 + 1) return false;
  out->nonce.assign(v, v + 12);
  out->tag.assign(v + 12, v + 28);
  out->data.assign(v + 28, v + n);
  return true;
}

// The properties of a key protector, the entries inside its value.
void ParseProtectorProperties(const uint8_t* p, size_t left, BitLockerProtector* out) {
  // The wrapped key inside a stretch key is not the master key: only the
  // protector's own entries are read.
  while (left >= kEntryHeader) {
    const size_t n = EntrySize(p, left);
    if (!n) return;
    const uint16_t valueType = Le16(p + 4);
    const uint8_t* v = p + kEntryHeader;
    const size_t vn = n - kEntryHeader;
    // The first 4 bytes of the value come before the key and are skipped; vn > 4 leaves at least
    // one key byte. Users of clearKey check for the full 32.
    if (valueType == kValueKey && vn > 4) {
      out->clearKey.assign(v + 4, v + vn);
    } else if (valueType == kValueStretchKey && vn >= 20) {
      out->hasSalt = true;
      std::memcpy(out->salt, v + 4, 16);
    } else if (valueType == kValueAesCcm && !out->vmk.Present()) {
      ParseWrapped(v, vn, &out->vmk);
    }
    p += n;
    left -= n;
  }
}

}  // namespace

// Reads up to byte 463 of s, so the caller must pass a full sector. The sector size is checked
// first because the cluster arithmetic below multiplies by it. out is untouched on false.
bool ParseBitLockerBootSector(const uint8_t* s, BitLockerBootSector* out) {
  BitLockerBootSector b;
  b.bytesPerSector = Le16(s + 11);
  if (!ValidSectorSize(b.bytesPerSector)) return false;
  if (std::memcmp(s + 3, kSignature, 8) == 0) {
    const uint64_t first = Le64(s + 176);
    // The three-offset form counts only when all three are set; otherwise the same signature is
    // read as the cluster form.
    if (first != 0 && Le64(s + 184) != 0 && Le64(s + 192) != 0) {
      b.form = kBitLockerWin7;
      for (int i = 0; i < 3; ++i) b.metadataOffsets[i] = Le64(s + 176 + 8 * i);
    } else {
      // The first form names its first block by cluster.
      const uint64_t cluster = Le64(s + 56);
      const uint32_t perCluster = s[13];
      // The limit keeps the product below 64 bits: 2^40 clusters x 255 sectors x 4096 bytes is
      // under 2^60.
      if (!cluster || !perCluster || cluster > (1ULL << 40)) return false;
      b.form = kBitLockerVista;
      b.metadataOffsets[0] = cluster * perCluster * b.bytesPerSector;
    }
  } else if (std::memcmp(s + 424, kToGoId, 16) == 0) {
    b.form = kBitLockerToGo;
    // Only the first offset has to be set here; ReadBitLockerMetadata skips the ones that are
    // zero.
    for (int i = 0; i < 3; ++i) b.metadataOffsets[i] = Le64(s + 440 + 8 * i);
    if (!b.metadataOffsets[0]) return false;
  } else {
    return false;
  }
  *out = b;
  return true;
}

// out is input as well: its boot part must be filled beforehand, since it supplies the sector size
// and the offsets the block leaves at zero. Results gather in m and are copied to out at the end,
// so a refused block changes nothing.
bool ParseBitLockerMetadataBlock(const uint8_t* d, size_t size, BitLockerMetadata* out) {
  if (size < kBlockHeader + kMetadataHeader || std::memcmp(d, kSignature, 8) != 0) return false;
  BitLockerMetadata m;
  m.boot = out->boot;
  m.version = Le16(d + 10);
  if (m.version != 1 && m.version != 2) return false;
  if (m.version == 2) {
    m.encryptedSize = Le64(d + 16);
    m.headerSectors = Le32(d + 28);
    m.headerOffset = Le64(d + 56);
  } else {
    m.mftMirrorCluster = Le64(d + 56);
  }
  for (int i = 0; i < 3; ++i)
    if (Le64(d + 32 + 8 * i)) m.boot.metadataOffsets[i] = Le64(d + 32 + 8 * i);
  const uint8_t* h = d + kBlockHeader;
  const uint32_t metadataSize = Le32(h);
  // The size test at the top guarantees that size - kBlockHeader does not wrap.
  if (Le32(h + 8) != kMetadataHeader || metadataSize < kMetadataHeader || metadataSize > kMaxMetadata ||
      metadataSize > size - kBlockHeader)
    return false;
  std::memcpy(m.volumeId, h + 16, 16);
  // Only the low 16 bits name the method; with the upper half left in, IsBitLockerMethodKnown
  // would refuse it.
  m.method = Le32(h + 36) & 0xffff;
  const uint8_t* p = h + kMetadataHeader;
  size_t left = metadataSize - kMetadataHeader;
  while (left >= kEntryHeader) {
    const size_t n = EntrySize(p, left);
    // A broken entry ends the walk but not the parse: what was read before it is kept and the
    // function still returns true.
    if (!n) break;
    const uint16_t type = Le16(p + 2), valueType = Le16(p + 4);
    const uint8_t* v = p + kEntryHeader;
    const size_t vn = n - kEntryHeader;
    // The value starts with 28 fixed bytes, the identifier at 0 and the protection type at 26, and
    // the nested properties follow. The cap of 64 bounds the list whatever the block claims.
    if (type == kEntryVmk && valueType == kValueVmk && vn >= 28 && m.protectors.size() < 64) {
      BitLockerProtector pr;
      std::memcpy(pr.id, v, 16);
      pr.type = Le16(v + 26);
      ParseProtectorProperties(v + 28, vn - 28, &pr);
      m.protectors.push_back(pr);
    } else if (type == kEntryFvek && valueType == kValueAesCcm) {
      // A value too short leaves fvek not present, which UnlockBitLocker reports as
      // kUnlockDamaged.
      ParseWrapped(v, vn, &m.fvek);
    } else if (type == kEntryVolumeHeader && valueType == kValueOffsetSize && vn >= 16) {
      // Replaces the offset taken from the block header, as this entry also carries the size.
      m.headerOffset = Le64(v);
      m.headerSize = Le64(v + 8);
    }
    p += n;
    left -= n;
  }
  // Without such an entry the size comes from the sector count: 16 sectors of 512 bytes make 8192.
  // A count above 1024 is not believed and the size stays 0.
  if (m.version == 2 && !m.headerSize && m.headerSectors <= 1024) {
    m.headerSize = uint64_t(m.headerSectors) * m.boot.bytesPerSector;
  }
  *out = m;
  return true;
}

bool ReadBitLockerMetadata(IStorageDevice* device, uint64_t first, BitLockerMetadata* out) {
  uint8_t sector[kSectorSize];
  if (!device->ReadSectors(sector, first, 1)) return false;
  BitLockerMetadata m;
  if (!ParseBitLockerBootSector(sector, &m.boot)) return false;
  const uint64_t total = device->GetTotalSectors();
  // A start beyond the device's end gives 0 sectors, and then no block offset is accepted.
  const uint64_t volumeSectors = total > first ? total - first : 0;
  // The boot sector names the blocks; a block read names all three, so the
  // second and third are tried when the first is damaged.
  uint64_t offsets[3];
  std::memcpy(offsets, m.boot.metadataOffsets, sizeof offsets);
  std::vector<uint8_t> block;
  for (int i = 0; i < 3; ++i) {
    const uint64_t at = offsets[i];
    if (!at || at % kSectorSize) continue;
    const uint64_t s = at / kSectorSize;
    if (s >= volumeSectors) continue;
    // The header first, then as much as the metadata says it holds.
    block.assign(kSectorSize, 0);
    if (!device->ReadSectors(block.data(), first + s, 1)) continue;
    const uint32_t size = Le32(block.data() + kBlockHeader);
    if (size > kMaxMetadata) continue;
    // Rounds up to whole sectors: a size of 900 gives (64 + 900 + 511) / 512 = 2. The size was
    // capped just before, so disk data cannot ask for a huge buffer.
    const uint64_t want = (kBlockHeader + size + kSectorSize - 1) / kSectorSize;
    // s is below volumeSectors here, so the subtraction cannot wrap.
    if (want > volumeSectors - s) continue;
    block.assign(want * kSectorSize, 0);
    if (!device->ReadSectors(block.data(), first + s, want)) continue;
    BitLockerMetadata parsed;
    parsed.boot = m.boot;
    if (!ParseBitLockerMetadataBlock(block.data(), block.size(), &parsed)) {
      LogInfo("BitLocker: metadata block %d at byte %I64u is damaged", i + 1, static_cast<long long>(at));
      if (i == 0)
        for (int k = 1; k < 3; ++k)
          if (!offsets[k]) offsets[k] = m.boot.metadataOffsets[k];
      continue;
    }
    parsed.copy = i;
    if (i > 0) LogInfo("BitLocker: read metadata block %d of 3", i + 1);
    // The first form names its other blocks only in the block read.
    for (int k = i + 1; k < 3; ++k)
      if (!offsets[k]) offsets[k] = parsed.boot.metadataOffsets[k];
    *out = parsed;
    return true;
  }
  return false;
}

// Looks at the boot sector alone; a true result does not mean that a metadata block can be read.
bool IsBitLockerVolume(IStorageDevice* device, uint64_t first) {
  uint8_t sector[kSectorSize];
  BitLockerBootSector b;
  return device->ReadSectors(sector, first, 1) && ParseBitLockerBootSector(sector, &b);
}

bool IsBitLockerMethodKnown(uint32_t method) { return method >= 0x8000 && method <= 0x8005; }

// For the two diffuser methods UnlockBitLocker takes the same count again for the tweak key.
// Method 0x8005 is two 256-bit keys, hence 64.
size_t BitLockerKeyBytes(uint32_t method) {
  switch (method) {
    case 0x8000:
    case 0x8002: return 16;
    case 0x8001:
    case 0x8003: return 32;
    case 0x8004: return 32;  // two 128-bit keys
    case 0x8005: return 64;
    default: return 0;
  }
}

std::string BitLockerMethodText(uint32_t method) {
  switch (method) {
    case 0x8000: return "AES-CBC 128 with diffuser";
    case 0x8001: return "AES-CBC 256 with diffuser";
    case 0x8002: return "AES-CBC 128";
    case 0x8003: return "AES-CBC 256";
    case 0x8004: return "AES-XTS 128";
    case 0x8005: return "AES-XTS 256";
    default: return "unknown method";
  }
}

const char* BitLockerProtectionName(uint16_t type) {
  switch (type) {
    case kProtectClearKey: return "clear key";
    case kProtectTpm: return "TPM";
    case kProtectStartupKey: return "startup key";
    case kProtectTpmAndPin: return "TPM and PIN";
    case kProtectRecoveryPassword: return "recovery password";
    case kProtectPassword: return "password";
    default: return "other protector";
  }
}

std::string BitLockerProtectorsText(const BitLockerMetadata& m) {
  std::string text;
  for (const BitLockerProtector& p : m.protectors) {
    const std::string name = BitLockerProtectionName(p.type);
    if (text.find(name) != std::string::npos) continue;
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text.empty() ? "no protector" : text;
}

// Bytes beyond the stated total are ignored, while a total larger than the file is refused. The
// external key's value has 24 fixed bytes, the identifier first, before its nested properties. An
// entry whose key is not 32 bytes is passed over and the search goes on; id and key are written
// only on success.
bool ParseBitLockerKeyFile(const uint8_t* d, size_t size, uint8_t id[16], std::vector<uint8_t>* key) {
  if (size < kMetadataHeader || Le32(d + 8) != kMetadataHeader) return false;
  const uint32_t total = Le32(d);
  if (total < kMetadataHeader || total > size) return false;
  const uint8_t* p = d + kMetadataHeader;
  size_t left = total - kMetadataHeader;
  while (left >= kEntryHeader) {
    const size_t n = EntrySize(p, left);
    if (!n) break;
    if (Le16(p + 4) == kValueExternalKey && n >= kEntryHeader + 24) {
      BitLockerProtector inner;
      ParseProtectorProperties(p + kEntryHeader + 24, n - kEntryHeader - 24, &inner);
      if (inner.clearKey.size() == 32) {
        std::memcpy(id, p + kEntryHeader, 16);
        *key = inner.clearKey;
        return true;
      }
    }
    p += n;
    left -= n;
  }
  return false;
}
