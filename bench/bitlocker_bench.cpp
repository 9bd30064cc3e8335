// The whole-disk scan over the decrypted view of BitLocker volumes against
// the same scan of the plain volume (dislocker's decryption), and plain
// reading of each: MiB/s and the ratio. Takes the folder that
// tests/fixtures/make-bitlocker prints.
#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "scan/file_system_collectors.h"
#include "scan/intelligent_search_controller.h"
#include "storage/volume_device.h"
#include "storage/volumes/bitlocker_device.h"

namespace {

const double kMiB = 1024.0 * 1024.0;

// Times a single call on the steady clock, which changes to the system time do not affect.
double Seconds(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Reads the device once from start to end in steps of 1,000 sectors, the last one shortened: 2,500
// sectors are read as 1,000, 1,000 and 500.
double ReadRate(IStorageDevice* dev) {
  std::vector<uint8_t> buf(1000 * kSectorSize);
  const uint64_t total = dev->GetTotalSectors();
  const double s = Seconds([&] {
    for (uint64_t at = 0; at < total; at += 1000)
      dev->ReadSectors(buf.data(), at, std::min<uint64_t>(1000, total - at));
  });
  // 204,800 sectors are 100 MiB, so 2 seconds give 50 MiB/s.
  return total * 512.0 / kMiB / s;
}

// The collectors are made and deleted outside the timed part. The driver lives inside it, so it is
// gone before the collectors it points to are deleted. The rate is taken over the device's full
// size.
double ScanRate(IStorageDevice* dev) {
  const uint64_t total = dev->GetTotalSectors();
  SearchControllerList collectors;
  AddFileSystemCollectors(&collectors);
  const double s = Seconds([&] {
    CIntelligentSearchController driver;
    driver.SetDevice(dev);
    for (IFileSystemSearchController* c : collectors) driver.AddController(c);
    driver.Search(nullptr);
  });
  for (IFileSystemSearchController* c : collectors) delete c;
  return total * 512.0 / kMiB / s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bitlocker_bench FIXTURE-FOLDER\n");
    return 1;
  }
  const std::string dir = argv[1];
  std::printf("%-30s %10s %10s %10s %10s %6s %6s\n", "volume", "read", "read-plain", "scan", "scan-plain", "read",
              "scan");
  for (const char* name : {"bitlk-aes-xts-128", "bitlk-aes-xts-256", "bitlk-aes-cbc-128", "bitlk-aes-cbc-256",
                           "bitlk-aes-cbc-elephant-128", "bitlk-aes-cbc-elephant-256"}) {
    std::ifstream keyFile(dir + "/" + name + ".key");
    std::string kind, value;
    // The key file holds two words, a kind and a value. Only kind rp is used, as its value goes
    // into recoveryPassword; a missing or shorter file skips the volume without a line in the
    // table.
    if (!(keyFile >> kind >> value) || kind != "rp") continue;
    BitLockerSecrets secrets;
    secrets.recoveryPassword = value;
    CImageFileDevice image((dir + "/" + name + ".img").c_str());
    CImageFileDevice plain((dir + "/" + name + ".plain").c_str());
    BitLockerUnlock why;
    // The view is opened over image, which is declared earlier and so outlives it.
    std::unique_ptr<CBitLockerDevice> view(
        OpenBitLockerDevice(&image, false, 0, image.GetTotalSectors(), secrets, &why));
    if (!view) {
      std::printf("%-30s %s\n", name, BitLockerUnlockMessage(why));
      continue;
    }
    const double r = ReadRate(view.get()), rp = ReadRate(&plain);
    const double sc = ScanRate(view.get()), sp = ScanRate(&plain);
    // A ratio of 0.50 means that the decrypted view ran at half the speed of the plain volume.
    std::printf("%-30s %10.1f %10.1f %10.1f %10.1f %6.2f %6.2f\n", name, r, rp, sc, sp, r / rp, sc / sp);
  }
  std::printf("(MiB/s; the ratios are decrypted over plain)\n");
  return 0;
}
