// Where BitLocker volumes meet the user: a volume found on a disk, a
// partition or an image is opened with its clear key when it has one, else
// with what the prompt gives, asked again after a wrong key. The keys stay in
// the prompt's memory; nothing here writes them anywhere.
#pragma once
#include <string>

#include "storage/storage_device.h"
#include "storage/volumes/bitlocker_keys.h"
#include "storage/volumes/bitlocker_metadata.h"

class IBitLockerKeyPrompt {
 public:
  virtual ~IBitLockerKeyPrompt() {}
  // Asks for a key of the volume m describes; message says why (locked, the
  // last key was wrong, TPM only). False when the user gives up.
  virtual bool AskKey(const BitLockerMetadata& m, BitLockerUnlock why, BitLockerSecrets* out) = 0;
};

// The process's prompt (none by default: only clear keys open); returns the one before.
IBitLockerKeyPrompt* SetBitLockerKeyPrompt(IBitLockerKeyPrompt* prompt);

// The decrypted view of the BitLocker volume at base's sector first, or
// nullptr (*result says why). Owns base only when it gives a device and owned is set.
IStorageDevice* UnlockBitLockerVolume(IStorageDevice* base, bool owned, uint64_t first, uint64_t sectors,
                                      BitLockerUnlock* result);

// "BitLocker (AES-XTS 128; recovery password, password)" for the rows.
std::string BitLockerRowText(const BitLockerMetadata& m);
