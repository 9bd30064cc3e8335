/*
 * Opens a compound document held in memory and hands out its streams by name. Open checks the
 * header, then builds the allocation table, the directory and the small-stream data in that order,
 * since each is read through the one before. ReadStream looks an entry up among the root's
 * children and follows its chain through one of two tables, chosen by the stream's size. ReadChain
 * does the walking for the directory, the small-stream table and the streams. The caller's buffer
 * is not copied, so it has to stay alive and unchanged for as long as streams are read.
 */
#include "tools/docuspan/compound_file.h"

#include <cstring>

namespace docuspan {

namespace {

const uint8_t kMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
const uint32_t kLastRegular = 0xFFFFFFFA;  // above: end of chain, free, table sectors
const uint32_t kEndOfChain = 0xFFFFFFFE;
// Stands for no entry: FindChild's range test drops it like other indexes past the directory.
const uint32_t kNoEntry = 0xFFFFFFFF;

// Put together byte by byte, so the result depends neither on the alignment of p nor on the host's
// byte order.
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Folds the letters a to z only; other characters have to match exactly.
char16_t Upper(char16_t c) { return c >= 'a' && c <= 'z' ? char16_t(c - 32) : c; }

bool SameName(const std::u16string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (Upper(a[i]) != Upper(char16_t(uint8_t(b[i])))) return false;
  return true;
}

}  // namespace

// Sector numbers start after the header, which fills a whole sector: with 512-byte sectors, sector
// 0 lies at byte 512 and sector 2 at 1536. A non-null answer has a full sector of bytes behind it,
// which the callers rely on.
const uint8_t* CompoundFile::Sector(uint32_t s) const {
  if (s >= m_sectorCount) return nullptr;
  return m_data + (uint64_t(s) + 1) * (uint64_t(1) << m_shift);
}

// Follows the chain from first until want bytes are gathered. On failure out keeps what was read
// so far, which Open uses for the directory; a want of 0 succeeds without looking at first.
bool CompoundFile::ReadChain(const std::vector<uint32_t>& table, uint32_t first, uint64_t sectorBytes, uint64_t want,
                             bool mini, std::vector<uint8_t>* out) const {
  out->clear();
  // A chain visits each sector at most once: one it comes back to ends the
  // stream there, as damaged.
  std::vector<bool> seen(table.size(), false);
  for (uint32_t s = first; out->size() < want;) {
    // The range test has to come before seen[s], which has one flag per table entry.
    if (s > kLastRegular || s >= table.size() || seen[s]) return false;
    seen[s] = true;
    const uint8_t* p = nullptr;
    if (mini) {
      const uint64_t at = uint64_t(s) * sectorBytes;
      if (at + sectorBytes > m_miniStream.size()) return false;
      p = m_miniStream.data() + at;
    } else {
      p = Sector(s);
      if (!p) return false;
    }
    // The last sector gives only what is still wanted: 1000 bytes from 512-byte sectors are taken
    // as 512 and 488.
    const uint64_t take = want - out->size() < sectorBytes ? want - out->size() : sectorBytes;
    out->insert(out->end(), p, p + take);
    s = table[s];
  }
  return true;
}

bool CompoundFile::Open(const uint8_t* data, size_t size, std::string* reason) {
  m_data = data;
  m_size = size;
  m_fat.clear();
  m_miniFat.clear();
  m_entries.clear();
  m_miniStream.clear();
  // The 512 bytes asked for here cover every header field read below; the 109 table numbers from
  // offset 76 end exactly at 512.
  if (size < 512 || std::memcmp(data, kMagic, sizeof kMagic) != 0) {
    *reason = "The file is not a compound document.";
    return false;
  }
  m_shift = U16(data + 30);
  m_miniShift = U16(data + 32);
  if ((m_shift != 9 && m_shift != 12) || m_miniShift != 6) {
    *reason = "The compound document's header is damaged.";
    return false;
  }
  const uint64_t sectorBytes = uint64_t(1) << m_shift;
  if (size < sectorBytes) {
    *reason = "The compound document is cut short.";
    return false;
  }
  // A partial sector at the end is not counted. The cap lies below kLastRegular, so a marker value
  // can never pass for a sector inside the file.
  m_sectorCount = uint32_t((size - sectorBytes) / sectorBytes > 0xFFFFFFF0u ? 0xFFFFFFF0u : (size - sectorBytes) / sectorBytes);
  m_miniCutoff = U32(data + 56);

  // The allocation table's sectors: 109 in the header, then the chain of
  // table-list sectors, each ending in the next one's number.
  std::vector<uint32_t> tableSectors;
  const uint32_t tableCount = U32(data + 44);
  // This also bounds the memory reserved for the table by the size of the file.
  if (tableCount > m_sectorCount) {
    *reason = "The compound document is cut short: its allocation table lies beyond the end.";
    return false;
  }
  for (uint32_t i = 0; i < 109 && tableSectors.size() < tableCount; ++i) tableSectors.push_back(U32(data + 76 + 4 * i));
  const uint32_t perSector = uint32_t(sectorBytes / 4);
  uint32_t next = U32(data + 68);
  // Each list sector gives up to perSector - 1 numbers, 127 with 512-byte sectors, and its last
  // slot names the next list. Every pass adds numbers, so the loop ends even when the lists form a
  // circle.
  for (uint32_t n = 0; tableSectors.size() < tableCount; ++n) {
    const uint8_t* list = Sector(next);
    if (!list || n > m_sectorCount) {
      *reason = "The compound document is damaged: its allocation table cannot be found.";
      return false;
    }
    for (uint32_t i = 0; i + 1 < perSector && tableSectors.size() < tableCount; ++i)
      tableSectors.push_back(U32(list + 4 * i));
    next = U32(list + 4 * (perSector - 1));
  }
  m_fat.reserve(size_t(tableCount) * perSector);
  // An entry's index in m_fat is the number of the sector it describes, so a table sector that
  // cannot be read fails the whole file: leaving it out would shift all later entries.
  for (uint32_t s : tableSectors) {
    const uint8_t* p = Sector(s);
    if (!p) {
      *reason = "The compound document is cut short: its allocation table lies beyond the end.";
      return false;
    }
    for (uint32_t i = 0; i < perSector; ++i) m_fat.push_back(U32(p + 4 * i));
  }

  // The directory: 128-byte entries along its chain.
  std::vector<uint8_t> dir;
  // The directory's length is not known beforehand, so as much as the whole file is asked for, and
  // ReadChain normally answers false at the end of the chain. Only an empty result is a failure.
  if (!ReadChain(m_fat, U32(data + 48), sectorBytes, uint64_t(m_sectorCount) * sectorBytes, false, &dir) &&
      dir.empty()) {
    *reason = "The compound document is damaged: its directory cannot be read.";
    return false;
  }
  for (size_t at = 0; at + 128 <= dir.size(); at += 128) {
    const uint8_t* e = dir.data() + at;
    Entry entry;
    // The length is in bytes; the name stops at it, at the end of the 64-byte field or at a zero
    // character, whichever comes first.
    const uint16_t nameBytes = U16(e + 64);
    for (uint16_t i = 0; i + 1 < nameBytes && i < 64; i += 2) {
      const char16_t c = char16_t(U16(e + i));
      if (!c) break;
      entry.name += c;
    }
    entry.type = e[66];
    entry.left = U32(e + 68);
    entry.right = U32(e + 72);
    entry.child = U32(e + 76);
    entry.start = U32(e + 116);
    entry.size = U32(e + 120);
    // With 512-byte sectors the upper half of the size is ignored.
    if (m_shift == 12) entry.size |= uint64_t(U32(e + 124)) << 32;
    m_entries.push_back(entry);
  }
  // Entry 0 has to be the root: FindChild starts from its child, and the small streams are read
  // from its chain.
  if (m_entries.empty() || m_entries[0].type != 5) {
    *reason = "The compound document is damaged: its directory has no root.";
    return false;
  }

  // The small streams live in the root's stream, in 64-byte sectors.
  const uint32_t miniCount = U32(data + 64);
  // A small-stream table that cannot be read whole stays empty and does not fail Open; non-empty
  // streams below the cutoff then fail in ReadStream, while larger ones still work.
  if (miniCount && miniCount <= m_sectorCount) {
    std::vector<uint8_t> bytes;
    if (ReadChain(m_fat, U32(data + 60), sectorBytes, uint64_t(miniCount) * sectorBytes, false, &bytes))
      for (size_t i = 0; i + 4 <= bytes.size(); i += 4) m_miniFat.push_back(U32(bytes.data() + i));
  }
  const Entry& root = m_entries[0];
  if (!m_miniFat.empty() && root.size <= size)
    ReadChain(m_fat, root.start, sectorBytes, root.size, false, &m_miniStream);
  return true;
}

// Visits the siblings without relying on their sort order, and the seen flags end the walk when
// links form a circle. Answers an index into m_entries, or -1.
int CompoundFile::FindChild(const char* name) const {
  // The root's children form a tree through left and right siblings.
  std::vector<uint32_t> todo{m_entries.empty() ? kNoEntry : m_entries[0].child};
  std::vector<bool> seen(m_entries.size(), false);
  while (!todo.empty()) {
    const uint32_t i = todo.back();
    todo.pop_back();
    if (i >= m_entries.size() || seen[i]) continue;
    seen[i] = true;
    const Entry& e = m_entries[i];
    // Only streams (type 2) match; a storage of the same name is passed over, and its own children
    // are not searched.
    if (e.type == 2 && SameName(e.name, name)) return int(i);
    todo.push_back(e.left);
    todo.push_back(e.right);
  }
  return -1;
}

bool CompoundFile::HasStream(const char* name) const { return FindChild(name) >= 0; }

bool CompoundFile::ReadStream(const char* name, std::vector<uint8_t>* out, std::string* reason) const {
  const int i = FindChild(name);
  if (i < 0) {
    *reason = std::string("The document has no \"") + name + "\" stream.";
    return false;
  }
  const Entry& e = m_entries[size_t(i)];
  if (e.size > m_size) {
    *reason = std::string("The document is cut short: its \"") + name + "\" stream is longer than the file.";
    return false;
  }
  // With a cutoff of 4096, a stream of 4095 bytes is read from the small sectors and one of 4096
  // from the regular ones.
  const bool mini = e.size < m_miniCutoff;
  const bool ok = mini ? ReadChain(m_miniFat, e.start, uint64_t(1) << m_miniShift, e.size, true, out)
                       : ReadChain(m_fat, e.start, uint64_t(1) << m_shift, e.size, false, out);
  if (!ok) {
    *reason = std::string("The document is damaged or cut short: its \"") + name + "\" stream cannot be read whole.";
    return false;
  }
  return true;
}

}  // namespace docuspan
