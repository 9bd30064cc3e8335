/*
 * Checks the parsing of NTFS boot sectors and file records on buffers built in memory. The boot
 * sector tests start from one valid sector and change single fields. The record tests build a
 * record, let Finish give it its on-disk form with fix-ups, then damage copies of it to see that
 * checks refuse it and that lookups stay within bounds. Functions that apply fix-ups work in the
 * caller's buffer, which is why many tests keep an untouched copy to compare with.
 */
#include <gtest/gtest.h>

#include <vector>

#include "filesystem/ntfs/ntfs_record.h"
#include "filesystem/ntfs/tests/ntfs_test_records.h"
#include "storage/ntfs_boot_sector.h"

using namespace ntfstest;

namespace {

// Builds a boot sector that passes validation. clustersPerRecord is a signed byte: a positive
// value counts clusters, a negative one is a power of two in bytes, so -10 gives 2^10 = 1024.
std::vector<uint8_t> BootSector(uint8_t spc = 8, int8_t clustersPerRecord = -10) {
  std::vector<uint8_t> s(512, 0);
  s[0] = 0xEB;
  s[1] = 0x52;
  s[2] = 0x90;
  std::memcpy(&s[3], "NTFS    ", 8);
  Put16(s, 0x0B, 512);
  s[0x0D] = spc;
  s[0x15] = 0xF8;
  Put64(s, 0x28, 20479);
  Put64(s, 0x30, 4);
  Put64(s, 0x38, 1279);
  s[0x40] = static_cast<uint8_t>(clustersPerRecord);
  Put64(s, 0x48, 0x1122334455667788ULL);
  s[0x1FE] = 0x55;
  s[0x1FF] = 0xAA;
  return s;
}

}  // namespace

TEST(NtfsBootSector, AcceptsValidAndReadsFields) {
  auto s = BootSector();
  ASSERT_TRUE(IsValidNtfsBootSector(s.data()));
  CNTFSDBR dbr;
  ASSERT_TRUE(dbr.Assign(s.data()));
  EXPECT_EQ(dbr.GetSectorsPerCluster(), 8);
  EXPECT_EQ(dbr.GetTotalSectors(), 20479u);
  EXPECT_EQ(dbr.GetMftLcn(), 4u);
  EXPECT_EQ(dbr.GetMftMirrLcn(), 1279u);
  EXPECT_EQ(dbr.GetVolumeSerialNumber(), 0x1122334455667788ULL);
  EXPECT_EQ(dbr.GetFileRecordSize(), 1024);
}

// Each case changes one byte of a valid sector. Offset 0x0C is the high byte of the sector size: 3
// makes 768, which is refused, and 4 makes 1024, which is accepted. Cluster sizes of 0, 3 and 255
// are not powers of two, while 128 is. The case of the letters in the signature does not matter,
// but a wrong letter does.
TEST(NtfsBootSector, RejectionTable) {
  struct Case {
    int offset;
    uint8_t value;
    bool valid;
  } cases[] = {
      {0x0D, 0, false},    {0x0D, 3, false},   {0x0D, 255, false}, {0x0D, 128, true}, {0x15, 0x00, true},
      {0x0C, 0x03, false}, {0x0C, 0x04, true}, {0x0E, 1, false},   {0x10, 1, false},  {0x11, 1, false},
      {0x13, 1, false},    {0x16, 1, false},   {0x20, 1, false},   {0x1FE, 0, false}, {0x1FF, 0, false},
      {3, 'n', true},      {4, 't', true},     {6, 'x', false},
  };
  for (const Case& c : cases) {
    auto s = BootSector();
    s[c.offset] = c.value;
    EXPECT_EQ(IsValidNtfsBootSector(s.data()), c.valid) << "offset " << c.offset;
    CNTFSDBR d;
    EXPECT_EQ(d.Assign(s.data()), c.valid);
    if (!c.valid) {
      // A refused sector leaves 0 sectors per cluster, so callers can't go on with a value from
      // bad data.
      EXPECT_EQ(d.GetSectorsPerCluster(), 0);
    }
  }
}

TEST(NtfsBootSector, FileRecordSize) {
  EXPECT_EQ([] { CNTFSDBR d; d.Assign(BootSector(8, -10).data()); return d.GetFileRecordSize(); }(), 1024);
  // A stored 0 falls back to 1024 bytes.
  EXPECT_EQ([] { CNTFSDBR d; d.Assign(BootSector(8, 0).data()); return d.GetFileRecordSize(); }(), 1024);
  // One cluster of 8 sectors is 8 * 512 = 4096 bytes.
  EXPECT_EQ([] { CNTFSDBR d; d.Assign(BootSector(8, 1).data()); return d.GetFileRecordSize(); }(), 4096);
  EXPECT_EQ([] { CNTFSDBR d; d.Assign(BootSector(8, -12).data()); return d.GetFileRecordSize(); }(), 4096);
  // 2^128 can't be represented, so the size comes back as 0, which IsUsableNtfsFileRecordSize
  // refuses below.
  EXPECT_EQ([] { CNTFSDBR d; d.Assign(BootSector(8, -128).data()); return d.GetFileRecordSize(); }(), 0);
  EXPECT_TRUE(IsUsableNtfsFileRecordSize(1024));
  EXPECT_TRUE(IsUsableNtfsFileRecordSize(4096));
  EXPECT_FALSE(IsUsableNtfsFileRecordSize(8192));
  EXPECT_FALSE(IsUsableNtfsFileRecordSize(1536));
  EXPECT_FALSE(IsUsableNtfsFileRecordSize(0));
}

TEST(NtfsBootSector, RoundAndEstimateSectorsPerCluster) {
  EXPECT_EQ(RoundSectorsPerCluster(0), 0);
  EXPECT_EQ(RoundSectorsPerCluster(1), 1);
  EXPECT_EQ(RoundSectorsPerCluster(3), 4);
  EXPECT_EQ(RoundSectorsPerCluster(65), 128);
  EXPECT_EQ(RoundSectorsPerCluster(128), 128);
  // The next power of two would be 256, above the largest cluster size of 128 sectors, so 0
  // reports that there is no answer.
  EXPECT_EQ(RoundSectorsPerCluster(129), 0);
  // 262144 / 64 = 4096 bytes per cluster, which is 8 sectors.
  EXPECT_EQ(EstimateSectorsPerCluster(262144, 64), 8);
  EXPECT_EQ(EstimateSectorsPerCluster(262144, 0), 0);
  EXPECT_EQ(EstimateSectorsPerCluster(5000, 1), 16);  // 9.77 rounds up to 10, then to 16
  // Zero and negative divisors give 0 instead of a division.
  EXPECT_EQ(EstimateSectorsPerCluster(5000, -1), 0);
}

// The update sequence array holds the sequence number plus one word per sector, so a count of 3
// covers 1024 bytes and does not fit a length of 512. The offsets lie on both sides of the
// accepted limits, 42 and 256. A count of 9 passes for 4096 bytes, while 17 is refused even though
// 8192 bytes would hold its 16 sectors.
TEST(NtfsFileRecord, HeaderCheckTable) {
  struct Case {
    uint16_t usaOff, count;
    int length;
    bool ok;
  } cases[] = {
      {41, 3, 1024, false}, {257, 3, 1024, false}, {48, 17, 8192, false}, {48, 3, 1024, true},
      {48, 3, 512, false},  {42, 0, 1024, true},   {256, 1, 1024, true},  {48, 9, 4096, true},
  };
  for (const Case& c : cases) {
    RecordBuilder b;
    auto& r = b.Bytes();
    Put16(r, 4, c.usaOff);
    Put16(r, 6, c.count);
    EXPECT_EQ(CheckNtfsFileRecordHeader(r.data(), c.length), c.ok) << c.usaOff << " " << c.count;
  }
  RecordBuilder b;
  b.Bytes()[0] = 'B';
  EXPECT_FALSE(CheckNtfsFileRecordHeader(b.Bytes().data(), 1024));
}

TEST(NtfsFileRecord, FixupsApplyAndUndo) {
  RecordBuilder b;
  // These are the last two bytes of the first sector. Finish moves them into the update sequence
  // array and writes the sequence number 0x0042 in their place, low byte first.
  b.Bytes()[510] = 0xAB;
  b.Bytes()[511] = 0xCD;
  b.AddStdInfo(0x20);
  auto disk = b.Finish(0x0042);
  EXPECT_EQ(disk[510], 0x42);
  auto r = disk;
  ASSERT_TRUE(CheckNtfsFixups(r.data()));
  ASSERT_TRUE(ApplyNtfsFixups(r.data()));
  EXPECT_EQ(r[510], 0xAB);
  EXPECT_EQ(r[511], 0xCD);
  UndoNtfsFixups(r.data());
  EXPECT_EQ(r, disk);
  // A torn write: the second sector does not end with the sequence number.
  r[1022] = 0x99;
  EXPECT_FALSE(CheckNtfsFixups(r.data()));
  // A failed Apply must leave the buffer as it was, the first sector included, although that
  // sector matches.
  auto before = r;
  EXPECT_FALSE(ApplyNtfsFixups(r.data()));
  EXPECT_EQ(r, before);
  EXPECT_TRUE(ValidateNtfsFileRecord(r.data(), 1024));  // attributes still sound
  EXPECT_EQ(r, before);
  NtfsFileRecord h;
  // Opening still succeeds on a torn record; the caller has to ask FixupsApplied to learn that the
  // sector ends are not the real data.
  ASSERT_TRUE(h.Open(r.data(), 1024, false));
  EXPECT_FALSE(h.FixupsApplied());
}

TEST(NtfsFileRecord, FixupsStayInsideLength) {
  RecordBuilder b;
  auto r = b.Finish();
  Put16(r, 6, 16);  // claims 15 sectors in a 1024-byte record
  EXPECT_FALSE(CheckNtfsFixups(r.data(), 1024));
  EXPECT_FALSE(ApplyNtfsFixups(r.data(), 1024));
  UndoNtfsFixups(r.data(), 1024);  // must not write past 1024
  Put16(r, 6, 3);
  // With a count of 3 the array would take bytes 1020 to 1025, two past the end.
  Put16(r, 4, 1020);  // array past the end
  EXPECT_FALSE(CheckNtfsFixups(r.data(), 1024));
}

TEST(NtfsFileRecord, AttributeWalk) {
  RecordBuilder b;
  b.AddStdInfo(0x06);
  b.AddFileName(5, u"a.txt");
  // The short name is a file name attribute of its own, so the file has two, with indexes 0 and 1.
  b.AddFileName(5, u"A~1.TXT", 2);
  b.AddResident(0x80, {1, 2, 3});
  auto r = b.Finish();
  EXPECT_EQ(CountNtfsAttributes(r.data(), 0x30), 2);
  EXPECT_NE(FindNtfsAttribute(r.data(), 0x30, 1), nullptr);
  EXPECT_EQ(FindNtfsAttribute(r.data(), 0x30, 2), nullptr);
  EXPECT_FALSE(HasNtfsAttributeList(r.data()));
  // A marker in the middle ends the count.
  auto cut = r;
  // The offset is taken within the copy, since the pointer returned refers to the buffer that was
  // searched.
  size_t second = FindNtfsAttribute(cut.data(), 0x30, 1) - cut.data();
  Put32(cut, second, 0xFFFFFFFF);
  EXPECT_EQ(CountNtfsAttributes(cut.data(), 0x30), 1);
  // First attribute at 1016: no attributes.
  auto far = r;
  // Only 8 bytes remain from 1016, too few for an attribute header.
  Put16(far, 20, 1016);
  EXPECT_EQ(CountNtfsAttributes(far.data(), 0x10), 0);
  EXPECT_EQ(FindNtfsAttribute(far.data(), 0x10, 0), nullptr);
}

// Walking the attributes relies on each stored length to reach the next one. A length of 0 would
// never advance, 8 and 23 are shorter than a resident header, 5000 leaves the record, and
// 0xFFFFFFF0 could wrap a 32-bit offset.
TEST(NtfsFileRecord, DamagedAttributeLengthsAreNotFollowed) {
  RecordBuilder b;
  size_t si = b.AddStdInfo(0x06);
  b.AddFileName(5, u"x");
  auto r = b.Finish();
  ASSERT_TRUE(ValidateNtfsFileRecord(r.data(), 1024));
  for (uint32_t len : {0u, 8u, 23u, 5000u, 0xFFFFFFF0u}) {
    auto d = r;
    Put32(d, si + 4, len);
    EXPECT_FALSE(ValidateNtfsFileRecord(d.data(), 1024)) << len;
    // The file name lies behind the damaged attribute, so it is out of reach rather than searched
    // for at a guessed place.
    EXPECT_EQ(FindNtfsAttribute(d.data(), 0x30, 0), nullptr) << len;
    EXPECT_LE(CountNtfsAttributes(d.data(), 0x10), 1);
  }
  // Resident value that claims to run past its attribute.
  auto d = r;
  // Offset 16 of a resident attribute is its value length. The attribute length stays intact, so
  // this tests the value bound on its own.
  Put32(d, si + 16, 0x7FFFFFFF);
  EXPECT_FALSE(ValidateNtfsFileRecord(d.data(), 1024));
  EXPECT_EQ(GetNtfsStdInfoAttributes(FindNtfsAttribute(d.data(), 0x10, 0)), 0u);
}

TEST(NtfsFileRecord, FileNameChecks) {
  // Characters Windows forbids, as other systems write them: the record stands.
  for (auto c : {u":", u"\\", u"|", u"?"}) {
    RecordBuilder b;
    b.AddFileName(5, std::u16string(u"ab") + c);
    auto r = b.Finish();
    EXPECT_TRUE(ValidateNtfsFileRecord(r.data(), 1024));
  }
  std::u16string withNul = u"ok";
  // The NUL is appended by hand because a string built from a literal would end at it.
  withNul.push_back(0);
  withNul += u":";
  RecordBuilder b;
  b.AddFileName(5, withNul);
  auto r = b.Finish();
  EXPECT_TRUE(ValidateNtfsFileRecord(r.data(), 1024));
}

TEST(NtfsFileRecord, FileNameLengthCheckedAgainstValue) {
  RecordBuilder b;
  size_t fn = b.AddFileName(5, u"name.txt");
  auto r = b.Finish();
  ASSERT_TRUE(ValidateNtfsFileRecord(r.data(), 1024));
  const uint8_t* a = FindNtfsAttribute(r.data(), 0x30, 0);
  EXPECT_EQ(GetNtfsFileNameLength(a), 8);
  EXPECT_TRUE(NtfsFileNameEquals(a, u"name.txt"));
  EXPECT_FALSE(NtfsFileNameEquals(a, u"Name.txt"));
  EXPECT_EQ(GetNtfsFileNameParent(a), 5u);
  EXPECT_EQ(GetNtfsFileNameNamespace(a), 1);
  // A name length of 255 characters in a value of 82 bytes.
  auto d = r;
  // The value offset is a 16-bit little-endian field at 20 in the attribute. Within the value,
  // byte 64 is the name length and byte 65 the namespace. The value has 66 fixed bytes plus 8 * 2
  // for the name, 82 in all, whereas 255 characters would need 576.
  size_t voff = fn + (d[fn + 20] | (d[fn + 21] << 8));
  d[voff + 64] = 255;
  EXPECT_FALSE(ValidateNtfsFileRecord(d.data(), 1024));
  const uint8_t* da = FindNtfsAttribute(d.data(), 0x30, 0);
  EXPECT_EQ(GetNtfsFileNameLength(da), 0);
  EXPECT_EQ(GetNtfsFileNameText(da), nullptr);
  EXPECT_FALSE(NtfsFileNameEquals(da, u"name.txt"));
  // Fields are read at the stored value offset, not at a fixed 24.
  RecordBuilder b2;
  // The attribute name "xy" takes bytes 24 to 27, and alignment to 8 moves the value to 32. A
  // reader that assumed 24 would take the attribute name for part of the parent reference.
  b2.AddResident(0x30, RecordBuilder::FileNameValue(77, u"z"), u"xy", 0);  // value at 32
  auto r2 = b2.Finish();
  const uint8_t* a2 = FindNtfsAttribute(r2.data(), 0x30, 0);
  EXPECT_EQ(GetNtfsFileNameParent(a2), 77u);
  // namespace values of 4 and above read as 4
  auto d2 = r2;
  size_t fn2 = a2 - r2.data();
  d2[fn2 + 32 + 65] = 9;
  EXPECT_EQ(GetNtfsFileNameNamespace(FindNtfsAttribute(d2.data(), 0x30, 0)), 4);
}

// The low half of a header byte is the number of length bytes, the high half the number of offset
// bytes. A list must end with a zero byte, and a run needs a length, so 0x80 is refused. A run
// without offset bytes, 0x01, is sparse and valid. Four offset bytes pass, but five are refused
// even though that list is complete.
TEST(NtfsFileRecord, MappingPairsCheck) {
  struct Case {
    std::vector<uint8_t> pairs;
    bool ok;
  } cases[] = {
      {{0x11, 0x30, 0x20, 0x00}, true}, {{0x00}, true}, {{0x11, 0x30, 0x20}, false},
      {{0x51, 0x30, 1, 2, 3, 4, 5, 0}, false}, {{0x80, 0}, false}, {{0x01, 0x10, 0x00}, true},
      {{0x44, 1, 2, 3, 4, 1, 2, 3, 4, 0}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidMappingPairs(c.pairs.data(), (int)c.pairs.size()), c.ok);
}

TEST(NtfsFileRecord, HolderAndSystemFiles) {
  RecordBuilder b(1024, 1, 32);
  b.AddStdInfo(0x06);
  b.AddFileName(11, u"$Quota");
  auto r = b.Finish();
  auto disk = r;
  NtfsFileRecord h;
  ASSERT_TRUE(h.Open(r.data(), 1024, false));
  EXPECT_EQ(GetNtfsSystemFileNumber(h), 32);
  EXPECT_TRUE(h.IsMetadataFile());
  EXPECT_TRUE(h.HasRecordNumber());
  EXPECT_EQ(h.GetRecordNumber(), 32u);
  h.Release();
  EXPECT_EQ(r, disk);  // restored after Release

  RecordBuilder root(1024, 3, 5);
  root.AddStdInfo(0x06);
  // The root folder is its own parent, record 5, and is named ".".
  root.AddFileName(5, u".", 3);
  auto rr = root.Finish();
  EXPECT_TRUE(IsNtfsMetadataFileRecord(rr.data(), 1024));
  NtfsFileRecord rh;
  ASSERT_TRUE(rh.Open(rr.data(), 1024, true));
  EXPECT_EQ(GetNtfsSystemFileNumber(rh), 5);

  RecordBuilder ext;
  // A reference to base record 40 makes this an extension record, which is not a system file even
  // when it carries the name $MFT.
  ext.SetBase(40);
  ext.AddFileName(5, u"$MFT");
  auto er = ext.Finish();
  NtfsFileRecord eh;
  ASSERT_TRUE(eh.Open(er.data(), 1024, true));
  EXPECT_EQ(GetNtfsSystemFileNumber(eh), -1);

  RecordBuilder mft(1024, 1, 0);
  mft.AddStdInfo(0x06);
  mft.AddFileName(5, u"$MFT");
  auto mr = mft.Finish();
  EXPECT_TRUE(IsNtfsMftRecord(mr.data()));
  EXPECT_FALSE(IsNtfsMftMirrRecord(mr.data()));
  RecordBuilder notHidden(1024, 1, 0);
  // 0x06 is hidden plus system; 0x04 lacks the hidden bit, and the name and record number alone
  // are not enough.
  notHidden.AddStdInfo(0x04);
  notHidden.AddFileName(5, u"$MFT");
  EXPECT_FALSE(IsNtfsMftRecord(notHidden.Finish().data()));
}

TEST(NtfsFileRecord, FourKiBRecords) {
  RecordBuilder b(4096, 1, 0);
  b.AddStdInfo(0x06);
  b.AddFileName(5, u"$MFT");
  auto r = b.Finish();
  EXPECT_TRUE(ValidateNtfsFileRecord(r.data(), 4096));
  // A record built for 4096 bytes must not pass when only 1024 of them are offered.
  EXPECT_FALSE(ValidateNtfsFileRecord(r.data(), 1024));
  EXPECT_TRUE(IsNtfsMftRecord(r.data(), 4096));
}

TEST(NtfsFileRecord, VolumeLabel) {
  for (size_t n : {5u, 100u}) {
    RecordBuilder b(1024, 1, 3);
    b.AddStdInfo(0x06);
    b.AddFileName(5, u"$Volume");
    std::vector<uint8_t> v;
    for (size_t i = 0; i < n; ++i) {
      v.push_back(static_cast<uint8_t>('A' + i % 26));
      v.push_back(0);
    }
    b.AddResident(0x60, v);
    auto r = b.Finish();
    char label[100] = {0};
    ReadNtfsVolumeLabelFromRecord(r.data(), label);
    // A label of 100 characters is cut to 80, which leaves room for the terminator in the 100-byte
    // buffer.
    EXPECT_EQ(std::string(label).size(), n < 80 ? n : 80u);
    EXPECT_EQ(label[0], 'A');
    EXPECT_EQ(label[80], 0);
  }
  RecordBuilder notVolume(1024, 1, 3);
  notVolume.AddStdInfo(0x06);
  // The record number and the 0x60 attribute match, but without the name $Volume the label is left
  // untouched.
  notVolume.AddFileName(5, u"$Other");
  notVolume.AddResident(0x60, {'A', 0});
  char label[100] = {0};
  ReadNtfsVolumeLabelFromRecord(notVolume.Finish().data(), label);
  EXPECT_EQ(label[0], 0);
}

TEST(NtfsFileRecord, FolderWithIndexAllocation) {
  RecordBuilder b(1024, 3);
  b.AddFileName(5, u"dir", 1, 0x10000000);
  b.AddNonResident(0xA0, {0x11, 1, 0x40, 0}, 0, 0, 4096, 4096, 4096, u"$I30");
  EXPECT_TRUE(IsNtfsFolderWithIndexAllocation(b.Finish().data()));
  // The same index attribute in a record whose flags lack the folder bit, 1 instead of 3, does not
  // make a folder.
  RecordBuilder f(1024, 1);
  f.AddNonResident(0xA0, {0x11, 1, 0x40, 0}, 0, 0, 4096, 4096, 4096, u"$I30");
  EXPECT_FALSE(IsNtfsFolderWithIndexAllocation(f.Finish().data()));
}
