// The decrypted view of a BitLocker volume: its sectors as the file system
// inside wrote them. The relocated first sectors read from where the metadata
// keeps them, the metadata blocks read as zeros, and what lies past the
// encrypted part of a volume still being encrypted reads as it is.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include <mbedtls/aes.h>

#include "storage/storage_device.h"
#include "storage/volumes/bitlocker_aesni.h"
#include "storage/volumes/bitlocker_keys.h"
#include "storage/volumes/bitlocker_metadata.h"

class CBitLockerDevice : public IStorageDevice {
 public:
  // Reads the volume's sectors [first, first + sectors) of base, which it
  // owns when owned is set. key moves in and is wiped with the device.
  CBitLockerDevice(IStorageDevice* base, bool owned, uint64_t first, uint64_t sectors, const BitLockerMetadata& m,
                   BitLockerVolumeKey* key);
  ~CBitLockerDevice() override;
  CBitLockerDevice(const CBitLockerDevice&) = delete;
  CBitLockerDevice& operator=(const CBitLockerDevice&) = delete;

  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override;
  uint64_t GetTotalSectors() override { return m_sectors; }
  BOOL Open() override { return m_base->Open(); }
  BOOL Close() override { return m_base->Close(); }

  const BitLockerMetadata& Metadata() const { return m_meta; }
  IStorageDevice* Base() const { return m_base; }
  uint64_t BaseFirstSector() const { return m_first; }

  // One unit (the volume's sector) at byte offset of the volume, decrypted in place.
  void DecryptUnit(uint8_t* unit, uint64_t offset) const;

 private:
  enum Kind { kZero, kPlain, kDecrypt, kRelocated };
  Kind Classify(uint64_t offset) const;
  bool ReadBase(uint8_t* out, uint64_t byteOffset, size_t bytes);
  // The units of a batch (their indices in it) decrypted in place, on several threads when they are many.
  void DecryptUnits(uint8_t* batch, uint64_t firstUnit, const std::vector<uint64_t>& units) const;

  IStorageDevice* m_base;
  bool m_owned;
  uint64_t m_first, m_sectors;
  BitLockerMetadata m_meta;
  uint32_t m_unit;
  bool m_xts, m_diffuser;
  mbedtls_aes_context m_enc, m_dec, m_tweak;
  mbedtls_aes_xts_context m_xtsDec;
  // With the CPU's AES instructions: the key (XTS: its first half) and the
  // tweak key (XTS: the second half; the diffuser's sector key).
  bool m_aesNi;
  AesNiKey m_niKey, m_niTweak;
  std::vector<std::pair<uint64_t, uint64_t>> m_zeroRanges;  // metadata in bytes: start, end
};

// The decrypted view of the volume at base's sector first, opened with the
// secrets; nullptr with *result saying why. Takes ownership of base only
// when it gives a device and owned is set.
CBitLockerDevice* OpenBitLockerDevice(IStorageDevice* base, bool owned, uint64_t first, uint64_t sectors,
                                      const BitLockerSecrets& secrets, BitLockerUnlock* result);
