/*
 * Keeps the state of a byte range as a sorted map of spans, each keyed by its start and holding
 * its end and status. Range changes go through Set, which grows, splits and replaces spans and
 * then lets Merge join equal neighbours; the lookups depend on spans that leave no gap from 0 to
 * m_size. Parse builds a separate map through Set and assigns it over this one once the whole text
 * has passed, while ToText writes the spans back. Load and Save put file handling around those
 * two, and the last functions turn a device's failed reads into a saved map.
 */
#include "storage/rescue_map.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/win32.h"
#include "storage/storage_device.h"
#include "platform/name_text.h"

namespace {

// Positions and sizes as ddrescue takes them: decimal, 0x hex or 0 octal,
// below 2^63 (it keeps them signed).
bool ParseNumber(const std::string& s, uint64_t* out, std::string* why) {
  if (s.empty()) {
    *why = "a number is missing";
    return false;
  }
  int base = 10;
  size_t i = 0;
  // The prefix picks the base: "0x10" gives 16, "010" gives 8 and "10" gives 10. A lone "0" stays
  // decimal, and a bare "0x" falls to octal, where the x is refused.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    i = 2;
  } else if (s.size() > 1 && s[0] == '0') {
    base = 8;
    i = 1;
  }
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    int d = -1;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    if (d < 0 || d >= base) {
      *why = "\"" + s + "\" is not a number";
      return false;
    }
    // Tested before multiplying, so the next step cannot pass 2^63 - 1: for base 10 and d = 8 the
    // largest v let through is (2^63 - 9) / 10.
    if (v > ((1ull << 63) - 1 - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
      *why = "\"" + s + "\" is too large";
      return false;
    }
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  *out = v;
  return true;
}

// Splits at runs of blanks and tabs and yields no empty field, so Parse may read f[0][0] once the
// list is not empty.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> f;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (j > i) f.push_back(line.substr(i, j - i));
    i = j;
  }
  return f;
}

bool IsBlockStatus(char c) {
  return c == kRescueNonTried || c == kRescueNonTrimmed || c == kRescueNonScraped || c == kRescueBad ||
         c == kRescueFinished;
}

std::string LineText(size_t n) { return "line " + std::to_string(n) + ": "; }

}  // namespace

void CRescueMap::Reset(uint64_t size) {
  m_blocks.clear();
  m_size = size;
  if (size > 0) m_blocks[0] = Span{size, kRescueNonTried};
  place = RescuePlace();
}

bool CRescueMap::Parse(const std::string& text, std::string* reason) {
  std::string why;
  CRescueMap parsed;
  bool haveStatus = false;
  uint64_t end = 0;
  size_t lineNo = 0, at = 0;
  std::vector<RescueBlock> blocks;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    // A last line without a newline is still read; at then lands past the end of the text and the
    // loop stops.
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(at, nl - at);
    at = nl + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Has to come before the status checks: strchr also matches the terminating zero of its list,
    // so a field of one zero byte would pass as a run status.
    if (line.find('\0') != std::string::npos) {
      *reason = LineText(lineNo) + "a zero byte";
      return false;
    }
    const std::vector<std::string> f = Fields(line);
    if (f.empty() || f[0][0] == '#') continue;
    if (!haveStatus) {
      if (f.size() < 2 || f.size() > 3) {
        *reason = LineText(lineNo) + "the status line needs a position, a status and a pass";
        return false;
      }
      if (!ParseNumber(f[0], &parsed.place.pos, &why)) {
        *reason = LineText(lineNo) + why;
        return false;
      }
      if (f[1].size() != 1 || !std::strchr("?*/-FG+", f[1][0])) {
        *reason = LineText(lineNo) + "\"" + f[1] + "\" is not a run status";
        return false;
      }
      parsed.place.status = f[1][0];
      parsed.place.pass = 1;
      if (f.size() == 3) {
        uint64_t pass = 0;
        // Earlier failures have returned, so why is filled here only if ParseNumber just failed;
        // that tells a malformed pass from one that does not fit 1 to 2^31 - 1.
        if (!ParseNumber(f[2], &pass, &why) || pass < 1 || pass > 0x7fffffff) {
          *reason = LineText(lineNo) + (why.empty() ? "the pass is out of range" : why);
          return false;
        }
        parsed.place.pass = static_cast<int>(pass);
      }
      haveStatus = true;
      continue;
    }
    if (f.size() != 3) {
      *reason = LineText(lineNo) + "a block line needs a position, a size and a status";
      return false;
    }
    RescueBlock b{};
    if (!ParseNumber(f[0], &b.pos, &why) || !ParseNumber(f[1], &b.size, &why)) {
      *reason = LineText(lineNo) + why;
      return false;
    }
    if (f[2].size() != 1 || !IsBlockStatus(f[2][0])) {
      *reason = LineText(lineNo) + "\"" + f[2] + "\" is not a block status";
      return false;
    }
    b.status = f[2][0];
    // ParseNumber keeps b.pos at 2^63 - 1 or less, so this subtraction cannot wrap.
    if (b.size > (1ull << 63) - 1 - b.pos) {
      *reason = LineText(lineNo) + "the block ends past the largest position";
      return false;
    }
    if (b.pos < end) {
      *reason = LineText(lineNo) + "the block overlaps the one before or is out of order";
      return false;
    }
    // An empty block is checked like the others but not kept, and end stays where it was.
    if (b.size == 0) continue;
    blocks.push_back(b);
    end = b.pos + b.size;
  }
  if (!haveStatus) {
    *reason = "no status line: not a rescue map";
    return false;
  }
  parsed.m_size = 0;
  // Set fills the gaps. After a finished block 0 to 0x1000, a bad one at 0x3000 of size 0x1000
  // first grows the map to 0x4000 as not tried, then marks its own part, which leaves 0x1000 to
  // 0x3000 as '?'.
  for (const RescueBlock& b : blocks) parsed.Set(b.pos, b.size, b.status);
  *this = parsed;
  return true;
}

// Restores the rule that neighbouring spans differ in status. One look each way is enough because
// Set calls it after each span it puts in. The earlier span survives a join, since the key is the
// start, so the iterator passed in may be erased and must not be used afterwards.
void CRescueMap::Merge(std::map<uint64_t, Span>::iterator it) {
  // With the next one, then with the one before.
  auto next = std::next(it);
  if (next != m_blocks.end() && next->second.status == it->second.status) {
    it->second.end = next->second.end;
    m_blocks.erase(next);
  }
  if (it != m_blocks.begin()) {
    auto prev = std::prev(it);
    if (prev->second.status == it->second.status) {
      prev->second.end = it->second.end;
      m_blocks.erase(it);
    }
  }
}

void CRescueMap::Set(uint64_t pos, uint64_t size, char status) {
  if (size == 0) return;
  // Clamps the size so that pos + size cannot wrap round to a small end.
  if (size > ~0ull - pos) size = ~0ull - pos;
  const uint64_t end = pos + size;
  if (end > m_size) {
    // Grow with a not-tried block up to end.
    const uint64_t from = m_size;
    m_blocks[from] = Span{end, kRescueNonTried};
    m_size = end;
    // Joins the new tail to a '?' span before it, which removes the key at from; the steps below
    // therefore look spans up again by position.
    Merge(m_blocks.find(from));
  }
  // Split at pos and at end so that whole blocks cover [pos, end).
  auto split = [this](uint64_t at) {
    // No span holds the map's end, so an end equal to m_size needs no cut.
    if (at >= m_size) return;
    // Finds the first span starting after at; the one before it holds at, and it exists because
    // the spans begin at 0.
    auto it = m_blocks.upper_bound(at);
    --it;
    if (it->first == at) return;
    const Span tail{it->second.end, it->second.status};
    it->second.end = at;
    m_blocks[at] = tail;
  };
  split(pos);
  split(end);
  // The cuts make pos a key. With 0 to 100 not tried, Set(40, 20, '+') has now left spans 0-40,
  // 40-60 and 60-100, and just the middle one is replaced.
  auto first = m_blocks.find(pos);
  auto last = m_blocks.lower_bound(end);
  m_blocks.erase(first, last);
  auto it = m_blocks.emplace(pos, Span{end, status}).first;
  Merge(it);
}

bool CRescueMap::BlockAt(uint64_t pos, RescueBlock* block) const {
  if (pos >= m_size) return false;
  auto it = m_blocks.upper_bound(pos);
  --it;
  *block = RescueBlock{it->first, it->second.end - it->first, it->second.status};
  return true;
}

char CRescueMap::StatusAt(uint64_t pos) const {
  RescueBlock b;
  return BlockAt(pos, &b) ? b.status : static_cast<char>(kRescueNonTried);
}

bool CRescueMap::NextWith(uint64_t pos, char status, RescueBlock* block) const {
  if (pos >= m_size) return false;
  auto it = m_blocks.upper_bound(pos);
  --it;
  for (; it != m_blocks.end(); ++it) {
    if (it->second.status != status) continue;
    // Only the span holding pos can start before it. From pos 50, a matching span 40-60 comes back
    // as position 50, size 10.
    const uint64_t from = std::max(pos, it->first);
    *block = RescueBlock{from, it->second.end - from, status};
    return true;
  }
  return false;
}

bool CRescueMap::PreviousWith(uint64_t end, char status, RescueBlock* block) const {
  if (m_blocks.empty() || end == 0) return false;
  // The first span starting at or after end, so the walk back begins with the last one starting
  // before it, even when end lies past the map.
  auto it = m_blocks.lower_bound(end);
  while (it != m_blocks.begin()) {
    --it;
    if (it->second.status != status) continue;
    const uint64_t to = std::min(end, it->second.end);
    *block = RescueBlock{it->first, to - it->first, status};
    return true;
  }
  return false;
}

std::vector<RescueBlock> CRescueMap::Blocks() const {
  std::vector<RescueBlock> out;
  out.reserve(m_blocks.size());
  for (const auto& b : m_blocks) out.push_back(RescueBlock{b.first, b.second.end - b.first, b.second.status});
  return out;
}

RescueSummary CRescueMap::Summary() const {
  RescueSummary s;
  s.size = m_size;
  for (const auto& b : m_blocks) {
    const uint64_t n = b.second.end - b.first;
    switch (b.second.status) {
      case kRescueFinished: s.rescued += n, ++s.rescuedAreas; break;
      case kRescueNonTried: s.nonTried += n, ++s.nonTriedAreas; break;
      case kRescueNonTrimmed: s.nonTrimmed += n, ++s.nonTrimmedAreas; break;
      case kRescueNonScraped: s.nonScraped += n, ++s.nonScrapedAreas; break;
      // Takes kRescueBad and any status outside the four above, as Set stores what it is given;
      // the byte counts thus still add up to size.
      default: s.bad += n, ++s.badAreas; break;
    }
  }
  return s;
}

CSectorRangeList CRescueMap::Unfinished(uint64_t first, uint64_t count) const {
  CSectorRangeList out;
  if (count == 0) return out;
  const uint64_t begin = first * kSectorSize, stop = (first + count) * kSectorSize;
  uint64_t pos = begin;
  while (pos < stop) {
    RescueBlock b;
    // A sector the map ends inside counts as unfinished: with 1000 bytes mapped, first 0 and count
    // 4, pos 1000 falls in sector 1, and sectors 1 to 3 are added.
    if (!BlockAt(pos, &b)) {
      // Past the map's end nothing was copied.
      out.Add((pos - begin) / kSectorSize, count - (pos - begin) / kSectorSize);
      break;
    }
    const uint64_t to = std::min(stop, b.pos + b.size);
    if (b.status != kRescueFinished) {
      // Rounds outward so that a sector touched in part is reported whole: bytes 700 to 1100 give
      // s = 1 and e = 3, that is sectors 1 and 2. Two neighbouring unfinished spans may both add
      // the sector they share.
      const uint64_t s = (pos - begin) / kSectorSize;
      const uint64_t e = (to - begin + kSectorSize - 1) / kSectorSize;
      out.Add(s, e - s);
    }
    pos = to;
  }
  return out;
}

std::string CRescueMap::ToText(const std::vector<std::string>& comments) const {
  std::string t = "# Rescue map\n";
  // Each comment must be a single line, since only its start gets the '#' that makes Parse skip
  // it.
  for (const std::string& c : comments) t += "# " + c + "\n";
  char line[96];
  t += "# current_pos  current_status  current_pass\n";
  // The 0x prefix matters on the way back: without it ParseNumber would take the padding zeros for
  // octal.
  std::snprintf(line, sizeof line, "0x%08" PRIX64 "     %c               %d\n", place.pos, place.status, place.pass);
  t += line;
  t += "#      pos        size  status\n";
  for (const auto& b : m_blocks) {
    std::snprintf(line, sizeof line, "0x%08" PRIX64 "  0x%08" PRIX64 "  %c\n", b.first, b.second.end - b.first,
                  b.second.status);
    t += line;
  }
  return t;
}

bool CRescueMap::Load(const std::string& path, std::string* reason) {
  // By name: the image's folder may be named in any script.
  HANDLE in = CreateFileByName(NameOfAnsiPath(path.c_str()).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (in == INVALID_HANDLE_VALUE) {
    *reason = "cannot open " + path;
    return false;
  }
  LARGE_INTEGER size = {};
  // Checked before the text is allocated; the limit also keeps the size within the DWORD that
  // ReadFile takes.
  if (!GetFileSizeEx(in, &size) || size.QuadPart < 0 || static_cast<uint64_t>(size.QuadPart) > kMostTextBytes) {
    CloseHandle(in);
    *reason = path + " is too large for a rescue map";
    return false;
  }
  std::string text(static_cast<size_t>(size.QuadPart), '\0');
  DWORD got = 0;
  // An empty file skips the read and goes on to Parse, which refuses it for want of a status line.
  const bool read =
      text.empty() || (ReadFile(in, &text[0], static_cast<DWORD>(text.size()), &got, nullptr) && got == text.size());
  CloseHandle(in);
  if (!read) {
    *reason = "cannot read " + path;
    return false;
  }
  std::string why;
  if (!Parse(text, &why)) {
    *reason = path + ": " + why;
    return false;
  }
  return true;
}

bool CRescueMap::Save(const std::string& path, const std::vector<std::string>& comments) const {
  const std::string temp = path + ".new";
  const std::string text = ToText(comments);
  const std::string tempName = NameOfAnsiPath(temp.c_str()), name = NameOfAnsiPath(path.c_str());
  HANDLE out = CreateFileByName(tempName.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (out == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  const bool written = text.empty() || (WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) &&
                                        put == text.size());
  // CloseHandle stands first so that it runs even after a failed write. The file was opened
  // without sharing, so it must be closed before the rename.
  if (!CloseHandle(out) || !written) return false;
  return MoveFileByName(tempName.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

std::string RescueMapNameFor(const std::string& imagePath) { return imagePath + ".map"; }

CRescueMap RescueMapOfFailedReads(uint64_t sectors, const CSectorRangeList& failed) {
  CRescueMap map;
  map.Reset(sectors * kSectorSize);
  for (const SectorRange& r : failed.Ranges()) {
    // Relies on the ranges coming in ascending order, as the first one past the end stops the
    // loop.
    if (r.first >= sectors) break;
    // Clipped so that Set does not grow the map past the device: with 100 sectors, a range of 5 at
    // sector 98 marks 2.
    map.Set(r.first * kSectorSize, std::min(r.count, sectors - r.first) * kSectorSize, kRescueBad);
  }
  return map;
}

bool SaveFailedReadsMap(IStorageDevice* device, const std::string& path, const std::string& source,
                        uint64_t* badSectors) {
  CSectorRangeList failed;
  if (!device || !device->GetFailedReads(&failed, nullptr) || failed.SectorCount() == 0) return false;
  // Handed out before the save, so the count is set even when Save then fails.
  if (badSectors) *badSectors = failed.SectorCount();
  const CRescueMap map = RescueMapOfFailedReads(device->GetTotalSectors(), failed);
  return map.Save(path, {"Source: " + source, "Failed reads of a run that imaged nothing"});
}
