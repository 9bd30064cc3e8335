/*
 * Works from what the user typed or picked, or from a clear key in the metadata, down to the
 * full-volume key. UnlockBitLocker tries the sources in a fixed order: clear key, recovery
 * password, password, key file. Typed secrets are hashed and stretched with a protector's salt,
 * the other two serve as they are, and the resulting 32-byte key unwraps the master key held by
 * that protector. The master key then unwraps the full-volume key. The AES-CCM tag decides at both
 * steps whether a key was right.
 */
#include "storage/volumes/bitlocker_keys.h"

#include <cstring>

#include <mbedtls/ccm.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/sha256.h>

#include "storage/le_bytes.h"

namespace {

// The round count is part of the derivation: another number gives another key, and the unwrap
// after it fails its tag check.
const uint32_t kStretchRounds = 0x100000;
const size_t kContainerKey = 12;  // size, version, unknown, method before the key bytes

// Keeps a key buffer wiped on every way out.
struct SecretBytes {
  // The uses here fill 16 or 32 bytes; the destructor wipes the whole array, so nobody has to
  // track the length.
  uint8_t b[64] = {};
  ~SecretBytes() { WipeSecretBytes(b, sizeof b); }
};

void Sha256(const uint8_t* p, size_t n, uint8_t out[32]) { mbedtls_sha256_ret(p, n, out, 0); }

// UTF-8 to UTF-16LE bytes; false on text that is no UTF-8.
bool Utf16Bytes(const std::string& s, std::vector<uint8_t>* out) {
  out->clear();
  for (size_t i = 0; i < s.size();) {
    const uint8_t c = static_cast<uint8_t>(s[i]);
    uint32_t cp = 0;
    size_t len = 0;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xe0) == 0xc0) {
      cp = c & 0x1f;
      len = 2;
    } else if ((c & 0xf0) == 0xe0) {
      cp = c & 0x0f;
      len = 3;
    } else if ((c & 0xf8) == 0xf0) {
      cp = c & 0x07;
      len = 4;
    } else {
      return false;
    }
    // Refuses a sequence cut off by the end of the string before the loop below would read past
    // it.
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      const uint8_t t = static_cast<uint8_t>(s[i + k]);
      if ((t & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3f);
    }
    i += len;
    auto put = [&](uint32_t u) {
      out->push_back(static_cast<uint8_t>(u));
      out->push_back(static_cast<uint8_t>(u >> 8));
    };
    // Above 0xffff a code point takes a surrogate pair: U+1F600 less 0x10000 is 0xf600, which
    // gives 0xd83d and 0xde00, stored as 3d d8 00 de.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xd800 + (cp >> 10));
      put(0xdc00 + (cp & 0x3ff));
    } else {
      put(cp);
    }
  }
  // No byte order mark or terminating zero is added; the password hash covers the characters
  // alone.
  return true;
}

// Opens a protector's wrapped master key with a 32-byte key.
bool OpenMasterKey(const uint8_t key[32], const BitLockerProtector& p, SecretBytes* vmk) {
  std::vector<uint8_t> plain;
  if (!p.vmk.Present() || !UnwrapBitLockerKey(key, p.vmk, &plain)) return false;
  // The container needs 12 + 32 = 44 bytes to hold a master key; bytes after that are ignored.
  const bool ok = plain.size() >= kContainerKey + 32;
  if (ok) std::memcpy(vmk->b, plain.data() + kContainerKey, 32);
  WipeSecretBytes(plain.data(), plain.size());
  return ok;
}

// The salt belongs to the protector, so the 1,048,576 rounds run again for each protector tried.
// Without a salt there is nothing to stretch with, and the protector is passed over.
bool OpenWithStretch(const uint8_t initial[32], const BitLockerProtector& p, SecretBytes* vmk) {
  if (!p.hasSalt) return false;
  SecretBytes stretched;
  StretchBitLockerKey(initial, p.salt, stretched.b);
  return OpenMasterKey(stretched.b, p, vmk);
}

}  // namespace

void WipeSecretBytes(void* p, size_t n) {
  if (p && n) mbedtls_platform_zeroize(p, n);
}

// The bytes are zeroed before clear(), since clear() sets the size to 0 and the wipe would then
// cover nothing. On an empty string &s[0] is still valid and the size of 0 makes the wipe do
// nothing.
void BitLockerSecrets::Wipe() {
  WipeSecretBytes(&recoveryPassword[0], recoveryPassword.size());
  WipeSecretBytes(&password[0], password.size());
  WipeSecretBytes(keyFile.data(), keyFile.size());
  recoveryPassword.clear();
  password.clear();
  keyFile.clear();
}

BitLockerVolumeKey::~BitLockerVolumeKey() {
  WipeSecretBytes(key.data(), key.size());
  WipeSecretBytes(tweak.data(), tweak.size());
}

// Collects digits into groups of six and turns each group into 16 bits of the key. Separators pass
// only between groups, in any number, so "12-3456" fails. On false, key may already hold the bytes
// of earlier groups.
bool ParseRecoveryPassword(const std::string& text, uint8_t key[16]) {
  uint32_t groups[8];
  int count = 0, digits = 0;
  uint32_t value = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      value = value * 10 + static_cast<uint32_t>(c - '0');
      if (++digits == 6) {
        // A ninth full group is refused here, before it could be written past groups[7].
        if (count == 8) return false;
        groups[count++] = value;
        value = 0;
        digits = 0;
      }
    } else if ((c == '-' || c == ' ') && digits == 0) {
      continue;
    } else {
      return false;
    }
  }
  if (count != 8 || digits != 0) return false;
  for (int i = 0; i < 8; ++i) {
    if (groups[i] % 11 != 0 || groups[i] >= 720896) return false;
    // 720896 is 11 x 65536, so a quotient fits 16 bits: 123453 / 11 = 11223 = 0x2bd7, stored as d7
    // 2b.
    const uint32_t w = groups[i] / 11;
    key[2 * i] = static_cast<uint8_t>(w);
    key[2 * i + 1] = static_cast<uint8_t>(w >> 8);
  }
  WipeSecretBytes(groups, sizeof groups);
  return true;
}

void StretchBitLockerKey(const uint8_t initial[32], const uint8_t salt[16], uint8_t out[32]) {
  // last hash, initial hash, salt, round number (64-bit little-endian)
  uint8_t state[32 + 32 + 16 + 8] = {};
  std::memcpy(state + 32, initial, 32);
  std::memcpy(state + 64, salt, 16);
  mbedtls_sha256_context ctx;
  mbedtls_sha256_init(&ctx);
  // The last hash starts as zeros. Each round's digest lands in the first 32 bytes of state and so
  // feeds the next round, while the initial hash and the salt stay in place; the rounds therefore
  // cannot be reordered or run in parallel.
  for (uint32_t round = 0; round < kStretchRounds; ++round) {
    for (int k = 0; k < 8; ++k) state[80 + k] = static_cast<uint8_t>(uint64_t(round) >> (8 * k));
    mbedtls_sha256_starts_ret(&ctx, 0);
    mbedtls_sha256_update_ret(&ctx, state, sizeof state);
    mbedtls_sha256_finish_ret(&ctx, state);
  }
  mbedtls_sha256_free(&ctx);
  std::memcpy(out, state, 32);
  WipeSecretBytes(state, sizeof state);
}

// Present() vouches for the 12-byte nonce and 16-byte tag whose lengths are passed as constants
// below. CCM output is as long as its input, hence the size of plain. On failure plain is wiped
// and left empty, so no unauthenticated bytes reach the caller.
bool UnwrapBitLockerKey(const uint8_t key[32], const BitLockerWrappedKey& wrapped, std::vector<uint8_t>* plain) {
  if (!wrapped.Present()) return false;
  mbedtls_ccm_context ctx;
  mbedtls_ccm_init(&ctx);
  bool ok = mbedtls_ccm_setkey(&ctx, MBEDTLS_CIPHER_ID_AES, key, 256) == 0;
  plain->assign(wrapped.data.size(), 0);
  ok = ok && mbedtls_ccm_auth_decrypt(&ctx, wrapped.data.size(), wrapped.nonce.data(), 12, nullptr, 0,
                                      wrapped.data.data(), plain->data(), wrapped.tag.data(), 16) == 0;
  mbedtls_ccm_free(&ctx);
  if (!ok) {
    WipeSecretBytes(plain->data(), plain->size());
    plain->clear();
  }
  return ok;
}

BitLockerUnlock UnlockBitLocker(const BitLockerMetadata& m, const BitLockerSecrets& secrets,
                                BitLockerVolumeKey* out) {
  if (!IsBitLockerMethodKnown(m.method)) return kUnlockUnsupported;
  if (!m.fvek.Present()) return kUnlockDamaged;
  SecretBytes vmk;
  // onlyTpm starts false for an empty protector list, so such a volume reports kUnlockNeedsKey and
  // not kUnlockTpmOnly.
  bool opened = false, tried = false, onlyTpm = !m.protectors.empty();
  // A suspended volume keeps its key in the clear: it opens without asking.
  for (const BitLockerProtector& p : m.protectors) {
    if (p.type != kProtectTpm && p.type != kProtectTpmAndPin) onlyTpm = false;
    if (!opened && p.type == kProtectClearKey && p.clearKey.size() == 32)
      opened = OpenMasterKey(p.clearKey.data(), p, &vmk);
  }
  if (!opened && !secrets.recoveryPassword.empty()) {
    tried = true;
    SecretBytes digits, initial;
    // Malformed text ends the call with its own result, before the password and the key file are
    // looked at.
    if (!ParseRecoveryPassword(secrets.recoveryPassword, digits.b)) return kUnlockBadRecoveryText;
    Sha256(digits.b, 16, initial.b);
    for (const BitLockerProtector& p : m.protectors)
      if (!opened && p.type == kProtectRecoveryPassword) opened = OpenWithStretch(initial.b, p, &vmk);
  }
  if (!opened && !secrets.password.empty()) {
    tried = true;
    std::vector<uint8_t> utf16;
    SecretBytes once, initial;
    // Text that is not UTF-8 is still hashed, but text keeps the result from being used; as tried
    // is set, the call goes on to the key file or ends as kUnlockWrongKey.
    const bool text = Utf16Bytes(secrets.password, &utf16);
    Sha256(utf16.data(), utf16.size(), once.b);
    Sha256(once.b, 32, initial.b);
    WipeSecretBytes(utf16.data(), utf16.size());
    for (const BitLockerProtector& p : m.protectors)
      if (text && !opened && p.type == kProtectPassword) opened = OpenWithStretch(initial.b, p, &vmk);
  }
  if (!opened && !secrets.keyFile.empty()) {
    tried = true;
    uint8_t id[16];
    std::vector<uint8_t> external;
    // Success means external holds exactly 32 bytes, the length OpenMasterKey reads through its
    // pointer.
    if (!ParseBitLockerKeyFile(secrets.keyFile.data(), secrets.keyFile.size(), id, &external))
      return kUnlockBadKeyFile;
    // The file names its protector; any startup-key protector is tried after it.
    for (int pass = 0; pass < 2 && !opened; ++pass)
      for (const BitLockerProtector& p : m.protectors)
        if (!opened && p.type == kProtectStartupKey && (pass == 1 || std::memcmp(p.id, id, 16) == 0))
          opened = OpenMasterKey(external.data(), p, &vmk);
    WipeSecretBytes(external.data(), external.size());
  }
  if (!opened) {
    if (tried) return kUnlockWrongKey;
    return onlyTpm ? kUnlockTpmOnly : kUnlockNeedsKey;
  }
  std::vector<uint8_t> plain;
  // The master key has already passed its own tag check, so a failure here points to the metadata
  // and not to the user's key.
  if (!UnwrapBitLockerKey(vmk.b, m.fvek, &plain)) return kUnlockDamaged;
  const size_t keyBytes = BitLockerKeyBytes(m.method);
  const bool diffuser = m.method == 0x8000 || m.method == 0x8001;
  BitLockerUnlock result = kUnlockDamaged;
  // The diffuser methods keep two 32-byte slots even for 128-bit keys. Method 0x8000 needs 12 + 64
  // = 76 bytes and takes 16 from offset 12 and 16 from offset 44; method 0x8004 needs 12 + 32 = 44
  // and has no tweak key. out is written only once the size is enough.
  if (plain.size() >= kContainerKey + (diffuser ? 64 : keyBytes)) {
    const uint8_t* k = plain.data() + kContainerKey;
    out->method = m.method;
    out->key.assign(k, k + keyBytes);
    if (diffuser) out->tweak.assign(k + 32, k + 32 + keyBytes);
    result = kUnlockOpened;
  }
  WipeSecretBytes(plain.data(), plain.size());
  return result;
}

// The switch has no default, so a compiler can warn when a new result lacks its text; the empty
// string covers values outside the enum.
const char* BitLockerUnlockMessage(BitLockerUnlock result) {
  switch (result) {
    case kUnlockOpened: return "The BitLocker volume is unlocked.";
    case kUnlockNeedsKey:
      return "This volume is encrypted with BitLocker. Enter its recovery password, its password or its startup key "
             "file.";
    case kUnlockWrongKey: return "The key does not unlock this BitLocker volume. Check it and try again.";
    case kUnlockBadRecoveryText:
      return "A recovery password is 48 digits in 8 groups of 6, and one of these groups is not valid. Check it and "
             "try again.";
    case kUnlockBadKeyFile: return "This file is not a BitLocker startup key (.BEK) file.";
    case kUnlockTpmOnly:
      return "This BitLocker volume is unlocked only by the TPM of the computer it was made on, so it cannot be "
             "opened "
             "here. Enter its 48-digit recovery password instead.";
    case kUnlockDamaged: return "The BitLocker metadata of this volume is damaged: its volume key cannot be read.";
    case kUnlockUnsupported: return "This BitLocker volume uses an encryption method that cannot be read.";
  }
  return "";
}
