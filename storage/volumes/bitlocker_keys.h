// Opening a BitLocker volume's keys: the volume master key from what the user
// gives (a recovery password, a startup key file, a password) or from the
// clear key of a suspended volume, then the full-volume key from it. The
// secrets live only in memory and are wiped when their holder goes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "storage/volumes/bitlocker_metadata.h"

// What the user gave to open a volume; any of them may be empty.
struct BitLockerSecrets {
  std::string recoveryPassword;
  std::string password;  // UTF-8
  std::vector<uint8_t> keyFile;
  BitLockerSecrets() = default;
  BitLockerSecrets(const BitLockerSecrets&) = default;
  BitLockerSecrets& operator=(const BitLockerSecrets&) = default;
  ~BitLockerSecrets() { Wipe(); }
  void Wipe();
  bool Empty() const { return recoveryPassword.empty() && password.empty() && keyFile.empty(); }
};

enum BitLockerUnlock {
  kUnlockOpened = 0,
  kUnlockNeedsKey,         // locked, and no key was given
  kUnlockWrongKey,         // a key was given and opened none of the protectors
  kUnlockBadRecoveryText,  // the recovery password is not 48 digits in valid groups
  kUnlockBadKeyFile,       // the startup key file holds no key
  kUnlockTpmOnly,          // only the computer's TPM can open it
  kUnlockDamaged,          // no full-volume key could be read
  kUnlockUnsupported,      // an encryption method this reader does not know
};

// The full-volume key and, for the diffuser, the tweak key.
struct BitLockerVolumeKey {
  uint32_t method = 0;
  std::vector<uint8_t> key, tweak;
  ~BitLockerVolumeKey();
};

// Checks a recovery password: 48 digits in 8 groups (dashes, spaces or
// nothing between them), each group divisible by 11 and below 720896; key
// gets the 16 bytes the groups stand for.
bool ParseRecoveryPassword(const std::string& text, uint8_t key[16]);
// The stretch of a key: 0x100000 rounds of SHA-256 over the last hash, the
// initial hash, the salt and the round number.
void StretchBitLockerKey(const uint8_t initial[32], const uint8_t salt[16], uint8_t out[32]);
// AES-CCM with a 256-bit key; plain gets the container (size, version,
// method, key bytes); false when the key is wrong.
bool UnwrapBitLockerKey(const uint8_t key[32], const BitLockerWrappedKey& wrapped, std::vector<uint8_t>* plain);
// The whole way from the secrets to the full-volume key.
BitLockerUnlock UnlockBitLocker(const BitLockerMetadata& m, const BitLockerSecrets& secrets, BitLockerVolumeKey* out);
// The message shown for a result (never the key).
const char* BitLockerUnlockMessage(BitLockerUnlock result);
// Zeroes bytes the compiler may not drop.
void WipeSecretBytes(void* p, size_t n);
