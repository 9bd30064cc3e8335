// BitLocker volumes: the recovery password's rules, the metadata and its
// copies, the key protectors, and the decrypted view of the Windows-made
// volumes of cryptsetup's tests against the sums its test list records.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <mbedtls/sha256.h>

#include "platform/testsupport/testsupport.h"
#include "storage/testing/memory_device.h"
#include "storage/volumes/bitlocker_aesni.h"
#include "storage/volumes/bitlocker_device.h"
#include "storage/volumes/bitlocker_disk_view.h"
#include "storage/volumes/bitlocker_keys.h"
#include "storage/volumes/bitlocker_metadata.h"
#include "storage/volumes/bitlocker_unlock.h"

namespace {

// Beside the fixture images in the cache (where scripts/setup unpacks them),
// in the platform's form of the path.
std::string ImageFolder() {
  const std::string fixtures = lmxtest::FixtureDir();
  const size_t slash = fixtures.find_last_of('/');
  if (!fixtures.empty() && slash != std::string::npos)
    return lmxtest::NativePath(fixtures.substr(0, slash) + "/bitlk-images");
  const char* cache = std::getenv("LMX_CACHE");
  const char* home = std::getenv("HOME");
  return (cache ? std::string(cache) : std::string(home ? home : ".") + "/.cache/lmx") + "/bitlk-images";
}

bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci && std::strcmp(ci, "true") == 0;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The sections of the set's images.conf: name -> field -> value.
std::map<std::string, std::map<std::string, std::string>> ReadConf(const std::string& path) {
  std::map<std::string, std::map<std::string, std::string>> out;
  std::ifstream in(path);
  std::string line, section;
  while (std::getline(in, line)) {
    if (line.size() > 2 && line[0] == '[') {
      section = line.substr(1, line.size() - 2);
    } else {
      const size_t eq = line.find('=');
      if (eq != std::string::npos && !section.empty()) out[section][line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return out;
}

std::string Sha256OfDevice(IStorageDevice* d) {
  mbedtls_sha256_context ctx;
  mbedtls_sha256_init(&ctx);
  mbedtls_sha256_starts_ret(&ctx, 0);
  std::vector<uint8_t> buf(2048 * kSectorSize);
  const uint64_t total = d->GetTotalSectors();
  for (uint64_t s = 0; s < total; s += 2048) {
    const uint64_t n = std::min<uint64_t>(2048, total - s);
    EXPECT_TRUE(d->ReadSectors(buf.data(), s, n));
    mbedtls_sha256_update_ret(&ctx, buf.data(), size_t(n * kSectorSize));
  }
  uint8_t h[32];
  mbedtls_sha256_finish_ret(&ctx, h);
  mbedtls_sha256_free(&ctx);
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (uint8_t b : h) {
    text += hex[b >> 4];
    text += hex[b & 15];
  }
  return text;
}

TEST(BitLockerRecoveryPassword, GroupsAreCheckedAsTheFormatDefines) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"235818-357951-253979-013365-241120-245575-342914-591910", true},
      {"235818357951253979013365241120245575342914591910", true},
      {"235818 357951 253979 013365 241120 245575 342914 591910", true},
      {"235818-357951-253979-013365-241120-245575-342914-591911", false},  // not divisible by 11
      {"235818-357951-253979-013365-241120-245575-342914-720896", false},  // 65536 x 11
      {"235818-357951-253979-013365-241120-245575-342914", false},         // 7 groups
      {"235818-357951-253979-013365-241120-245575-342914-591910-000000", false},
      {"23581-8357951-253979-013365-241120-245575-342914-591910", false},  // a dash inside a group
      {"235818-357951-253979-013365-241120-245575-342914-59191x", false},
      {"", false},
  };
  for (const Case& c : cases) {
    uint8_t key[16];
    EXPECT_EQ(ParseRecoveryPassword(c.text, key), c.valid) << c.text;
  }
  uint8_t key[16];
  ASSERT_TRUE(ParseRecoveryPassword("000011-000022-720885-000000-000000-000000-000000-000000", key));
  EXPECT_EQ(key[0], 1);
  EXPECT_EQ(key[2], 2);
  EXPECT_EQ(key[4], 0xff);
  EXPECT_EQ(key[5], 0xff);
}

// A volume whose only protector is the TPM says so and asks for nothing else.
TEST(BitLockerUnlock, TpmOnlyIsToldPlainly) {
  BitLockerMetadata m;
  m.method = 0x8004;
  m.fvek.nonce.assign(12, 1);
  m.fvek.tag.assign(16, 2);
  m.fvek.data.assign(44, 3);
  BitLockerProtector tpm;
  tpm.type = kProtectTpm;
  m.protectors.push_back(tpm);
  BitLockerVolumeKey key;
  EXPECT_EQ(UnlockBitLocker(m, BitLockerSecrets(), &key), kUnlockTpmOnly);
  EXPECT_NE(std::string(BitLockerUnlockMessage(kUnlockTpmOnly)).find("recovery password"), std::string::npos);
  BitLockerSecrets wrong;
  wrong.password = "anaconda";
  EXPECT_EQ(UnlockBitLocker(m, wrong, &key), kUnlockWrongKey);
}

// Hostile entries: sizes that overrun or stop, no key where one is expected.
TEST(BitLockerMetadataBlock, DamagedEntriesStopTheWalk) {
  std::vector<uint8_t> b(512, 0);
  std::memcpy(b.data(), "-FVE-FS-", 8);
  b[10] = 2;
  const uint32_t size = 48 + 8 + 36;
  std::memcpy(b.data() + 64, &size, 4);
  b[64 + 8] = 48;
  b[64 + 36] = 0x04;
  b[64 + 37] = 0x80;
  uint8_t* e = b.data() + 112;
  e[0] = 0xff;  // overruns the metadata
  e[1] = 0x7f;
  e[2] = 2;
  e[4] = 8;
  BitLockerMetadata m;
  m.boot.bytesPerSector = 512;
  ASSERT_TRUE(ParseBitLockerMetadataBlock(b.data(), b.size(), &m));
  EXPECT_TRUE(m.protectors.empty());
  EXPECT_EQ(m.method, 0x8004u);
  BitLockerVolumeKey key;
  EXPECT_EQ(UnlockBitLocker(m, BitLockerSecrets(), &key), kUnlockDamaged);
  // A metadata size past the block is refused.
  const uint32_t huge = 4096;
  std::memcpy(b.data() + 64, &huge, 4);
  EXPECT_FALSE(ParseBitLockerMetadataBlock(b.data(), b.size(), &m));
}

class BitLockerImage : public ::testing::TestWithParam<const char*> {};

// Each Windows-made volume opens with its recovery password and reads as the
// plain volume cryptsetup's list records; with its password, its startup key
// file or, suspended, with none; a wrong key is refused.
TEST_P(BitLockerImage, DecryptsAsRecorded) {
  const std::string folder = ImageFolder();
  const auto conf = ReadConf(folder + "/images.conf");
  if (conf.empty()) {
    if (UnderCi()) FAIL() << "no " << folder << " (scripts/setup fetches it)";
    GTEST_SKIP() << "no " << folder;
  }
  const std::string name = GetParam();
  ASSERT_TRUE(conf.count(name)) << name;
  const auto& c = conf.at(name);
  MemoryDevice disk(ReadFile(folder + "/" + name + ".img"));
  ASSERT_GT(disk.GetTotalSectors(), 0u);
  BitLockerMetadata m;
  ASSERT_TRUE(ReadBitLockerMetadata(&disk, 0, &m));
  EXPECT_EQ(m.copy, 0);
  const bool clear = name.find("clearkey") != std::string::npos;
  std::vector<BitLockerSecrets> ways(1);
  ways[0].recoveryPassword = c.at("RP");
  if (c.count("SK_VMK_GUID")) {
    std::string guid = c.at("SK_VMK_GUID");
    for (char& ch : guid) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    ways.emplace_back();
    ways.back().keyFile = ReadFile(folder + "/" + guid + ".BEK");
  } else if (c.count("PW") && !c.at("PW").empty() && name.find("smart-card") == std::string::npos) {
    ways.emplace_back();
    ways.back().password = c.at("PW");
  }
  if (clear) ways.emplace_back();
  const std::string want = c.count("SHA256SUM") ? c.at("SHA256SUM") : "";
  std::string first;
  for (size_t i = 0; i < ways.size(); ++i) {
    BitLockerUnlock why;
    std::unique_ptr<CBitLockerDevice> view(
        OpenBitLockerDevice(&disk, false, 0, disk.GetTotalSectors(), ways[i], &why));
    ASSERT_TRUE(view) << name << " way " << i << ": " << BitLockerUnlockMessage(why);
    // One way's view is hashed in full; the others agree on the boot sector.
    uint8_t boot[kSectorSize];
    ASSERT_TRUE(view->ReadSectors(boot, 0, 1));
    // The volume still being encrypted opens but reads as no oracle does: its
    // content is not checked.
    if (name.find("-eow") == std::string::npos) {
      EXPECT_EQ(boot[510], 0x55);
    }
    if (i == 0) {
      first = Sha256OfDevice(view.get());
      if (!want.empty()) {
        EXPECT_EQ(first, want) << name;
      }
      // The same through mbed TLS alone, as on a CPU without AES instructions.
      SetAesNiDisabled(true);
      std::unique_ptr<CBitLockerDevice> plainAes(
          OpenBitLockerDevice(&disk, false, 0, disk.GetTotalSectors(), ways[i], &why));
      SetAesNiDisabled(false);
      ASSERT_TRUE(plainAes) << name;
      EXPECT_EQ(Sha256OfDevice(plainAes.get()), first) << name << " without the AES instructions";
    }
  }
  BitLockerSecrets wrong;
  wrong.password = "not the password";
  BitLockerUnlock why;
  std::unique_ptr<CBitLockerDevice> none(OpenBitLockerDevice(&disk, false, 0, disk.GetTotalSectors(), wrong, &why));
  EXPECT_EQ(none != nullptr, clear);
  if (!clear) {
    EXPECT_EQ(why, kUnlockWrongKey);
  }
  // A damaged first metadata block: the second copy opens the same volume.
  if (!want.empty() && name == "bitlk-aes-xts-128") {
    disk.Sector(m.boot.metadataOffsets[0] / kSectorSize)[0] = 'X';
    BitLockerMetadata again;
    ASSERT_TRUE(ReadBitLockerMetadata(&disk, 0, &again));
    EXPECT_EQ(again.copy, 1);
    std::unique_ptr<CBitLockerDevice> view(
        OpenBitLockerDevice(&disk, false, 0, disk.GetTotalSectors(), ways[0], &why));
    ASSERT_TRUE(view);
    uint8_t boot[kSectorSize];
    ASSERT_TRUE(view->ReadSectors(boot, 0, 1));
    EXPECT_EQ(std::memcmp(boot + 3, "NTFS", 4), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Set, BitLockerImage,
                         ::testing::Values("bitlk-aes-cbc-128", "bitlk-aes-cbc-128-4k", "bitlk-aes-cbc-256",
                                           "bitlk-aes-cbc-elephant-128", "bitlk-aes-cbc-elephant-256",
                                           "bitlk-aes-xts-128", "bitlk-aes-xts-128-4k", "bitlk-aes-xts-128-eow",
                                           "bitlk-aes-xts-128-new-entry", "bitlk-aes-xts-128-smart-card",
                                           "bitlk-aes-xts-128-startup-key", "bitlk-aes-xts-128-startup-key-win11",
                                           "bitlk-aes-xts-256", "bitlk-clearkey-aes-cbc-128",
                                           "bitlk-togo-aes-cbc-128", "bitlk-togo-aes-xts-128"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string n = info.param;
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

// The disk view reads a volume's own sectors where it lies and the disk's elsewhere.
TEST(BitLockerDiskView, ReadsAcrossTheVolumesEdges) {
  MemoryDevice disk(100);
  for (uint64_t s = 0; s < 100; ++s) std::memset(disk.Sector(s), int(s), kSectorSize);
  MemoryDevice* inner = new MemoryDevice(10);
  for (uint64_t s = 0; s < 10; ++s) std::memset(inner->Sector(s), int(200 + s), kSectorSize);
  CBitLockerDiskView view(&disk);
  view.AddVolume(20, inner);
  view.AddVolume(25, new MemoryDevice(10));  // overlaps: left out
  EXPECT_EQ(view.VolumeCount(), 1u);
  EXPECT_EQ(view.GetTotalSectors(), 100u);
  std::vector<uint8_t> buf(30 * kSectorSize);
  ASSERT_TRUE(view.ReadSectors(buf.data(), 10, 30));
  for (int i = 0; i < 30; ++i) {
    const int s = 10 + i;
    const int want = s >= 20 && s < 30 ? 200 + (s - 20) : s;
    EXPECT_EQ(buf[size_t(i) * kSectorSize], want) << s;
  }
  EXPECT_FALSE(view.ReadSectors(buf.data(), 95, 10));  // past the disk's end
}

// The prompt is asked again after a wrong key, and giving up leaves it locked.
TEST(BitLockerUnlock, PromptAskedAgainAfterAWrongKey) {
  const std::string folder = ImageFolder();
  const auto conf = ReadConf(folder + "/images.conf");
  if (conf.empty()) {
    if (UnderCi()) FAIL() << "no " << folder;
    GTEST_SKIP() << "no " << folder;
  }
  struct Prompt : IBitLockerKeyPrompt {
    std::vector<BitLockerUnlock> asked;
    std::string right;
    bool AskKey(const BitLockerMetadata&, BitLockerUnlock why, BitLockerSecrets* out) override {
      asked.push_back(why);
      if (asked.size() == 1) out->password = "wrong";
      if (asked.size() == 2) out->password = right;
      return asked.size() <= 2;
    }
  } prompt;
  prompt.right = conf.at("bitlk-togo-aes-xts-128").at("PW");
  MemoryDevice disk(ReadFile(folder + "/bitlk-togo-aes-xts-128.img"));
  IBitLockerKeyPrompt* before = SetBitLockerKeyPrompt(&prompt);
  BitLockerUnlock why;
  std::unique_ptr<IStorageDevice> view(UnlockBitLockerVolume(&disk, false, 0, disk.GetTotalSectors(), &why));
  SetBitLockerKeyPrompt(before);
  ASSERT_TRUE(view);
  ASSERT_EQ(prompt.asked.size(), 2u);
  EXPECT_EQ(prompt.asked[0], kUnlockNeedsKey);
  EXPECT_EQ(prompt.asked[1], kUnlockWrongKey);
}

// The view the scans read: a bare volume decrypted whole, a disk with its
// BitLocker partition decrypted in place; cancelling leaves it locked.
class BitLockerScanView : public ::testing::TestWithParam<const char*> {};

TEST_P(BitLockerScanView, VolumeAndPartitionOpenWithThePrompt) {
  const std::string folder = ImageFolder();
  const auto conf = ReadConf(folder + "/images.conf");
  if (conf.empty()) {
    if (UnderCi()) FAIL() << "no " << folder;
    GTEST_SKIP() << "no " << folder;
  }
  struct Prompt : IBitLockerKeyPrompt {
    int asked = 0;
    std::string key;
    bool password = false;
    bool AskKey(const BitLockerMetadata&, BitLockerUnlock, BitLockerSecrets* out) override {
      ++asked;
      (password ? out->password : out->recoveryPassword) = key;
      return !key.empty();
    }
  } prompt;
  const std::string name = GetParam();
  const std::vector<uint8_t> volume = ReadFile(folder + "/" + name + ".img");
  ASSERT_FALSE(volume.empty());
  const uint64_t sectors = volume.size() / kSectorSize, start = 2048;
  MemoryDevice* disk = new MemoryDevice(start + sectors + 2048);
  uint8_t* mbr = disk->Sector(0);
  uint8_t* e = mbr + 446;
  e[4] = 0x07;
  for (int b = 0; b < 4; ++b) {
    e[8 + b] = uint8_t(start >> (8 * b));
    e[12 + b] = uint8_t(sectors >> (8 * b));
  }
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  disk->Write(start, volume.data(), volume.size());
  std::memset(disk->Sector(start + sectors), 0x5A, kSectorSize);
  IBitLockerKeyPrompt* before = SetBitLockerKeyPrompt(&prompt);
  int locked = -1;
  bool volumeLocked = true;

  // Given up: nothing opens, the disk stays the caller's.
  EXPECT_EQ(nullptr, OpenBitLockerScanView(disk, &locked, &volumeLocked));
  EXPECT_EQ(1, locked);
  EXPECT_FALSE(volumeLocked);
  EXPECT_EQ(1, prompt.asked);

  // A To Go volume's first sector reads as FAT32 too: its partition is opened all the same.
  prompt.password = name.find("togo") != std::string::npos;
  prompt.key = conf.at(name).at(prompt.password ? "PW" : "RP");
  std::unique_ptr<IStorageDevice> view(OpenBitLockerScanView(disk, &locked, &volumeLocked));  // owns disk
  ASSERT_TRUE(view);
  EXPECT_EQ(0, locked);
  EXPECT_EQ(view->GetTotalSectors(), disk->GetTotalSectors());
  std::vector<uint8_t> buf(kSectorSize);
  ASSERT_TRUE(view->ReadSectors(buf.data(), start + sectors, 1));
  EXPECT_EQ(0x5A, buf[0]);  // past the volume: the disk's own
  ASSERT_TRUE(view->ReadSectors(buf.data(), 0, 1));
  EXPECT_EQ(0, std::memcmp(buf.data(), mbr, kSectorSize));
  struct Window : IStorageDevice {
    IStorageDevice* d;
    uint64_t first, n;
    BOOL ReadSectors(uint8_t* b, uint64_t f, uint64_t c) override { return d->ReadSectors(b, first + f, c); }
    uint64_t GetTotalSectors() override { return n; }
    BOOL Open() override { return TRUE; }
    BOOL Close() override { return TRUE; }
  } inside;
  inside.d = view.get();
  inside.first = start;
  inside.n = sectors;
  EXPECT_EQ(conf.at(name).at("SHA256SUM"), Sha256OfDevice(&inside));

  // The table wiped: the volume is still found at its 1 MiB start.
  std::vector<uint8_t> wiped(size_t(start + sectors + 2048) * kSectorSize, 0);
  std::memcpy(&wiped[size_t(start) * kSectorSize], volume.data(), volume.size());
  MemoryDevice* tableless = new MemoryDevice(wiped);
  std::unique_ptr<IStorageDevice> found(OpenBitLockerScanView(tableless, &locked, &volumeLocked));
  ASSERT_TRUE(found);
  inside.d = found.get();
  EXPECT_EQ(conf.at(name).at("SHA256SUM"), Sha256OfDevice(&inside));

  // A bare volume: its own decrypted view.
  MemoryDevice* bare = new MemoryDevice(volume);
  std::unique_ptr<IStorageDevice> plain(OpenBitLockerScanView(bare, &locked, &volumeLocked));
  ASSERT_TRUE(plain);
  EXPECT_EQ(0, locked);
  EXPECT_FALSE(volumeLocked);
  EXPECT_EQ(conf.at(name).at("SHA256SUM"), Sha256OfDevice(plain.get()));
  prompt.key.clear();
  MemoryDevice stays(volume);
  EXPECT_EQ(nullptr, OpenBitLockerScanView(&stays, &locked, &volumeLocked));
  EXPECT_TRUE(volumeLocked);
  SetBitLockerKeyPrompt(before);

  // No BitLocker volume at all: nothing to view.
  MemoryDevice empty(4096);
  EXPECT_EQ(nullptr, OpenBitLockerScanView(&empty, &locked, &volumeLocked));
  EXPECT_EQ(0, locked);
}

INSTANTIATE_TEST_SUITE_P(Volumes, BitLockerScanView, ::testing::Values("bitlk-aes-xts-128", "bitlk-togo-aes-xts-128"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string n = info.param;
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

}  // namespace
