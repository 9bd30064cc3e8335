/*
 * Expands 128- and 256-bit AES keys into stored round keys, then uses them to encrypt single
 * blocks and to decrypt CBC and XTS data in place. AesNiSetKey must have returned true before a
 * key goes to the block functions, because they check neither the CPU nor the key and take their
 * loop count from its rounds field. The inner functions pass SSE values and are compiled for the
 * AES instructions; the exported ones are plain wrappers around them. On other processors
 * AesNiSetKey returns false.
 */
#include "storage/volumes/bitlocker_aesni.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "storage/volumes/bitlocker_keys.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <wmmintrin.h>
#define LMX_HAVE_AESNI 1
// Only these functions use the instructions, so the program still runs on a
// CPU without them. 32-bit Windows keeps the stack 4-byte aligned: realign it
// where SSE values may be spilled.
#define LMX_AESNI __attribute__((target("aes,sse2")))
#if defined(__i386__)
#define LMX_AESNI_ENTRY __attribute__((target("aes,sse2"), force_align_arg_pointer))
#else
#define LMX_AESNI_ENTRY LMX_AESNI
#endif
#endif

namespace {
// Read at each AesNiUsable call, so a change affects only keys set afterwards; a key already
// expanded keeps working.
std::atomic<bool> g_disabled(false);

#ifdef LMX_HAVE_AESNI
bool CpuHasAes() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  return (c & (1u << 25)) && (d & (1u << 26));  // AES, SSE2
}

LMX_AESNI inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
LMX_AESNI inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// One step of the key expansion: each word xored with all before it in the
// previous round key, then with the word the assist made.
LMX_AESNI inline __m128i Fold(__m128i key, __m128i assist) {
  // The shift works on the value already folded, so three rounds suffice: words w0, w1, w2, w3 end
  // as w0, w0^w1, w0^w1^w2 and w0^w1^w2^w3.
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  return _mm_xor_si128(key, assist);
}

LMX_AESNI void Expand128(const uint8_t* key, __m128i* rk) {
  rk[0] = Load(key);
// A macro, since the instruction takes the round constant as an immediate. Shuffle 0xff copies the
// top word, the rotated and substituted last word with the constant xored in, to all four places.
#define LMX_STEP(i, rcon) rk[i] = Fold(rk[i - 1], _mm_shuffle_epi32(_mm_aeskeygenassist_si128(rk[i - 1], rcon), 0xff))
  LMX_STEP(1, 0x01);
  LMX_STEP(2, 0x02);
  LMX_STEP(3, 0x04);
  LMX_STEP(4, 0x08);
  LMX_STEP(5, 0x10);
  LMX_STEP(6, 0x20);
  LMX_STEP(7, 0x40);
  LMX_STEP(8, 0x80);
  // The constants double in GF(2^8): 0x80 doubled is 0x100, which reduces by 0x11b to 0x1b, and
  // that doubled is 0x36.
  LMX_STEP(9, 0x1b);
  LMX_STEP(10, 0x36);
#undef LMX_STEP
}

LMX_AESNI void Expand256(const uint8_t* key, __m128i* rk) {
  rk[0] = Load(key);
  rk[1] = Load(key + 16);
  // Even round keys take RotWord+SubWord with the round constant, odd ones
  // SubWord alone of the round key before.
#define LMX_EVEN(i, rcon) rk[i] = Fold(rk[i - 2], _mm_shuffle_epi32(_mm_aeskeygenassist_si128(rk[i - 1], rcon), 0xff))
// Shuffle 0xaa takes the word beside it, substituted but not rotated, so the constant 0 has no
// effect.
#define LMX_ODD(i) rk[i] = Fold(rk[i - 2], _mm_shuffle_epi32(_mm_aeskeygenassist_si128(rk[i - 1], 0), 0xaa))
  LMX_EVEN(2, 0x01);
  LMX_ODD(3);
  LMX_EVEN(4, 0x02);
  LMX_ODD(5);
  LMX_EVEN(6, 0x04);
  LMX_ODD(7);
  LMX_EVEN(8, 0x08);
  LMX_ODD(9);
  LMX_EVEN(10, 0x10);
  LMX_ODD(11);
  LMX_EVEN(12, 0x20);
  LMX_ODD(13);
  LMX_EVEN(14, 0x40);
#undef LMX_EVEN
#undef LMX_ODD
}

LMX_AESNI_ENTRY bool SetKey(AesNiKey* k, const uint8_t* key, unsigned bits) {
  // Room for the 14 rounds of a 256-bit key and the initial xor; a 128-bit key fills 11 entries.
  __m128i rk[15];
  int rounds;
  if (bits == 128) {
    Expand128(key, rk);
    rounds = 10;
  } else if (bits == 256) {
    Expand256(key, rk);
    rounds = 14;
  } else {
    return false;
  }
  for (int i = 0; i <= rounds; ++i) Store(k->enc + 16 * i, rk[i]);
  Store(k->dec, rk[rounds]);
  // aesdec expects its middle round keys passed through InvMixColumns, while the first and last
  // stay as they are. With 10 rounds, dec entry 1 comes from rk[9], entry 9 from rk[1] and entry
  // 10 is rk[0] unchanged.
  for (int i = 1; i < rounds; ++i) Store(k->dec + 16 * i, _mm_aesimc_si128(rk[rounds - i]));
  Store(k->dec + 16 * rounds, rk[0]);
  k->rounds = rounds;
  // Written through a volatile pointer, because plain stores to an array about to go out of scope
  // could be dropped and leave the key on the stack.
  volatile uint8_t* p = reinterpret_cast<volatile uint8_t*>(rk);
  for (size_t i = 0; i < sizeof rk; ++i) p[i] = 0;
  return true;
}

LMX_AESNI inline __m128i Encrypt(const AesNiKey& k, __m128i x) {
  x = _mm_xor_si128(x, Load(k.enc));
  for (int r = 1; r < k.rounds; ++r) x = _mm_aesenc_si128(x, Load(k.enc + 16 * r));
  return _mm_aesenclast_si128(x, Load(k.enc + 16 * k.rounds));
}

// Four blocks through the inverse cipher together, so their rounds overlap.
LMX_AESNI inline void Decrypt4(const AesNiKey& k, __m128i* b) {
  __m128i rk = Load(k.dec);
  for (int j = 0; j < 4; ++j) b[j] = _mm_xor_si128(b[j], rk);
  for (int r = 1; r < k.rounds; ++r) {
    rk = Load(k.dec + 16 * r);
    for (int j = 0; j < 4; ++j) b[j] = _mm_aesdec_si128(b[j], rk);
  }
  rk = Load(k.dec + 16 * k.rounds);
  for (int j = 0; j < 4; ++j) b[j] = _mm_aesdeclast_si128(b[j], rk);
}

LMX_AESNI inline __m128i Decrypt1(const AesNiKey& k, __m128i x) {
  x = _mm_xor_si128(x, Load(k.dec));
  for (int r = 1; r < k.rounds; ++r) x = _mm_aesdec_si128(x, Load(k.dec + 16 * r));
  return _mm_aesdeclast_si128(x, Load(k.dec + 16 * k.rounds));
}

// The tweak times x in GF(2^128), little-endian: each 64-bit half shifted
// left, the low half's top bit carried into the high half, and the high
// half's top bit reduced back as 0x87.
LMX_AESNI inline __m128i TimesX(__m128i t) {
  // The arithmetic shift turns each 32-bit word into a mask of its top bit. Shuffle 0x13 moves the
  // mask of word 3 to word 0, where 0x87 is kept, and that of word 1 to word 2, where 1 is kept. A
  // tweak with only bit 63 set so becomes bit 64 alone, and one with only bit 127 becomes 0x87.
  const __m128i sign = _mm_shuffle_epi32(_mm_srai_epi32(t, 31), 0x13);
  const __m128i carry = _mm_and_si128(sign, _mm_set_epi32(0, 1, 0, 0x87));
  return _mm_xor_si128(_mm_add_epi64(t, t), carry);
}

// The input is loaded whole before the store, so in and out may be the same block.
LMX_AESNI_ENTRY void EncryptBlock(const AesNiKey& k, const uint8_t* in, uint8_t* out) {
  Store(out, Encrypt(k, Load(in)));
}

LMX_AESNI_ENTRY void DecryptCbc(const AesNiKey& k, const uint8_t* iv, uint8_t* data, size_t bytes) {
  __m128i prev = Load(iv);
  size_t at = 0;
  for (; at + 64 <= bytes; at += 64) {
    __m128i c[4], p[4];
    // Each plaintext block needs the ciphertext before it, which the stores below overwrite, so c
    // keeps a copy and c[3] carries over to the next pass.
    for (int j = 0; j < 4; ++j) p[j] = c[j] = Load(data + at + 16 * j);
    Decrypt4(k, p);
    Store(data + at, _mm_xor_si128(p[0], prev));
    for (int j = 1; j < 4; ++j) Store(data + at + 16 * j, _mm_xor_si128(p[j], c[j - 1]));
    prev = c[3];
  }
  // Takes the up to three blocks left over; bytes beyond the last whole block stay undecrypted.
  for (; at + 16 <= bytes; at += 16) {
    const __m128i c = Load(data + at);
    Store(data + at, _mm_xor_si128(Decrypt1(k, c), prev));
    prev = c;
  }
}

LMX_AESNI_ENTRY void DecryptXts(const AesNiKey& dataKey, const AesNiKey& tweakKey, const uint8_t* tweak,
                                uint8_t* data, size_t bytes) {
  // Only the starting tweak goes through the tweak key; each further block's tweak is the one
  // before times x, so blocks must be taken in order.
  __m128i t = Encrypt(tweakKey, Load(tweak));
  size_t at = 0;
  for (; at + 64 <= bytes; at += 64) {
    __m128i ts[4], b[4];
    for (int j = 0; j < 4; ++j) {
      ts[j] = t;
      t = TimesX(t);
      b[j] = _mm_xor_si128(Load(data + at + 16 * j), ts[j]);
    }
    Decrypt4(dataKey, b);
    for (int j = 0; j < 4; ++j) Store(data + at + 16 * j, _mm_xor_si128(b[j], ts[j]));
  }
  // t already belongs to the next block here, as the loop above advanced it four times per pass.
  for (; at + 16 <= bytes; at += 16) {
    Store(data + at, _mm_xor_si128(Decrypt1(dataKey, _mm_xor_si128(Load(data + at), t)), t));
    t = TimesX(t);
  }
}
#endif
}  // namespace

bool AesNiUsable() {
#ifdef LMX_HAVE_AESNI
  static const bool cpu = CpuHasAes();
  // Looked up once per process, and only its presence counts: any value turns the instructions
  // off.
  static const bool envOff = std::getenv("LMX_NO_AESNI") != nullptr;
  return cpu && !envOff && !g_disabled.load();
#else
  return false;
#endif
}

void SetAesNiDisabled(bool disabled) { g_disabled.store(disabled); }

bool AesNiSetKey(AesNiKey* k, const uint8_t* key, unsigned bits) {
  // Cleared first, so a refused size or an unusable CPU leaves the key marked as not set.
  k->rounds = 0;
#ifdef LMX_HAVE_AESNI
  if (AesNiUsable()) return SetKey(k, key, bits);
#else
  (void)key;
  (void)bits;
#endif
  return false;
}

void AesNiWipe(AesNiKey* k) {
  WipeSecretBytes(k->enc, sizeof k->enc);
  WipeSecretBytes(k->dec, sizeof k->dec);
  k->rounds = 0;
}

#ifdef LMX_HAVE_AESNI
void AesNiEncryptBlock(const AesNiKey& k, const uint8_t in[16], uint8_t out[16]) { EncryptBlock(k, in, out); }
void AesNiDecryptCbc(const AesNiKey& k, const uint8_t iv[16], uint8_t* data, size_t bytes) {
  DecryptCbc(k, iv, data, bytes);
}
void AesNiDecryptXts(const AesNiKey& dataKey, const AesNiKey& tweakKey, const uint8_t tweak[16], uint8_t* data,
                     size_t bytes) {
  DecryptXts(dataKey, tweakKey, tweak, data, bytes);
}
#else
// Empty bodies that let callers link; CBitLockerDevice does not reach them, since its AesNiSetKey
// calls fail here and it takes mbed TLS.
void AesNiEncryptBlock(const AesNiKey&, const uint8_t[16], uint8_t[16]) {}
void AesNiDecryptCbc(const AesNiKey&, const uint8_t[16], uint8_t*, size_t) {}
void AesNiDecryptXts(const AesNiKey&, const AesNiKey&, const uint8_t[16], uint8_t*, size_t) {}
#endif
