// A rescue map: for every byte of a source, whether it was copied, failed or
// is still to be tried, in GNU ddrescue's mapfile text form so that either
// tool reads the other's map:
//
//   # comment lines
//   0x00120000 ? 1              current_pos current_status current_pass
//   0x00000000 0x00100000 +     pos size status, one block a line, in order
//
// Block statuses: '?' not tried, '*' failed in a large read and not trimmed,
// '/' trimmed but not scraped, '-' failed sector by sector, '+' finished.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "storage/unreadable_sectors.h"

enum RescueStatus : char {
  kRescueNonTried = '?',
  kRescueNonTrimmed = '*',
  kRescueNonScraped = '/',
  kRescueBad = '-',
  kRescueFinished = '+',
};

struct RescueBlock {
  uint64_t pos;
  uint64_t size;
  char status;
};

// What the run was doing when the map was written (the status line).
struct RescuePlace {
  uint64_t pos = 0;
  char status = kRescueNonTried;  // one of ? * / - F G +
  int pass = 1;
};

// Per status, the bytes and the blocks (areas) of the map, as ddrescuelog -t counts them.
struct RescueSummary {
  uint64_t size = 0;
  uint64_t rescued = 0, nonTried = 0, nonTrimmed = 0, nonScraped = 0, bad = 0;
  uint64_t rescuedAreas = 0, nonTriedAreas = 0, nonTrimmedAreas = 0, nonScrapedAreas = 0, badAreas = 0;
};

class CRescueMap {
 public:
  // The largest map text that is read (a very bad disk's map is some MiB).
  static const uint64_t kMostTextBytes = 256ull << 20;

  // Forgets everything: size bytes, all not tried (an empty map for 0).
  void Reset(uint64_t size);
  // Reads a map's text. False, with the line and what is wrong with it in
  // *reason, for anything but a well-formed map; the map is then unchanged.
  // Blocks must come in order without overlapping; a gap between two reads
  // as not tried.
  bool Parse(const std::string& text, std::string* reason);
  // The map's text; comment lines first, the given ones (without '#') among them.
  std::string ToText(const std::vector<std::string>& comments = std::vector<std::string>()) const;

  // Reads the file at path (false with the reason when it is missing or not a map).
  bool Load(const std::string& path, std::string* reason);
  // Writes the map beside path under a temporary name, then renames it over
  // path, so that a crash leaves the old map or the new one, never half of one.
  bool Save(const std::string& path, const std::vector<std::string>& comments = std::vector<std::string>()) const;

  // Sets [pos, pos + size) to status, growing the map when it reaches past
  // its end (what lies between reads as not tried).
  void Set(uint64_t pos, uint64_t size, char status);
  char StatusAt(uint64_t pos) const;  // '?' past the end
  // The block holding pos (pos, size and status of the whole block); false past the end.
  bool BlockAt(uint64_t pos, RescueBlock* block) const;
  // The first block at or after pos with the status, clipped to start at pos; false when none.
  bool NextWith(uint64_t pos, char status, RescueBlock* block) const;
  // The last block that starts before end with the status, clipped to end at end.
  bool PreviousWith(uint64_t end, char status, RescueBlock* block) const;
  std::vector<RescueBlock> Blocks() const;
  uint64_t Size() const { return m_size; }
  RescueSummary Summary() const;

  // Of sectors [first, first + count) of 512 bytes, those not wholly
  // finished, as 0-based indices of the range.
  CSectorRangeList Unfinished(uint64_t first, uint64_t count) const;

  RescuePlace place;

 private:
  struct Span {
    uint64_t end;
    char status;
  };
  void Merge(std::map<uint64_t, Span>::iterator it);
  std::map<uint64_t, Span> m_blocks;  // by start; contiguous from 0 to m_size
  uint64_t m_size = 0;
};

// The map of a device that was read without imaging it first: every sector
// its reads failed alone is bad, the rest (the sectors skipped unread among
// them) still to be tried, so that a later imaging run leaves the bad ones
// to its last passes.
CRescueMap RescueMapOfFailedReads(uint64_t sectors, const CSectorRangeList& failed);

class IStorageDevice;
// The sectors a device's reads failed (a live disk or volume read without
// imaging it first), saved as such a map at path. False, writing nothing,
// when the device keeps no such record or none of its reads failed;
// *badSectors (when given) takes the count.
bool SaveFailedReadsMap(IStorageDevice* device, const std::string& path, const std::string& source,
                        uint64_t* badSectors = nullptr);

// The name ddrescue's users give a map beside an image: the image path with ".map" added.
std::string RescueMapNameFor(const std::string& imagePath);
