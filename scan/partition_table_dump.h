// The partitions the quick search found as a partition table in the text form
// that sfdisk reads (`sfdisk DISK < FILE`), for the user to apply with the
// platform's tools: the program itself never writes a table to a disk.
#pragma once
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "scan/lost_partition_info.h"
#include "storage/storage_device.h"

struct DumpPartition {
  uint64_t start = 0, sectors = 0;
  std::string type;  // GPT: the type GUID; MBR: the type byte in hex
  std::string uuid;  // GPT: the unique GUID when a table copy still gives it
  std::string name;  // GPT: the entry's name in UTF-8, when given
};

// "label: gpt" or "label: dos", "unit: sectors", then one line per partition.
std::string SfdiskDumpText(bool gpt, const std::vector<DumpPartition>& partitions);

// The table of the found partitions (ranked: of those that overlap, only the
// first is taken): GPT when either GPT copy holds, sector 0 is a protective
// MBR, a hit came from a GPT or the disk is too large for MBR entries; else
// MBR. A sound GPT copy gives the type, unique GUID, name and size of the
// entry that starts where a hit does; otherwise the type follows the file
// system and NTFS counts the copy of its boot sector at its end.
std::vector<DumpPartition> DumpPartitionsOfHits(IStorageDevice* disk, const std::list<LOST_PARTITION_INFO*>& hits,
                                                bool* gpt);

// The name the table file takes beside the recovered files.
const char kFoundTableFileName[] = "found-partitions.sfdisk";
// Writes the found table (DumpPartitionsOfHits, SfdiskDumpText) to path; the
// number of partitions written, -1 when the file could not be written.
int WriteFoundTableFile(const std::string& path, IStorageDevice* disk, const std::list<LOST_PARTITION_INFO*>& hits);

// The UTF-16 units (up to the first NUL) in UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const uint16_t* units, size_t count);
