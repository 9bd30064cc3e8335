// The viewer's text of documents LibreOffice wrote (tests/make-documents),
// compared with what their sources say, and of damaged and cut copies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/testsupport/testsupport.h"
#include "tools/docuspan/office_text.h"

using docuspan::ExtractOfficeText;
using docuspan::OfficeText;

namespace {

std::vector<uint8_t> Document(const char* name) {
  return lmxtest::ReadFileBytes(lmxtest::NativePath(std::string(LMX_OFFICE_DOCUMENTS) + name));
}

OfficeText Read(const std::vector<uint8_t>& bytes) { return ExtractOfficeText(bytes.data(), bytes.size()); }

const std::vector<std::string> kLetter = {
    "Recovered letter",
    "Dear reader, this document was written to check the viewer.",
    "Caf\xC3\xA9 cr\xC3\xA8me costs 3,50 \xE2\x82\xAC \xE2\x80\x93 na\xC3\xAFve \xE2\x80\x9Cquotes\xE2\x80\x9D and "
    "\xCE\xA9mega.",
    "",
    "A tab\tbetween words.",
    "Item\tPrice",
    "Disk\t42",
    "The last paragraph.",
};

TEST(OfficeText, WordDocumentGivesItsParagraphs) {
  const std::vector<uint8_t> doc = Document("letter.doc");
  ASSERT_FALSE(doc.empty());
  const OfficeText t = Read(doc);
  ASSERT_EQ(OfficeText::kWord, t.kind) << t.reason;
  EXPECT_EQ(kLetter, t.paragraphs);
  EXPECT_EQ(kLetter, docuspan::ViewerLines(t, "x.doc"));
}

TEST(OfficeText, ExcelWorkbookGivesEachSheetsCells) {
  const std::vector<uint8_t> xls = Document("workbook.xls");
  ASSERT_FALSE(xls.empty());
  const OfficeText t = Read(xls);
  ASSERT_EQ(OfficeText::kExcel, t.kind) << t.reason;
  ASSERT_EQ(2u, t.sheets.size());
  EXPECT_EQ("Files", t.sheets[0].name);
  const std::vector<std::vector<std::string>> files = {
      {"Name", "Size", "Ratio"},
      {"report.doc", "24576", "0.125"},
      {"caf\xC3\xA9 \xE2\x82\xAC.xls", "-7", "3.14159"},
      {"gap", "", "1000000"},
      {"12", "xy"},
  };
  EXPECT_EQ(files, t.sheets[0].rows);
  EXPECT_EQ("Second sheet", t.sheets[1].name);
  const std::vector<std::vector<std::string>> second = {{"", "B1 only"}, {"Sheet two, row two"}};
  EXPECT_EQ(second, t.sheets[1].rows);
  const std::vector<std::string> lines = docuspan::ViewerLines(t, "x.xls");
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ("[Files]", lines[0]);
  EXPECT_EQ("gap\t\t1000000", lines[4]);
  EXPECT_EQ("", lines[6]);
  EXPECT_EQ("[Second sheet]", lines[7]);
  EXPECT_EQ("\tB1 only", lines[8]);
}

// A sheet list whose second sheet starts where the first does (a damaged
// list): its records are not read again, the sheet stays empty.
TEST(OfficeText, ASheetStartingInsideOneReadIsEmpty) {
  std::vector<uint8_t> xls = Document("workbook.xls");
  ASSERT_FALSE(xls.empty());
  auto record = [&](const std::string& name) -> size_t {
    const std::string bytes = std::string("\x85\x00", 2);
    for (size_t i = 0; i + 12 + name.size() <= xls.size(); ++i)
      if (std::memcmp(&xls[i], bytes.data(), 2) == 0 && std::memcmp(&xls[i + 12], name.data(), name.size()) == 0)
        return i;
    return 0;
  };
  const size_t first = record("Files"), second = record("Second sheet");
  ASSERT_NE(0u, first);
  ASSERT_NE(0u, second);
  std::memcpy(&xls[second + 4], &xls[first + 4], 4);
  const OfficeText t = Read(xls);
  ASSERT_EQ(OfficeText::kExcel, t.kind) << t.reason;
  ASSERT_EQ(2u, t.sheets.size());
  EXPECT_EQ(5u, t.sheets[0].rows.size());
  EXPECT_EQ("Second sheet", t.sheets[1].name);
  EXPECT_TRUE(t.sheets[1].rows.empty());
}

TEST(OfficeText, NumbersReadBackAsTheirValue) {
  const struct {
    double value;
    const char* text;
  } cases[] = {{0, "0"}, {42, "42"}, {-7, "-7"}, {0.1, "0.1"}, {3.14159, "3.14159"}, {1e20, "1e+20"}, {1000000, "1000000"}, {-0.0, "0"},
               {1.0 / 3, "0.3333333333333333"}, {24576, "24576"}};
  for (const auto& c : cases) EXPECT_EQ(c.text, docuspan::NumberText(c.value)) << c.value;
}

// Whatever is wrong, the answer is a one-line reason, and the viewer shows
// the path above it.
void ExpectReason(const std::vector<uint8_t>& bytes, const std::string& what) {
  const OfficeText t = Read(bytes);
  EXPECT_EQ(OfficeText::kUnread, t.kind) << what;
  EXPECT_FALSE(t.reason.empty()) << what;
  EXPECT_EQ(std::string::npos, t.reason.find('\n')) << what;
  const std::vector<std::string> lines = docuspan::ViewerLines(t, "C:\\tmp\\~@!1A2B.doc");
  ASSERT_EQ(2u, lines.size()) << what;
  EXPECT_EQ("C:\\tmp\\~@!1A2B.doc", lines[0]);
  EXPECT_EQ(t.reason, lines[1]);
}

TEST(OfficeText, DamagedAndCutDocumentsEndInTheirReason) {
  for (const char* name : {"letter.doc", "workbook.xls"}) {
    const std::vector<uint8_t> good = Document(name);
    ASSERT_GT(good.size(), 2048u) << name;
    // Cut at every sector border and in the middle of sectors.
    for (size_t n = 0; n < good.size(); n += 256) {
      std::vector<uint8_t> cut(good.begin(), good.begin() + n);
      const OfficeText t = Read(cut);
      if (t.kind == OfficeText::kUnread) ExpectReason(cut, std::string(name) + " cut at " + std::to_string(n));
    }
    // The header's magic, sector size, allocation table and directory start.
    struct Damage {
      size_t at;
      uint8_t value;
      const char* what;
    } damages[] = {{0, 0x00, "magic"}, {30, 0x07, "sector shift"}, {76, 0xF0, "first table sector"},
                   {48, 0x7F, "directory start"}, {44, 0xFF, "table count"}};
    for (const Damage& d : damages) {
      std::vector<uint8_t> bad = good;
      bad[d.at] = d.value;
      if (d.at == 44 || d.at == 76) bad[d.at + 1] = bad[d.at + 2] = 0x7F;
      ExpectReason(bad, std::string(name) + " " + d.what);
    }
  }
  ExpectReason({}, "empty");
  ExpectReason(std::vector<uint8_t>(4096, 0), "zeros");
  const std::string text = "WordDocument, but not a compound file";
  ExpectReason(std::vector<uint8_t>(text.begin(), text.end()), "plain text");
}

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// A sector chain that comes back to a sector it passed: the stream ends
// there and the document is damaged, never its first sectors over again.
TEST(OfficeText, AStreamWhoseChainLoopsIsDamaged) {
  std::vector<uint8_t> doc = Document("letter.doc");
  ASSERT_GT(doc.size(), 4096u);
  const OfficeText good = Read(doc);
  ASSERT_EQ(OfficeText::kWord, good.kind);
  // The WordDocument entry: its name in UTF-16, its first sector at byte 116.
  const char* name = "WordDocument";
  size_t entry = 0;
  for (size_t at = 512; at + 128 <= doc.size() && !entry; at += 128) {
    bool same = true;
    for (size_t i = 0; name[i] && same; ++i) same = doc[at + 2 * i] == uint8_t(name[i]) && doc[at + 2 * i + 1] == 0;
    if (same) entry = at;
  }
  ASSERT_NE(0u, entry);
  ASSERT_GE(Le32(&doc[entry + 120]), 4096u);  // in the big sectors, not the mini stream
  const uint32_t first = Le32(&doc[entry + 116]);
  uint8_t* fat = &doc[(size_t(Le32(&doc[76])) + 1) * 512];
  const uint32_t second = Le32(fat + 4 * first), third = Le32(fat + 4 * second);
  ASSERT_LT(third, 128u);
  // The third sector leads back to the first.
  PutLe32(fat + 4 * third, first);
  const OfficeText looped = Read(doc);
  EXPECT_EQ(OfficeText::kUnread, looped.kind);
  EXPECT_NE(std::string::npos, looped.reason.find("damaged")) << looped.reason;
  // A sector that follows itself.
  PutLe32(fat + 4 * third, Le32(fat + 4 * first));
  PutLe32(fat + 4 * second, second);
  EXPECT_EQ(OfficeText::kUnread, Read(doc).kind);
}

TEST(OfficeText, ReasonsSayWhatIsWrong) {
  EXPECT_EQ("The file is not a compound document.", Read(std::vector<uint8_t>(600, 'x')).reason);
  // The Word header's text stream marked encrypted.
  std::vector<uint8_t> doc = Document("letter.doc");
  ASSERT_FALSE(doc.empty());
  const uint8_t fib[] = {0xEC, 0xA5};
  size_t at = 0;
  for (size_t i = 512; i + 2 <= doc.size(); i += 512)
    if (std::memcmp(&doc[i], fib, 2) == 0) {
      at = i;
      break;
    }
  ASSERT_NE(0u, at) << "the WordDocument stream's first sector";
  doc[at + 11] |= 0x01;
  EXPECT_EQ("The Word document is encrypted.", Read(doc).reason);
  // make-documents broke the header's magic.
  EXPECT_EQ("The Word document's header is damaged.", Read(Document("damaged.doc")).reason);
}

}  // namespace
