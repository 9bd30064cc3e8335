/*
 * Runs the loop between UnlockBitLocker and the prompt. The first try has empty secrets, so just a
 * clear key can open the volume; after that the prompt is asked with the last result as the
 * reason.
 */
#include "storage/volumes/bitlocker_unlock.h"

#include "platform/kelmtrace/kelmtrace.h"
#include "storage/volumes/bitlocker_device.h"

namespace {

IBitLockerKeyPrompt*& Prompt() {
  static IBitLockerKeyPrompt* prompt = nullptr;
  return prompt;
}

// A prompt asked more often than this for one volume is taken as giving up.
const int kMaxTries = 100;

}  // namespace

IBitLockerKeyPrompt* SetBitLockerKeyPrompt(IBitLockerKeyPrompt* prompt) {
  IBitLockerKeyPrompt* before = Prompt();
  Prompt() = prompt;
  return before;
}

IStorageDevice* UnlockBitLockerVolume(IStorageDevice* base, bool owned, uint64_t first, uint64_t sectors,
                                      BitLockerUnlock* result) {
  BitLockerMetadata m;
  if (!ReadBitLockerMetadata(base, first, &m)) {
    *result = kUnlockDamaged;
    return nullptr;
  }
  BitLockerSecrets secrets;
  for (int tries = 0; tries < kMaxTries; ++tries) {
    // Declared inside the loop, so each try starts with an empty key and wipes it at the end.
    BitLockerVolumeKey key;
    *result = UnlockBitLocker(m, secrets, &key);
    if (*result == kUnlockOpened) {
      LogInfo("BitLocker: volume at sector %I64u opened (%s)", static_cast<long long>(first),
              BitLockerMethodText(m.method).c_str());
      return new CBitLockerDevice(base, owned, first, sectors, m, &key);
    }
    // No key the user could give changes these two results, so the prompt is not asked.
    if (*result == kUnlockDamaged || *result == kUnlockUnsupported) break;
    // Clears the last answer so that it cannot mix with the next one.
    secrets.Wipe();
    if (!Prompt() || !Prompt()->AskKey(m, *result, &secrets)) break;
  }
  LogInfo("BitLocker: volume at sector %I64u stays locked: %s", static_cast<long long>(first),
          BitLockerUnlockMessage(*result));
  return nullptr;
}

std::string BitLockerRowText(const BitLockerMetadata& m) {
  return "BitLocker (" + BitLockerMethodText(m.method) + "; " + BitLockerProtectorsText(m) + ")";
}
