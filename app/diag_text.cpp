/*
 * Decides the wording of the activity log's diagnostic lines from values handed in, without asking
 * the system for anything. Most texts come in pairs: one function builds the line or table as
 * strings, and a Log function passes the result to LogInfo, so the wording can be examined without
 * a log. Both partition tables take their file-system column from PartitionTableFsColumn, and they
 * number rows from 0, skipping null entries.
 */
#include "app/diag_text.h"

#include <cstdio>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include "filesystem/searched_partition_info.h"
#include "recovery/device_rows.h"
#include "scan/lost_partition_info.h"
#include "storage/device_collection.h"
#include "storage/file_system_kinds.h"

// Stops at the first argument that matches. "/TRACE" is accepted, while "-tracer" fails because
// the character after the word must be the terminator.
LOGLEVEL TraceLogLevel(int argc, const wchar_t* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const wchar_t* a = argv[i];
    if (!a || (a[0] != L'-' && a[0] != L'/')) continue;
    static const wchar_t kWord[] = L"trace";
    int k = 0;
    // A shorter argument stops the loop at its own terminator, which differs from the expected
    // letter, so nothing past its end is read.
    for (; kWord[k]; ++k)
      if (std::towlower(a[k + 1]) != static_cast<wint_t>(kWord[k])) break;
    if (!kWord[k] && a[k + 1] == 0) return LOGLEVEL_TRACE;
  }
  return LOGLEVEL_INFO;
}

// Picks name, edition and architecture by version number, newest first; parts that do not apply
// stay empty. A version outside the branches is reported as unknown, and a missing record or a
// platform other than 2 as unsupported.
std::string OsDescriptionLine(const OS_DESCRIPTION_INPUT& in) {
  if (!in.bReadVersion || in.dwPlatformId != 2) return "Unsupported operating system!";
  const bool workstation = in.wProductType == 1;
  const uint32_t suites = in.wSuiteMask;
  std::string name, edition, arch;
  const char* bits = in.wProcessorArchitecture == 9 ? "64-bit" : in.wProcessorArchitecture == 0 ? "32-bit" : "";
  if (in.dwMajor == 10 && in.dwMinor == 0) {
    // These systems all report 10.0, so only the build tells them apart. Workstation build 19045
    // is below 22000 and gives Windows 10; server build 17763 gives Server 2019. The server
    // thresholds must stay in falling order, as the first one reached wins.
    if (workstation)
      name = in.dwBuild >= 22000 ? "Microsoft Windows 11" : "Microsoft Windows 10";
    else
      name = in.dwBuild >= 20348   ? "Microsoft Windows Server 2022"
             : in.dwBuild >= 17763 ? "Microsoft Windows Server 2019"
                                   : "Microsoft Windows Server 2016";
    arch = bits;
  } else if (in.dwMajor == 6 && in.dwMinor >= 1 && in.dwMinor <= 3) {
    static const char* const kWorkstations[] = {"Microsoft Windows 7", "Microsoft Windows 8",
                                                "Microsoft Windows 8.1"};
    static const char* const kServers[] = {"Microsoft Windows Server 2008 R2", "Microsoft Windows Server 2012",
                                           "Microsoft Windows Server 2012 R2"};
    // Minor versions 1 to 3 select entries 0 to 2: 6.1 gives Windows 7 or Server 2008 R2. The
    // range test above keeps the index inside both arrays.
    name = (workstation ? kWorkstations : kServers)[in.dwMinor - 1];
    arch = bits;
  } else if (in.dwMajor == 6 && in.dwMinor == 0) {
    name = workstation ? "Microsoft Windows Vista" : "Microsoft Windows Server 2008";
    if (in.wProcessorArchitecture == 9)
      arch = "64-bit";
    else if (in.wProcessorArchitecture == 0)
      arch = "32-bit";
  } else if (in.dwMajor == 5 && in.dwMinor == 2) {
    // The order decides here: the R2 flag wins over the suites and the product type. The storage
    // test wants the mask to equal 0x2000, so one more suite bit sends the record on to the later
    // cases.
    if (in.bServerR2)
      name = "Microsoft Windows Server 2003 R2";
    else if (suites == 0x2000)
      name = "Microsoft Windows Storage Server 2003";
    else if (workstation)
      name = "Microsoft Windows XP";
    else
      name = "Microsoft Windows Server 2003";
    // Several suite bits can be set at once and the first test that fits wins: a server mask of
    // 0x82 gives Datacenter Edition, although the Enterprise bit 0x2 is set as well.
    if (workstation)
      edition = "Professional";
    else if (suites & 0x4000)
      edition = "Compute Cluster Edition";
    else if (suites & 0x80)
      edition = "Datacenter Edition";
    else if (suites & 0x2)
      edition = "Enterprise Edition";
    else if (suites & 0x400)
      edition = "Web Edition";
    else
      edition = "Standard Edition";
    if (in.wProcessorArchitecture == 6)
      arch = "for Itanium-based Systems";
    else if (in.wProcessorArchitecture == 9)
      arch = "x64 Edition";
  } else if (in.dwMajor == 5 && in.dwMinor == 1) {
    name = "Microsoft Windows XP";
    edition = (suites & 0x200) ? "Home Edition" : "Professional";
  } else if (in.dwMajor == 5 && in.dwMinor == 0) {
    name = "Microsoft Windows 2000";
    // As above, 0x80 is tested before 0x2, so a mask holding both gives Datacenter Server.
    if (workstation)
      edition = "Professional";
    else if (suites & 0x80)
      edition = "Datacenter Server";
    else if (suites & 0x2)
      edition = "Advanced Server";
    else
      edition = "Server";
  } else if (in.dwMajor == 4) {
    name = "Microsoft Windows NT";
    // Without the extended record the product type was not read, so the edition stays empty rather
    // than passing for a server.
    if (in.bExtendedRecord) {
      if (workstation)
        edition = "WorkStation 4.0";
      else if (suites & 0x2)
        edition = "Server 4.0, Enterprise Edition ";
      else
        edition = "Server 4.0 ";
    }
  } else {
    return "Unknown operating system!";
  }
  char buf[512];
  // Empty parts keep their separating spaces: a workstation with build 19045, no service pack, a
  // 64-bit processor and suites 256 gives "OS - Microsoft Windows 10  64-bit  (10 0 1 256)". The
  // build itself is not printed.
  snprintf(buf, sizeof buf, "OS - %s %s %s %s (%d %d %d %d)", name.c_str(), edition.c_str(), arch.c_str(),
           in.strServicePack.c_str(), static_cast<int>(in.dwMajor), static_cast<int>(in.dwMinor),
           static_cast<int>(in.wProductType), static_cast<int>(in.wSuiteMask));
  if (!in.strWine.empty()) return std::string(buf) + " under Wine " + in.strWine;
  return buf;
}

// The strings are built once, on the first call, and the vector does not change afterwards, so the
// returned pointer stays valid while the program runs. Callers must not free it.
const char* PartitionTableFsColumn(int iFsType) {
  // The kinds' names right-aligned in seven columns, in code order.
  static const std::vector<std::string> kColumns = [] {
    int count = 0;
    const FileSystemKindRow* rows = FileSystemKindRows(&count);
    std::vector<std::string> columns;
    for (int i = 0; i < count; ++i) {
      char column[16];
      std::snprintf(column, sizeof column, "%7s", rows[i].name);
      columns.push_back(column);
    }
    return columns;
  }();
  const FileSystemKindRow* row = iFsType == FS_UNKNOWN ? nullptr : FindFileSystemKind(iFsType);
  // The row's distance from the start of the kind table is its index in kColumns, so
  // FindFileSystemKind must return a pointer into that same table.
  return row ? kColumns[static_cast<size_t>(row - FileSystemKindRows(nullptr))].c_str() : "UNKNOWN";
}

namespace {
// The step code is the index, so moving an entry changes what a code means. The bound 13 in the
// two functions below belongs to these fourteen entries and must grow with them.
const char* const kStepTexts[] = {
    "Performing Lumaret...",
    "Performing Complete File Recovery...",
    "Performing Partition Recovery...",
    "User abort.",
    "Found nothing.",
    "Completely search the selected device.",
    "Displaying directory tree.",
    "Restoring files...",
    "Restoring last recovery...",
    "Failed to restore last recovery.",
    "Completely restore last recovery.",
    "Did not find any possible partition. Building RAW file tree.",
    "Did not find any lost partition. Performing intelligent search.",
    "Did not find any RAWfiles",
};
}  // namespace

// Codes 0 to 2 start a new operation and get a line break in front, which sets them apart in the
// log.
std::string RecoveryStepLine(int iStep) {
  if (iStep < 0 || iStep > 13) return std::string();
  if (iStep <= 2) return std::string("\r\n") + kStepTexts[iStep];
  return kStepTexts[iStep];
}

// Makes the same choice of prefix as RecoveryStepLine without calling it, so a change to one has
// to be repeated in the other. The text of step 8 is passed as the format itself and must
// therefore stay free of percent signs.
void LogRecoveryStep(int iStep) {
  if (iStep < 0 || iStep > 13) return;
  if (iStep <= 2)
    LogInfo("\r\n%s", kStepTexts[iStep]);
  else if (iStep == 8)
    LogInfo(kStepTexts[8]);  // written as its own format
  else
    LogInfo("%s", kStepTexts[iStep]);
}

std::vector<std::string> SearchedPartitionLines(const std::vector<CSearchedPartitionInfo*>& list) {
  std::vector<std::string> lines;
  if (list.empty()) {
    lines.push_back("Did not find any possible partition.");
    return lines;
  }
  const std::string rule(96, '-');
  lines.push_back("Searched partition list:");
  lines.push_back(rule);
  // The field widths and gaps of the row format below add up to the 95 characters of this heading,
  // so a changed width needs the heading changed too.
  lines.push_back(" NO.       FS  Suggestion  MFiles  MFolders     StartSect    DtAreaSect  ClstSize     TotalSect");
  // Counts printed rows only: a null entry leaves no gap in the numbers.
  int row = 0;
  for (const CSearchedPartitionInfo* p : list) {
    if (!p) continue;
    char rank[64];
    KtFormat(rank, sizeof rank, "%10.2f", p->m_dRank);
    char line[256];
    // The values go through a variable argument list, so each %I64d needs a 64-bit argument; the
    // casts see to that whatever the member's type.
    KtFormat(line, sizeof line, "%4d  %s  %s  %6I64d  %8I64d  %12I64d  %12I64d  %8d  %12I64d", row++,
             PartitionTableFsColumn(p->m_nFileSystemType), rank, static_cast<long long>(p->m_u64FilesMatch),
             static_cast<long long>(p->m_u64FoldersMatch), static_cast<long long>(p->m_u64PartitionStartSector),
             static_cast<long long>(p->m_u64DataAreaStartSector), static_cast<int>(p->m_bySectorsPerCluster),
             static_cast<long long>(p->m_dwPartitionSectors));
    lines.push_back(line);
  }
  lines.push_back(rule);
  return lines;
}

void LogSearchedPartitions(const std::vector<CSearchedPartitionInfo*>& list) {
  for (const std::string& line : SearchedPartitionLines(list)) LogInfo("%s", line.c_str());
}

namespace {
// A fixed text field as a string that ends inside it.
std::string FieldText(const char* field, size_t size) {
  // The size test comes first, so a field filled to its last byte without a terminator is not read
  // beyond its end.
  size_t n = 0;
  while (n < size && field[n]) ++n;
  return std::string(field, n);
}
}  // namespace

std::string SearchedDeviceLine(const PARTITION_DEVICE_INFO& record, bool bQuick) {
  const char* word = bQuick ? "Quick searching" : "Intelligent searching";
  if (record.nKind == VOLUME_ROW_IMAGE || record.nKind == VOLUME_ROW_RAW_IMAGE) {
    // The image accessors work on a copy, which leaves the caller's const record alone.
    PARTITION_DEVICE_INFO copy = record;
    char line[700];
    KtFormat(line, sizeof line, "%s image file device - %s at %s", word,
             FieldText(VolumeImageTitle(&copy), kRowTextSize).c_str(),
             FieldText(VolumeImagePath(&copy), kRowTextSize).c_str());
    return line;
  }
  const char letter = (record.cDriveLetter >= 'A' && record.cDriveLetter <= 'Z') ? record.cDriveLetter : '*';
  // One byte more than is copied, so a label that fills all 100 bytes still ends.
  char label[101];
  memcpy(label, record.szLabel, 100);
  label[100] = '\0';
  char line[300];
  KtFormat(line, sizeof line, "%s partition device - %c:%s(%s)", word, letter, label,
           GetFileSystemTypeName(static_cast<int>(record.fsType)));
  return line;
}

void LogSearchedDevice(const PARTITION_DEVICE_INFO* record, BOOL bQuick) {
  if (record) LogInfo("%s", SearchedDeviceLine(*record, bQuick != FALSE).c_str());
}

// Image rows show title and path, other rows the disk's description. A quick search of a USB disk
// begins "Quick searching usb disk device - ".
std::string SearchedDiskLine(const DISK_DEVICE_INFO& record, bool bQuick) {
  const char* word = bQuick ? "Quick searching" : "Intelligent searching";
  char line[800];
  if (record.nKind == DISK_ROW_IMAGE)
    KtFormat(line, sizeof line, "%s image file - %s at %s", word,
             FieldText(record.image.szTitle, kRowTextSize).c_str(),
             FieldText(record.image.szImagePath, kRowTextSize).c_str());
  else
    KtFormat(line, sizeof line, record.bUsb ? "%s usb disk device - %s" : "%s disk device - %s", word,
             FieldText(record.disk.szDescription, kDiskDescriptionSize).c_str());
  return line;
}

void LogSearchedDisk(const DISK_DEVICE_INFO* record, BOOL bQuick) {
  if (record) LogInfo("%s", SearchedDiskLine(*record, bQuick != FALSE).c_str());
}

// Works like SearchedPartitionLines: an empty list gives a single message instead of a table, and
// null entries are skipped.
std::vector<std::string> LostPartitionLines(const std::list<LOST_PARTITION_INFO*>& list) {
  std::vector<std::string> lines;
  if (list.empty()) {
    lines.push_back("Did not find any lost partition.");
    return lines;
  }
  const std::string rule(45, '-');
  lines.push_back("Lost partition list:");
  lines.push_back(rule);
  lines.push_back(" NO.       FS     StartSect     TotalSect");
  int row = 0;
  for (const LOST_PARTITION_INFO* p : list) {
    if (!p) continue;
    char line[128];
    KtFormat(line, sizeof line, "%4d  %s  %12I64d  %12I64d", row++, PartitionTableFsColumn(p->fsType),
             static_cast<long long>(p->llStartSector), static_cast<long long>(p->llSectorCount));
    lines.push_back(line);
  }
  lines.push_back(rule);
  return lines;
}

void LogLostPartitions(const std::list<LOST_PARTITION_INFO*>& list) {
  for (const std::string& line : LostPartitionLines(list)) LogInfo("%s", line.c_str());
  // Where the search learnt of each, below the table.
  int row = 0;
  // Skips nulls exactly as the table does, so a number here refers to the table row with the same
  // number.
  for (const LOST_PARTITION_INFO* p : list)
    if (p) LogInfo("%4d  found from the %s", row++, LostPartitionSourceText(p->nSource, p->fsType));
}
