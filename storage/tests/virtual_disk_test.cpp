// Other tools' disk images made by qemu-img, read sector by sector against the
// raw disks they were made from; differencing disks through their parents;
// damaged headers and tables refused or read as failed sectors.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/testsupport/testsupport.h"
#include "storage/images/virtual_disk.h"
#include "storage/volume_device.h"

namespace {

using imagebytes::Be32;
using imagebytes::Le32;
using imagebytes::Le64;

std::string Image(const std::string& name) { return lmxtest::FixturePath("vimages/" + name); }

// The caller owns the device, or holds null when the open failed. Both texts are gathered in
// locals first, so OpenImageFileDevice gets real strings even when a test passes no pointers, and
// a text left over from an earlier call is overwritten on success too.
std::unique_ptr<IStorageDevice> OpenFile(const std::string& path, std::string* problem = nullptr,
                                         std::string* note = nullptr) {
  std::string p, n;
  std::unique_ptr<IStorageDevice> d(OpenImageFileDevice(path.c_str(), &p, &n));
  if (problem) *problem = p;
  if (note) *note = n;
  return d;
}

// Every sector of the raw disk equals the image's (read in requests that
// cross block and grain ends); sectors past the raw disk's end read as zeros.
void ExpectSameSectors(IStorageDevice* image, const std::vector<uint8_t>& raw) {
  const uint64_t rawSectors = raw.size() / 512;
  // The image may be longer than the raw disk, since a format can round its size up, but not
  // shorter. An assertion that fails in here ends this helper and not the test that called it.
  ASSERT_GE(image->GetTotalSectors(), rawSectors);
  // 333 is odd, so the requests drift against blocks and grains whose sizes are powers of two.
  // With grains of 128 sectors the first request, sectors 0 to 332, already crosses two grain
  // ends.
  std::vector<uint8_t> buf(333 * 512);
  // Differences are counted and checked once after the loop, so a misplaced block gives one
  // failure with a number instead of one for each sector.
  uint64_t differing = 0;
  for (uint64_t s = 0; s < image->GetTotalSectors(); s += 333) {
    const uint64_t n = std::min<uint64_t>(333, image->GetTotalSectors() - s);
    ASSERT_TRUE(image->ReadSectors(buf.data(), s, n)) << "at sector " << s;
    for (uint64_t k = 0; k < n; ++k) {
      const uint8_t* got = &buf[size_t(k * 512)];
      static const uint8_t zeros[512] = {0};
      const uint8_t* want = s + k < rawSectors ? &raw[size_t((s + k) * 512)] : zeros;
      if (std::memcmp(got, want, 512) != 0) ++differing;
    }
  }
  EXPECT_EQ(differing, 0u);
  // Sector numbers run from 0 to the total less one, so a read that starts at the total has to
  // fail.
  EXPECT_FALSE(image->ReadSectors(buf.data(), image->GetTotalSectors(), 1));
}

// image is a name below vimages/, while raw is a path from the fixture root. That is why the child
// image's raw disk carries the folder in its name.
struct Made {
  const char* image;
  const char* raw;
  const char* format;
};

class QemuImages : public testing::TestWithParam<Made> {};

TEST_P(QemuImages, EverySectorEqualsTheRawDisk) {
  const Made m = GetParam();
  if (!lmxtest::FixtureExists(std::string("vimages/") + m.image)) GTEST_SKIP() << "fixture images not made";
  std::string problem;
  std::unique_ptr<IStorageDevice> d = OpenFile(Image(m.image), &problem);
  ASSERT_TRUE(d) << problem;
  // The cast shows that the file was taken for a virtual disk. A file taken for a raw image would
  // come back as a CImageFileDevice.
  auto* v = dynamic_cast<CVirtualDiskDevice*>(d.get());
  ASSERT_TRUE(v);
  EXPECT_STREQ(v->FormatName(), m.format);
  const std::vector<uint8_t> raw = lmxtest::ReadFileBytes(lmxtest::FixturePath(m.raw));
  ASSERT_FALSE(raw.empty());
  ExpectSameSectors(d.get(), raw);
}

// The last row is a differencing image. It opens by its path, so its parent, mbr-sparse.vmdk, has
// to lie in the same folder, and its sectors are compared with a raw disk of its own.
INSTANTIATE_TEST_SUITE_P(
    Formats, QemuImages,
    testing::Values(Made{"mbr-dynamic.vhd", "mbr.img", "VHD"}, Made{"gpt-dynamic.vhd", "gpt.img", "VHD"},
                    Made{"mbr-fixed.vhd", "mbr.img", "VHD"}, Made{"gpt-fixed.vhd", "gpt.img", "VHD"},
                    Made{"mbr.vhdx", "mbr.img", "VHDX"}, Made{"gpt.vhdx", "gpt.img", "VHDX"},
                    Made{"mbr-fixed.vhdx", "mbr.img", "VHDX"}, Made{"mbr.vdi", "mbr.img", "VDI"},
                    Made{"gpt.vdi", "gpt.img", "VDI"}, Made{"mbr-static.vdi", "mbr.img", "VDI"},
                    Made{"mbr-sparse.vmdk", "mbr.img", "VMDK"}, Made{"gpt-sparse.vmdk", "gpt.img", "VMDK"},
                    Made{"mbr-flat.vmdk", "mbr.img", "VMDK"}, Made{"gpt-flat.vmdk", "gpt.img", "VMDK"},
                    Made{"mbr-child.vmdk", "vimages/mbr-child.raw", "VMDK"}),
    [](const testing::TestParamInfo<Made>& i) {
      // Test names may hold letters, digits and underscores and must differ within the suite.
      // "mbr-fixed.vhd" becomes "mbr_fixed_vhd"; keeping the extension tells it from
      // "mbr-fixed.vhdx".
      std::string n;
      for (const char* p = i.param.image; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return n;
    });

TEST(VirtualDisk, RawFilesStayRawImageDevices) {
  if (!lmxtest::FixtureExists("mbr.img")) GTEST_SKIP() << "fixture images not made";
  std::unique_ptr<IStorageDevice> d = OpenFile(lmxtest::FixturePath("mbr.img"));
  ASSERT_TRUE(d);
  EXPECT_TRUE(dynamic_cast<CImageFileDevice*>(d.get()));
  std::string problem;
  // A file that cannot be opened gives null with an empty text, whereas a refused image gives null
  // with a reason, so a caller can tell the two apart.
  EXPECT_FALSE(OpenFile(lmxtest::FixturePath("no-such-image.vhd"), &problem));
  EXPECT_TRUE(problem.empty());
}

TEST(VirtualDisk, DifferencingDiskWithoutItsParentIsRefused) {
  if (!lmxtest::FixtureExists("vimages/mbr-child.vmdk")) GTEST_SKIP() << "fixture images not made";
  const std::string dir = lmxtest::MakeTempDir("vdisk-orphan");
  const std::vector<uint8_t> child = lmxtest::ReadFileBytes(Image("mbr-child.vmdk"));
  // The child is copied alone into a fresh folder, which takes it away from its parent. The path
  // is joined without a separator because MakeTempDir returns one at the end.
  ASSERT_TRUE(lmxtest::WriteFileBytes(dir + "mbr-child.vmdk", child.data(), child.size()));
  std::string problem;
  EXPECT_FALSE(OpenFile(dir + "mbr-child.vmdk", &problem));
  EXPECT_NE(problem.find("differencing"), std::string::npos) << problem;
  EXPECT_NE(problem.find("mbr-sparse.vmdk"), std::string::npos) << problem;
  EXPECT_NE(problem.find("not beside it"), std::string::npos) << problem;
}

// ---- bytes in memory, damaged on purpose ----------------------------------

class MemoryOpener : public IImageFileOpener {
 public:
  // Keyed by the full path, which has to match exactly what the image code asks for, folder
  // included.
  std::map<std::string, std::vector<uint8_t>> files;
  std::unique_ptr<IImageBytes> OpenFile(const std::string& path) override {
    auto f = files.find(path);
    if (f == files.end()) return nullptr;
    return std::unique_ptr<IImageBytes>(new CMemoryImageBytes(f->second));
  }
};

// The bytes come by value, so a test can open the same vector several times. Parents and extent
// files are reached through opener, and path gives the folder in which their relative names are
// looked up. problem must not be null and is overwritten on success as well.
std::unique_ptr<IStorageDevice> OpenBytes(std::vector<uint8_t> bytes, std::string* problem,
                                          IImageFileOpener* opener = nullptr, const std::string& path = "/d/x",
                                          std::string* note = nullptr) {
  ImageOpenContext ctx;
  ctx.path = path;
  ctx.opener = opener;
  std::unique_ptr<IImageBytes> b(new CMemoryImageBytes(std::move(bytes)));
  bool recognised = false;
  std::unique_ptr<IStorageDevice> d = OpenVirtualDisk(&b, &ctx, &recognised);
  // This holds for refused images too: a damaged image must still be known for its format, or it
  // could pass for a raw disk.
  EXPECT_TRUE(recognised);
  *problem = ctx.problem;
  if (note) *note = ctx.note;
  return d;
}

void PutBe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}
// GCC 12 at -O2 takes the copies of a fixture's bytes for empty; the tests write inside them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
#pragma GCC diagnostic pop
void PutLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
// The sum covers all bytes but the four of the checksum field at offset at, and its complement is
// stored big-endian. A sum of 0x1000 is stored as FF FF EF FF. Call it after the last change to
// the structure.
void VhdChecksum(uint8_t* p, size_t length, size_t at) {
  uint32_t sum = 0;
  for (size_t i = 0; i < length; ++i)
    if (i < at || i >= at + 4) sum += p[i];
  PutBe32(p + at, ~sum);
}
void VhdxChecksum(uint8_t* p, size_t length) {
  // The CRC covers its own field, which counts as zero, so the field is cleared before the sum is
  // taken.
  PutLe32(p + 4, 0);
  PutLe32(p + 4, imagebytes::Crc32c(p, length));
}

// Fails the test unless the image opens, and reads its first sector of the block.
bool SectorReads(IStorageDevice* d, uint64_t sector) {
  uint8_t buf[512];
  // d must not be null, so callers assert the open first. The result tells a failed sector from a
  // readable one and says nothing about the bytes.
  return d->ReadSectors(buf, sector, 1) == TRUE;
}

std::vector<uint8_t> FixtureBytes(const char* name) { return lmxtest::ReadFileBytes(Image(name)); }

TEST(VirtualDiskDamage, VhdFooterHeaderAndTable) {
  if (!lmxtest::FixtureExists("vimages/mbr-dynamic.vhd")) GTEST_SKIP() << "fixture images not made";
  const std::vector<uint8_t> good = FixtureBytes("mbr-dynamic.vhd");
  std::string problem;
  {  // both copies of the footer garbled
    std::vector<uint8_t> b = good;
    // Flipping a bit is sure to change the byte, whatever it held. The checksum is left as it was
    // and no longer matches, so this copy of the footer is rejected.
    b[b.size() - 512 + 50] ^= 1;
    b[50] ^= 1;
    EXPECT_FALSE(OpenBytes(b, &problem));
    EXPECT_NE(problem.find("footer"), std::string::npos) << problem;
  }
  {  // the footer at the end garbled: the copy at the start stands in
    std::vector<uint8_t> b = good;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // as for PutLe32
    b[b.size() - 512 + 50] ^= 1;
#pragma GCC diagnostic pop
    EXPECT_TRUE(OpenBytes(b, &problem)) << problem;
  }
  // The footer holds the header's offset at byte 16, and the header holds the table's offset at
  // its own byte 16. Both are big-endian byte offsets.
  const uint64_t headerAt = imagebytes::Be64(&good[16]);
  const uint64_t tableAt = imagebytes::Be64(&good[size_t(headerAt) + 16]);
  {  // the table placed past the end of the file
    std::vector<uint8_t> b = good;
    for (int i = 0; i < 8; ++i) b[size_t(headerAt) + 16 + i] = 0x7F;
    // With the checksum made good again, the refusal has to come from the check of the table's
    // place and not from the checksum.
    VhdChecksum(&b[size_t(headerAt)], 1024, 36);
    EXPECT_FALSE(OpenBytes(b, &problem));
    EXPECT_NE(problem.find("beyond the end"), std::string::npos) << problem;
  }
  {  // the first block placed past the end: its sectors fail, the rest read
    std::vector<uint8_t> b = good;
    // 0xFFFFFFFF marks a block that is not stored. The first block must be a stored one for a bad
    // position to mean anything.
    ASSERT_NE(Be32(&b[size_t(tableAt)]), 0xFFFFFFFFu);
    // Table entries count sectors, so this one points almost 1 TiB into the file. The table has no
    // checksum to renew, and the open still succeeds because the bad position matters only when
    // the block is read.
    PutBe32(&b[size_t(tableAt)], 0x7FFFFFF0u);
    std::unique_ptr<IStorageDevice> d = OpenBytes(b, &problem);
    ASSERT_TRUE(d) << problem;
    EXPECT_FALSE(SectorReads(d.get(), 0));
    // Sector 4096 lies 2 MiB into the disk, outside the first block as long as blocks are no
    // larger than that.
    EXPECT_TRUE(SectorReads(d.get(), 4096));
  }
}

TEST(VirtualDiskDamage, VhdxHeadersRegionsTableAndDirtyLog) {
  if (!lmxtest::FixtureExists("vimages/mbr.vhdx")) GTEST_SKIP() << "fixture images not made";
  const std::vector<uint8_t> good = FixtureBytes("mbr.vhdx");
  std::string problem, note;
  {
    std::vector<uint8_t> b = good;
    // The two headers lie at 64 KiB and 128 KiB. Either would do for opening the image, so both
    // are spoilt.
    b[65536 + 100] ^= 1;
    b[131072 + 100] ^= 1;
    EXPECT_FALSE(OpenBytes(b, &problem));
    EXPECT_NE(problem.find("header"), std::string::npos) << problem;
  }
  {
    std::vector<uint8_t> b = good;
    // The two region tables lie at 192 KiB and 256 KiB, and again one intact copy would be enough.
    b[196608 + 20] ^= 1;
    b[262144 + 20] ^= 1;
    EXPECT_FALSE(OpenBytes(b, &problem));
    EXPECT_NE(problem.find("region table"), std::string::npos) << problem;
  }
  {  // a log GUID in both headers: opened, read as it stands, and said so
    std::vector<uint8_t> b = good;
    // Both headers get the change and a new checksum, so the log shows whichever of them the
    // reader picks.
    for (size_t at : {65536u, 131072u}) {
      b[at + 48] = 0x11;
      VhdxChecksum(&b[at], 4096);
    }
    std::unique_ptr<IStorageDevice> d = OpenBytes(b, &problem, nullptr, "/d/x", &note);
    ASSERT_TRUE(d) << problem;
    EXPECT_NE(note.find("log"), std::string::npos);
    std::string cleanNote;
    EXPECT_TRUE(OpenBytes(good, &problem, nullptr, "/d/x", &cleanNote));
    EXPECT_TRUE(cleanNote.empty());
  }
  {  // the first payload block placed past the end of the file
    std::vector<uint8_t> b = good;
    // A region table has a 16-byte head and then entries that start with a 16-byte GUID followed
    // by the file offset. This reads the first entry's offset, which the test takes for the block
    // table's.
    const uint64_t batAt = Le64(&b[196608 + 16 + 16]);
    ASSERT_EQ(b[size_t(batAt)] & 7, 6);
    // The low three bits are the block's state and the bits from 20 up its file offset. State 6,
    // fully present, is kept while the offset becomes 1 TiB.
    PutLe64(&b[size_t(batAt)], (uint64_t(1) << 40) | 6);
    std::unique_ptr<IStorageDevice> d = OpenBytes(b, &problem);
    ASSERT_TRUE(d) << problem;
    EXPECT_FALSE(SectorReads(d.get(), 0));
    // Sector 70000 is about 34 MiB in, well clear of the first block if blocks are 32 MiB or
    // smaller.
    EXPECT_TRUE(SectorReads(d.get(), 70000));
  }
}

TEST(VirtualDiskDamage, VdiHeaderAndBlockMap) {
  if (!lmxtest::FixtureExists("vimages/mbr.vdi")) GTEST_SKIP() << "fixture images not made";
  const std::vector<uint8_t> good = FixtureBytes("mbr.vdi");
  std::string problem;
  {
    std::vector<uint8_t> b = good;
    // 3000 is neither a power of two nor a multiple of 512. Unlike the VHD cases, no checksum has
    // to be renewed after a change to this header.
    PutLe32(&b[0x178], 3000);  // block size
    EXPECT_FALSE(OpenBytes(b, &problem));
  }
  {
    std::vector<uint8_t> b = good;
    PutLe32(&b[0x154], 0x7FFFFFF0u);  // block map offset
    EXPECT_FALSE(OpenBytes(b, &problem));
    EXPECT_NE(problem.find("beyond the end"), std::string::npos) << problem;
  }
  {
    std::vector<uint8_t> b = good;
    const uint32_t mapAt = Le32(&b[0x154]);
    // A map entry is a block index and not an offset. With blocks of 1 MiB, index 0x00100000 would
    // lie 1 TiB into the file. The image still opens, and the read of the block fails.
    PutLe32(&b[mapAt], 0x00100000u);
    std::unique_ptr<IStorageDevice> d = OpenBytes(b, &problem);
    ASSERT_TRUE(d) << problem;
    EXPECT_FALSE(SectorReads(d.get(), 0));
  }
  {
    std::vector<uint8_t> b = good;
    PutLe32(&b[0x4C], 4);  // differencing: its parent is named by UUID only
    EXPECT_FALSE(OpenBytes(b, &problem));
    EXPECT_NE(problem.find("differencing"), std::string::npos) << problem;
  }
}

TEST(VirtualDiskDamage, VmdkDirectoryGrainsAndExtents) {
  if (!lmxtest::FixtureExists("vimages/mbr-sparse.vmdk")) GTEST_SKIP() << "fixture images not made";
  const std::vector<uint8_t> good = FixtureBytes("mbr-sparse.vmdk");
  std::string problem;
  {
    std::vector<uint8_t> b = good;
    // The field counts sectors, so this means byte 2^49, which still fits in 64 bits when
    // multiplied by 512.
    PutLe64(&b[56], uint64_t(1) << 40);  // grain directory
    EXPECT_FALSE(OpenBytes(b, &problem));
    EXPECT_NE(problem.find("beyond the end"), std::string::npos) << problem;
  }
  {  // the first grain placed past the end of the file
    std::vector<uint8_t> b = good;
    // The way to a grain takes two steps, each in sectors: the header gives the directory, the
    // directory's first entry gives a grain table, and that table's first entry gives the grain.
    const uint64_t gd = Le64(&b[56]);
    const uint32_t gt = Le32(&b[size_t(gd * 512)]);
    // Entries 0 and 1 do not point at data: 0 is a grain not stored and 1 a grain of zeros. The
    // case needs a real position to spoil.
    ASSERT_GT(Le32(&b[size_t(gt) * 512]), 1u);
    PutLe32(&b[size_t(gt) * 512], 0x7FFFFFF0u);
    std::unique_ptr<IStorageDevice> d = OpenBytes(b, &problem);
    ASSERT_TRUE(d) << problem;
    EXPECT_FALSE(SectorReads(d.get(), 0));
    // This is the first sector of the second grain when grains are 128 sectors.
    EXPECT_TRUE(SectorReads(d.get(), 128));
  }
  {  // a flat descriptor whose extent file is missing, then present
    std::vector<uint8_t> b = FixtureBytes("mbr-flat.vmdk");
    EXPECT_FALSE(OpenBytes(b, &problem, nullptr, "/d/mbr-flat.vmdk"));
    MemoryOpener files;
    // An eighth of 46563328 is 5820416 bytes, or 11368 sectors. Sector 0 is therefore there and
    // sector 90000 is not, though the image opens all the same.
    files.files["/d/mbr-flat-flat.vmdk"] = std::vector<uint8_t>(46563328 / 8, 0xEE);
    std::unique_ptr<IStorageDevice> d = OpenBytes(b, &problem, &files, "/d/mbr-flat.vmdk");
    ASSERT_TRUE(d) << problem;
    EXPECT_TRUE(SectorReads(d.get(), 0));
    EXPECT_FALSE(SectorReads(d.get(), 90000));  // the extent file is shorter than the descriptor says
  }
}

// A differencing VHD made here (qemu-img makes none): one block of the parent
// replaced in its first eight sectors, the rest read through the parent.
TEST(VirtualDisk, VhdDifferencingDiskReadsThroughItsParent) {
  if (!lmxtest::FixtureExists("vimages/mbr-dynamic.vhd")) GTEST_SKIP() << "fixture images not made";
  const std::vector<uint8_t> parent = FixtureBytes("mbr-dynamic.vhd");
  std::vector<uint8_t> child(parent.begin(), parent.begin() + 512);  // footer copy
  const uint64_t parentHeader = imagebytes::Be64(&parent[16]);
  std::vector<uint8_t> header(parent.begin() + parentHeader, parent.begin() + parentHeader + 1024);
  const uint32_t entries = Be32(&header[28]);
  const uint32_t blockSize = Be32(&header[32]);
  // Footer, header at 512, table at 1536, one block (bitmap then data) after it.
  uint8_t* f = child.data();
  PutBe32(f + 60, 4);
  // The offset is big-endian, so 0x02 in the seventh of its eight bytes makes 0x0200, which is
  // 512.
  for (int i = 0; i < 8; ++i) f[16 + i] = i == 6 ? 0x02 : 0;  // header at 512
  VhdChecksum(f, 512, 64);
  // The table is padded to whole sectors: 23 entries take 92 bytes and round up to 512.
  const uint64_t tableAt = 1536, tableBytes = (uint64_t(entries) * 4 + 511) / 512 * 512;
  for (int i = 0; i < 8; ++i) header[16 + i] = uint8_t(tableAt >> (56 - 8 * i));
  std::memset(&header[64], 0, 512);
  const char name[] = "base.vhd";
  // The parent's name is UTF-16 big-endian, with the low byte second: "b" becomes 00 62. The field
  // was zeroed first, so the name ends in zeros.
  for (size_t i = 0; i < sizeof name - 1; ++i) header[64 + 2 * i + 1] = uint8_t(name[i]);
  // The eight parent locators are emptied, which leaves the name above as the way to the parent.
  std::memset(&header[576], 0, 8 * 24);
  VhdChecksum(header.data(), 1024, 36);
  child.insert(child.end(), header.begin(), header.end());
  // All entries start as 0xFFFFFFFF, not stored, so those blocks are looked up in the parent.
  std::vector<uint8_t> table(size_t(tableBytes), 0xFF);
  const uint64_t blockAt = tableAt + tableBytes;
  // One bit for each sector, padded to whole sectors: a 2 MiB block has 4096 sectors, hence 512
  // bytes.
  const uint32_t bitmapBytes = (blockSize / 512 / 8 + 511) / 512 * 512;
  PutBe32(&table[4], uint32_t(blockAt / 512));  // block 1
  child.insert(child.end(), table.begin(), table.end());
  // The whole block is 0x77, including the sectors the bitmap leaves to the parent, so a reader
  // that ignores the bitmap shows up in the comparison.
  std::vector<uint8_t> block(bitmapBytes + blockSize, 0x77);
  std::memset(block.data(), 0, bitmapBytes);
  block[0] = 0xFF;  // its first eight sectors
  child.insert(child.end(), block.begin(), block.end());
  child.insert(child.end(), child.begin(), child.begin() + 512);

  MemoryOpener files;
  files.files["/d/base.vhd"] = parent;
  std::string problem;
  std::unique_ptr<IStorageDevice> d = OpenBytes(child, &problem, &files, "/d/child.vhd");
  ASSERT_TRUE(d) << problem;
  std::unique_ptr<IStorageDevice> p = OpenBytes(parent, &problem);
  ASSERT_TRUE(p);
  const uint64_t blockSectors = blockSize / 512;
  std::vector<uint8_t> got(512 * 16), want(512 * 16);
  // Sixteen sectors from the start of block 1 take both ways in one request: eight from the child,
  // then eight from the parent.
  ASSERT_TRUE(d->ReadSectors(got.data(), blockSectors, 16));
  ASSERT_TRUE(p->ReadSectors(want.data(), blockSectors, 16));
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 4096), std::vector<uint8_t>(4096, 0x77));
  EXPECT_TRUE(std::equal(got.begin() + 4096, got.end(), want.begin() + 4096));
  // Block 0 is not stored in the child at all, so this read comes wholly from the parent.
  ASSERT_TRUE(d->ReadSectors(got.data(), 0, 16));
  ASSERT_TRUE(p->ReadSectors(want.data(), 0, 16));
  EXPECT_EQ(got, want);

  files.files.clear();
  EXPECT_FALSE(OpenBytes(child, &problem, &files, "/d/child.vhd"));
  EXPECT_NE(problem.find("\"base.vhd\" is not beside it"), std::string::npos) << problem;
  // A child that names itself as its parent is refused, not followed forever.
  files.files["/d/base.vhd"] = child;
  EXPECT_FALSE(OpenBytes(child, &problem, &files, "/d/child.vhd"));
}

// A differencing VHDX made here from the small qemu-img image: block 0 holds
// its first eight sectors (the sector bitmap says so), block 1 is the
// parent's, block 2 reads as zeros, block 3 is the image's own.
TEST(VirtualDisk, VhdxDifferencingDiskReadsThroughItsParent) {
  if (!lmxtest::FixtureExists("vimages/tiny.vhdx")) GTEST_SKIP() << "fixture images not made";
  std::vector<uint8_t> b = FixtureBytes("tiny.vhdx");
  const std::vector<uint8_t> own = FixtureBytes("tiny.raw");
  ASSERT_EQ(own.size(), 4u << 20);
  const size_t mb = 1u << 20;
  // Block table offsets count whole megabytes, so the bitmap appended at the end of the file can
  // be pointed at only if that end is a multiple of 1 MiB.
  ASSERT_EQ(b.size() % mb, 0u);
  const uint64_t batAt = Le64(&b[196608 + 16 + 16]), metaAt = Le64(&b[196608 + 48 + 16]);
  // Five entries exist, so the new one goes to index 5, after the 32-byte table head and five
  // entries of 32 bytes.
  ASSERT_EQ(imagebytes::Le16(&b[size_t(metaAt) + 10]), 5);
  // The parent locator, at 512 KiB into the metadata region: one key, the relative path.
  uint8_t* entry = &b[size_t(metaAt) + 32 + 32 * 5];
  const uint8_t locatorGuid[16] = {0x2D, 0x5F, 0xD3, 0xA8, 0x0B, 0xB3, 0x4D, 0x45,
                                   0xAB, 0xF7, 0xD3, 0xD8, 0x48, 0x34, 0xAB, 0x0C};
  std::memcpy(entry, locatorGuid, 16);
  // A 20-byte head and one 12-byte entry, then the key and the value. The key's 26 bytes start at
  // 32 and the value's 20 bytes at 58, so the item is 78 bytes long.
  std::vector<uint8_t> item(20 + 12);
  auto utf16 = [](const std::string& t) {
    std::vector<uint8_t> u;
    for (char c : t) {
      u.push_back(uint8_t(c));
      u.push_back(0);
    }
    return u;
  };
  const std::vector<uint8_t> key = utf16("relative_path"), value = utf16(".\\base.raw");
  item[18] = 1;
  PutLe32(&item[20], uint32_t(item.size()));
  PutLe32(&item[24], uint32_t(item.size() + key.size()));
  item[28] = uint8_t(key.size());
  item[30] = uint8_t(value.size());
  item.insert(item.end(), key.begin(), key.end());
  item.insert(item.end(), value.begin(), value.end());
  PutLe32(entry + 16, 0x80000);
  PutLe32(entry + 20, uint32_t(item.size()));
  PutLe32(entry + 24, 4);
  std::memcpy(&b[size_t(metaAt) + 0x80000], item.data(), item.size());
  b[size_t(metaAt) + 10] = 6;
  const uint32_t parametersAt = Le32(&b[size_t(metaAt) + 32 + 16]);
  b[size_t(metaAt + parametersAt) + 4] |= 2;  // has a parent
  // The BAT: block 0 partly present, its chunk's sector bitmap in a new last megabyte.
  const uint64_t block0 = Le64(&b[size_t(batAt)]) & ~uint64_t(mb - 1);
  const uint64_t block3 = Le64(&b[size_t(batAt) + 24]) & ~uint64_t(mb - 1);
  ASSERT_NE(block0, 0u);
  ASSERT_NE(block3, 0u);
  // Taken before the resize, while it is still the old end. The resize may move the bytes, so the
  // entry pointer above is not used after it.
  const uint64_t bitmapAt = b.size();
  b.resize(b.size() + mb, 0);
  b[size_t(bitmapAt)] = 0xFF;
  // State 7 is partly present: the bitmap decides for each sector whether the image or its parent
  // supplies it.
  PutLe64(&b[size_t(batAt)], block0 | 7);
  PutLe64(&b[size_t(batAt) + 8], 0);
  // State 2 means zeros, which hide the parent, unlike state 0 just before, which lets it through.
  PutLe64(&b[size_t(batAt) + 16], 2);
  PutLe64(&b[size_t(batAt) + 24], block3 | 6);
  // One bitmap entry follows each 4096 payload entries. This disk has four blocks, but its bitmap
  // entry still sits at index 4096.
  PutLe64(&b[size_t(batAt) + 8 * 4096], bitmapAt | 6);  // chunk ratio 4096 for 1 MiB blocks

  MemoryOpener files;
  // The parent is a plain raw file. Its 0xC3 bytes differ from the zeros that block 2 must give.
  files.files["/d/base.raw"] = std::vector<uint8_t>(4u << 20, 0xC3);
  std::string problem;
  std::unique_ptr<IStorageDevice> d = OpenBytes(b, &problem, &files, "/d/child.vhdx");
  ASSERT_TRUE(d) << problem;
  ASSERT_EQ(d->GetTotalSectors(), 8192u);
  std::vector<uint8_t> got(4u << 20);
  // One request spans all four blocks, so the switch from one source to another happens inside a
  // single read.
  ASSERT_TRUE(d->ReadSectors(got.data(), 0, 8192));
  std::vector<uint8_t> want(4u << 20, 0xC3);
  // The expected disk starts as all parent. The image's own first 4096 bytes, the zeros of block 2
  // and the image's own block 3 are then laid over it.
  std::copy(own.begin(), own.begin() + 4096, want.begin());
  std::fill(want.begin() + 2 * mb, want.begin() + 3 * mb, 0);
  std::copy(own.begin() + 3 * mb, own.end(), want.begin() + 3 * mb);
  EXPECT_TRUE(got == want);

  files.files.clear();
  EXPECT_FALSE(OpenBytes(b, &problem, &files, "/d/child.vhdx"));
  EXPECT_NE(problem.find("\".\\base.raw\" is not beside it"), std::string::npos) << problem;
}

}  // namespace
