/*
 * Checks the objects that describe files on NTFS, FAT, EXT2 and RAW volumes, plus the plain kind
 * that is never stored. A typical test fills an object, saves it into a memory store through
 * Saved, then compares the bytes with a fixed layout or loads them into an empty object through
 * Loaded and reads the parts back. Others push names, runs and further parts beyond the room
 * inside the object, make an allocation fail, or feed Load cut and altered records. Parts are
 * mostly handed over by pointer, so an object built here owns what was set on it. The helpers at
 * the top are shared by the tests of the different kinds.
 */
#include "filesystem/file_properties.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "filesystem/rsdata_io.h"
#include "filesystem/tests/memory_rsdata.h"

namespace {

// This start value has to survive a save like an ordinary sector, so the tests put it in a run, in
// an extension entry and in a RAW folder's empty run.
const uint64_t S = kSparseRunStart;

// Splits a 64-bit time into its two halves; the cast to DWORD keeps the low 32 bits. For example
// 0x01D0000000000001 gives a high part of 0x01D00000 and a low part of 1.
FILETIME Ft(uint64_t v) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(v);
  ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
  return ft;
}
// The high part is widened before the shift, because shifting a 32-bit value by 32 is undefined.
uint64_t FtValue(const FILETIME& ft) { return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

// Allocates with new[] and leaves room for the closing NUL. The text is meant for NTFS_FILE_INFO,
// whose pointer SetFileInfo takes over, so the callers here never free it.
char* NewText(const char* s) {
  char* p = new char[std::strlen(s) + 1];
  std::strcpy(p, s);
  return p;
}

// Collects the runs in a local list and packs that. The packed form outlives the list and belongs
// to whoever receives it, here SetFileInfo or SetPackedRuns.
PACKED_RUN_LIST* PackedOf(std::initializer_list<DATA_RUN> runs) {
  CRAWDataRunList list;
  for (const DATA_RUN& r : runs) list.AddRun(r.start, r.count);
  return PackRunList(&list);
}

// GetDataRunList hands out a list that the caller must delete, so the runs are copied out before
// it goes. A missing list and a list without runs both give an empty vector; tests that care about
// the difference ask GetDataRunList itself.
std::vector<DATA_RUN> RunsOf(IFileProperties* p) {
  std::unique_ptr<IDataRunList> list(p->GetDataRunList());
  std::vector<DATA_RUN> out;
  if (!list) return out;
  for (DATA_RUN* r = list->GetFirstRun(); r; r = list->GetNextRun()) out.push_back(*r);
  return out;
}

std::vector<uint8_t> Saved(IFileProperties* p) {
  MemoryRSData s;
  p->Save(&s);
  return s.Bytes();
}

// Makes the empty object that Loaded fills. NTFS, EXT2 and FAT objects come from their factory
// functions, and RAW ones from plain new. The specializations must stay above the first use for
// their types, or the general template would already have been instantiated for them.
template <class T>
T* NewEmpty() {
  return new T;
}
template <>
CNTFSFileProperties* NewEmpty<CNTFSFileProperties>() {
  return NewNtfsFileProperties();
}
template <>
CExt2FileProperties* NewEmpty<CExt2FileProperties>() {
  return NewExt2FileProperties();
}
template <>
CFATFileProperties* NewEmpty<CFATFileProperties>() {
  return NewFatFileProperties();
}

// Loads a record into a new empty object. If Load throws, the smart pointer frees the half-filled
// object. Callers start left at 1, so that reading 0 afterwards proves both that it was written
// and that the record was consumed to its last byte.
template <class T>
std::unique_ptr<T> Loaded(const std::vector<uint8_t>& bytes, size_t* left = nullptr) {
  MemoryRSData s(bytes);
  std::unique_ptr<T> p(NewEmpty<T>());
  p->Load(&s);
  if (left) *left = s.Remaining();
  return p;
}

// Builds an NTFS object with a name, three times, runs with a sparse one in the middle, and two
// extension records. It is used by the round trip and by both tests of damaged records, so a
// change here alters what those cover.
std::unique_ptr<CNTFSFileProperties> SampleNtfs() {
  std::unique_ptr<CNTFSFileProperties> p(NewNtfsFileProperties());
  NTFS_FILE_INFO info = {};
  info.name = NewText("report.doc");
  info.nameLength = 10;
  info.size = 5000;
  info.attributes = FILE_ATTR_ARCHIVE | FILE_ATTR_COMPRESSED;
  info.creationTime = Ft(0x01D0000000000001ull);
  info.lastWriteTime = Ft(0x01D0000000000002ull);
  info.lastAccessTime = Ft(0x01D0000000000003ull);
  info.state = FILE_STATE_DELETED;
  // Check state and mark get values other than zero on purpose: SetFileInfoKeepsCheckAndMark
  // expects SetFileInfo to pass them over.
  info.checkState = 2;
  info.mark = 7;
  info.recordSector = 0x123456;
  info.packedRuns = PackedOf({{1000, 200}, {S, 16}, {1100, 8}});
  p->SetFileInfo(&info);
  // SetFileInfo takes over both pointers and clears them in the struct, so the caller has nothing
  // left to free.
  EXPECT_EQ(nullptr, info.name);
  EXPECT_EQ(nullptr, info.packedRuns);
  AttributeList* ext = new AttributeList;
  AttributeListEntry e1 = {S, 0, 0};
  // The number needs more than 32 bits, so a store that kept just the low half would be noticed.
  // In the second entry the last member is 0 and the number is simply 77.
  e1.SetRecordNumber(0x123456789ABCull);
  AttributeListEntry e2 = {4096, 77, 0};
  ext->push_back(e1);
  ext->push_back(e2);
  // The object takes the list over; it must not be deleted or reused here.
  p->SetExtensionList(ext);
  return p;
}

// ---- NTFS ----

TEST(NtfsProperties, NewIsZero) {
  std::unique_ptr<CNTFSFileProperties> p(NewNtfsFileProperties());
  EXPECT_EQ(0, p->GetNameLength());
  // GetName answers an object without a name with an empty text, never null; GetNameOrNull is the
  // call that tells the two apart.
  EXPECT_STREQ("", p->GetName());
  EXPECT_EQ(0u, p->GetSize());
  EXPECT_EQ(nullptr, p->GetDataRunList());
  EXPECT_EQ(nullptr, p->GetExtensionList());
  EXPECT_EQ(0, p->GetPropertiesType());
  // The full mask is reported before a single field has been set, so it says nothing about whether
  // a field holds data.
  EXPECT_EQ(255, p->GetValidFields());
}

// The sample carries check state 2 and mark 7 in its info struct, yet the object keeps its own
// zeros: the two values belong to the object and are changed through their own setters.
TEST(NtfsProperties, SetFileInfoKeepsCheckAndMark) {
  std::unique_ptr<CNTFSFileProperties> p = SampleNtfs();
  EXPECT_EQ(0, p->GetCheckState());
  EXPECT_EQ(0, p->GetMark());
  EXPECT_STREQ("report.doc", p->GetName());
  EXPECT_EQ(10, p->GetNameLength());
  EXPECT_EQ(0x123456u, p->GetRecordSector());
  FILETIME ft;
  EXPECT_EQ(0x01D0000000000002ull, FtValue(*p->GetLastWriteTime(&ft)));
}

// Pins the stored form byte by byte. Records saved earlier depend on it, so a change in order or
// width that still survives a round trip would fail here.
TEST(NtfsProperties, RecordLayout) {
  std::unique_ptr<CNTFSFileProperties> p(NewNtfsFileProperties());
  NTFS_FILE_INFO info = {};
  info.name = NewText("ab");
  info.nameLength = 2;
  info.size = 0x0102;
  info.attributes = 0x20;
  info.state = 1;
  info.recordSector = 0x10;
  info.packedRuns = PackedOf({{2048, 2}});
  p->SetFileInfo(&info);
  // Numbers are stored low byte first, so size 0x0102 begins 02 01. In the packed list, 5 is the
  // length of the pairs: 0x21 announces one byte of count and two of start, then come count 2,
  // start 0x0800 = 2048 and the closing 0. The two bytes after the pairs are the resident offset,
  // 0 for these runs.
  const std::vector<uint8_t> want = {
      2, 0, 'a', 'b',                          // name
      0x02, 0x01, 0, 0, 0, 0, 0, 0,            // size
      0x20, 0,                                 // attributes
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // times
      1,                                       // state
      0x10, 0, 0, 0, 0, 0, 0, 0,               // record sector
      1, 0, 0, 0,                              // runs follow
      5, 0, 0, 0, 0x21, 0x02, 0x00, 0x08, 0x00, 0, 0,  // packed list
      0, 0, 0, 0, 0, 0, 0, 0,                  // no extension records
  };
  EXPECT_EQ(want, Saved(p.get()));
}

// Resident data keeps its record of one sector and its offset in the state,
// whether the object holds the pairs or makes them from its record sector;
// the pairs of data in the file's own record take no room.
TEST(NtfsProperties, ResidentRecordLayout) {
  // The flag own says that the run lies in the same sector as the file's own record, in which case
  // the object need not hold the pairs.
  struct Case {
    uint64_t recordSector, runSector;
    std::vector<uint8_t> pairs;  // as stored
    bool own;
  };
  // The high digit of the first pair byte is the width of the start. 0x123456 takes three bytes,
  // 56 34 12, hence 0x31; 1 << 40 takes six, hence 0x61. The 0x01 after it is the count of one
  // sector, and the last 0 closes the list.
  const Case cases[] = {
      {0x123456, 0x123456, {0x31, 0x01, 0x56, 0x34, 0x12, 0x00}, true},
      {1ull << 40, 1ull << 40, {0x61, 0x01, 0, 0, 0, 0, 0, 0x01, 0x00}, true},
      {0x123456, 0x200000, {0x31, 0x01, 0x00, 0x00, 0x20, 0x00}, false},  // an extension record
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.runSector);
    NTFS_FILE_INFO info = {};
    info.name = NewText("f0000123.dat");
    info.nameLength = 12;
    info.size = 40;
    info.recordSector = c.recordSector;
    CResidentNTFSDataRunList list;
    list.SetRun(c.runSector, 1, 0x98);
    info.packedRuns = PackRunList(&list);
    // The length must be taken before SetFileInfo, which clears the pointers in info that it is
    // worked out from.
    const size_t held = CNTFSFileProperties::HeldLengthOf(info);
    // 13 is the twelve characters and their NUL, and the resident runs add 2. The pairs count only
    // for an extension record: 13 + 2 + 6 = 21 there, against 15 when the run lies in the file's
    // own sector.
    EXPECT_EQ(13u + 2 + (c.own ? 0 : c.pairs.size()), held);
    std::unique_ptr<CNTFSFileProperties> p(NewNtfsFileProperties(held));
    p->SetFileInfo(&info);
    // The stored name has its length in two bytes and no NUL, although the object makes room for
    // one.
    std::vector<uint8_t> want = {12, 0};
    for (char ch : std::string("f0000123.dat")) want.push_back(static_cast<uint8_t>(ch));
    const uint8_t fields[] = {40, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // size, attributes
    want.insert(want.end(), fields, fields + sizeof fields);
    want.insert(want.end(), 25, 0);  // times, state
    for (int i = 0; i < 8; ++i) want.push_back(static_cast<uint8_t>(c.recordSector >> (8 * i)));
    // After the flag comes the length of the pairs, which includes their closing 0 but not the two
    // offset bytes that follow: 6 for the run at 0x123456, 9 for the one at 1 << 40.
    const uint8_t follow[] = {1, 0, 0, 0, static_cast<uint8_t>(c.pairs.size()), 0, 0, 0};
    want.insert(want.end(), follow, follow + sizeof follow);
    want.insert(want.end(), c.pairs.begin(), c.pairs.end());
    // The resident offset in two bytes, then a count of zero extension entries in eight.
    want.push_back(0x98), want.push_back(0);
    want.insert(want.end(), 8, 0);
    EXPECT_EQ(want, Saved(p.get()));
    // Loaded and fitted, it stores the same; a new record sector keeps the runs.
    IFileProperties* fitted = FitFileProperties(Loaded<CNTFSFileProperties>(want).release());
    // Fitting may give back another object than it was given, so the loaded one is released first
    // and just the returned pointer is kept. The class stays the same, which makes the cast valid.
    std::unique_ptr<CNTFSFileProperties> back(static_cast<CNTFSFileProperties*>(fitted));
    EXPECT_EQ(want, Saved(back.get()));
    // Moves the record sector away from the run. For the first case it becomes 0x123458 while the
    // run must still start at 0x123456, so pairs that were derived from the old sector may not
    // follow the new one.
    back->SetRecordSector(c.recordSector + 2);
    std::unique_ptr<IDataRunList> runs(back->GetDataRunList());
    ASSERT_TRUE(runs);
    EXPECT_TRUE(runs->IsResident());
    EXPECT_EQ(0x98u, runs->GetResidentOffset());
    EXPECT_EQ(c.runSector, runs->GetFirstRun()->start);
    EXPECT_EQ(1u, runs->GetFirstRun()->count);
  }
}

// Check state and mark are set before saving and read back as 0, since neither goes into the
// record.
TEST(NtfsProperties, RoundTrip) {
  std::unique_ptr<CNTFSFileProperties> p = SampleNtfs();
  p->SetCheckState(2);
  p->SetMark(9);
  size_t left = 1;
  auto back = Loaded<CNTFSFileProperties>(Saved(p.get()), &left);
  EXPECT_EQ(0u, left);
  EXPECT_STREQ("report.doc", back->GetName());
  EXPECT_EQ(10, back->GetNameLength());
  EXPECT_EQ(5000u, back->GetSize());
  EXPECT_EQ(FILE_ATTR_ARCHIVE | FILE_ATTR_COMPRESSED, back->GetAttributes());
  FILETIME ft;
  EXPECT_EQ(0x01D0000000000001ull, FtValue(*back->GetCreationTime(&ft)));
  EXPECT_EQ(0x01D0000000000003ull, FtValue(*back->GetLastAccessTime(&ft)));
  // The sample's FILE_STATE_DELETED, read back as its stored value.
  EXPECT_EQ(1, back->GetState());
  EXPECT_EQ(0x123456u, back->GetRecordSector());
  EXPECT_EQ(0, back->GetCheckState());
  EXPECT_EQ(0, back->GetMark());
  auto runs = RunsOf(back.get());
  ASSERT_EQ(3u, runs.size());
  // The run behind the sparse one must still come back at 1100, so the special start in between
  // may not disturb the starts that follow it.
  EXPECT_EQ(S, runs[1].start);
  EXPECT_EQ(1100u, runs[2].start);
  ASSERT_TRUE(back->GetExtensionList());
  ASSERT_EQ(2u, back->GetExtensionList()->size());
  EXPECT_EQ(S, back->GetExtensionList()->front().u64Sector);
  EXPECT_EQ(0x123456789ABCull, back->GetExtensionList()->front().RecordNumber());
  EXPECT_EQ(4096u, back->GetExtensionList()->back().u64Sector);
  EXPECT_EQ(77u, back->GetExtensionList()->back().RecordNumber());
}

TEST(NtfsProperties, EmptyNameNoRunsNoList) {
  std::unique_ptr<CNTFSFileProperties> p(NewNtfsFileProperties());
  const std::vector<uint8_t> bytes = Saved(p.get());
  // 2 name length, 8 size, 2 attributes, 24 times, 1 state, 8 sector, 4 flag, 8 entries.
  ASSERT_EQ(57u, bytes.size());
  // The OR of the two bytes is 0 only if both are, which means a stored name length of 0.
  EXPECT_EQ(0, bytes[0] | bytes[1]);
  // The fields before the flag take 2 + 8 + 2 + 24 + 1 + 8 = 45 bytes, so the flag fills bytes 45
  // to 48 and the entry count bytes 49 to 56.
  EXPECT_EQ(std::vector<uint8_t>(4, 0), std::vector<uint8_t>(bytes.begin() + 45, bytes.begin() + 49));
  EXPECT_EQ(std::vector<uint8_t>(8, 0), std::vector<uint8_t>(bytes.begin() + 49, bytes.end()));
  auto back = Loaded<CNTFSFileProperties>(bytes);
  EXPECT_EQ(nullptr, back->GetNameOrNull());
  EXPECT_EQ(0, back->GetNameLength());
  EXPECT_EQ(nullptr, back->GetDataRunList());
  EXPECT_EQ(nullptr, back->GetExtensionList());
}

TEST(NtfsProperties, HugeExtensionCountThrowsBeforeReading) {
  std::unique_ptr<CNTFSFileProperties> p(NewNtfsFileProperties());
  std::vector<uint8_t> bytes = Saved(p.get());
  // Turns the entry count into the largest 64-bit number with no entries behind it. Load has to
  // refuse it instead of reserving memory for that many. Offset 49 holds just for a record without
  // a name and without runs.
  for (int i = 0; i < 8; ++i) bytes[49 + i] = 0xFF;
  MemoryRSData s(bytes);
  std::unique_ptr<CNTFSFileProperties> back(NewNtfsFileProperties());
  EXPECT_THROW(back->Load(&s), CRSException);
}

// Names, runs and extension lists of every length, through the rooms they fit
// and the blocks they do not: the parts read back, stay whole across renames
// and a failed allocation, and store the same bytes after a load and a fit.
TEST(NtfsProperties, PartsOfEveryLengthInAndOutOfTheRoom) {
  // The cases in order are no runs, one run, forty runs, and an empty slot that stands for
  // resident data.
  std::vector<std::vector<DATA_RUN>> runLists = {{}, {{4000000, 1}}, {}, {}};
  // The gap between starts grows as 37 * (2i + 1), faster than the counts, so no run touches the
  // next and none can be merged. 40 runs come out as 40.
  for (int i = 0; i < 40; ++i) runLists[2].push_back({100000 + 37ull * i * i, 1 + static_cast<uint64_t>(i)});
  // Must stay the index of the last, empty slot above; the loop compares against it before it
  // looks at the list itself.
  const size_t kResident = 3;
  for (size_t nameLength : {0, 1, 12, 41, 300}) {
    for (size_t runs = 0; runs < runLists.size(); ++runs) {
      for (bool withList : {false, true}) {
        SCOPED_TRACE(::testing::Message() << nameLength << " " << runs << " " << withList);
        const std::string name(nameLength, 'n');
        NTFS_FILE_INFO info = {};
        info.name = nameLength ? NewText(name.c_str()) : nullptr;
        info.nameLength = static_cast<uint16_t>(nameLength);
        info.size = 77;
        // The same sector as the resident run below, so that case takes the form in which the
        // object derives its pairs.
        info.recordSector = 1ull << 40;
        if (runs == kResident) {
          CResidentNTFSDataRunList list;
          list.SetRun(1ull << 40, 1, 0x98);
          info.packedRuns = PackRunList(&list);
        } else if (!runLists[runs].empty()) {
          info.packedRuns = PackRuns(runLists[runs].data(), runLists[runs].size());
        }
        // The room is sized for the name and runs alone. The extension list is added later and has
        // to find its place in an object that was not sized for it.
        std::unique_ptr<CNTFSFileProperties> p(NewNtfsFileProperties(CNTFSFileProperties::HeldLengthOf(info)));
        p->SetFileInfo(&info);
        if (withList) {
          AttributeList* ext = new AttributeList;
          AttributeListEntry e = {4096, 0, 0};
          e.SetRecordNumber(99);
          ext->push_back(e);
          p->SetExtensionList(ext);
        }
        // Compares every part with what was put in; the name is a parameter because the renames
        // below change it and nothing else. A failed ASSERT leaves the lambda only, so the test
        // itself goes on with the next step.
        auto check = [&](CNTFSFileProperties* q, const std::string& want) {
          // The comparison builds on a C string, so an object without a name has to answer with an
          // empty text here as well.
          EXPECT_EQ(want, q->GetName());
          EXPECT_EQ(static_cast<int>(want.size()), q->GetNameLength());
          EXPECT_EQ(77u, q->GetSize());
          EXPECT_EQ(1ull << 40, q->GetRecordSector());
          std::unique_ptr<IDataRunList> list(q->GetDataRunList());
          if (runs == kResident) {
            ASSERT_TRUE(list);
            EXPECT_TRUE(list->IsResident());
            EXPECT_EQ(0x98u, list->GetResidentOffset());
            EXPECT_EQ(1ull << 40, list->GetFirstRun()->start);
          } else if (runLists[runs].empty()) {
            EXPECT_EQ(nullptr, list);
          } else {
            ASSERT_TRUE(list);
            std::vector<DATA_RUN> got;
            for (DATA_RUN* r = list->GetFirstRun(); r; r = list->GetNextRun()) got.push_back(*r);
            ASSERT_EQ(runLists[runs].size(), got.size());
            for (size_t k = 0; k < got.size(); ++k) {
              EXPECT_EQ(runLists[runs][k].start, got[k].start);
              EXPECT_EQ(runLists[runs][k].count, got[k].count);
            }
          }
          ASSERT_EQ(withList, q->GetExtensionList() != nullptr);
          if (withList) {
            EXPECT_EQ(99u, q->GetExtensionList()->front().RecordNumber());
          }
        };
        check(p.get(), name);
        const std::vector<uint8_t> bytes = Saved(p.get());
        // Loaded into a smallest object, then fitted: the same record.
        IFileProperties* fitted = FitFileProperties(Loaded<CNTFSFileProperties>(bytes).release());
        std::unique_ptr<CNTFSFileProperties> back(static_cast<CNTFSFileProperties*>(fitted));
        check(back.get(), name);
        EXPECT_EQ(bytes, Saved(back.get()));
        // Renamed longer and shorter.
        const std::string longer(nameLength + 50, 'L');
        // Fifty characters more than before make the name outgrow the room it was sized for, and
        // the short name after it has to work from that grown state.
        p->SetName(longer.c_str());
        check(p.get(), longer);
        p->SetName("ab");
        check(p.get(), "ab");
        // A rename that finds no memory leaves every part as it was.
        SetTreeBlockLimit(1);
        // EXPECT rather than ASSERT matters here: the test must reach the next line even on
        // failure, because the limit would otherwise stay in force for the objects made
        // afterwards. A limit of 0 lifts it.
        EXPECT_THROW(p->SetName(std::string(400, 'x').c_str()), std::bad_alloc);
        SetTreeBlockLimit(0);
        check(p.get(), "ab");
      }
    }
  }
}

// The same for EXT2 objects, with the bytes an inode holds and a folder's
// entry names as the extra parts.
TEST(Ext2Properties, PartsOfEveryLengthInAndOutOfTheRoom) {
  std::vector<std::vector<DATA_RUN>> runLists = {{}, {{123456, 1}}, {}};
  // As in the NTFS test, the widening gaps keep the forty runs from touching one another.
  for (int i = 0; i < 40; ++i) runLists[2].push_back({5000 + 11ull * i * i, 1 + static_cast<uint64_t>(i)});
  for (size_t nameLength : {0, 5, 12, 40, 300}) {
    for (size_t runs = 0; runs < runLists.size(); ++runs) {
      for (bool withHeld : {false, true}) {
        SCOPED_TRACE(::testing::Message() << nameLength << " " << runs << " " << withHeld);
        std::string name(nameLength, 'e');
        // With a NUL at the third byte, code that measured the name as a C string would see two
        // characters.
        if (nameLength > 3) name[2] = 0;  // bytes as they are, NULs included
        // Sized for the name without any pairs, so runs and held bytes arrive at an object that
        // did not plan for them.
        std::unique_ptr<CExt2FileProperties> p(NewExt2FileProperties(Ext2HeldLength(nameLength, 0)));
        p->SetName(name);
        p->m_size = 12345;
        if (!runLists[runs].empty()) p->SetPackedRuns(PackRuns(runLists[runs].data(), runLists[runs].size()));
        if (withHeld) p->SetHeldBytes(reinterpret_cast<const uint8_t*>("target"), 6);
        auto check = [&](CExt2FileProperties* q, const std::string& want) {
          // The text is rebuilt from pointer and length, since reading up to the first NUL would
          // cut it short.
          EXPECT_EQ(want, std::string(q->GetName(), static_cast<size_t>(q->GetNameLength())));
          EXPECT_EQ(12345u, q->GetSize());
          std::unique_ptr<IDataRunList> list(q->GetDataRunList());
          ASSERT_EQ(!runLists[runs].empty(), list != nullptr);
          if (list) {
            size_t k = 0;
            for (DATA_RUN* r = list->GetFirstRun(); r; r = list->GetNextRun(), ++k) {
              // Guards the index against a list with too many runs; the comparison after the loop
              // catches one with too few.
              ASSERT_LT(k, runLists[runs].size());
              EXPECT_EQ(runLists[runs][k].start, r->start);
              EXPECT_EQ(runLists[runs][k].count, r->count);
            }
            EXPECT_EQ(runLists[runs].size(), k);
          }
          ASSERT_EQ(withHeld, q->GetHeldBytes() != nullptr);
          if (withHeld) {
            EXPECT_EQ(6u, q->GetHeldLength());
            EXPECT_EQ(0, std::memcmp("target", q->GetHeldBytes(), 6));
          }
        };
        check(p.get(), name);
        // A folder's entry names come and go beside the other parts.
        p->SetEntryName(7, "seven");
        p->SetEntryName(3, "three");
        p->CompactEntryNames();
        EXPECT_EQ("three", p->GetEntryName(3));
        EXPECT_EQ("seven", p->GetEntryName(7));
        check(p.get(), name);
        p->FreeEntryNames();
        EXPECT_FALSE(p->HasEntryNames());
        check(p.get(), name);
        const std::vector<uint8_t> bytes = Saved(p.get());
        IFileProperties* fitted = FitFileProperties(Loaded<CExt2FileProperties>(bytes).release());
        std::unique_ptr<CExt2FileProperties> back(static_cast<CExt2FileProperties*>(fitted));
        check(back.get(), name);
        uint32_t pairs = 0;
        back->GetPairs(&pairs);
        // Held bytes count with the size of one pointer and not with their own six bytes.
        const size_t parts = Ext2HeldLength(nameLength, pairs) + (withHeld ? sizeof(void*) : 0);
        // A fitted object keeps its parts inside as long as they need no more than 60 bytes
        // together; one byte more and they must lie outside.
        EXPECT_EQ(parts > 60, back->PartsOutside()) << parts;
        EXPECT_EQ(bytes, Saved(back.get()));
        const std::string longer(nameLength + 50, 'L');
        p->SetName(longer);
        check(p.get(), longer);
        p->SetName("ab");
        check(p.get(), "ab");
        SetTreeBlockLimit(1);
        EXPECT_THROW(p->SetName(std::string(400, 'x')), std::bad_alloc);
        SetTreeBlockLimit(0);
        check(p.get(), "ab");
      }
    }
  }
}

// ---- FAT ----

// Name and runs of FAT and exFAT files share the object's room; what
// outgrows it moves to a block, and a fitted copy brings it back.
TEST(FatProperties, NameAndRunsInAndOutOfTheRoom) {
  // Thirty runs with widening gaps; the cases below pack the first 0, 1 or 30 of them.
  const std::vector<DATA_RUN> many = [] {
    std::vector<DATA_RUN> r;
    for (int i = 0; i < 30; ++i) r.push_back({3000 + 7ull * i * i, 1 + static_cast<uint64_t>(i)});
    return r;
  }();
  for (size_t nameLength : {0, 11, 60}) {
    for (size_t runs : {0, 1, 30}) {
      SCOPED_TRACE(::testing::Message() << nameLength << " " << runs);
      const std::string name(nameLength, 'f');
      // Room for the name and its NUL only, so runs set later may force the parts out.
      std::unique_ptr<CFATFileProperties> p(NewFatFileProperties(nameLength + 1));
      p->SetName(name.c_str());
      if (runs) p->SetPackedRuns(PackRuns(many.data(), runs));
      // The bytes must be taken now: fitting takes the object itself, and p is empty from then on.
      const std::vector<uint8_t> bytes = Saved(p.get());
      IFileProperties* fitted = FitFileProperties(p.release());
      std::unique_ptr<CFATFileProperties> back(static_cast<CFATFileProperties*>(fitted));
      EXPECT_EQ(name, back->GetName());
      uint32_t pairs = 0;
      back->GetPairs(&pairs);
      // The NUL counts too. A name of 60 characters needs 61 bytes and lies outside even without
      // runs, while 11 characters without runs need 12 and stay in.
      EXPECT_EQ(nameLength + 1 + pairs > 60, back->PartsOutside());
      EXPECT_EQ(runs, RunsOf(back.get()).size());
      EXPECT_EQ(bytes, Saved(back.get()));
    }
  }
}

TEST(FatProperties, NameTimesAndRuns) {
  std::unique_ptr<CFATFileProperties> p(NewFatFileProperties());
  p->SetName("README.TXT");
  EXPECT_EQ(10, p->GetNameLength());
  // A shorter name replaces the longer one completely, length included.
  p->SetName("A");
  EXPECT_STREQ("A", p->GetName());
  EXPECT_EQ(1, p->GetNameLength());
  // 2021-03-04 05:06:08, stored as the same calendar time.
  p->SetCreationTimeFromDos((41 << 9) | (3 << 5) | 4, (5 << 11) | (6 << 5) | 4);
  FILETIME ft;
  SYSTEMTIME st;
  ASSERT_TRUE(FileTimeToSystemTime(p->GetCreationTime(&ft), &st));
  // DOS dates count years from 1980, so the 41 in the top bits becomes 2021.
  EXPECT_EQ(2021, st.wYear);
  EXPECT_EQ(3, st.wMonth);
  EXPECT_EQ(4, st.wDay);
  EXPECT_EQ(5, st.wHour);
  EXPECT_EQ(6, st.wMinute);
  // DOS times count seconds in steps of two, so the 4 passed in reads back as 8.
  EXPECT_EQ(8, st.wSecond);
  p->SetLastWriteTimeFromDos((41 << 9) | (13 << 5) | 1, 0);  // month 13 cannot convert
  EXPECT_EQ(0u, FtValue(*p->GetLastWriteTime(&ft)));
  CFATDataRunList chain;
  // Clusters 2 to 4 and cluster 5 adjoin, so the three runs added come back as two: start 2 with
  // count 4, and start 9 with count 2.
  DATA_RUN a = {2, 3}, b = {5, 1}, c = {9, 2};
  chain.AddRun(&a);
  chain.AddRun(&b);
  chain.AddRun(&c);
  p->SetPackedRuns(PackRunList(&chain));
  std::unique_ptr<IDataRunList> list(p->GetDataRunList());
  ASSERT_TRUE(list);
  // The packed form does not remember which list class it was made from, so runs that came from a
  // FAT chain are unpacked as an ordinary nonresident list.
  EXPECT_EQ(DATA_RUN_LIST_NTFS_NONRESIDENT, list->GetType());
  auto runs = RunsOf(p.get());
  ASSERT_EQ(2u, runs.size());
  EXPECT_EQ(2u, runs[0].start);
  EXPECT_EQ(4u, runs[0].count);
  EXPECT_EQ(9u, runs[1].start);
}

TEST(FatProperties, RoundTripAndEmptyName) {
  std::unique_ptr<CFATFileProperties> p(NewFatFileProperties());
  p->SetName("DATA.BIN");
  p->m_size = 777;
  p->m_attributes = FILE_ATTR_HIDDEN;
  p->m_lastAccessTime = Ft(42);
  p->m_state = 1;
  p->m_firstCluster = 33;
  p->m_parentCluster = 2;
  p->SetPackedRuns(PackedOf({{33, 2}}));
  // Neither of these goes into the record, so the loaded object shows zeros for both.
  p->SetCheckState(2);
  p->SetMark(3);
  size_t left = 1;
  auto back = Loaded<CFATFileProperties>(Saved(p.get()), &left);
  EXPECT_EQ(0u, left);
  EXPECT_STREQ("DATA.BIN", back->GetName());
  EXPECT_EQ(777u, back->GetSize());
  EXPECT_EQ(FILE_ATTR_HIDDEN, back->GetAttributes());
  FILETIME ft;
  EXPECT_EQ(42u, FtValue(*back->GetLastAccessTime(&ft)));
  EXPECT_EQ(33u, back->m_firstCluster);
  EXPECT_EQ(2u, back->m_parentCluster);
  EXPECT_EQ(0, back->GetCheckState());
  EXPECT_EQ(0, back->GetMark());
  EXPECT_EQ(1u, RunsOf(back.get()).size());

  std::unique_ptr<CFATFileProperties> empty(NewFatFileProperties());
  const std::vector<uint8_t> bytes = Saved(empty.get());
  // 49 bytes in all: name length, size, attributes, times, state, the two cluster numbers and the
  // flag.
  EXPECT_EQ(2u + 8 + 2 + 24 + 1 + 4 + 4 + 4, bytes.size());  // flag 0, nothing after it
  auto e = Loaded<CFATFileProperties>(bytes);
  ASSERT_NE(nullptr, e->GetName());  // an empty text, not null
  EXPECT_STREQ("", e->GetName());
  EXPECT_EQ(nullptr, e->GetDataRunList());
}

// ---- marks and valid fields across the classes ----

TEST(FileProperties, MarksAndValidFields) {
  // The first result is that of SetMark(0x105), the second that of SetMark(6), and type is the
  // number that NewFilePropertiesOfType takes.
  struct Case {
    const char* what;
    std::function<IFileProperties*()> make;
    int firstResult, secondResult, markAfter, validFields, type;
  };
  // SetMark differs by class. NTFS returns the old mark but keeps one byte, so 0x105 comes back as
  // 5; plain objects return it whole; EXT2 reduces a mark to 0 or 1; FAT and RAW answer 1 both
  // times. The RAW mask lacks the three time bits, which CarvedFile checks by name.
  std::vector<Case> cases = {
      {"ntfs", [] { return NewNtfsFileProperties(); }, 0, 0x105 & 0xFF, 6, 255, 0},
      {"fat", [] { return NewFatFileProperties(); }, 1, 1, 6, 255, 1},
      {"ext2", [] { return NewExt2FileProperties(); }, 0, 1, 1, 255, 2},
      {"raw", [] { return NewRawFileProperties(); }, 1, 1, 6, 0x1C7, 3},
      {"plain", [] { return CPlainFileProperties::Create(); }, 0, 0x105, 6, 0, 4},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<IFileProperties> p(c.make());
    // The order of the two calls is part of the test, as the second result can be the mark that
    // the first one left.
    EXPECT_EQ(c.firstResult, p->SetMark(0x105));
    EXPECT_EQ(c.secondResult, p->SetMark(6));
    EXPECT_EQ(c.markAfter, p->GetMark());
    EXPECT_EQ(c.validFields, p->GetValidFields());
    EXPECT_EQ(c.type, p->GetPropertiesType());
  }
}

TEST(FileProperties, FactoryByStoredType) {
  for (int t = 0; t < 4; ++t) {
    std::unique_ptr<IFileProperties> p(NewFilePropertiesOfType(t));
    ASSERT_TRUE(p);
    EXPECT_EQ(t, p->GetPropertiesType());
  }
  // Type 4 is the plain kind, whose Save writes nothing, so there is no stored record to make an
  // object for. It gets null, like a number out of range.
  EXPECT_EQ(nullptr, NewFilePropertiesOfType(4));
  EXPECT_EQ(nullptr, NewFilePropertiesOfType(-1));
}

// ---- plain ----

TEST(PlainProperties, RootFolder) {
  MY_FILE_PROPERTIES rec;
  std::memset(&rec, 0, sizeof rec);
  std::strcpy(rec.name, "Root");
  rec.attributes = FILE_ATTR_DIRECTORY;
  std::unique_ptr<CPlainFileProperties> p(CPlainFileProperties::Create(&rec));
  EXPECT_STREQ("Root", p->GetName());
  // The length stays 0 although the name is set, so callers must not use it to decide whether a
  // plain object has a name.
  EXPECT_EQ(0, p->GetNameLength());
  EXPECT_EQ(0, p->GetValidFields());
  EXPECT_EQ(FILE_ATTR_DIRECTORY, p->GetAttributes());
  EXPECT_EQ(nullptr, p->GetDataRunList());
  MemoryRSData s;
  // Save and Load both return 0 and leave the store untouched.
  EXPECT_EQ(0, p->Save(&s));
  EXPECT_EQ(0, p->Load(&s));
  EXPECT_TRUE(s.Bytes().empty());
}

// ---- RAW ----

TEST(RawProperties, CarvedFile) {
  std::unique_ptr<CRAWFileProperties> p(NewRawFileProperties());
  // Takes a start sector and a size in bytes, and rounds the size up to sectors of 512: 1 byte
  // gives one sector, 512 still one, and 513 two.
  p->SetDataExtent(100, 1);
  p->SetName("FILE001.JPG");
  p->m_attributes = FILE_ATTR_ARCHIVE;
  // Unlike the other stored kinds, RAW counts the closing NUL in the length: 11 characters + 1.
  EXPECT_EQ(12, p->GetNameLength());
  auto runs = RunsOf(p.get());
  ASSERT_EQ(1u, runs.size());
  EXPECT_EQ(100u, runs[0].start);
  EXPECT_EQ(1u, runs[0].count);
  p->SetDataExtent(100, 513);
  EXPECT_EQ(2u, RunsOf(p.get())[0].count);
  p->SetDataExtent(100, 512);
  EXPECT_EQ(1u, RunsOf(p.get())[0].count);
  // The buffer starts at 55, so a getter that left it untouched would be noticed. RAW files have
  // no times, and the getters have to answer with zero.
  FILETIME ft = Ft(55);
  EXPECT_EQ(0u, FtValue(*p->GetCreationTime(&ft)));
  ft = Ft(55);
  EXPECT_EQ(0u, FtValue(*p->GetLastWriteTime(&ft)));
  ft = Ft(55);
  EXPECT_EQ(0u, FtValue(*p->GetLastAccessTime(&ft)));
  EXPECT_EQ(0, p->GetValidFields() & (VALID_CREATION_TIME | VALID_LAST_WRITE_TIME | VALID_LAST_ACCESS_TIME));

  const std::vector<uint8_t> bytes = Saved(p.get());
  // Makes sure that the length byte and the twelve name bytes exist before they are read.
  ASSERT_GE(bytes.size(), 13u);
  EXPECT_EQ(12, bytes[0]);
  EXPECT_EQ(0, std::memcmp(&bytes[1], "FILE001.JPG", 12));  // NUL included
  size_t left = 1;
  p->SetCheckState(2);
  auto back = Loaded<CRAWFileProperties>(bytes, &left);
  EXPECT_EQ(0u, left);
  EXPECT_STREQ("FILE001.JPG", back->GetName());
  EXPECT_EQ(12, back->GetNameLength());
  EXPECT_EQ(512u, back->GetSize());
  EXPECT_EQ(FILE_ATTR_ARCHIVE, back->GetAttributes());
  EXPECT_EQ(0, back->GetCheckState());
  EXPECT_EQ(1u, RunsOf(back.get()).size());
}

TEST(RawProperties, FolderRecord) {
  std::unique_ptr<CRAWFileProperties> p(NewRawFileProperties());
  // A folder has no data, and its extent of size 0 still becomes one run with count 0 that has to
  // survive loading.
  p->SetDataExtent(S, 0);
  p->SetName("JPG");
  p->m_attributes = FILE_ATTR_DIRECTORY;
  p->m_state = FILE_STATE_RAW_FOLDER;
  // A one-byte name length that includes the NUL, the name, eight bytes of size, two of attributes
  // and one of state. There are no times and no flag: the length of the pairs, 3, follows
  // directly. In the pairs 0x01 announces a count byte and no start, which is how a sparse run is
  // written; the count is 0, the next 0 closes the list, and the last two bytes are the offset.
  const std::vector<uint8_t> want = {4, 'J', 'P', 'G', 0,  0, 0, 0, 0, 0, 0, 0, 0,  0x10, 0,
                                     0x10, 3, 0, 0, 0, 0x01, 0x00, 0x00, 0, 0};
  EXPECT_EQ(want, Saved(p.get()));
  auto back = Loaded<CRAWFileProperties>(want);
  EXPECT_EQ(FILE_STATE_RAW_FOLDER, back->GetState());
  auto runs = RunsOf(back.get());
  ASSERT_EQ(1u, runs.size());
  EXPECT_EQ(S, runs[0].start);
  EXPECT_EQ(0u, runs[0].count);
}

// A carved file put together from pieces keeps them, in order, through the
// same record as a file in one run (old readers know it as a run list).
TEST(RawProperties, ReassembledFileKeepsItsPiecesInOrder) {
  std::unique_ptr<CRAWFileProperties> p(NewRawFileProperties());
  // The third piece lies before the first two on disk, so a list that sorted its runs would put
  // the file together wrongly. The gap from 5016 to 5048 keeps the first two apart.
  const DATA_RUN runs[] = {{5000, 16}, {5048, 112}, {4000, 3}};
  p->SetDataRuns(runs, 3, 65246 + 1000);
  p->SetName("FILE002.JPG");
  p->m_attributes = FILE_ATTR_ARCHIVE;
  size_t left = 1;
  auto back = Loaded<CRAWFileProperties>(Saved(p.get()), &left);
  EXPECT_EQ(0u, left);
  EXPECT_EQ(65246u + 1000, back->GetSize());
  auto got = RunsOf(back.get());
  ASSERT_EQ(3u, got.size());
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(runs[i].start, got[i].start);
    EXPECT_EQ(runs[i].count, got[i].count);
  }
}

TEST(RawProperties, LongNamesAreCut) {
  std::unique_ptr<CRAWFileProperties> p(NewRawFileProperties());
  std::string name(300, 'x');
  p->SetName(name.c_str());
  // The length has to fit the single byte it is stored in, so a name keeps at most 254 characters
  // and its NUL.
  EXPECT_EQ(255, p->GetNameLength());
  EXPECT_EQ(254u, std::strlen(p->GetName()));
}

TEST(RawProperties, NameWithoutTerminatorThrows) {
  // The length 3 must cover a closing NUL, but the third byte is 'c'. Load has to throw and may
  // not leave the unfinished text as the name.
  std::vector<uint8_t> bytes = {3, 'a', 'b', 'c'};
  MemoryRSData s(bytes);
  CRAWFileProperties p;
  EXPECT_THROW(p.Load(&s), CRSException);
  EXPECT_STREQ("", p.GetName());
}

// Without an extent the record must still be complete, so that Load reads it to its end and does
// not throw.
TEST(RawProperties, SavedWithoutRunsStaysReadable) {
  std::unique_ptr<CRAWFileProperties> p(NewRawFileProperties());
  p->SetName("lost");
  size_t left = 1;
  auto back = Loaded<CRAWFileProperties>(Saved(p.get()), &left);
  EXPECT_EQ(0u, left);
  EXPECT_STREQ("lost", back->GetName());
  EXPECT_TRUE(RunsOf(back.get()).empty());
}

// ---- EXT2 ----

// EXT2 names keep their bytes as given (a NUL inside included), compare with
// texts and strings, copy, and are cut at the longest length a record holds.
TEST(Ext2Properties, NamesKeepTheirBytesAndLength) {
  CPooledName a, b;
  EXPECT_TRUE(a.empty());
  EXPECT_STREQ("", a.c_str());
  EXPECT_TRUE(a == "");
  a.assign("ab\0cd", 5);
  EXPECT_EQ(5u, a.size());
  EXPECT_EQ(std::string("ab\0cd", 5), a.str());
  // Equality covers the whole length, so the text before the inner NUL is not enough for a match.
  EXPECT_FALSE(a == "ab");
  b = a;
  EXPECT_TRUE(b == std::string("ab\0cd", 5));
  b = "a name longer than the fifteen characters a string keeps in place";
  EXPECT_EQ("a name longer than the fifteen characters a string keeps in place", b);
  // A null text counts as an empty name. The cast picks the assignment from a C string, which a
  // bare nullptr would not settle.
  b = static_cast<const char*>(nullptr);
  EXPECT_TRUE(b.empty());
  // Longer than the two-byte length in the stored record can express, so the name has to be cut
  // when it is assigned.
  const std::string huge(70000, 'x');
  b = huge;
  EXPECT_EQ(kMaxStoredNameLength, b.size());
  EXPECT_EQ(huge.substr(0, kMaxStoredNameLength), b.str());
  a.clear();
  EXPECT_TRUE(a.empty());
}

// Entries come in directory order and the journal adds names between
// look-ups: each inode answers the last name given, and the walk is in inode
// order with one name each.
TEST(Ext2Properties, EntryNamesInAnyOrderKeepTheLastNameOfEachInode) {
  std::unique_ptr<CExt2FileProperties> p(NewExt2FileProperties());
  // Inodes 20 and 30 are each named twice, 25 is placed between existing ones, and 5 comes last
  // but one before the smaller numbers are exhausted, with an empty name.
  const std::vector<std::pair<uint32_t, std::string>> sets = {
      {20, "t"}, {30, "u"}, {25, "v"}, {30, "w"}, {5, ""}, {20, "x"}, {40, "long name of forty characters or so....."}};
  // The map keeps the last name given for an inode and is sorted by number, which is just what the
  // object has to answer and the order in which it has to walk.
  std::map<uint32_t, std::string> want;
  for (const auto& s : sets) {
    p->SetEntryName(s.first, s.second.c_str());
    want[s.first] = s.second;
    // Checked after every single addition, so that a name lost or moved by an insertion shows at
    // that step.
    for (const auto& w : want) EXPECT_EQ(w.second, p->GetEntryName(w.first)) << w.first;
    EXPECT_EQ("", p->GetEntryName(21));
  }
  // A null name is kept as an empty one. It still counts as an entry: the walk visits inode 50,
  // although GetEntryName answers the same empty text for an inode that was never set.
  p->SetEntryName(50, nullptr);
  want[50] = "";
  typedef std::vector<std::pair<uint32_t, std::string>> Names;
  Names walked;
  p->ForEachEntryName([&](uint32_t n, const std::string& name) { walked.emplace_back(n, name); });
  EXPECT_EQ(Names(want.begin(), want.end()), walked);
  p->FreeEntryNames();
  EXPECT_FALSE(p->HasEntryNames());
  EXPECT_EQ("", p->GetEntryName(20));
}

TEST(Ext2Properties, MarksEntryNamesAndRuns) {
  std::unique_ptr<CExt2FileProperties> p(NewExt2FileProperties());
  // SetMark returns the previous mark as 0 or 1, so 5 is kept as 1.
  EXPECT_EQ(0, p->SetMark(5));
  EXPECT_EQ(1, p->GetMark());
  EXPECT_EQ(1, p->SetMark(0));
  EXPECT_EQ(0, p->GetMark());
  // A look-up on an object without entry names gives an empty text and must not create the table,
  // as the next line checks.
  EXPECT_EQ("", p->GetEntryName(12));
  EXPECT_FALSE(p->HasEntryNames());
  p->SetEntryName(12, "first");
  p->SetEntryName(12, "second");
  p->SetEntryName(13, "other");
  EXPECT_EQ("second", p->GetEntryName(12));
  EXPECT_EQ("", p->GetEntryName(14));
  CExt2DataRunList* list = new CExt2DataRunList;
  // A start of 0 must come back as 0, and the second run does not adjoin the first, so the merging
  // call has to leave them as two.
  DATA_RUN a = {0, 2}, b = {500, 3};
  list->AddRun(&a);
  list->AddRunMerging(&b);
  p->SetRunList(list);  // takes the list over
  auto runs = RunsOf(p.get());
  ASSERT_EQ(2u, runs.size());
  EXPECT_EQ(0u, runs[0].start);
  EXPECT_EQ(500u, runs[1].start);
  // Passing null removes the runs, after which there is no list at all and not merely an empty
  // one.
  p->SetRunList(nullptr);
  EXPECT_EQ(nullptr, p->GetDataRunList());
}

TEST(Ext2Properties, RoundTrips) {
  std::unique_ptr<CExt2FileProperties> dir(NewExt2FileProperties());
  dir->SetName("etc");
  dir->m_attributes = FILE_ATTR_DIRECTORY;
  dir->m_inode = 12;
  dir->m_creationTime = Ft(1000);
  dir->SetEntryName(13, "passwd");
  const std::vector<uint8_t> bytes = Saved(dir.get());
  // 44 bytes, with no room for the inode number or the entry names. Both stay with the object in
  // memory, and the loaded copy has neither.
  EXPECT_EQ(2u + 3 + 8 + 2 + 24 + 1 + 4, bytes.size());
  auto back = Loaded<CExt2FileProperties>(bytes);
  EXPECT_STREQ("etc", back->GetName());
  EXPECT_EQ(3, back->GetNameLength());
  EXPECT_EQ(nullptr, back->GetDataRunList());
  EXPECT_FALSE(back->HasEntryNames());
  EXPECT_EQ(0u, back->m_inode);
  FILETIME ft;
  EXPECT_EQ(1000u, FtValue(*back->GetCreationTime(&ft)));

  std::unique_ptr<CExt2FileProperties> file(NewExt2FileProperties());
  file->SetName("passwd");
  file->m_size = 1234;
  file->m_state = 1;
  CExt2DataRunList* list = new CExt2DataRunList;
  DATA_RUN a = {700, 1};
  list->AddRun(&a);
  file->SetRunList(list);
  file->SetCheckState(2);
  size_t left = 1;
  auto f = Loaded<CExt2FileProperties>(Saved(file.get()), &left);
  EXPECT_EQ(0u, left);
  EXPECT_EQ(1, f->GetState());
  EXPECT_EQ(1234u, f->GetSize());
  EXPECT_EQ(0, f->GetCheckState());
  ASSERT_EQ(1u, RunsOf(f.get()).size());
  EXPECT_EQ(700u, RunsOf(f.get())[0].start);
}

// The bytes an inode holds are the object's own copy; they are stored after
// the record of a file without them, which keeps its layout (records written
// before they were stored load as they did).
TEST(Ext2Properties, HeldBytesAreCopiedAndStored) {
  std::unique_ptr<CExt2FileProperties> plain(NewExt2FileProperties()), link(NewExt2FileProperties());
  plain->SetName("link");
  link->SetName("link");
  plain->m_size = link->m_size = 9;
  char target[] = "etc/hosts";
  link->SetHeldBytes(reinterpret_cast<const uint8_t*>(target), 9);
  // Changing the caller's buffer afterwards shows whether the object made its own copy.
  target[0] = 'X';
  ASSERT_NE(nullptr, link->GetHeldBytes());
  EXPECT_EQ(9u, link->GetHeldLength());
  EXPECT_EQ(0, std::memcmp("etc/hosts", link->GetHeldBytes(), 9));
  const std::vector<uint8_t> without = Saved(plain.get()), with = Saved(link.get());
  // Held bytes add a two-byte length and the nine bytes themselves at the end of the record.
  ASSERT_EQ(without.size() + 2 + 9, with.size());
  // With neither runs nor held bytes the flag is the last four bytes of the record, so its place
  // is found from the shorter one. What lies before it must be the same in both records.
  EXPECT_EQ(2u, with[without.size() - 4]) << "the flag of held bytes";
  EXPECT_TRUE(std::equal(without.begin(), without.end() - 4, with.begin()));
  size_t left = 1;
  auto back = Loaded<CExt2FileProperties>(with, &left);
  EXPECT_EQ(0u, left);
  ASSERT_EQ(9u, back->GetHeldLength());
  EXPECT_EQ(0, std::memcmp("etc/hosts", back->GetHeldBytes(), 9));
  EXPECT_EQ(nullptr, back->GetDataRunList());
  EXPECT_EQ(nullptr, Loaded<CExt2FileProperties>(without)->GetHeldBytes());
  // Null with length 0 drops the held bytes again.
  link->SetHeldBytes(nullptr, 0);
  EXPECT_EQ(nullptr, link->GetHeldBytes());
  EXPECT_EQ(0u, link->GetHeldLength());
}

// ---- damaged records ----

struct StoredKind {
  // The sample is a function and not an object, so each test makes its own and must delete what it
  // gets. The text labels failures.
  const char* what;
  std::function<IFileProperties*()> sample;
};

// One sample for each kind that can be stored, each with runs, so that cuts and damage also reach
// the packed list.
std::vector<StoredKind> StoredKinds() {
  return {
      {"ntfs", [] { return SampleNtfs().release(); }},
      {"fat",
       [] {
         CFATFileProperties* p = NewFatFileProperties();
         p->SetName("A.TXT");
         p->SetPackedRuns(PackedOf({{5, 1}, {9, 3}}));
         return p;
       }},
      {"raw",
       [] {
         CRAWFileProperties* p = NewRawFileProperties();
         // 2000 bytes round up to four sectors.
         p->SetDataExtent(77, 2000);
         p->SetName("FILE002.PNG");
         return p;
       }},
      {"ext2",
       [] {
         CExt2FileProperties* p = NewExt2FileProperties();
         p->SetName("notes");
         CExt2DataRunList* l = new CExt2DataRunList;
         DATA_RUN r = {40, 4};
         l->AddRun(&r);
         p->SetRunList(l);
         return p;
       }},
  };
}

// Every truncation either throws the store's exception or (when only the
// packed runs at the record's end were cut) leaves the file without runs.
TEST(FileProperties, TruncatedRecordsFailCleanly) {
  for (const StoredKind& k : StoredKinds()) {
    SCOPED_TRACE(k.what);
    std::unique_ptr<IFileProperties> sample(k.sample());
    const std::vector<uint8_t> full = Saved(sample.get());
    // Tries every length short of the full record, the empty one included.
    for (size_t cut = 0; cut < full.size(); ++cut) {
      MemoryRSData part(std::vector<uint8_t>(full.begin(), full.begin() + cut));
      std::unique_ptr<IFileProperties> p(NewFilePropertiesOfType(sample->GetPropertiesType()));
      // A CRSException is an accepted outcome; an exception of another type passes through and
      // fails the test.
      try {
        p->Load(&part);
        EXPECT_TRUE(RunsOf(p.get()).empty()) << cut;
      } catch (const CRSException&) {
      }
    }
  }
}

// Random damage: Load either succeeds or throws CRSException; nothing else.
TEST(FileProperties, CorruptedRecordsFailCleanly) {
  // The fixed seed gives the same number sequence on each run, so a failure can be repeated.
  std::mt19937 rng(1234);
  for (const StoredKind& k : StoredKinds()) {
    SCOPED_TRACE(k.what);
    std::unique_ptr<IFileProperties> sample(k.sample());
    const std::vector<uint8_t> full = Saved(sample.get());
    for (int round = 0; round < 2000; ++round) {
      std::vector<uint8_t> bytes = full;
      // Replaces one to four bytes at random places. A place may be hit twice or get the value it
      // had, so a round can leave the record as it was.
      const int flips = 1 + static_cast<int>(rng() % 4);
      for (int i = 0; i < flips; ++i) bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
      MemoryRSData s(bytes);
      std::unique_ptr<IFileProperties> p(NewFilePropertiesOfType(sample->GetPropertiesType()));
      try {
        p->Load(&s);
        // Loading alone is not enough: the runs must also unpack and the name must end in a NUL.
        // What they contain is not compared, as damage may change them without making the record
        // unreadable.
        RunsOf(p.get());
        (void)std::strlen(p->GetName());
      } catch (const CRSException&) {
      }
    }
  }
}

}  // namespace
