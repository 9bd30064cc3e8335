// The keys of BitLocker volumes given on the command line, and the views
// that open with them.
#pragma once
#include <cstdio>
#include <memory>

#include "storage/storage_device.h"

// Takes --recovery-password P, --bek FILE or --password P (a "-" reads the
// line from standard input) at argv[*i]; false when argv[*i] is none of them
// or its value is missing (then *bad is set).
bool TakeBitLockerOption(int argc, char** argv, int* i, bool* bad);
// When the device's sector 0 is a BitLocker volume: its decrypted view, with
// a line about it on out; a locked one says why on stderr and sets *locked.
std::unique_ptr<IStorageDevice> OpenBitLockerView(IStorageDevice* device, const char* what, FILE* out, bool* locked);
// When partitions of the disk are BitLocker volumes: the disk read with the
// unlocked ones decrypted in place, a line about each on out (the locked ones
// say why on stderr); nullptr when no partition is one.
std::unique_ptr<IStorageDevice> OpenBitLockerPartitions(IStorageDevice* disk, FILE* out);
// Wipes the keys taken.
void ForgetBitLockerKeys();
