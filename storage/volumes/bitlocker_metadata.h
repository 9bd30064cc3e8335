// The on-disk metadata of a BitLocker volume: its boot sector, the three FVE
// metadata blocks and the entries they hold (key protectors, the wrapped
// full-volume key, where the volume header went, how much is encrypted).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "storage/storage_device.h"

// The boot sector's forms: Windows 7 and later, the removable-drive form
// (a FAT32 look-alike) and the first one.
enum BitLockerForm { kBitLockerNone = 0, kBitLockerWin7 = 1, kBitLockerToGo = 2, kBitLockerVista = 3 };

struct BitLockerBootSector {
  BitLockerForm form = kBitLockerNone;
  uint32_t bytesPerSector = 0;
  uint64_t metadataOffsets[3] = {0, 0, 0};  // bytes from the volume's start; Vista names only the first
};

// The ways a volume master key is protected.
enum BitLockerProtection : uint16_t {
  kProtectClearKey = 0x0000,
  kProtectTpm = 0x0100,
  kProtectStartupKey = 0x0200,
  kProtectTpmAndPin = 0x0500,
  kProtectRecoveryPassword = 0x0800,
  kProtectPassword = 0x2000,
};

// A key wrapped with AES-CCM: the 12-byte nonce, the 16-byte tag, the data.
struct BitLockerWrappedKey {
  std::vector<uint8_t> nonce, tag, data;
  bool Present() const { return nonce.size() == 12 && tag.size() == 16 && !data.empty(); }
};

struct BitLockerProtector {
  uint8_t id[16] = {};
  uint16_t type = 0;
  bool hasSalt = false;
  uint8_t salt[16] = {};
  std::vector<uint8_t> clearKey;  // the key a suspended volume keeps in the clear
  BitLockerWrappedKey vmk;        // the volume master key wrapped with this protector's key
};

struct BitLockerMetadata {
  BitLockerBootSector boot;
  int copy = -1;  // which metadata block was read (0 to 2)
  uint16_t version = 0;
  uint64_t encryptedSize = kUnknown64;  // bytes from the start that are encrypted
  uint32_t headerSectors = 0;
  uint64_t headerOffset = 0;  // where the volume header's first sectors are kept
  uint64_t headerSize = 0;    // and how many bytes of them
  uint64_t mftMirrorCluster = 0;
  uint32_t method = 0;
  uint8_t volumeId[16] = {};
  std::vector<BitLockerProtector> protectors;
  BitLockerWrappedKey fvek;
};

// The first sector's form and the offsets it names; false for any other sector.
bool ParseBitLockerBootSector(const uint8_t* sector, BitLockerBootSector* out);
// One metadata block (its 64-byte header, the metadata header and the
// entries) out of size bytes; every length is checked against size.
bool ParseBitLockerMetadataBlock(const uint8_t* data, size_t size, BitLockerMetadata* out);
// The boot sector at first and the first metadata block that reads and
// parses, the others tried in turn when one is damaged.
bool ReadBitLockerMetadata(IStorageDevice* device, uint64_t first, BitLockerMetadata* out);
// Whether the device's sector at first is a BitLocker boot sector.
bool IsBitLockerVolume(IStorageDevice* device, uint64_t first);

// "AES-XTS 128", "AES-CBC 256 with diffuser", ...
std::string BitLockerMethodText(uint32_t method);
// The protectors as a list of their names: "recovery password, password".
std::string BitLockerProtectorsText(const BitLockerMetadata& m);
const char* BitLockerProtectionName(uint16_t type);
// The kinds of the methods this reader decrypts.
bool IsBitLockerMethodKnown(uint32_t method);
// The sizes of the key and the tweak key of a method, in bytes.
size_t BitLockerKeyBytes(uint32_t method);
// A BEK file's external key: its identifier and its 32-byte key.
bool ParseBitLockerKeyFile(const uint8_t* data, size_t size, uint8_t id[16], std::vector<uint8_t>* key);
