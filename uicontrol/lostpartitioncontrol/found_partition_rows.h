// The records of the found-partition chooser and of the partition layout,
// and the rules that fill them: rows from the scan's found partitions, the
// sub-options a row offers and what a click on one changes, the suggestion
// text and the place of a block on its bar. Sector numbers are 64-bit here:
// these records stay in memory and devices of 2^32 sectors and more exist.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "filesystem/searched_partition_info.h"
#include "platform/win32.h"

#define WM_PARTITION_OPTION_CLICK 2025

struct PARTITION_OPTION_INFO {
  BOOL bChecked;
  char szText[260];
};

struct FOUND_PARTITION_INFO {
  char szName[260];
  uint32_t fileSystemType;
  uint64_t firstSector;
  uint64_t lastSector;
  double rank;
  uint32_t optionCount;
  PARTITION_OPTION_INFO options[4];
  uint32_t filesMatch;
  uint32_t foldersMatch;
  uint32_t kind;  // 1 green, ticked while below the limit; 2 brown; kFoundRawFilesRow
  void* lpUserData;
  uint32_t reserved;
};

// Whether the scan counts the files and folders that match for the row's
// file system (FAT, NTFS, exFAT): the other kinds are found by their
// superblocks, and their match columns stay empty rather than say 0.
bool FoundRowCountsMatches(const FOUND_PARTITION_INFO& row);

// The row of the carved files that lie in no found partition: no record
// behind it, never ticked by itself, no layout block and no suggestion.
const uint32_t kFoundRawFilesRow = 3;

struct PARTITION_OPTION_CLICK {
  int iRow;
  int iColumn;
  int iItem;
  BOOL bChecked;
};

// The head of FOUND_PARTITION_INFO that a layout block keeps.
struct PARTITION_BLOCK_HEADER {
  char szName[260];
  uint32_t fileSystemType;
  uint64_t firstSector;
  uint64_t lastSector;
  double rank;
};
PARTITION_BLOCK_HEADER MakeBlockHeader(const FOUND_PARTITION_INFO& info);

// A rectangle in pixels, as the view places it.
struct BLOCK_RECT {
  int left, top, right, bottom;
};

struct LAYOUT_DISK_INFO {
  const char* name;
  uint64_t sectors;
  int kind;  // 0 hard disk, 1 removable disk, 2 disk image, 3 partition
};

// "High" above 0.99, "Medium" from the threshold on, else "Low".
const char* SuggestionText(double rank, double mediumThreshold);
// Over the ranks of at most 0.99, the midpoint of the lowest and the highest;
// 0.5 when there is none.
double MediumThreshold(const std::vector<CSearchedPartitionInfo*>& list);

// The most rows the found-partition controllers take on to the next page.
const int kMaxTickedFoundPartitions = 4;

// Whether a row starts ticked, with `checked` rows ticked before it: a
// suggested row while fewer than the tick limit are ticked, and a suggested
// row ranked High beyond the limit too, up to what the next page takes.
bool FoundRowStartsTicked(const FOUND_PARTITION_INFO& row, int checked, int tickLimit);

// The rows of the found list. Tick limit 1 first moves the suggestion to the
// best ranked record, keeping it on the suggested records ranked High. At most 100 rows of each family; later records
// of a family still count for the numbering.
std::vector<FOUND_PARTITION_INFO> MakeFoundPartitionRows(int tickLimit, const std::vector<CSearchedPartitionInfo*>& list);

// The "Raw Files outside partitions" row: the carved files there and the
// sectors no found partition covers.
FOUND_PARTITION_INFO MakeRawFilesRow(uint64_t files, uint64_t sectors);

// Writes a click on a row's option into its record: only column 3, options 0
// and 1, and only into the fields of the record's own class.
void ApplyPartitionOptionClick(CSearchedPartitionInfo* record, const PARTITION_OPTION_CLICK& click);

// The name a layout block shows in room pixels: whole when it fits, else
// without its last word (the file system, which the block's next line
// names), else whole again for the drawing to end with an ellipsis.
std::string BlockNameText(const std::string& name, int room, int (*width)(const std::string&, void*), void* context);

// The sector count of a block: lastSector - firstSector + 1 (0 for a 0-sector record).
uint64_t BlockSectors(uint64_t firstSector, uint64_t lastSector);
// Sharing one sector counts as overlap.
bool BlocksOverlap(const PARTITION_BLOCK_HEADER& a, const PARTITION_BLOCK_HEADER& b);
// A block's rectangle on a bar from barLeft to barRight, top to bottom:
// proportional, clamped to the bar, shrunk by 3 at top and bottom and, when
// wider than 4, at the sides. False (no block) when the disk has 0 sectors.
bool PlaceBlock(uint64_t firstSector, uint64_t lastSector, uint64_t diskSectors, int barLeft, int barRight, int top,
                int bottom, BLOCK_RECT* out);
