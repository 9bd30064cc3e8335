// The readable diagnostic lines of the activity log whose content is decided
// here rather than by the system: the trace option, the operating-system line,
// the recovery-step lines and the file-system column of the partition tables.
#pragma once
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "platform/kelmtrace/kelmtrace.h"
#include "platform/win32.h"

// Log level from the program's arguments (argv[0] is the program): 1 when an
// argument after the first is "-trace" or "/trace" in any case, else 2.
LOGLEVEL TraceLogLevel(int argc, const wchar_t* const* argv);

// What the operating-system line is made from.
struct OS_DESCRIPTION_INPUT {
  bool bReadVersion;      // a version record was read at all
  bool bExtendedRecord;   // the extended record (with product type and suites)
  uint32_t dwPlatformId;  // 2 = NT family
  uint32_t dwMajor, dwMinor;
  uint32_t wProductType;  // 1 = workstation
  uint32_t wSuiteMask;
  std::string strServicePack;
  uint32_t wProcessorArchitecture;  // 0 x86, 6 Itanium, 9 AMD64
  bool bServerR2;                   // GetSystemMetrics(SM_SERVERR2) != 0
  uint32_t dwBuild = 0;             // tells Windows 11 (build 22000 on) from 10
  std::string strWine;              // the Wine version the program runs under, if any
};
// "OS - name edition architecture service-pack (major minor type suites)",
// "Unsupported operating system!" or "Unknown operating system!".
std::string OsDescriptionLine(const OS_DESCRIPTION_INPUT& in);

// The file-system column of the searched- and lost-partition tables: seven
// characters, right-aligned; "UNKNOWN" for codes outside 0 to 6 but EXFAT's
// and EXT4's.
const char* PartitionTableFsColumn(int iFsType);

class CSearchedPartitionInfo;
struct PARTITION_DEVICE_INFO;
struct DISK_DEVICE_INFO;
struct LOST_PARTITION_INFO;

// The searched-partition table of a scan, one string per log line.
std::vector<std::string> SearchedPartitionLines(const std::vector<CSearchedPartitionInfo*>& list);
void LogSearchedPartitions(const std::vector<CSearchedPartitionInfo*>& list);

// "Quick searching|Intelligent searching partition device - %c:%s(%s)" for a
// volume row ('*' for a volume without a letter); "... image file device -
// TITLE at PATH" for an image row.
std::string SearchedDeviceLine(const PARTITION_DEVICE_INFO& record, bool bQuick);
void LogSearchedDevice(const PARTITION_DEVICE_INFO* record, BOOL bQuick);

// One line of the recovery-step table for codes 0 to 13 (empty otherwise).
std::string RecoveryStepLine(int iStep);
// Writes that line through LogInfo.
void LogRecoveryStep(int iStep);

// "... image file - TITLE at PATH", "... usb disk device - TEXT" or "... disk
// device - TEXT" of a disk row.
std::string SearchedDiskLine(const DISK_DEVICE_INFO& record, bool bQuick);
void LogSearchedDisk(const DISK_DEVICE_INFO* record, BOOL bQuick);

// The lost-partition table of the quick search, one string per log line.
std::vector<std::string> LostPartitionLines(const std::list<LOST_PARTITION_INFO*>& list);
void LogLostPartitions(const std::list<LOST_PARTITION_INFO*>& list);
