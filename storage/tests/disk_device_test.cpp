/*
 * Checks CDiskDevice and TrimDeviceText without a real disk. A test creates a ScriptedDeviceIo,
 * installs it through ScopedDeviceIo, scripts a device under its path and only then builds the
 * CDiskDevice, since the disk is opened during construction. The scripted device supplies
 * geometry, lengths, replies and failures, and may be changed while the disk is open. The io
 * object records the opens and control calls, so tests check both the results and the exact
 * requests behind them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/testsupport/testsupport.h"
#include "storage/disk_device.h"
#include "storage/testing/scripted_device_io.h"

namespace {

const char* kDisk0 = "\\\\.\\PHYSICALDRIVE0";

// The product of the first three arguments is the CHS sector count that the size tests start from,
// e.g. 1 * 4 * 16 = 64. Clearing first leaves no random bytes in the structure.
DISK_GEOMETRY Geometry(int64_t cylinders, DWORD heads, DWORD sectors, MEDIA_TYPE media = FixedMedia) {
  DISK_GEOMETRY g;
  std::memset(&g, 0, sizeof g);
  g.Cylinders.QuadPart = cylinders;
  g.MediaType = media;
  g.TracksPerCylinder = heads;
  g.SectorsPerTrack = sectors;
  g.BytesPerSector = 512;
  return g;
}

// An image of n sectors, sector i filled with the byte i.
std::string SectorImage(const std::string& tag, uint32_t n) {
  std::vector<uint8_t> bytes(size_t(n) * 512);
  // The fill byte repeats after 256 sectors, so sector 256 looks like sector 0; images up to that
  // size let a test tell which sector it read.
  for (uint32_t i = 0; i < n; ++i) std::memset(&bytes[size_t(i) * 512], int(i & 0xFF), 512);
  std::string path = lmxtest::MakeTempDir(tag) + "disk.img";
  // EXPECT, not ASSERT: the ASSERT macros return without a value and can't be used in a function
  // that returns a string.
  EXPECT_TRUE(lmxtest::WriteFileBytes(path, bytes.data(), bytes.size()));
  return path;
}

// Storage device descriptor bytes (551-byte reply) with texts at given offsets.
struct Descriptor {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(551, 0);
  // Starts with all text offsets at zero. The fields at 12, 16, 20 and 24 hold the offsets of
  // vendor, product, revision and serial number, and Text fills them.
  Descriptor(uint32_t busType) {
    Put32(0, 40);
    Put32(4, 551);
    Put32(28, busType);
  }
  // Stores v with the lowest byte first, as Windows does: 551 (0x227) becomes 27 02 00 00. There
  // is no bounds check, so at + 4 must stay within the 551 bytes.
  void Put32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(v >> (8 * i));
  }
  // The offset is stored even when it lies beyond the buffer, so a bad offset can be scripted;
  // only the copy is skipped or cut. No NUL is copied: the text ends at the zero fill, or has no
  // terminator when it reaches the last byte.
  void Text(size_t offsetField, uint32_t at, const char* text) {
    Put32(offsetField, at);
    if (at < bytes.size()) std::memcpy(&bytes[at], text, std::min(std::strlen(text), bytes.size() - at));
  }
};

}  // namespace

TEST(DiskDevice, OpensOnlyDiskNumbersZeroToNineteen) {
  ScriptedDeviceIo io;
  ScopedDeviceIo scope(&io);
  // Disks 20 and -1 are scripted as well, so their failure to open comes from the number check and
  // not from an absent device.
  for (int n : {0, 19, 20, -1}) {
    char path[64];
    std::snprintf(path, sizeof path, "\\\\.\\PHYSICALDRIVE%d", n);
    io.Device(path);
  }
  EXPECT_TRUE(CDiskDevice(0).IsOpen());
  EXPECT_TRUE(CDiskDevice(19).IsOpen());
  EXPECT_FALSE(CDiskDevice(20).IsOpen());
  EXPECT_FALSE(CDiskDevice(-1).IsOpen());
  // Only 0 and 19 may reach the open call; the rejected numbers leave no record. ASSERT guards the
  // indexing below.
  ASSERT_EQ(2u, io.opens.size());
  EXPECT_EQ("\\\\.\\PHYSICALDRIVE0", io.opens[0].path);
  EXPECT_EQ(DWORD(GENERIC_READ), io.opens[0].access);  // never opened for writing
  EXPECT_EQ(DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE), io.opens[0].share);
  EXPECT_EQ(DWORD(OPEN_EXISTING), io.opens[0].creation);
  EXPECT_EQ(DWORD(FILE_ATTRIBUTE_NORMAL), io.opens[0].flags);
  EXPECT_EQ(0, io.openHandles);  // every device closed its handle
  // The number has a wider limit than opening: 20 is still reported although it can't be opened,
  // while 21 and negative values become -1.
  EXPECT_EQ(20, CDiskDevice(20).GetDiskNumber());
  EXPECT_EQ(-1, CDiskDevice(21).GetDiskNumber());
  EXPECT_EQ(-1, CDiskDevice(-3).GetDiskNumber());
}

TEST(DiskDevice, ReadsOnlyAfterTheSizeWasAsked) {
  ScriptedDeviceIo io;
  ScopedDeviceIo scope(&io);
  ScriptedDevice& d = io.Device(kDisk0);
  d.imagePath = SectorImage("disk", 64);
  d.hasGeometry = true;
  d.geometry = Geometry(1, 4, 16);  // 64 sectors
  CDiskDevice disk(0);
  ASSERT_TRUE(disk.IsOpen());
  // 0xEE can't be mistaken for data, because the 64 sectors hold only the bytes 0 to 63.
  std::vector<uint8_t> buf(4 * 512, 0xEE);
  // Sector 0 exists in the image; the read fails only because no size is known until
  // GetTotalSectors has run.
  EXPECT_FALSE(disk.ReadSectors(buf.data(), 0, 1));
  EXPECT_EQ(64u, disk.GetTotalSectors());
  ASSERT_TRUE(disk.ReadSectors(buf.data(), 10, 2));
  EXPECT_EQ(10, buf[0]);
  EXPECT_EQ(11, buf[512]);
  // Past the end: clipped, the rest of the buffer keeps its old content.
  std::fill(buf.begin(), buf.end(), 0xEE);
  // Sectors 62 to 65 are asked for and the disk ends at 64, so two sectors are read and the call
  // still succeeds.
  ASSERT_TRUE(disk.ReadSectors(buf.data(), 62, 4));
  EXPECT_EQ(62, buf[0]);
  EXPECT_EQ(63, buf[512 + 511]);
  EXPECT_EQ(0xEE, buf[2 * 512]);
  EXPECT_EQ(0xEE, buf[4 * 512 - 1]);
  // A start equal to the sector count is an error, not a read clipped to nothing.
  EXPECT_FALSE(disk.ReadSectors(buf.data(), 64, 1));
  // A failed geometry query gives 0 and keeps the size found before.
  d.hasGeometry = false;
  EXPECT_EQ(0u, disk.GetTotalSectors());
  EXPECT_TRUE(disk.ReadSectors(buf.data(), 63, 1));
  // 255 is the fallback when the geometry query fails. The query is repeated on each call, so the
  // real value 4 returns below.
  EXPECT_EQ(255u, disk.GetTracksPerCylinder());
  d.hasGeometry = true;
  EXPECT_EQ(4u, disk.GetTracksPerCylinder());
}

TEST(DiskDevice, ClosedDiskReportsNothing) {
  ScriptedDeviceIo io;
  ScopedDeviceIo scope(&io);
  io.Device(kDisk0).openFails = true;
  CDiskDevice disk(0);
  EXPECT_FALSE(disk.IsOpen());
  EXPECT_EQ(0u, disk.GetTotalSectors());
  uint8_t buf[512];
  EXPECT_FALSE(disk.ReadSectors(buf, 0, 1));
  // A non-null dummy that is never dereferenced; it shows that a failed call sets the pointer to
  // null itself.
  uint8_t* out = reinterpret_cast<uint8_t*>(1);
  EXPECT_FALSE(disk.DeviceIoControlAlloc(&out, IOCTL_DISK_GET_DRIVE_LAYOUT));
  EXPECT_EQ(nullptr, out);
}

TEST(DiskDevice, SizeFromGeometryLengthInfoAndReadCapacity) {
  // 1000 cylinders of 255 x 63: CHS = 16065000, one cylinder = 16065.
  const uint64_t chs = 16065000, cyl = 16065;
  // Lengths and capacities are in sectors; ok0 and cap0 belong to SCSI target 0, ok1 and cap1 to
  // target 1. The rows fix the order of choice: length info wins if it is at least CHS, with no
  // upper limit; then target 0, then target 1, each only if less than one cylinder above CHS;
  // otherwise CHS itself.
  struct Case {
    const char* name;
    bool length;
    uint64_t lengthSectors;
    bool ok0;
    uint64_t cap0;
    bool ok1;
    uint64_t cap1;
    uint64_t expected;
  } cases[] = {
      {"length info equal to CHS", true, chs, false, 0, false, 0, chs},
      {"length info many cylinders above", true, chs + 50 * cyl + 7, true, chs + 5, true, chs + 6, chs + 50 * cyl + 7},
      {"length info below CHS falls back", true, chs - 1, true, chs + 3, false, 0, chs + 3},
      {"target 1 within a cylinder", false, 0, false, 0, true, chs + 100, chs + 100},
      {"target 0 first", false, 0, true, chs + 10, true, chs + 20, chs + 10},
      {"target 0 out of range, target 1 taken", false, 0, true, chs + cyl, true, chs + 1, chs + 1},
      {"both a cylinder or more above", false, 0, true, chs + cyl, true, chs + 2 * cyl, chs},
      {"capacity equal to CHS", false, 0, true, chs, false, 0, chs},
      {"nothing but geometry", false, 0, false, 0, false, 0, chs},
  };
  for (const Case& c : cases) {
    ScriptedDeviceIo io;
    ScopedDeviceIo scope(&io);
    ScriptedDevice& d = io.Device(kDisk0);
    d.hasGeometry = true;
    d.geometry = Geometry(1000, 255, 63);
    d.hasLength = c.length;
    d.lengthBytes = c.lengthSectors * 512 + 100;  // a partial sector is dropped
    d.capacityOk[0] = c.ok0;
    // The device reports the address of its last sector, one less than the capacity. A cap of 0
    // wraps to 0xFFFFFFFF, which doesn't matter because its ok flag is false in those rows.
    d.lastLba[0] = uint32_t(c.cap0 - 1);
    d.capacityOk[1] = c.ok1;
    d.lastLba[1] = uint32_t(c.cap1 - 1);
    CDiskDevice disk(0);
    EXPECT_EQ(c.expected, disk.GetTotalSectors()) << c.name;
  }
}

TEST(DiskDevice, ReadCapacityRequests) {
  ScriptedDeviceIo io;
  ScopedDeviceIo scope(&io);
  ScriptedDevice& d = io.Device(kDisk0);
  d.hasGeometry = true;
  d.geometry = Geometry(10, 16, 63);
  d.capacityOk[0] = true;
  // CHS is 10080, so the capacity 10086 would be within one cylinder (1008) and accepted. The 80
  // bytes reported are fewer than the 96 (64-bit) or 84 (32-bit) of a full reply, so it must be
  // ignored.
  d.lastLba[0] = 10 * 16 * 63 + 5;  // capacity CHS + 6, but the call reports a short reply
  d.capacityReturned[0] = 80;
  d.capacityOk[1] = false;
  CDiskDevice disk(0);
  EXPECT_EQ(10u * 16 * 63, disk.GetTotalSectors());
  std::vector<ScriptedDeviceIo::ControlCall> spt;
  for (const auto& c : io.controls)
    if (c.code == IOCTL_SCSI_PASS_THROUGH) spt.push_back(c);
  // Rejecting target 0 leads to a second request, for target 1.
  ASSERT_EQ(2u, spt.size());
  // The header as Windows lays it out: 44 bytes with 4-byte pointers, 56 with
  // 8-byte ones (DataBufferOffset is pointer-sized and aligned).
  const bool p64 = sizeof(void*) == 8;
  // The 16-byte command block ends at 52 or 44; with 8-byte pointers the header is padded to 56.
  // Another 32 bytes follow it, giving an input of 88 or 76 bytes.
  const size_t header = p64 ? 56 : 44, bufferField = p64 ? 24 : 20, senseField = p64 ? 32 : 24,
               cdb = p64 ? 36 : 28, input = header + 32;
  for (int t = 0; t < 2; ++t) {
    const std::vector<uint8_t>& in = spt[t].input;
    ASSERT_EQ(input, in.size());
    // The 8 bytes of capacity data come straight after the input part, which is why the data
    // offset checked below equals the input size.
    EXPECT_EQ(input + 8, spt[t].outLen);
    EXPECT_EQ(header, size_t(in[0] | (in[1] << 8)));  // Length
    EXPECT_EQ(0, in[3]);                  // PathId
    EXPECT_EQ(t, in[4]);                  // TargetId
    EXPECT_EQ(0, in[5]);                  // Lun
    EXPECT_EQ(10, in[6]);                 // CdbLength
    EXPECT_EQ(0, in[7]);                  // SenseInfoLength
    EXPECT_EQ(1, in[8]);                  // data in
    EXPECT_EQ(8u, in[12] | (in[13] << 8) | (in[14] << 16) | (uint32_t(in[15]) << 24));
    EXPECT_EQ(4u, in[16] | (in[17] << 8));
    EXPECT_EQ(input, size_t(in[bufferField] | (in[bufferField + 1] << 8)));
    EXPECT_EQ(header, size_t(in[senseField] | (in[senseField + 1] << 8)));
    EXPECT_EQ(0x25, in[cdb]);
    // The rest of the command block, the padding and the 32 bytes after the header must be zero,
    // so no uninitialized memory is sent.
    for (size_t i = cdb + 1; i < input; ++i) {
      if (i == bufferField || i == bufferField + 1 || i == senseField || i == senseField + 1) continue;
      EXPECT_EQ(0, in[i]) << "byte " << i;
    }
  }
}

TEST(DiskDevice, LargerThanTwoTebibytes) {
  ScriptedDeviceIo io;
  ScopedDeviceIo scope(&io);
  ScriptedDevice& d = io.Device(kDisk0);
  d.hasGeometry = true;
  // CHS gives 5860528065 sectors, already beyond 32 bits; the length info is 5103 sectors higher
  // and is taken. A 32-bit step in either calculation would change the result.
  d.geometry = Geometry(364801, 255, 63);  // about 3 TB
  d.hasLength = true;
  d.lengthBytes = 5860533168ULL * 512;
  CDiskDevice disk(0);
  EXPECT_EQ(5860533168ULL, disk.GetTotalSectors());
  EXPECT_GT(disk.GetTotalSectors(), 4294967295ULL);
}

TEST(DiskDevice, ControlBufferGrowsWhileTooSmall) {
  ScriptedDeviceIo io;
  ScopedDeviceIo scope(&io);
  ScriptedDevice& d = io.Device(kDisk0);
  // 13622 bytes: too many for buffers of 5952 and 9792, and 10 fewer than the third, 13632. The
  // returned count must therefore be the reply's size, not the buffer's.
  std::vector<uint8_t> layout(5952 + 2 * 3840 - 10, 0x5A);
  d.replies[IOCTL_DISK_GET_DRIVE_LAYOUT] = layout;
  CDiskDevice disk(0);
  uint8_t* out = nullptr;
  DWORD returned = 0;
  ASSERT_TRUE(disk.DeviceIoControlAlloc(&out, IOCTL_DISK_GET_DRIVE_LAYOUT, &returned));
  ASSERT_NE(nullptr, out);
  EXPECT_EQ(layout.size(), returned);
  EXPECT_EQ(0x5A, out[returned - 1]);
  // On success the caller owns the buffer and must release it with delete[].
  delete[] out;
  std::vector<DWORD> sizes;
  for (const auto& c : io.controls) sizes.push_back(c.outLen);
  EXPECT_EQ((std::vector<DWORD>{5952, 5952 + 3840, 5952 + 2 * 3840}), sizes);
  // Any other failure: nothing allocated.
  out = reinterpret_cast<uint8_t*>(1);
  // No reply is scripted for this code, so the failure isn't one that a larger buffer could cure,
  // and it must not be retried.
  EXPECT_FALSE(disk.DeviceIoControlAlloc(&out, IOCTL_DISK_GET_DRIVE_LAYOUT_EX));
  EXPECT_EQ(nullptr, out);
  // A device that always wants more stops at the limit.
  d.replies[IOCTL_DISK_GET_DRIVE_LAYOUT] = std::vector<uint8_t>(CDiskDevice::kControlBufferLimit + 1);
  EXPECT_FALSE(disk.DeviceIoControlAlloc(&out, IOCTL_DISK_GET_DRIVE_LAYOUT));
  EXPECT_EQ(nullptr, out);
}

// The cases fix the rule: one leading space is dropped, single spaces stay, and the text ends at
// the second of two spaces in a row, keeping the first. So " A  B" gives "A ", and "  WDC" gives
// nothing.
TEST(DiskDevice, TrimDeviceText) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"WDC  WD800", "WDC "}, {"  WDC", ""},        {"ST3500 ", "ST3500 "}, {" ST3500", "ST3500"},
      {"A B C", "A B C"},     {"", ""},             {"X   ", "X "},         {" A  B", "A "},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, TrimDeviceText(c.in, std::strlen(c.in) + 1)) << c.in;
  // The text ends at the end of the available bytes when no NUL comes first.
  EXPECT_EQ("ab", TrimDeviceText("abcdef", 2));
}

TEST(DiskDevice, IdentityFromTheStorageDescriptor) {
  ScriptedDeviceIo io;
  ScopedDeviceIo scope(&io);
  ScriptedDevice& d = io.Device("\\\\.\\physicaldrive3");
  Descriptor desc(7);
  desc.Text(12, 100, "WDC  ");
  desc.Text(16, 120, "WD800JB-00JJC0  ");
  desc.Text(20, 150, "05.01C05");
  // Only 551 - 540 = 11 bytes fit, "SERIAL-CUT-", with no NUL after them; the reader must stop at
  // the end of the reply.
  desc.Text(24, 540, "SERIAL-CUT-AT-END");  // runs into the end of the buffer
  d.descriptor = desc.bytes;
  d.hasDescriptor = true;
  CDiskDevice disk(3);
  DISK_IDENTITY id;
  std::memset(&id, 0xCC, sizeof id);
  ASSERT_TRUE(disk.GetDiskIdentity(&id));
  EXPECT_EQ(7u, id.BusType);
  EXPECT_STREQ("WDC ", id.Vendor);
  EXPECT_STREQ("WD800JB-00JJC0 ", id.Product);
  EXPECT_STREQ("05.01C05", id.Revision);
  EXPECT_STREQ("SERIAL-CUT-", id.SerialNumber);
  EXPECT_STREQ("USB Device", id.BusTypeName);
  // The second handle: read-only, no flags, lower-case path; closed again.
  const ScriptedDeviceIo::OpenCall& open = io.opens.back();
  EXPECT_EQ("\\\\.\\physicaldrive3", open.path);
  EXPECT_EQ(GENERIC_READ, open.access);
  EXPECT_EQ(DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE), open.share);
  EXPECT_EQ(0u, open.flags);
  EXPECT_EQ(1, io.openHandles);  // only the disk's own handle
  // Both references point into the recorded lists, so they are used before the next
  // GetDiskIdentity call adds to those lists.
  const ScriptedDeviceIo::ControlCall& q = io.controls.back();
  EXPECT_EQ(DWORD(IOCTL_STORAGE_QUERY_PROPERTY), q.code);
  EXPECT_EQ(12u, q.input.size());
  EXPECT_EQ(551u, q.outLen);
  // Every byte that no text wrote is zero, so two builds compare equal.
  DISK_IDENTITY again;
  // A different fill from the 0xCC above: a byte the call failed to write would differ between the
  // two records.
  std::memset(&again, 0x11, sizeof again);
  ASSERT_TRUE(disk.GetDiskIdentity(&again));
  EXPECT_EQ(0, std::memcmp(&id, &again, sizeof id));
  const char* bytes = reinterpret_cast<const char*>(&id);
  EXPECT_EQ(0, bytes[4 + 4]);  // after "WDC "
  EXPECT_EQ(0, bytes[4 + 259]);
  EXPECT_EQ(0, bytes[1303]);
}

TEST(DiskDevice, IdentityEdgeCases) {
  ScriptedDeviceIo io;
  ScopedDeviceIo scope(&io);
  ScriptedDevice& d = io.Device("\\\\.\\physicaldrive0");
  Descriptor desc(0);
  desc.Text(16, 600, "");  // product offset beyond the buffer
  d.descriptor = desc.bytes;
  d.hasDescriptor = true;
  CDiskDevice disk(0);
  DISK_IDENTITY id;
  ASSERT_TRUE(disk.GetDiskIdentity(&id));
  // The bytes at offset 0 are 28 00 00 00, which read as text are "(" and a NUL.
  EXPECT_STREQ("(", id.Vendor);  // offset 0: the descriptor's version 40
  EXPECT_STREQ("", id.Product);
  EXPECT_STREQ("", id.BusTypeName);
  // Values outside 1 to 8 give an empty string, not a null pointer; EXPECT_STREQ tells the two
  // apart.
  for (uint32_t bus : {0u, 9u, 100u}) EXPECT_STREQ("", CDiskDevice::GetBusTypeName(bus));
  const char* names[] = {"SCSI Disk Device", "ATAPI Bus", "ATA Bus", "1394 Disk Device", "SSA Disk Device",
                         "FIBER Disk Device", "USB Device", "RAID Disk Device"};
  for (uint32_t bus = 1; bus <= 8; ++bus) EXPECT_STREQ(names[bus - 1], CDiskDevice::GetBusTypeName(bus));
  // A failed query or a failed open: 0 and an all-zero record.
  d.hasDescriptor = false;
  std::memset(&id, 0xCC, sizeof id);
  EXPECT_FALSE(disk.GetDiskIdentity(&id));
  DISK_IDENTITY zero;
  std::memset(&zero, 0, sizeof zero);
  EXPECT_EQ(0, std::memcmp(&zero, &id, sizeof id));
  // The disk already holds its own handle, so this flag affects the separate open that
  // GetDiskIdentity makes.
  d.openFails = true;
  std::memset(&id, 0xCC, sizeof id);
  EXPECT_FALSE(disk.GetDiskIdentity(&id));
  EXPECT_EQ(0, std::memcmp(&zero, &id, sizeof id));
}
