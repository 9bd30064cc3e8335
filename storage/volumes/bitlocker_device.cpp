#include "storage/volumes/bitlocker_device.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <thread>

#include "platform/memory_use.h"

namespace {

// Metadata blocks occupy 64 KiB each (16 KiB in the first form).
const uint64_t kBlockArea = 64 * 1024, kVistaBlockArea = 16 * 1024;
// Sectors the first form leaves in the clear after its boot sector.
const uint64_t kVistaPlainSectors = 16;
// Up to this much is read from the base at once.
const size_t kBatchBytes = 1024 * 1024;
// A batch's encrypted units are decrypted on up to this many threads, each
// taking at least kMinThreadBytes: AES on one thread is what bounds a scan.
const unsigned kMaxDecryptThreads = 4;
const size_t kMinThreadBytes = 128 * 1024;

unsigned DecryptThreads() {
  static const unsigned n = std::max(1u, std::min(kMaxDecryptThreads, std::thread::hardware_concurrency()));
  return n;
}

void LittleEndian16(uint64_t v, uint8_t out[16]) {
  std::memset(out, 0, 16);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint32_t Rotl(uint32_t x, int r) { return r ? (x << r) | (x >> (32 - r)) : x; }
inline uint32_t Word(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void PutWord(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// The diffusers' inverse passes over the sector as 32-bit words; the
// indices wrap at the sector's end.
void UndiffuseB(uint32_t* d, size_t n) {
  for (int cycle = 0; cycle < 3; ++cycle)
    for (size_t i = 0; i < n; i += 4) {
      const size_t a = i + 2 < n ? i + 2 : i + 2 - n, b = i + 5 < n ? i + 5 : i + 5 - n;
      d[i] += d[a] ^ d[b];
      const size_t a1 = i + 3 < n ? i + 3 : i + 3 - n, b1 = i + 6 < n ? i + 6 : i + 6 - n;
      d[i + 1] += d[a1] ^ Rotl(d[b1], 10);
      const size_t a2 = i + 4 < n ? i + 4 : i + 4 - n, b2 = i + 7 < n ? i + 7 : i + 7 - n;
      d[i + 2] += d[a2] ^ d[b2];
      const size_t a3 = i + 5 < n ? i + 5 : i + 5 - n, b3 = i + 8 < n ? i + 8 : i + 8 - n;
      d[i + 3] += d[a3] ^ Rotl(d[b3], 25);
    }
}
void UndiffuseA(uint32_t* d, size_t n) {
  for (int cycle = 0; cycle < 5; ++cycle)
    for (size_t i = 0; i < n; i += 4) {
      const size_t a = i >= 2 ? i - 2 : i + n - 2, b = i >= 5 ? i - 5 : i + n - 5;
      d[i] += d[a] ^ Rotl(d[b], 9);
      const size_t a1 = i + 1 >= 2 ? i - 1 : i + n - 1, b1 = i + 1 >= 5 ? i - 4 : i + n - 4;
      d[i + 1] += d[a1] ^ d[b1];
      const size_t b2 = i + 2 >= 5 ? i - 3 : i + n - 3;
      d[i + 2] += d[i] ^ Rotl(d[b2], 13);
      const size_t b3 = i + 3 >= 5 ? i - 2 : i + n - 2;
      d[i + 3] += d[i + 1] ^ d[b3];
    }
}

}  // namespace

CBitLockerDevice::CBitLockerDevice(IStorageDevice* base, bool owned, uint64_t first, uint64_t sectors,
                                   const BitLockerMetadata& m, BitLockerVolumeKey* key)
    : m_base(base), m_owned(owned), m_first(first), m_sectors(sectors), m_meta(m) {
  m_unit = m.boot.bytesPerSector;
  m_xts = key->method == 0x8004 || key->method == 0x8005;
  m_diffuser = key->method == 0x8000 || key->method == 0x8001;
  mbedtls_aes_init(&m_enc);
  mbedtls_aes_init(&m_dec);
  mbedtls_aes_init(&m_tweak);
  mbedtls_aes_xts_init(&m_xtsDec);
  const unsigned bits = static_cast<unsigned>(key->key.size() * 8);
  if (m_xts) {
    const unsigned half = bits / 2;
    m_aesNi = m_unit % 16 == 0 && AesNiSetKey(&m_niKey, key->key.data(), half) &&
              AesNiSetKey(&m_niTweak, key->key.data() + half / 8, half);
  } else {
    m_aesNi =
        m_unit % 16 == 0 && AesNiSetKey(&m_niKey, key->key.data(), bits) &&
        (!m_diffuser || AesNiSetKey(&m_niTweak, key->tweak.data(), static_cast<unsigned>(key->tweak.size() * 8)));
  }
  if (!m_aesNi) {
    AesNiWipe(&m_niKey);
    AesNiWipe(&m_niTweak);
    if (m_xts) {
      mbedtls_aes_xts_setkey_dec(&m_xtsDec, key->key.data(), bits);
    } else {
      mbedtls_aes_setkey_enc(&m_enc, key->key.data(), bits);
      mbedtls_aes_setkey_dec(&m_dec, key->key.data(), bits);
      if (m_diffuser)
        mbedtls_aes_setkey_enc(&m_tweak, key->tweak.data(), static_cast<unsigned>(key->tweak.size() * 8));
    }
  }
  WipeSecretBytes(key->key.data(), key->key.size());
  WipeSecretBytes(key->tweak.data(), key->tweak.size());
  const uint64_t area = m.boot.form == kBitLockerVista ? kVistaBlockArea : kBlockArea;
  for (uint64_t at : m.boot.metadataOffsets)
    if (at) m_zeroRanges.push_back({at, at + area});
  if (m.headerSize) m_zeroRanges.push_back({m.headerOffset, m.headerOffset + m.headerSize});
}

CBitLockerDevice::~CBitLockerDevice() {
  mbedtls_aes_free(&m_enc);
  mbedtls_aes_free(&m_dec);
  mbedtls_aes_free(&m_tweak);
  mbedtls_aes_xts_free(&m_xtsDec);
  AesNiWipe(&m_niKey);
  AesNiWipe(&m_niTweak);
  if (m_owned) delete m_base;
}

CBitLockerDevice::Kind CBitLockerDevice::Classify(uint64_t offset) const {
  if (m_meta.boot.form == kBitLockerVista) {
    if (offset < kVistaPlainSectors * m_unit) return kPlain;
  } else if (offset < m_meta.headerSize) {
    return kRelocated;
  }
  for (const auto& r : m_zeroRanges)
    if (offset >= r.first && offset < r.second) return kZero;
  if (m_meta.encryptedSize != kUnknown64 && offset >= m_meta.encryptedSize) return kPlain;
  return kDecrypt;
}

void CBitLockerDevice::DecryptUnit(uint8_t* unit, uint64_t offset) const {
  uint8_t iv[16];
  if (m_xts) {
    LittleEndian16(offset / m_unit, iv);
    if (m_aesNi) {
      AesNiDecryptXts(m_niKey, m_niTweak, iv, unit, m_unit);
      return;
    }
    mbedtls_aes_crypt_xts(const_cast<mbedtls_aes_xts_context*>(&m_xtsDec), MBEDTLS_AES_DECRYPT, m_unit, iv, unit,
                          unit);
    return;
  }
  uint8_t at[16];
  LittleEndian16(offset, at);
  if (m_aesNi) {
    AesNiEncryptBlock(m_niKey, at, iv);
    AesNiDecryptCbc(m_niKey, iv, unit, m_unit);
  } else {
    mbedtls_aes_crypt_ecb(const_cast<mbedtls_aes_context*>(&m_enc), MBEDTLS_AES_ENCRYPT, at, iv);
    mbedtls_aes_crypt_cbc(const_cast<mbedtls_aes_context*>(&m_dec), MBEDTLS_AES_DECRYPT, m_unit, iv, unit, unit);
  }
  if (!m_diffuser) return;
  uint32_t words[4096 / 4];
  const size_t n = m_unit / 4;
  for (size_t i = 0; i < n; ++i) words[i] = Word(unit + 4 * i);
  UndiffuseB(words, n);
  UndiffuseA(words, n);
  uint8_t sectorKey[32];
  for (int half = 0; half < 2; ++half) {
    if (half) at[15] = 0x80;
    if (m_aesNi)
      AesNiEncryptBlock(m_niTweak, at, sectorKey + 16 * half);
    else
      mbedtls_aes_crypt_ecb(const_cast<mbedtls_aes_context*>(&m_tweak), MBEDTLS_AES_ENCRYPT, at,
                            sectorKey + 16 * half);
  }
  for (size_t i = 0; i < n; ++i) PutWord(unit + 4 * i, words[i] ^ Word(sectorKey + (4 * i) % 32));
  WipeSecretBytes(sectorKey, sizeof sectorKey);
}

void CBitLockerDevice::DecryptUnits(uint8_t* batch, uint64_t firstUnit, const std::vector<uint64_t>& units) const {
  // The contexts are only read while decrypting, so the threads share them;
  // each unit is decrypted by one thread alone, so the bytes are as on one.
  // With the AES instructions one thread decrypts at memory speed, and
  // starting and joining helpers for each batch costs more than it saves.
  const size_t threads =
      m_aesNi ? 1 : std::min<size_t>(DecryptThreads(), units.size() * m_unit / kMinThreadBytes);
  auto part = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) DecryptUnit(batch + units[i] * m_unit, (firstUnit + units[i]) * m_unit);
  };
  if (threads <= 1) {
    part(0, units.size());
    return;
  }
  // The helpers work for this thread's operation; a shortage on any of them
  // is this thread's, once every helper has ended.
  const lmx::MemoryUse use = lmx::CurrentMemoryUse();
  std::atomic<bool> shortOfMemory{false};
  auto guarded = [&](size_t from, size_t to) {
    lmx::MemoryUseScope scope(use);
    try {
      part(from, to);
    } catch (const std::bad_alloc&) {
      shortOfMemory = true;
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(threads);  // a thread once started is always held, so always joined
  const size_t share = (units.size() + threads - 1) / threads;
  for (size_t t = 1; t < threads; ++t) {
    const size_t from = std::min(units.size(), t * share), to = std::min(units.size(), from + share);
    if (from >= to) continue;
    try {
      helpers.emplace_back(guarded, from, to);
    } catch (const std::exception&) {
      guarded(from, to);  // no thread to be had: this one does it
    }
  }
  guarded(0, std::min(units.size(), share));
  for (std::thread& h : helpers) h.join();
  if (shortOfMemory) throw std::bad_alloc();
}

bool CBitLockerDevice::ReadBase(uint8_t* out, uint64_t byteOffset, size_t bytes) {
  // Whole 512-byte sectors of the volume; what lies past its end reads as zeros.
  const uint64_t s = byteOffset / kSectorSize;
  uint64_t n = bytes / kSectorSize;
  std::memset(out, 0, bytes);
  if (s >= m_sectors) return true;
  n = std::min<uint64_t>(n, m_sectors - s);
  return m_base->ReadSectors(out, m_first + s, n) != FALSE;
}

BOOL CBitLockerDevice::ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) {
  if (count == 0) return TRUE;
  if (first >= m_sectors) return FALSE;
  const uint64_t want = std::min<uint64_t>(count, m_sectors - first);
  const uint64_t begin = first * kSectorSize, end = (first + want) * kSectorSize;
  const uint64_t u0 = begin / m_unit, u1 = (end + m_unit - 1) / m_unit;
  const uint64_t perBatch = std::max<uint64_t>(1, kBatchBytes / m_unit);
  std::vector<uint8_t> scratch;
  bool ok = true;
  for (uint64_t u = u0; u < u1; u += perBatch) {
    const uint64_t units = std::min(perBatch, u1 - u);
    scratch.resize(static_cast<size_t>(units * m_unit));
    if (!ReadBase(scratch.data(), u * m_unit, scratch.size())) ok = false;
    // The units read elsewhere or as they are first, then the encrypted ones.
    std::vector<uint64_t> encrypted;
    for (uint64_t k = 0; k < units; ++k) {
      uint8_t* unit = scratch.data() + k * m_unit;
      const uint64_t offset = (u + k) * m_unit;
      switch (Classify(offset)) {
        case kZero:
          std::memset(unit, 0, m_unit);
          break;
        case kPlain:
          break;
        case kDecrypt:
          encrypted.push_back(k);
          break;
        case kRelocated: {
          const uint64_t from = m_meta.headerOffset + offset;
          if (!ReadBase(unit, from, m_unit)) ok = false;
          if (m_meta.encryptedSize == kUnknown64 || from < m_meta.encryptedSize) DecryptUnit(unit, from);
          break;
        }
      }
      if (offset == 0 && m_meta.boot.form == kBitLockerVista) {
        // The first form's boot sector: the file system's name and its mirror's cluster back.
        std::memcpy(unit + 3, "NTFS    ", 8);
        for (int i = 0; i < 8; ++i) unit[56 + i] = static_cast<uint8_t>(m_meta.mftMirrorCluster >> (8 * i));
      }
    }
    DecryptUnits(scratch.data(), u, encrypted);
    // The part of this batch the request wants.
    const uint64_t batchBegin = u * m_unit, batchEnd = batchBegin + scratch.size();
    const uint64_t from = std::max(batchBegin, begin), to = std::min(batchEnd, end);
    if (to > from)
      std::memcpy(buffer + (from - begin), scratch.data() + (from - batchBegin), static_cast<size_t>(to - from));
  }
  return ok && want == count ? TRUE : FALSE;
}

CBitLockerDevice* OpenBitLockerDevice(IStorageDevice* base, bool owned, uint64_t first, uint64_t sectors,
                                      const BitLockerSecrets& secrets, BitLockerUnlock* result) {
  BitLockerMetadata m;
  if (!ReadBitLockerMetadata(base, first, &m)) {
    *result = kUnlockDamaged;
    return nullptr;
  }
  BitLockerVolumeKey key;
  *result = UnlockBitLocker(m, secrets, &key);
  if (*result != kUnlockOpened) return nullptr;
  return new CBitLockerDevice(base, owned, first, sectors, m, &key);
}
