// The user's signature scripts: the script rules, the ids by extension name,
// and a search with scripts from a folder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/name_text.h"
#include "platform/testsupport/testsupport.h"
#include "scan/custom_file_analyser.h"
#include "scan/raw_search_controller.h"
#include "scan/testing/raw_scan_loop.h"
#include "storage/scan_settings.h"
#include "storage/testing/memory_device.h"

namespace {

// Checks user signature scripts from their text to the carved hit: parsing one script, giving each
// name a type id, loading a folder, matching a sector and running a whole search. The settings,
// the type tables, the analyser list and the script folder outlive a single test, so the fixture
// resets them around each one; the literal ids expected below, starting at 1000, depend on that.
// Tests that need scripts on disk write them first and set the script folder before they make the
// analyser or run the search.
class CustomScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetScanSettingsForTests();
    ResetRawFileTypeTablesForTests();
  }
  void TearDown() override {
    // gtest runs this after a failed ASSERT too, so nothing set or written by one test reaches the
    // next.
    SetCustomScriptFolderForTests("");
    ResetRawFileTypeTablesForTests();
    ResetRawFileAnalyserListForTests();
    ResetScanSettingsForTests();
    // The files go first, because RemoveDirectoryA removes only an empty folder.
    for (const std::string& f : m_files) ::DeleteFileA(f.c_str());
    if (!m_dir.empty()) ::RemoveDirectoryA(m_dir.c_str());
  }
  // A folder of scripts, each written as given.
  std::string Folder(const std::vector<std::pair<std::string, std::string>>& scripts) {
    m_dir = lmxtest::MakeTempDir("fhs");
    for (const auto& s : scripts) {
      // The name is appended as it is, so the temporary folder's path has to end in a separator.
      std::string path = m_dir + s.first;
      // EXPECT rather than ASSERT: a fatal gtest assertion can't be used in a function that
      // returns a value.
      EXPECT_TRUE(lmxtest::WriteFileBytes(path, s.second.data(), s.second.size()));
      m_files.push_back(path);
    }
    return m_dir;
  }
  // Room for one folder, so a test calls Folder once; a second call would overwrite the path
  // TearDown needs.
  std::string m_dir;
  std::vector<std::string> m_files;
};

// Ends without a line break, since an empty last line makes the whole script fail to load.
const char* const kAbc = "FILEINFO: EXTNAME=\"abc\"\r\nFILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=\"XYZ\"\r\nREMARK: test";

// Puts a valid name line in front, so that a rejected case is down to the signature text in rest.
std::string Sign(const std::string& rest) { return std::string("FILEINFO: EXTNAME=\"t\"\r\nFILESIGN: ") + rest; }

// Offset and length describe the last signature and count only where loads is true. The offset
// limit does not depend on the value's length: 0x1F0 is 496, and 496 + 16, the longest value, is
// exactly 512. 0x1F1 is refused even though its two bytes would still fit in the sector.
TEST_F(CustomScripts, ScriptRules) {
  struct Case {
    std::string script;
    bool loads;
    uint32_t offset, length;
  } cases[] = {
      {kAbc, true, 0, 3},
      {std::string(kAbc) + "\r\n", false, 0, 0},  // an empty last line
      {Sign("OFFSET=0x1F0 TYPE=BYTE VALUE=0x4D,0x5A"), true, 496, 2},
      {Sign("OFFSET=0x1F1 TYPE=BYTE VALUE=0x4D,0x5A"), false, 0, 0},
      {Sign("OFFSET=10 TYPE=BYTE VALUE=0x4D"), false, 0, 0},
      {Sign("OFFSET=0x0 TYPE=BYTE VALUE=0x4D, 0x5A"), false, 0, 0},  // the value ends at the blank, on a comma
      {Sign("OFFSET=0x0 TYPE=BYTE VALUE=0x4D,0x5A,"), false, 0, 0},
      {Sign("OFFSET=0x0 TYPE=BYTE VALUE=0x100"), false, 0, 0},
      {Sign("OFFSET=0x0 TYPE=BYTE VALUE=" + std::string("0x01,0x02,0x03,0x04,0x05,0x06,0x07,0x08,0x09,0x0A,") +
            "0x0B,0x0C,0x0D,0x0E,0x0F,0x10"),
       true, 0, 16},
      {Sign("OFFSET=0x0 TYPE=BYTE VALUE=" + std::string("0x01,0x02,0x03,0x04,0x05,0x06,0x07,0x08,0x09,0x0A,") +
            "0x0B,0x0C,0x0D,0x0E,0x0F,0x10,0x11"),
       false, 0, 0},
      {Sign("OFFSET=0x0 TYPE=CHAR VALUE=\"0123456789ABCDEF\""), true, 0, 16},
      {Sign("OFFSET=0x0 TYPE=CHAR VALUE=\"0123456789ABCDEFG\""), false, 0, 0},
      {Sign("VALUE=0x4D TYPE=byte OFFSET=0x10"), true, 16, 1},
      {Sign("offset=0x10 TYPE=BYTE VALUE=0x4D"), false, 0, 0},
      {Sign("OFFSET=0x0 TYPE=WORD VALUE=0x4D"), false, 0, 0},
      {"FILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=\"XYZ\"", false, 0, 0},           // no name
      {Sign("OFFSET=0x0 TYPE=CHAR VALUE=\"\""), false, 0, 0},                 // compares nothing
      {"FILEINFO: EXTNAME=\"abc\"\r\nREMARK: only a name", false, 0, 0},      // no signature
      {"FILEINFO: EXTNAME=\"\"\r\n" + Sign("OFFSET=0x0 TYPE=BYTE VALUE=0x4D"), false, 0, 0},
      {Sign("OFFSET=0x0 TYPE=BYTE VALUE=0x4D") + "\r\nNOTE: what", false, 0, 0},
      {Sign("OFFSET=0x0 TYPE=BYTE VALUE=0x4D") + std::string(1100, ' '), false, 0, 0},  // over 1024 bytes
  };
  for (const Case& c : cases) {
    CCustomHeader h;
    EXPECT_EQ(h.LoadScriptText(c.script) != FALSE, c.loads) << c.script;
    // Also skips a script that should have loaded but didn't: the EXPECT above lets the loop go
    // on, and back() on an empty list is undefined.
    if (!c.loads || h.Signatures().empty()) continue;
    EXPECT_EQ(h.Signatures().back().offset, c.offset) << c.script;
    EXPECT_EQ(h.Signatures().back().length, c.length) << c.script;
  }
  CCustomHeader abc;
  ASSERT_TRUE(abc.LoadScriptText(kAbc));
  char name[256];
  abc.GetExtName(name);
  // The script says "abc"; the name comes back in capitals.
  EXPECT_STREQ(name, "ABC");
  ASSERT_EQ(abc.Signatures().size(), 1u);
  EXPECT_EQ(std::memcmp(abc.Signatures()[0].value, "XYZ", 3), 0);
  uint8_t sector[512] = {'X', 'Y', 'Z'};
  EXPECT_TRUE(abc.Matches(sector));
  sector[2] = 'A';
  EXPECT_FALSE(abc.Matches(sector));
}

// Names are told apart by their full text without regard to case, while the type name read back
// holds just the first four characters.
TEST_F(CustomScripts, IdsByFullName) {
  EXPECT_EQ(GetUserRawTypeId("abc"), 1000u);
  EXPECT_EQ(GetUserRawTypeId("ABC"), 1000u);
  EXPECT_EQ(GetUserRawTypeId("DOCUMENTARCHIVE1"), 1001u);  // 16 characters
  EXPECT_STREQ(GetRawFileTypeName(1002), "");               // nothing spilt into the next slot
  EXPECT_EQ(GetUserRawTypeId("DOCUMENTARCHIVE2"), 1002u);  // alike in its first 4
  EXPECT_STREQ(GetRawFileTypeName(1000), "ABC");
  EXPECT_STREQ(GetRawFileTypeName(1001), "DOCU");
  EXPECT_STREQ(GetRawFileTypeName(1003), "");
  // Three names are in already, so these 997 fill the remaining slots, up to id 1999.
  for (uint32_t i = 3; i < 1000; ++i) EXPECT_EQ(GetUserRawTypeId(("N" + std::to_string(i)).c_str()), 1000 + i);
  EXPECT_EQ(GetUserRawTypeId("ONEMORE"), 0u);  // every slot taken
  // A full table still finds the names it holds.
  EXPECT_EQ(GetUserRawTypeId("abc"), 1000u);
  EXPECT_STREQ(GetRawFileTypeName(1999), "N999");
}

TEST_F(CustomScripts, TheLastNameFindsNoSlot) {
  for (uint32_t i = 0; i < 1000; ++i) GetUserRawTypeId(("N" + std::to_string(i)).c_str());
  CustomFileAnalyser a;
  CCustomHeader* h = new CCustomHeader();
  ASSERT_TRUE(h->LoadScriptText(kAbc));
  a.Scripts()->Add(h);
  uint8_t sector[512] = {'X', 'Y', 'Z'};
  CRawFileInfo hit{};
  // The sector does carry the signature; the match fails because ABC is a new name and all 1000
  // slots are taken.
  EXPECT_FALSE(a.MatchSignature(sector, &hit));
}

TEST_F(CustomScripts, FolderScriptsAndSharedNames) {
  std::string dir = Folder({{"a.fhs", kAbc},
                            {"b.FHS", "FILEINFO: EXTNAME=\"ABC\"\r\nFILESIGN: OFFSET=0x4 TYPE=BYTE VALUE=0x01,0x02"},
                            {"c.fhs", "FILEINFO: EXTNAME=\"qrs\"\r\nFILESIGN: OFFSET=0x8 TYPE=CHAR VALUE=\"QRS\""},
                            {"bad.fhs", std::string(kAbc) + "\r\n"},
                            {"other.txt", kAbc}});
  CCustomHeaderManage m;
  EXPECT_TRUE(m.LoadFolder(dir.c_str()));
  // Counts a.fhs, b.FHS and c.fhs: the extension's case doesn't matter, the broken script is left
  // out without failing the folder, and other.txt is not a script.
  EXPECT_EQ(m.GetCount(), 3u);

  SetCustomScriptFolderForTests(dir);
  CustomFileAnalyser a;
  EXPECT_EQ(a.nAnalyserType, -1);
  // Bytes 4 and 5 also satisfy b.FHS, but both scripts bear the same name, so the id is the same
  // whichever matches.
  uint8_t abc[512] = {'X', 'Y', 'Z', 0, 1, 2};
  uint8_t qrs[512] = {0, 0, 0, 0, 0, 0, 0, 0, 'Q', 'R', 'S'};
  uint8_t b[512] = {0, 0, 0, 0, 1, 2};
  CRawFileInfo hit{};
  // Matched first on purpose: c.fhs gets 1000 although it comes last by file name, so ids are
  // given on a match and not on loading.
  ASSERT_TRUE(a.MatchSignature(qrs, &hit));
  EXPECT_EQ(hit.dwFileType, 1000u);  // ids in the order names are met
  ASSERT_TRUE(a.MatchSignature(abc, &hit));
  EXPECT_EQ(hit.dwFileType, 1001u);
  ASSERT_TRUE(a.MatchSignature(b, &hit));
  EXPECT_EQ(hit.dwFileType, 1001u);  // "ABC" and "abc" share it
  // A script says nothing about length, so the hit takes the largest size the settings allow.
  EXPECT_EQ(hit.llFileSize, GetScanSettings()->RawSettings.llMaxRawFileSize);
  uint8_t nothing[512] = {1};
  EXPECT_FALSE(a.MatchSignature(nothing, &hit));

  CCustomHeaderManage empty;
  EXPECT_FALSE(empty.LoadFolder((dir + "missing").c_str()));
}

// A program folder and scripts named in scripts the code page lacks
// (Программы 山田\сигнатура.fhs): the scripts load and match.
TEST_F(CustomScripts, FolderAndScriptsNamedInAnyScript) {
  const std::string base = lmxtest::MakeTempDir("fhsnames");
  const std::string folder =
      base + "\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB3\xD1\x80\xD0\xB0\xD0\xBC\xD0\xBC\xD1\x8B \xE5\xB1\xB1\xE7\x94\xB0";
  ASSERT_TRUE(CreateDirectoryByName(folder.c_str()));
  const std::string script =
      folder + "\\\xD1\x81\xD0\xB8\xD0\xB3\xD0\xBD\xD0\xB0\xD1\x82\xD1\x83\xD1\x80\xD0\xB0.fhs";
  // Share mode 0 keeps others from opening the file, so the handle must be closed before
  // LoadFolder reads it.
  HANDLE h = CreateFileByName(script.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  DWORD put = 0;
  ASSERT_TRUE(::WriteFile(h, kAbc, static_cast<DWORD>(std::strlen(kAbc)), &put, nullptr));
  ::CloseHandle(h);
  CCustomHeaderManage m;
  EXPECT_TRUE(m.LoadFolder(folder.c_str()));
  EXPECT_EQ(1u, m.GetCount());
  SetCustomScriptFolderForTests(folder);
  CustomFileAnalyser a;
  uint8_t abc[512] = {'X', 'Y', 'Z'};
  CRawFileInfo hit{};
  EXPECT_TRUE(a.MatchSignature(abc, &hit));
  // Removed here by the same kind of call that made them; TearDown knows only the paths Folder
  // recorded.
  EXPECT_TRUE(DeleteFileByName(script.c_str()));
  EXPECT_TRUE(RemoveDirectoryByName(folder.c_str()));
}

TEST_F(CustomScripts, ScriptFolderBesideTheProgram) {
  char exe[MAX_PATH] = {0};
  ASSERT_GT(::GetModuleFileNameA(nullptr, exe, MAX_PATH), 0u);
  std::string program(exe);
  // The cut keeps the program path's last separator; the expected folder has none at its end.
  std::string folder = program.substr(0, program.find_last_of("\\/") + 1) + "CustomFileScript";
  EXPECT_EQ(CustomFileAnalyser::GetScriptFolder(), folder);
  SetCustomScriptFolderForTests("C:\\scripts");
  EXPECT_EQ(CustomFileAnalyser::GetScriptFolder(), "C:\\scripts");
}

TEST_F(CustomScripts, ReadOnlyScriptLoads) {
  std::string dir = Folder({{"ro.fhs", kAbc}});
  ASSERT_TRUE(::SetFileAttributesA(m_files[0].c_str(), FILE_ATTRIBUTE_READONLY));
  CCustomHeader h;
  // EXPECT lets the test go on to clear the attribute even if loading fails; DeleteFileA in
  // TearDown refuses a read-only file.
  EXPECT_TRUE(h.LoadScript(m_files[0].c_str()));
  ::SetFileAttributesA(m_files[0].c_str(), FILE_ATTRIBUTE_NORMAL);
  (void)dir;
}

TEST_F(CustomScripts, SearchFindsTheUsersFiles) {
  // A made-up format: "LMXQ" at 0 and a version byte 7 at 12.
  std::string dir = Folder({{"quux.fhs",
                             "FILEINFO: EXTNAME=\"quux\"\r\nFILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=\"LMXQ\"\r\n"
                             "FILESIGN: OFFSET=0xC TYPE=BYTE VALUE=0x07\r\nREMARK: made up"}});
  SetCustomScriptFolderForTests(dir);
  // Small enough to cap the first two hits: 100000 bytes is under 196 sectors, and sector 2000 has
  // 3000 sectors after it.
  GetScanSettings()->RawSettings.llMaxRawFileSize = 100000;
  MemoryDevice d(5000);
  // With blocks of 1000 sectors these lie inside the first block, at the very start of the third
  // and in the last.
  for (uint64_t s : {100u, 2000u, 4900u}) {
    std::memcpy(d.Sector(s), "LMXQ", 4);
    d.Sector(s)[12] = 7;
  }
  std::memcpy(d.Sector(3000), "LMXQ", 4);  // no version byte: not the format
  // The built-in types only, as the options page leaves the selection.
  CRAWSearchController c;
  CRawFileInfoContainer hits;
  lmxtest::RunRawSearch(&c, &d, &hits);
  lmxtest::SizeLeftOnDevice(&hits, &d);
  ASSERT_EQ(hits.GetCount(), 3u);
  for (uint64_t s : {100u, 2000u}) {
    ASSERT_NE(hits.FindBySector(s), nullptr);
    EXPECT_EQ(hits.FindBySector(s)->dwFileType, 1000u);
    EXPECT_EQ(hits.FindBySector(s)->llFileSize, 100000u);
  }
  ASSERT_NE(hits.FindBySector(4900), nullptr);
  // From 4900 to the end of 5000 sectors there are 100 sectors, 51200 bytes, which is less than
  // the 100000 cap.
  EXPECT_EQ(hits.FindBySector(4900)->llFileSize, 100u * 512);  // cut at the device's end
  EXPECT_STREQ(GetRawFileTypeName(1000), "QUUX");
}

}  // namespace
