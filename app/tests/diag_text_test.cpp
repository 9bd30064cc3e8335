/*
 * Pins the exact text of diagnostic log lines about the operating system, partitions, searched
 * devices and recovery steps, and checks which log level the command line selects. The tests build
 * their input records in memory and compare the returned text character by character, so spacing
 * and padding count as part of the result. The operating system tests start from one shared record
 * builder and then change single fields to reach a special case. No state passes from one test to
 * the next.
 */
#include <gtest/gtest.h>

#include "app/diag_text.h"

#include <cstring>

#include "filesystem/searched_partition_info.h"
#include "storage/device_collection.h"

namespace {

// The first argument is taken as the program name and never as an option, so {"-trace"} alone
// stays at the info level. From the second argument on, the option must be the whole word behind a
// single "-" or "/", in either case: "-trace2", "-trac" and "--trace" do not count.
TEST(TraceLogLevel, OptionTable) {
  struct Case {
    std::vector<const wchar_t*> args;
    LOGLEVEL level;
  } cases[] = {
      {{L"LMX0.exe"}, LOGLEVEL_INFO},
      {{L"LMX0.exe", L"-start"}, LOGLEVEL_INFO},
      {{L"LMX0.exe", L"-trace"}, LOGLEVEL_TRACE},
      {{L"LMX0.exe", L"-TRACE"}, LOGLEVEL_TRACE},
      {{L"LMX0.exe", L"/Trace"}, LOGLEVEL_TRACE},
      {{L"LMX0.exe", L"-start", L"/tRaCe"}, LOGLEVEL_TRACE},
      {{L"LMX0.exe", L"-trace2"}, LOGLEVEL_INFO},
      {{L"LMX0.exe", L"trace"}, LOGLEVEL_INFO},
      {{L"LMX0.exe", L"-trac"}, LOGLEVEL_INFO},
      {{L"LMX0.exe", L"--trace"}, LOGLEVEL_INFO},
      {{L"-trace"}, LOGLEVEL_INFO},
      {{L"-trace", L"-start"}, LOGLEVEL_INFO},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.level, TraceLogLevel(static_cast<int>(c.args.size()), c.args.data())) << c.args.back();
  // With a null array the count has to be looked at before any element is read.
  EXPECT_EQ(LOGLEVEL_INFO, TraceLogLevel(0, nullptr));
}

// Fills a record that counts as read, extended and of a supported platform. The service pack text
// is fixed so that it shows up in the expected lines. dwBuild and strWine are not set here; a test
// that depends on them sets them itself.
OS_DESCRIPTION_INPUT Os(uint32_t major, uint32_t minor, uint32_t type, uint32_t suites, uint32_t arch = 0) {
  OS_DESCRIPTION_INPUT in;
  in.bReadVersion = true;
  in.bExtendedRecord = true;
  in.dwPlatformId = 2;
  in.dwMajor = major;
  in.dwMinor = minor;
  in.wProductType = type;
  in.wSuiteMask = suites;
  in.strServicePack = "Service Pack 2";
  in.wProcessorArchitecture = arch;
  in.bServerR2 = false;
  return in;
}

TEST(OsDescriptionLine, VersionTable) {
  // The numbers in parentheses are major, minor, product type and suite mask in decimal, so 0x4000
  // | 0x80 prints as 16512. That row and the one with 0x80 | 0x2 set two suite bits at once and
  // fix which edition name wins: Compute Cluster over Datacenter, and Datacenter over Enterprise.
  // The runs of two or three spaces come from parts left empty, as with architecture 6 on version
  // 6.0, and belong to the expected text. A version without a name gives the "Unknown" line.
  struct Case {
    OS_DESCRIPTION_INPUT in;
    const char* line;
  } cases[] = {
      {Os(6, 0, 1, 0x100, 0), "OS - Microsoft Windows Vista  32-bit Service Pack 2 (6 0 1 256)"},
      {Os(6, 0, 3, 0x110, 9), "OS - Microsoft Windows Server 2008  64-bit Service Pack 2 (6 0 3 272)"},
      {Os(6, 0, 1, 0, 6), "OS - Microsoft Windows Vista   Service Pack 2 (6 0 1 0)"},
      {Os(5, 2, 1, 0, 9), "OS - Microsoft Windows XP Professional x64 Edition Service Pack 2 (5 2 1 0)"},
      {Os(5, 2, 3, 0x2000, 0),
       "OS - Microsoft Windows Storage Server 2003 Standard Edition  Service Pack 2 (5 2 3 8192)"},
      {Os(5, 2, 3, 0x4000 | 0x80, 0),
       "OS - Microsoft Windows Server 2003 Compute Cluster Edition  Service Pack 2 (5 2 3 16512)"},
      {Os(5, 2, 3, 0x80 | 0x2, 6),
       "OS - Microsoft Windows Server 2003 Datacenter Edition for Itanium-based Systems Service Pack 2 (5 2 3 130)"},
      {Os(5, 2, 3, 0x2, 0), "OS - Microsoft Windows Server 2003 Enterprise Edition  Service Pack 2 (5 2 3 2)"},
      {Os(5, 2, 3, 0x400, 0), "OS - Microsoft Windows Server 2003 Web Edition  Service Pack 2 (5 2 3 1024)"},
      {Os(5, 1, 1, 0x200), "OS - Microsoft Windows XP Home Edition  Service Pack 2 (5 1 1 512)"},
      {Os(5, 1, 1, 0), "OS - Microsoft Windows XP Professional  Service Pack 2 (5 1 1 0)"},
      {Os(5, 0, 1, 0), "OS - Microsoft Windows 2000 Professional  Service Pack 2 (5 0 1 0)"},
      {Os(5, 0, 3, 0x80), "OS - Microsoft Windows 2000 Datacenter Server  Service Pack 2 (5 0 3 128)"},
      {Os(5, 0, 2, 0x2), "OS - Microsoft Windows 2000 Advanced Server  Service Pack 2 (5 0 2 2)"},
      {Os(5, 0, 3, 0), "OS - Microsoft Windows 2000 Server  Service Pack 2 (5 0 3 0)"},
      {Os(4, 0, 1, 0), "OS - Microsoft Windows NT WorkStation 4.0  Service Pack 2 (4 0 1 0)"},
      {Os(4, 0, 3, 0x2), "OS - Microsoft Windows NT Server 4.0, Enterprise Edition   Service Pack 2 (4 0 3 2)"},
      {Os(4, 0, 3, 0), "OS - Microsoft Windows NT Server 4.0   Service Pack 2 (4 0 3 0)"},
      {Os(6, 1, 1, 0), "OS - Microsoft Windows 7  32-bit Service Pack 2 (6 1 1 0)"},
      {Os(6, 1, 3, 0, 9), "OS - Microsoft Windows Server 2008 R2  64-bit Service Pack 2 (6 1 3 0)"},
      {Os(6, 2, 1, 0, 0), "OS - Microsoft Windows 8  32-bit Service Pack 2 (6 2 1 0)"},
      {Os(6, 3, 1, 0, 9), "OS - Microsoft Windows 8.1  64-bit Service Pack 2 (6 3 1 0)"},
      {Os(6, 3, 3, 0, 9), "OS - Microsoft Windows Server 2012 R2  64-bit Service Pack 2 (6 3 3 0)"},
      {Os(10, 0, 1, 0, 9), "OS - Microsoft Windows 10  64-bit Service Pack 2 (10 0 1 0)"},
      {Os(10, 0, 3, 0, 9), "OS - Microsoft Windows Server 2016  64-bit Service Pack 2 (10 0 3 0)"},
      {Os(6, 4, 1, 0), "Unknown operating system!"},
      {Os(5, 3, 1, 0), "Unknown operating system!"},
      {Os(11, 0, 1, 0), "Unknown operating system!"},
      {Os(3, 51, 1, 0), "Unknown operating system!"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.line, OsDescriptionLine(c.in));
}

// Builds tell Windows 11 from 10 and the servers apart; under Wine its
// version follows what the system says.
TEST(OsDescriptionLine, BuildsAndWine) {
  struct Case {
    uint32_t type, build;
    const char* wine;
    std::string line;
  } cases[] = {
      {1, 19045, "", "OS - Microsoft Windows 10  64-bit Service Pack 2 (10 0 1 0)"},
      {1, 22000, "", "OS - Microsoft Windows 11  64-bit Service Pack 2 (10 0 1 0)"},
      {1, 22631, "8.0", "OS - Microsoft Windows 11  64-bit Service Pack 2 (10 0 1 0) under Wine 8.0"},
      {3, 17763, "", "OS - Microsoft Windows Server 2019  64-bit Service Pack 2 (10 0 3 0)"},
      {3, 20348, "", "OS - Microsoft Windows Server 2022  64-bit Service Pack 2 (10 0 3 0)"},
  };
  for (const Case& c : cases) {
    // Major and minor stay 10 and 0 in each row, so the build alone has to move the name: 19045 is
    // still Windows 10, while 22000 is already Windows 11. The build itself is not printed. An
    // empty Wine string adds no suffix.
    OS_DESCRIPTION_INPUT in = Os(10, 0, c.type, 0, 9);
    in.dwBuild = c.build;
    in.strWine = c.wine;
    EXPECT_EQ(c.line, OsDescriptionLine(in));
  }
}

TEST(OsDescriptionLine, R2AndPlainRecordAndOtherFamilies) {
  // R2 shares version 5.2 with the plain server, so the name can only come from the flag.
  OS_DESCRIPTION_INPUT r2 = Os(5, 2, 3, 0x2000);
  r2.bServerR2 = true;
  EXPECT_EQ("OS - Microsoft Windows Server 2003 R2 Standard Edition  Service Pack 2 (5 2 3 8192)",
            OsDescriptionLine(r2));
  // Without the extended record there is no edition to name, and the line falls back to the bare
  // family name.
  OS_DESCRIPTION_INPUT nt4 = Os(4, 0, 0, 0);
  nt4.bExtendedRecord = false;
  EXPECT_EQ("OS - Microsoft Windows NT   Service Pack 2 (4 0 0 0)", OsDescriptionLine(nt4));
  // The platform id is what rejects this record, with the "Unsupported" text and not the "Unknown"
  // one used for unnamed versions.
  OS_DESCRIPTION_INPUT win98 = Os(4, 10, 0, 0);
  win98.dwPlatformId = 1;
  EXPECT_EQ("Unsupported operating system!", OsDescriptionLine(win98));
  OS_DESCRIPTION_INPUT none = Os(5, 1, 1, 0);
  // The version numbers alone would give Windows XP Professional; a version that was not read must
  // override them.
  none.bReadVersion = false;
  EXPECT_EQ("Unsupported operating system!", OsDescriptionLine(none));
}

TEST(PartitionTableFsColumn, SevenCharactersRightAligned) {
  // The index in this array is the file system code passed in. Each text is padded on the left to
  // seven characters, the length of "UNKNOWN", which keeps the table columns aligned.
  const char* cols[] = {"  FAT12", "  FAT16", "  FAT32", "   NTFS", "   EXT2", "   EXT3", "    RAW"};
  for (int i = 0; i < 7; ++i) EXPECT_STREQ(cols[i], PartitionTableFsColumn(i));
  // 7 and -1 lie just outside the table at either end and must not index it. The two named codes
  // below also lie outside 0 to 6 but have texts of their own.
  EXPECT_STREQ("UNKNOWN", PartitionTableFsColumn(7));
  EXPECT_STREQ("UNKNOWN", PartitionTableFsColumn(-1));
  EXPECT_STREQ("   EXT4", PartitionTableFsColumn(FS_EXT4));
  EXPECT_STREQ("  EXFAT", PartitionTableFsColumn(FS_EXFAT));
}

TEST(RecoveryStepLine, Table) {
  // Steps 0 to 2 begin with a line break, which sets them off from the log text before them; the
  // other messages do not. Codes without a message, here 14 and -1, give an empty string.
  EXPECT_EQ("\r\nPerforming Lumaret...", RecoveryStepLine(0));
  EXPECT_EQ("\r\nPerforming Complete File Recovery...", RecoveryStepLine(1));
  EXPECT_EQ("\r\nPerforming Partition Recovery...", RecoveryStepLine(2));
  EXPECT_EQ("User abort.", RecoveryStepLine(3));
  EXPECT_EQ("Restoring last recovery...", RecoveryStepLine(8));
  EXPECT_EQ("Did not find any RAWfiles", RecoveryStepLine(13));
  EXPECT_EQ("", RecoveryStepLine(14));
  EXPECT_EQ("", RecoveryStepLine(-1));
}

TEST(SearchedPartitionLines, EmptyAndRows) {
  // An empty list gives this single line, without title, header or rules.
  EXPECT_EQ(std::vector<std::string>{"Did not find any possible partition."}, SearchedPartitionLines({}));
  // Nothing but the type is set on the second object, and its row is expected to show zeros, so
  // the test relies on the constructor clearing the other fields.
  CSearchedPartitionInfo ntfs, odd;
  ntfs.m_nFileSystemType = 3;
  ntfs.m_dRank = 12.345;
  ntfs.m_u64FilesMatch = 17;
  ntfs.m_u64FoldersMatch = 4;
  ntfs.m_u64PartitionStartSector = 2048;
  ntfs.m_u64DataAreaStartSector = 0x100000000ULL;  // past 32 bits
  ntfs.m_bySectorsPerCluster = 8;
  ntfs.m_dwPartitionSectors = 204800;
  odd.m_nFileSystemType = 100;  // a code without a name
  std::vector<std::string> lines = SearchedPartitionLines({&ntfs, &odd});
  // Title, rule, header, two rows and closing rule make six lines. The assertion stops the test
  // here if there are fewer, before the indexing below.
  ASSERT_EQ(6u, lines.size());
  EXPECT_EQ("Searched partition list:", lines[0]);
  EXPECT_EQ(std::string(96, '-'), lines[1]);
  EXPECT_EQ(" NO.       FS  Suggestion  MFiles  MFolders     StartSect    DtAreaSect  ClstSize     TotalSect", lines[2]);
  // Rows are numbered from 0 in list order and the rank is rounded to two decimals, 12.345 to
  // 12.35. The start of the data area, 0x100000000, must print as 4294967296; cut to 32 bits it
  // would print as 0.
  EXPECT_EQ("   0     NTFS       12.35      17         4          2048    4294967296         8        204800", lines[3]);
  EXPECT_EQ("   1  UNKNOWN        0.00       0         0             0             0         0             0", lines[4]);
  EXPECT_EQ(std::string(96, '-'), lines[5]);
}

TEST(SearchedDeviceLine, LetterLabelAndFileSystem) {
  PARTITION_DEVICE_INFO r;
  memset(&r, 0, sizeof r);
  r.cDriveLetter = 'D';
  strcpy(r.szLabel, "DATA");
  r.fsType = FS_NTFS;
  EXPECT_EQ("Intelligent searching partition device - D:DATA(NTFS)", SearchedDeviceLine(r, false));
  // A zero drive letter prints as "*". A raw file system reads "UNKNOWN" in this line, although
  // the partition table column has a "RAW" text.
  r.cDriveLetter = 0;
  r.fsType = FS_RAW;
  EXPECT_EQ("Quick searching partition device - *:DATA(UNKNOWN)", SearchedDeviceLine(r, true));
  r.fsType = FS_UNKNOWN;
  // No terminating zero is left in the field, so the label has to be read by its size. The
  // expected line holds exactly 100 characters of it and nothing from the fields behind.
  memset(r.szLabel, 'x', sizeof r.szLabel);  // a label that fills its field
  EXPECT_EQ("Quick searching partition device - *:" + std::string(100, 'x') + "(UNKNOWN)", SearchedDeviceLine(r, true));
}

}  // namespace
