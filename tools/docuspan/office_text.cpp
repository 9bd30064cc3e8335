/*
 * Turns the bytes of a Word or Excel compound document into lines of UTF-8 text. ExtractOfficeText
 * opens the container and looks for a Word stream first, then for a workbook. For Word,
 * WordCharacters gathers the characters through the piece table and WordParagraphs cuts them into
 * lines; for Excel, ReadWorkbook collects the sheet list and the shared strings, which ReadSheet
 * then needs to fill each sheet. ViewerLines flattens either result, or the reason for a failure,
 * into lines to show. The record readers point into the stream's bytes rather than copy them, so
 * that buffer has to outlive them.
 */
#include "tools/docuspan/office_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "tools/docuspan/compound_file.h"

namespace docuspan {

namespace {

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
// Gathers the eight bytes from the highest down, then copies the bits, which works for any
// alignment of p.
double F64(const uint8_t* p) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = bits << 8 | p[i];
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Code page 1252's letters at 0x80 to 0x9F; the rest are Latin-1.
const char16_t kCp1252High[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                                  0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                  0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
// Bytes outside 0x80 to 0x9F are their own code points, so 0xE9 gives U+00E9; places in the table
// without a letter give U+FFFD.
char16_t FromCp1252(uint8_t b) { return b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : char16_t(b); }

// Writes one to four bytes by the size of c: U+20AC becomes E2 82 AC. Surrogate halves are not
// looked for here; Utf8 replaces them before it calls.
void AppendUtf8(std::string* out, uint32_t c) {
  if (c < 0x80) {
    out->push_back(char(c));
  } else if (c < 0x800) {
    out->push_back(char(0xC0 | c >> 6));
    out->push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(char(0xE0 | c >> 12));
    out->push_back(char(0x80 | (c >> 6 & 0x3F)));
    out->push_back(char(0x80 | (c & 0x3F)));
  } else {
    out->push_back(char(0xF0 | c >> 18));
    out->push_back(char(0x80 | (c >> 12 & 0x3F)));
    out->push_back(char(0x80 | (c >> 6 & 0x3F)));
    out->push_back(char(0x80 | (c & 0x3F)));
  }
}

// Joins surrogate pairs into one character, so D83D DE00 becomes U+1F600; a half without its
// partner becomes U+FFFD, which keeps the output valid UTF-8.
std::string Utf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    AppendUtf8(&out, c);
  }
  return out;
}

// ---- Word ----

// The main document's characters, from the piece table.
bool WordCharacters(const std::vector<uint8_t>& doc, const CompoundFile& file, std::u16string* text,
                    std::string* reason) {
  const size_t n = doc.size();
  // 34 bytes cover the fixed fields and the first count, at offset 32.
  if (n < 34 || U16(doc.data()) != 0xA5EC) {
    *reason = "The Word document's header is damaged.";
    return false;
  }
  if (U16(doc.data() + 2) < 193) {
    *reason = "The Word document is older than Word 97.";
    return false;
  }
  const uint16_t flags = U16(doc.data() + 10);
  if (flags & 0x0100) {
    *reason = "The Word document is encrypted.";
    return false;
  }
  // The header's variable parts: 16-bit words, 32-bit words, then offset and
  // length pairs of which the 34th locates the piece table.
  size_t at = 32;
  // Each part starts with its own count, so the next offset has to be computed and checked before
  // it is read. With 14 words and 22 double words, the parts start at 34 and 64, the pairs at 154,
  // and the 34th pair lies at 418.
  const size_t csw = U16(doc.data() + at);
  at += 2 + 2 * csw;
  if (at + 2 > n) {
    *reason = "The Word document's header is cut short.";
    return false;
  }
  const size_t cslw = U16(doc.data() + at);
  const size_t lw = at + 2;
  at = lw + 4 * cslw;
  if (cslw < 4 || at + 2 > n) {
    *reason = "The Word document's header is cut short.";
    return false;
  }
  // The main text's length in characters, the fourth 32-bit word; this is why fewer than four are
  // refused above.
  const uint32_t ccpText = U32(doc.data() + lw + 12);
  const size_t pairs = U16(doc.data() + at);
  at += 2;
  if (pairs < 34 || at + 8 * 34 > n) {
    *reason = "The Word document's header is cut short.";
    return false;
  }
  const uint32_t fcClx = U32(doc.data() + at + 8 * 33), lcbClx = U32(doc.data() + at + 8 * 33 + 4);

  std::vector<uint8_t> table;
  // A header flag tells which of the two table streams belongs to this document.
  if (!file.ReadStream(flags & 0x0200 ? "1Table" : "0Table", &table, reason)) return false;
  // Added in 64 bits, so a large offset and length cannot wrap around and pass.
  if (uint64_t(fcClx) + lcbClx > table.size() || lcbClx == 0) {
    *reason = "The Word document's piece table lies outside its table stream.";
    return false;
  }
  const uint8_t* clx = table.data() + fcClx;
  const uint8_t* end = clx + lcbClx;
  // Property groups first, then the piece table itself.
  while (clx < end && *clx == 0x01) {
    // A group is a type byte, a 16-bit length and its data. One too short for its length leaves
    // the type at 0x01, which the test after the loop refuses.
    if (end - clx < 3) break;
    clx += 3 + U16(clx + 1);
  }
  if (clx >= end || end - clx < 5 || *clx != 0x02) {
    *reason = "The Word document's piece table is damaged.";
    return false;
  }
  const uint32_t lcb = U32(clx + 1);
  const uint8_t* plc = clx + 5;
  // A table of n pieces holds n + 1 positions of 4 bytes and n descriptors of 8, so 12n + 4 bytes:
  // 16 for one piece, 28 for two.
  if (lcb > size_t(end - plc) || lcb < 16 || (lcb - 4) % 12 != 0) {
    *reason = "The Word document's piece table is damaged.";
    return false;
  }
  const uint32_t pieces = (lcb - 4) / 12;
  for (uint32_t i = 0; i < pieces; ++i) {
    // Piece i runs from its own position to the next one's. Positions that go backwards are
    // refused, since the count below would wrap around.
    uint32_t cp = U32(plc + 4 * i), cpEnd = U32(plc + 4 * (i + 1));
    if (cpEnd < cp) {
      *reason = "The Word document's piece table is damaged.";
      return false;
    }
    // Text after the main document is left out, and a piece that crosses its end is cut there.
    if (cp >= ccpText) break;
    if (cpEnd > ccpText) cpEnd = ccpText;
    const uint8_t* pcd = plc + 4 * (pieces + 1) + 8 * i;
    const uint32_t fc = U32(pcd + 2);
    // With this bit set the piece has one byte per character and its offset is stored doubled:
    // 0x40000800 means byte 0x400. Otherwise the characters are 16-bit and the offset is used as
    // it is.
    const bool compressed = (fc & 0x40000000) != 0;
    const uint64_t count = cpEnd - cp;
    const uint64_t offset = compressed ? (fc & 0x3FFFFFFF) / 2 : fc;
    // Several pieces may name the same bytes, so the test below also holds the total number of
    // characters to the stream's size, not just each piece.
    const uint64_t bytes = compressed ? count : 2 * count;
    // Every character takes at least a byte of the stream.
    if (offset + bytes > n || text->size() + count > n) {
      *reason = "The Word document is damaged or cut short: its text lies beyond the end of its stream.";
      return false;
    }
    const uint8_t* p = doc.data() + offset;
    for (uint64_t k = 0; k < count; ++k)
      text->push_back(compressed ? FromCp1252(p[k]) : char16_t(U16(p + 2 * k)));
  }
  return true;
}

// Paragraph marks, cell and row ends, line and page breaks end a line; field
// codes are left out and their results kept.
std::vector<std::string> WordParagraphs(const std::u16string& chars) {
  std::vector<std::string> out;
  std::u16string line;
  std::vector<bool> fields;  // per open field: still in its code
  // How many open fields are still in their code; text is dropped while there is one. A field
  // nested in another's code is therefore dropped with its result. The sequence 0x13 PAGE 0x14 7
  // 0x15 leaves "7".
  size_t inCode = 0;
  char16_t previous = 0x0D;
  // Each cell's end adds a tab, so the one after a row's last cell is removed here, along with
  // those of empty cells before it.
  auto endLine = [&] {
    while (!line.empty() && line.back() == u'\t') line.pop_back();
    out.push_back(Utf8(line));
    line.clear();
  };
  for (char16_t c : chars) {
    // Remembered for all characters, field marks included, so two cell ends make a row's end only
    // when nothing stands between them. "A" 0x07 "B" 0x07 0x07 gives the line "A", tab, "B".
    const char16_t was = previous;
    previous = c;
    if (c == 0x13) {
      fields.push_back(true);
      ++inCode;
      continue;
    }
    if (c == 0x14) {
      // Only the first separator of a field ends its code; a second one, or one outside a field,
      // changes nothing.
      if (!fields.empty() && fields.back()) {
        fields.back() = false;
        --inCode;
      }
      continue;
    }
    if (c == 0x15) {
      if (!fields.empty()) {
        // A field that closes without a separator had only code; unless it is counted off here,
        // all text after it would be lost.
        if (fields.back()) --inCode;
        fields.pop_back();
      }
      continue;
    }
    if (inCode) continue;
    switch (c) {
      case 0x0D:
      case 0x0B:
      case 0x0C:
        endLine();
        break;
      case 0x07:  // a cell's end; right after another, the row's end
        if (was == 0x07)
          endLine();
        else
          line.push_back(u'\t');
        break;
      case 0x09:
        line.push_back(c);
        break;
      case 0x1E:
        line.push_back(u'-');
        break;
      default:
        // Other control characters are dropped.
        if (c >= 0x20) line.push_back(c);
    }
  }
  // Text without a closing mark still makes a line; when the last paragraph was ended properly, no
  // extra empty line is added.
  if (!line.empty()) endLine();
  return out;
}

// ---- Excel ----

struct Record {
  uint16_t type;
  const uint8_t* data;
  uint16_t size;
};

// A cursor over records of a 4-byte header (type, size) and data. A copy reads ahead without
// moving the original, which ReadWorkbook uses for CONTINUE records.
class RecordStream {
 public:
  RecordStream(const std::vector<uint8_t>& bytes, size_t at) : m_bytes(&bytes), m_at(at) {}
  bool Next(Record* r) {
    const std::vector<uint8_t>& b = *m_bytes;
    // Compared by subtraction after the range test, so a start beyond the end, as a damaged sheet
    // list may give, is refused without wrapping. On failure the position stays at the record that
    // could not be read.
    if (m_at > b.size() || b.size() - m_at < 4) return false;
    r->type = U16(b.data() + m_at);
    r->size = U16(b.data() + m_at + 2);
    if (b.size() - m_at - 4 < r->size) return false;
    r->data = b.data() + m_at + 4;
    m_at += 4 + r->size;
    return true;
  }
  size_t At() const { return m_at; }

 private:
  const std::vector<uint8_t>* m_bytes;
  size_t m_at;
};

// Bytes of a record and its CONTINUE records, read across their borders;
// characters that go on in the next part start it with a new flags byte.
class PartReader {
 public:
  void Add(const uint8_t* p, uint16_t n) { m_parts.push_back({p, n}); }
  bool Byte(uint8_t* b) {
    if (!Ensure()) return false;
    *b = m_parts[m_part].first[m_at++];
    return true;
  }
  bool U16v(uint16_t* v) {
    uint8_t a, b;
    if (!Byte(&a) || !Byte(&b)) return false;
    *v = uint16_t(a | b << 8);
    return true;
  }
  bool U32v(uint32_t* v) {
    uint16_t a, b;
    if (!U16v(&a) || !U16v(&b)) return false;
    *v = uint32_t(a) | uint32_t(b) << 16;
    return true;
  }
  // Crosses borders without expecting a flags byte, unlike Chars; runs and extensions simply go on
  // in the next part.
  bool Skip(uint64_t n) {
    while (n) {
      if (!Ensure()) return false;
      const uint64_t here = m_parts[m_part].second - m_at;
      const uint64_t step = n < here ? n : here;
      m_at += size_t(step);
      n -= step;
    }
    return true;
  }
  bool Chars(uint32_t count, bool wide, std::u16string* out) {
    while (count) {
      // At a border with characters still to come, the next part's first byte is a flags byte that
      // sets the width anew, so one string may change from 8-bit to 16-bit midway. Ensure would
      // step over the border unnoticed and the flags would be read as text, so the border is
      // tested here first.
      if (m_part < m_parts.size() && m_at == m_parts[m_part].second) {
        if (++m_part >= m_parts.size()) return false;
        m_at = 0;
        uint8_t flags;
        if (!Byte(&flags)) return false;
        wide = (flags & 1) != 0;
      }
      if (m_part >= m_parts.size()) return false;
      const uint8_t* p = m_parts[m_part].first;
      if (wide) {
        // A 16-bit character is not joined across a border; one cut in two fails the string.
        if (m_at + 2 > m_parts[m_part].second) return false;
        out->push_back(char16_t(U16(p + m_at)));
        m_at += 2;
      } else {
        if (m_at + 1 > m_parts[m_part].second) return false;
        out->push_back(FromCp1252(p[m_at]));
        m_at += 1;
      }
      --count;
    }
    return true;
  }

 private:
  // Moves on past used-up and empty parts; false means that no byte is left.
  bool Ensure() {
    while (m_part < m_parts.size() && m_at >= m_parts[m_part].second) {
      ++m_part;
      m_at = 0;
    }
    return m_part < m_parts.size();
  }
  std::vector<std::pair<const uint8_t*, size_t>> m_parts;
  size_t m_part = 0, m_at = 0;
};

// A shared string: its length, flags, optional run and extension counts,
// the characters, then the runs and the extension, which are skipped.
bool SharedString(PartReader* r, std::u16string* out) {
  // The two optional counts come in this order before the characters, and what they count lies
  // after them. Both have to be skipped exactly, four bytes per run, because the next string
  // starts right behind.
  uint16_t cch;
  uint8_t flags;
  if (!r->U16v(&cch) || !r->Byte(&flags)) return false;
  uint16_t runs = 0;
  uint32_t ext = 0;
  if ((flags & 0x08) && !r->U16v(&runs)) return false;
  if ((flags & 0x04) && !r->U32v(&ext)) return false;
  if (!r->Chars(cch, (flags & 1) != 0, out)) return false;
  return r->Skip(uint64_t(runs) * 4) && r->Skip(ext);
}

// A string inside one record: 8- or 16-bit length, flags, characters.
bool RecordString(const uint8_t* p, size_t n, bool shortLength, std::u16string* out) {
  // The flags byte is the last of the head: at 1 after an 8-bit length, at 2 after a 16-bit one.
  // The optional counts are looked for only in the long form.
  const size_t head = shortLength ? 2 : 3;
  if (n < head) return false;
  const uint32_t cch = shortLength ? p[0] : U16(p);
  const bool wide = (p[head - 1] & 1) != 0;
  size_t at = head;
  if (!shortLength && (p[2] & 0x08)) at += 2;  // run count
  if (!shortLength && (p[2] & 0x04)) at += 4;  // extension size
  // The whole string has to fit before a character is added, so a failure leaves out as it was.
  if (at + uint64_t(cch) * (wide ? 2 : 1) > n) return false;
  for (uint32_t i = 0; i < cch; ++i) out->push_back(wide ? char16_t(U16(p + at + 2 * i)) : FromCp1252(p[at + i]));
  return true;
}

// Bit 1 tells a signed 30-bit integer from the upper 30 bits of a double, and bit 0 asks for a
// division by 100. The value 49383 is 12345 * 4 + 3, so it gives 12345 / 100, shown as "123.45".
std::string RkText(uint32_t rk) {
  double v;
  if (rk & 2) {
    v = double(int32_t(rk) >> 2);
  } else {
    const uint64_t bits = uint64_t(rk & 0xFFFFFFFC) << 32;
    std::memcpy(&v, &bits, sizeof v);
  }
  if (rk & 1) v /= 100;
  return NumberText(v);
}

// Codes not listed here are shown as "#N/A" too.
std::string ErrorText(uint8_t code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    default: return "#N/A";
  }
}

const uint32_t kMaxRow = 65535;
const uint32_t kMaxColumn = 255;

using CellMap = std::map<uint32_t, std::map<uint32_t, std::string>>;

// Cell records begin with row and column, two bytes each; callers check the record's size first. A
// later record for the same cell replaces the earlier text, and columns past the limit are
// dropped.
void Put(CellMap* cells, const uint8_t* p, const std::string& text) {
  const uint32_t row = U16(p), col = U16(p + 2);
  if (row <= kMaxRow && col <= kMaxColumn) (*cells)[row][col] = text;
}

// One sheet's cells, from its BOF record to its EOF; answers where its
// records end.
size_t ReadSheet(const std::vector<uint8_t>& book, size_t at, const std::vector<std::u16string>& strings,
                 Sheet* sheet) {
  RecordStream records(book, at);
  Record r;
  // Without a BOF record at this place the sheet stays empty, and the caller goes on from the same
  // offset.
  if (!records.Next(&r) || r.type != 0x0809) return at;
  CellMap cells;
  int depth = 0;  // charts and other substreams inside the sheet
  bool pendingString = false;
  uint32_t pendingRow = 0, pendingCol = 0;
  while (records.Next(&r)) {
    if (r.type == 0x0809) {
      ++depth;
      continue;
    }
    if (r.type == 0x000A) {
      // The EOF of a nested substream only lowers the depth; the one met at depth 0 is the sheet's
      // own.
      if (depth-- == 0) break;
      continue;
    }
    if (depth) continue;
    switch (r.type) {
      case 0x00FD:  // LABELSST
        if (r.size >= 10) {
          // The cell holds an index into the shared strings; one past those that could be read
          // leaves the cell empty.
          const uint32_t i = U32(r.data + 6);
          Put(&cells, r.data, i < strings.size() ? Utf8(strings[i]) : std::string());
        }
        break;
      case 0x0203:  // NUMBER
        if (r.size >= 14) Put(&cells, r.data, NumberText(F64(r.data + 6)));
        break;
      case 0x027E:  // RK
        if (r.size >= 10) Put(&cells, r.data, RkText(U32(r.data + 6)));
        break;
      case 0x00BD:  // MULRK
        if (r.size >= 6) {
          const uint32_t row = U16(r.data), first = U16(r.data + 2);
          // Four bytes of row and first column, then six per cell, then two at the end: a record
          // of 18 bytes holds two cells. Each value starts two bytes into its six.
          const size_t count = (r.size - 6) / 6;
          for (size_t k = 0; k < count; ++k) {
            const uint32_t col = first + uint32_t(k);
            if (row <= kMaxRow && col <= kMaxColumn) cells[row][col] = RkText(U32(r.data + 4 + 6 * k + 2));
          }
        }
        break;
      case 0x0204:  // LABEL
      case 0x00D6:  // RSTRING
        if (r.size >= 6) {
          std::u16string s;
          if (RecordString(r.data + 6, r.size - 6, false, &s)) Put(&cells, r.data, Utf8(s));
        }
        break;
      case 0x0205:  // BOOLERR
        // Byte 7 tells an error from a truth value; byte 6 holds the error code or the value.
        if (r.size >= 8) Put(&cells, r.data, r.data[7] ? ErrorText(r.data[6]) : r.data[6] ? "TRUE" : "FALSE");
        break;
      case 0x0006:  // FORMULA: its cached result
        if (r.size >= 14) {
          const uint8_t* v = r.data + 6;
          // The last two bytes tell a number from the other results: as the top of a double,
          // 0xFFFF could only be a NaN. The first byte then gives the kind: text, truth value or
          // error.
          if (U16(v + 6) != 0xFFFF) {
            Put(&cells, r.data, NumberText(F64(v)));
          } else if (v[0] == 0) {
            // The text comes in a later STRING record that does not name its cell, so the position
            // is kept until then.
            pendingString = true;
            pendingRow = U16(r.data);
            pendingCol = U16(r.data + 2);
          } else if (v[0] == 1) {
            Put(&cells, r.data, v[2] ? "TRUE" : "FALSE");
          } else if (v[0] == 2) {
            Put(&cells, r.data, ErrorText(v[2]));
          } else {
            Put(&cells, r.data, std::string());
          }
        }
        break;
      case 0x0207:  // STRING: the result of the formula before it
        if (pendingString) {
          std::u16string s;
          if (RecordString(r.data, r.size, false, &s) && pendingRow <= kMaxRow && pendingCol <= kMaxColumn)
            cells[pendingRow][pendingCol] = Utf8(s);
          pendingString = false;
        }
        break;
      default:
        break;
    }
  }
  uint32_t next = 0;
  // The map gives rows in ascending order, and gaps are filled so that an index in sheet->rows is
  // the row number: cells in rows 0 and 3 put two empty rows between them.
  for (auto& row : cells) {
    while (next < row.first) {
      sheet->rows.emplace_back();
      ++next;
    }
    std::vector<std::string> line;
    for (auto& cell : row.second) {
      // Columns ascend as well, so this only ever pads: after column 0, a cell in column 3 first
      // gets empty cells at 1 and 2. Empty cells at a row's end and empty rows at the sheet's end
      // are trimmed afterwards.
      line.resize(cell.first);
      line.push_back(cell.second);
    }
    while (!line.empty() && line.back().empty()) line.pop_back();
    sheet->rows.push_back(std::move(line));
    next = row.first + 1;
  }
  while (!sheet->rows.empty() && sheet->rows.back().empty()) sheet->rows.pop_back();
  return records.At();
}

bool ReadWorkbook(const std::vector<uint8_t>& book, OfficeText* out) {
  RecordStream records(book, 0);
  Record r;
  if (!records.Next(&r) || r.type != 0x0809 || r.size < 4) {
    out->reason = "The Excel workbook's first record is damaged.";
    return false;
  }
  if (U16(r.data) != 0x0600) {
    out->reason = "The Excel workbook is older than Excel 97.";
    return false;
  }
  struct SheetAt {
    size_t at;
    std::string name;
  };
  std::vector<SheetAt> sheets;
  std::vector<std::u16string> strings;
  // Set only by the EOF record; records that run out before it mean that the list of sheets may be
  // incomplete, and the workbook is refused.
  bool ended = false;
  while (records.Next(&r)) {
    if (r.type == 0x000A) {
      ended = true;
      break;
    }
    if (r.type == 0x002F) {
      out->reason = "The Excel workbook is encrypted.";
      return false;
    }
    if (r.type == 0x0085 && r.size >= 8) {  // BOUNDSHEET
      std::u16string name;
      // The result is not tested: a name that cannot be read leaves the sheet listed with an empty
      // one. The first four bytes of the record are the sheet's offset in the stream.
      RecordString(r.data + 6, r.size - 6, true, &name);
      if (r.data[5] == 0) sheets.push_back({U32(r.data), Utf8(name)});  // worksheets only
    }
    if (r.type == 0x00FC && r.size >= 8) {  // SST and its CONTINUE records
      PartReader parts;
      parts.Add(r.data + 8, uint16_t(r.size - 8));
      const uint32_t unique = U32(r.data + 4);
      // records moves up only once the record ahead proved to be a CONTINUE, so the first other
      // record is left for the outer loop.
      RecordStream ahead = records;
      Record c;
      while (ahead.Next(&c) && c.type == 0x003C) {
        parts.Add(c.data, c.size);
        records = ahead;
      }
      // The count comes from the file, but each string takes at least three bytes, so the loop
      // ends with the data. Reading stops at the first damaged string, since the start of the next
      // is unknown; those before it keep their indexes.
      for (uint32_t i = 0; i < unique; ++i) {
        std::u16string s;
        if (!SharedString(&parts, &s)) break;
        strings.push_back(std::move(s));
      }
    }
  }
  if (!ended) {
    out->reason = "The Excel workbook is damaged or cut short: its list of sheets does not end.";
    return false;
  }
  // Sheets follow one another in the stream: one that starts inside the
  // records already read is damaged and stays empty, so no record is read
  // twice however many sheets the list names.
  size_t readUntil = 0;
  for (const SheetAt& s : sheets) {
    Sheet sheet;
    sheet.name = s.name;
    if (s.at >= readUntil) readUntil = ReadSheet(book, s.at, strings, &sheet);
    // Sheets that stayed empty are listed too, so their names still show.
    out->sheets.push_back(std::move(sheet));
  }
  return true;
}

}  // namespace

std::string NumberText(double value) {
  if (std::isnan(value) || std::isinf(value)) return "#NUM!";
  char text[40];
  // Whole numbers as a sheet shows them, without an exponent.
  if (value == std::floor(value) && std::fabs(value) < 1e15) {
    // Negative zero compares equal to 0 and is replaced, so it is not printed as "-0".
    std::snprintf(text, sizeof text, "%.0f", value == 0 ? 0.0 : value);
    return text;
  }
  // Takes the shortest form that reads back as the same double: 0.1 gives "0.1" at the first try.
  // 17 digits are enough for any double, so the loop cannot end without a faithful text.
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(text, sizeof text, "%.*g", precision, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  return text;
}

// The kind is set only after everything was read; each early return leaves it as constructed, with
// the reason filled in by the step that failed.
OfficeText ExtractOfficeText(const uint8_t* data, size_t size) {
  OfficeText out;
  CompoundFile file;
  if (!file.Open(data, size, &out.reason)) return out;
  if (file.HasStream("WordDocument")) {
    std::vector<uint8_t> doc;
    std::u16string chars;
    if (!file.ReadStream("WordDocument", &doc, &out.reason) || !WordCharacters(doc, file, &chars, &out.reason))
      return out;
    out.paragraphs = WordParagraphs(chars);
    out.kind = OfficeText::kWord;
    return out;
  }
  const char* bookName = file.HasStream("Workbook") ? "Workbook" : file.HasStream("Book") ? "Book" : nullptr;
  if (!bookName) {
    out.reason = "The file holds neither a Word document nor an Excel workbook.";
    return out;
  }
  std::vector<uint8_t> book;
  if (!file.ReadStream(bookName, &book, &out.reason) || !ReadWorkbook(book, &out)) {
    out.sheets.clear();
    return out;
  }
  out.kind = OfficeText::kExcel;
  return out;
}

std::vector<std::string> ViewerLines(const OfficeText& text, const std::string& path) {
  std::vector<std::string> lines;
  switch (text.kind) {
    case OfficeText::kWord:
      lines = text.paragraphs;
      break;
    case OfficeText::kExcel:
      for (const Sheet& sheet : text.sheets) {
        if (!lines.empty()) lines.emplace_back();
        lines.push_back("[" + sheet.name + "]");
        for (const std::vector<std::string>& row : sheet.rows) {
          std::string line;
          for (size_t i = 0; i < row.size(); ++i) line += (i ? "\t" : "") + row[i];
          lines.push_back(line);
        }
      }
      break;
    default:
      lines.push_back(path);
      lines.push_back(text.reason);
  }
  return lines;
}

}  // namespace docuspan
