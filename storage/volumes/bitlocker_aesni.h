// AES for the units of a BitLocker volume with the CPU's own AES
// instructions, where it has them; elsewhere the caller keeps to mbed TLS.
// Only 128- and 256-bit keys, as BitLocker uses.
#pragma once
#include <cstddef>
#include <cstdint>

struct AesNiKey {
  uint8_t enc[15 * 16];  // encryption round keys
  uint8_t dec[15 * 16];  // the equivalent inverse cipher's, last first
  int rounds = 0;        // 0: not set
};

// Whether the CPU has the instructions and they are not turned off by
// SetAesNiDisabled or the environment variable LMX_NO_AESNI.
bool AesNiUsable();
// For the tests: the mbed TLS path even on a CPU with the instructions.
void SetAesNiDisabled(bool disabled);

// Both schedules of a 128- or 256-bit key; false (and nothing kept) when
// AesNiUsable is not or the size is another.
bool AesNiSetKey(AesNiKey* k, const uint8_t* key, unsigned bits);
// The round keys wiped.
void AesNiWipe(AesNiKey* k);

void AesNiEncryptBlock(const AesNiKey& k, const uint8_t in[16], uint8_t out[16]);
// CBC decryption of bytes (a multiple of 16) in place.
void AesNiDecryptCbc(const AesNiKey& k, const uint8_t iv[16], uint8_t* data, size_t bytes);
// XTS decryption of one data unit of bytes (a multiple of 16) in place; the
// tweak is the unit's number as 16 little-endian bytes.
void AesNiDecryptXts(const AesNiKey& dataKey, const AesNiKey& tweakKey, const uint8_t tweak[16], uint8_t* data,
                     size_t bytes);
