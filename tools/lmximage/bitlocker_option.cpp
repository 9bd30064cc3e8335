/*
 * Turns key options into secrets held in one process-wide prompt object, then opens BitLocker
 * volumes through it. Parsing an option registers that prompt with the unlock code, so options
 * have to be taken before either open function runs. The open functions read a volume's metadata
 * first, then try to unlock it, reporting the state on the given stream and the cause of a failure
 * on stderr. The keys stay in memory until they are wiped, which belongs after the last open.
 */
#include "tools/lmximage/bitlocker_option.h"

#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "storage/partition_table.h"
#include "storage/volumes/bitlocker_disk_view.h"
#include "storage/volumes/bitlocker_unlock.h"

namespace {

// Gives the command line's keys once; a wrong one is told and not asked again.
class CommandLinePrompt : public IBitLockerKeyPrompt {
 public:
  bool AskKey(const BitLockerMetadata&, BitLockerUnlock why, BitLockerSecrets* out) override {
    if (why != kUnlockNeedsKey && why != kUnlockTpmOnly) return false;
    if (secrets.Empty()) return false;
    *out = secrets;
    return true;
  }
  BitLockerSecrets secrets;
};

CommandLinePrompt& ThePrompt() {
  // One static object, so the pointer registered as the key prompt stays valid after the option
  // parser returns.
  static CommandLinePrompt prompt;
  return prompt;
}

bool ReadValue(const char* arg, std::string* out) {
  if (std::strcmp(arg, "-") != 0) {
    *out = arg;
    return true;
  }
  std::getline(std::cin, *out);
  // Input with CRLF line ends leaves a '\r' that would otherwise become part of the key.
  if (!out->empty() && out->back() == '\r') out->pop_back();
  return !out->empty();
}

}  // namespace

// On a known option *i moves on to its value, so the caller's own increment then reaches the next
// argument. Each option fills its own field, so different kinds can be combined, while repeating
// one replaces its earlier value.
bool TakeBitLockerOption(int argc, char** argv, int* i, bool* bad) {
  const char* name = argv[*i];
  const bool known = std::strcmp(name, "--recovery-password") == 0 || std::strcmp(name, "--password") == 0 ||
                     std::strcmp(name, "--bek") == 0;
  if (!known) return false;
  SetBitLockerKeyPrompt(&ThePrompt());
  BitLockerSecrets& s = ThePrompt().secrets;
  if (*i + 1 >= argc) {
    *bad = true;
    return true;
  }
  const char* value = argv[++*i];
  if (std::strcmp(name, "--bek") == 0) {
    std::ifstream in(value, std::ios::binary);
    s.keyFile.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in && s.keyFile.empty()) {
      std::fprintf(stderr, "lmximage: cannot read the startup key file %s\n", value);
      *bad = true;
    }
  } else if (!ReadValue(value, std::strcmp(name, "--password") == 0 ? &s.password : &s.recoveryPassword)) {
    *bad = true;
  }
  return true;
}

std::unique_ptr<IStorageDevice> OpenBitLockerView(IStorageDevice* device, const char* what, FILE* out, bool* locked) {
  *locked = false;
  BitLockerMetadata m;
  if (!ReadBitLockerMetadata(device, 0, &m)) {
    // A null result with *locked still false means no BitLocker volume; one that is recognised but
    // has unreadable metadata counts as locked.
    if (IsBitLockerVolume(device, 0)) {
      std::fprintf(stderr, "lmximage: %s: %s\n", what, BitLockerUnlockMessage(kUnlockDamaged));
      *locked = true;
    }
    return nullptr;
  }
  BitLockerUnlock why = kUnlockNeedsKey;
  std::unique_ptr<IStorageDevice> view(UnlockBitLockerVolume(device, false, 0, device->GetTotalSectors(), &why));
  std::fprintf(out, "%s: %s%s\n", what, BitLockerRowText(m).c_str(), view ? ", unlocked" : ", locked");
  // The copy index starts at 0, so m.copy of 1 prints as copy 2.
  if (m.copy > 0) std::fprintf(out, "%s: metadata read from its copy %d\n", what, m.copy + 1);
  if (!view) {
    std::fprintf(stderr, "lmximage: %s: %s\n", what, BitLockerUnlockMessage(why));
    *locked = true;
  }
  return view;
}

std::unique_ptr<IStorageDevice> OpenBitLockerPartitions(IStorageDevice* disk, FILE* out) {
  BasicPartitionList partitions;
  EnumerateDiskPartitions(disk, &partitions);
  std::unique_ptr<CBitLockerDiskView> view;
  int index = 0;
  for (BASIC_PARTITION_RECORD* r : partitions) {
    // Counted before the skip below, so a lone BitLocker volume in third place is reported as
    // partition 3.
    ++index;
    BitLockerMetadata m;
    if (!ReadBitLockerMetadata(disk, r->llStartSector, &m)) continue;  // a To Go volume may read as FAT32 too
    // Made for a locked volume too, so null is returned only when no partition had readable
    // metadata.
    if (!view) view.reset(new CBitLockerDiskView(disk));
    BitLockerUnlock why = kUnlockNeedsKey;
    IStorageDevice* plain = UnlockBitLockerVolume(disk, false, r->llStartSector, r->llSectorCount, &why);
    std::fprintf(out, "partition %d: %s%s\n", index, BitLockerRowText(m).c_str(), plain ? ", unlocked" : ", locked");
    if (plain) {
      view->AddVolume(r->llStartSector, plain);
    } else {
      std::fprintf(stderr, "lmximage: partition %d: %s\n", index, BitLockerUnlockMessage(why));
    }
  }
  FreeBasicPartitionList(&partitions, true);
  return std::unique_ptr<IStorageDevice>(view.release());
}

void ForgetBitLockerKeys() { ThePrompt().secrets.Wipe(); }
