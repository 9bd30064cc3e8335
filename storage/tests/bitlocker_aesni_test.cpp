// The AES instructions' path decrypts as mbed TLS does, for every mode, key
// size and unit size the BitLocker reader uses, on random keys and data.
#include <gtest/gtest.h>
#include <mbedtls/aes.h>

#include <cstring>
#include <random>
#include <vector>

#include "storage/volumes/bitlocker_aesni.h"

namespace {

std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

bool Usable() {
  if (AesNiUsable()) return true;
  return false;
}

}  // namespace

TEST(BitLockerAesNi, CbcAndBlockAsMbedTls) {
  if (!Usable()) GTEST_SKIP() << "no AES instructions";
  // A fixed seed makes a failing round repeatable.
  std::mt19937 rng(53);
  // The data sizes are multiples of 16, since CBC works on whole blocks and no padding is applied.
  for (unsigned bits : {128u, 256u})
    for (size_t bytes : {16u, 48u, 64u, 80u, 512u, 4096u})
      for (int round = 0; round < 8; ++round) {
        const auto key = RandomBytes(rng, bits / 8), iv = RandomBytes(rng, 16), data = RandomBytes(rng, bytes);
        AesNiKey k;
        ASSERT_TRUE(AesNiSetKey(&k, key.data(), bits));
        // mbed TLS needs a separate key schedule for each direction: the single block is
        // encrypted, the CBC data decrypted. One AesNiKey serves both.
        mbedtls_aes_context enc, dec;
        mbedtls_aes_init(&enc);
        mbedtls_aes_init(&dec);
        mbedtls_aes_setkey_enc(&enc, key.data(), bits);
        mbedtls_aes_setkey_dec(&dec, key.data(), bits);
        uint8_t want[16], got[16];
        mbedtls_aes_crypt_ecb(&enc, MBEDTLS_AES_ENCRYPT, iv.data(), want);
        AesNiEncryptBlock(k, iv.data(), got);
        EXPECT_EQ(std::memcmp(want, got, 16), 0) << bits;
        std::vector<uint8_t> a = data, b = data;
        uint8_t ivCopy[16];
        // mbed TLS writes the next chaining value into the IV it is given, so it gets a copy and
        // iv stays intact for the other path.
        std::memcpy(ivCopy, iv.data(), 16);
        mbedtls_aes_crypt_cbc(&dec, MBEDTLS_AES_DECRYPT, bytes, ivCopy, a.data(), a.data());
        AesNiDecryptCbc(k, iv.data(), b.data(), bytes);
        EXPECT_EQ(a, b) << bits << " bits, " << bytes << " bytes";
        mbedtls_aes_free(&enc);
        mbedtls_aes_free(&dec);
        AesNiWipe(&k);
        EXPECT_EQ(k.rounds, 0);
      }
}

TEST(BitLockerAesNi, XtsAsMbedTls) {
  if (!Usable()) GTEST_SKIP() << "no AES instructions";
  std::mt19937 rng(1619);
  for (unsigned bits : {256u, 512u})
    for (size_t bytes : {16u, 80u, 512u, 4096u})
      for (int round = 0; round < 8; ++round) {
        const auto key = RandomBytes(rng, bits / 8), data = RandomBytes(rng, bytes);
        // Unit numbers as the reader makes them, and all-ones ones whose
        // tweaks carry at once.
        uint8_t tweak[16] = {};
        // Rounds 0 to 3 take 32-bit random numbers; later rounds sit just below the 64-bit top,
        // round 4 giving 0xfffffffffffffffb.
        const uint64_t unit = round < 4 ? rng() : ~uint64_t(0) - round;
        // Lowest byte first: unit 0x0102 gives 02 01 and then zeros.
        for (int i = 0; i < 8; ++i) tweak[i] = static_cast<uint8_t>(unit >> (8 * i));
        // Sets the upper eight bytes too, which a unit number leaves at zero.
        if (round == 7) std::memset(tweak, 0xff, 16);
        AesNiKey k1, k2;
        // An XTS key is two AES keys end to end. With 256 bits, k1 takes bytes 0 to 15 and k2,
        // which encrypts the tweak, starts at byte 256 / 16 = 16.
        ASSERT_TRUE(AesNiSetKey(&k1, key.data(), bits / 2));
        ASSERT_TRUE(AesNiSetKey(&k2, key.data() + bits / 16, bits / 2));
        mbedtls_aes_xts_context x;
        mbedtls_aes_xts_init(&x);
        ASSERT_EQ(mbedtls_aes_xts_setkey_dec(&x, key.data(), bits), 0);
        std::vector<uint8_t> a = data, b = data;
        uint8_t t[16];
        std::memcpy(t, tweak, 16);
        ASSERT_EQ(mbedtls_aes_crypt_xts(&x, MBEDTLS_AES_DECRYPT, bytes, t, a.data(), a.data()), 0);
        AesNiDecryptXts(k1, k2, tweak, b.data(), bytes);
        EXPECT_EQ(a, b) << bits << " bits, " << bytes << " bytes, round " << round;
        mbedtls_aes_xts_free(&x);
        AesNiWipe(&k1);
        AesNiWipe(&k2);
      }
}

// Turned off, no key is taken, so the reader keeps to mbed TLS.
TEST(BitLockerAesNi, FallbackCanBeForced) {
  const uint8_t key[32] = {1, 2, 3};
  AesNiKey k;
  // The switch is not tied to k and outlasts it, so it has to be turned back below, or later tests
  // in the same process would skip.
  SetAesNiDisabled(true);
  EXPECT_FALSE(AesNiUsable());
  EXPECT_FALSE(AesNiSetKey(&k, key, 256));
  EXPECT_EQ(k.rounds, 0);
  SetAesNiDisabled(false);
  // On a CPU without the instructions only the refusals above can be checked.
  if (AesNiUsable()) {
    EXPECT_TRUE(AesNiSetKey(&k, key, 256));
    // 192 bits is a valid AES key size, but this path does not take it.
    EXPECT_FALSE(AesNiSetKey(&k, key, 192));
  }
  AesNiWipe(&k);
}
