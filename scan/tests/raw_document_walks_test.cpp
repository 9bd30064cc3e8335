// Document, font and drawing analysers on hand-made files.
#include <gtest/gtest.h>

#include <cstring>

#include "scan/raw/3ds_analyser.h"
#include "scan/raw/dwg_analyser.h"
#include "scan/raw/dxf_analyser.h"
#include "scan/raw/eps_analyser.h"
#include "scan/raw/fh11_analyser.h"
#include "scan/raw/htm_analyser.h"
#include "scan/raw/pdf_analyser.h"
#include "scan/raw/rtf_analyser.h"
#include "scan/raw/ttf_analyser.h"
#include "scan/raw/unicode_htm_analyser.h"
#include "scan/tests/raw_walk_util.h"
#include "storage/scan_settings.h"

namespace {

using rawtest::Carve;
using rawtest::File;
using rawtest::kNoMatch;
using rawtest::kNoSize;

class RawDocumentWalks : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetScanSettingsForTests();
    ResetRawFileWindowBufferForTests();
  }
  void TearDown() override { ResetScanSettingsForTests(); }
};

TEST_F(RawDocumentWalks, PdfToTheLastEndOfFile) {
  FilePDFAnalyser a;
  File one;
  one.str("%PDF-1.4\n1 0 obj\n<<>>\nendobj\n%%EOF\n");
  EXPECT_EQ(Carve(a, one), one.size());
  File update = one;
  update.str("2 0 obj\n<<>>\nendobj\nxref\n%%EOF\n");
  EXPECT_EQ(Carve(a, update), update.size());
  File two = one;
  two.str("%PDF-1.5\n%%EOF\n");
  EXPECT_EQ(Carve(a, two), one.size());  // ends where the next file begins
  File ai;
  ai.str("%PDF-1.5\n%!PS-Adobe-3.0\n%%EOF\r\n");
  uint32_t type = 0;
  EXPECT_EQ(Carve(a, ai, 8, &type), ai.size());
  EXPECT_EQ(type, 5u);
}

// The line end after the last "%%EOF" ends the file, whatever follows it,
// unless an incremental update does.
TEST_F(RawDocumentWalks, PdfEndsAfterItsLastEndOfFileLine) {
  FilePDFAnalyser a;
  const std::string body = "%PDF-1.4\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\nstartxref\n9\n";
  struct Case {
    const char* name;
    const char* end;    // the mark's line end
    const char* after;  // what follows the file
  } cases[] = {
      {"LF, then zeros", "\n", ""},
      {"CR LF, then zeros", "\r\n", ""},
      {"CR alone", "\r", ""},
      {"no line end", "", ""},
      {"LF, then text", "\n", "Some other text file, not a PDF at all.\n"},
      {"CR LF, then text", "\r\n", "  text after blanks\n"},
      {"LF, then numbers that are no object", "\n", "12 34 56\n"},
      {"LF, then a PostScript file", "\n", "%!PS-Adobe-3.0\n"},
      {"LF, then another PDF", "\n", "%PDF-1.7\n%%EOF\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    File f;
    f.str(body).str("%%EOF").str(c.end);
    const size_t size = f.size();
    f.str(c.after);
    EXPECT_EQ(Carve(a, f), size);
  }
  // Updates after the mark: objects (after blank lines too) or a
  // cross-reference section.
  for (const char* update : {"2 0 obj\n<<>>\nendobj\n", "\r\n 12  0 obj <<>> endobj\n", "xref\n0 1\n"}) {
    SCOPED_TRACE(update);
    File f;
    f.str(body).str("%%EOF\n").str(update).str("startxref\n99\n%%EOF\r\n");
    const size_t size = f.size();
    f.str("trailing text\n");
    EXPECT_EQ(Carve(a, f), size);
  }
}

TEST_F(RawDocumentWalks, PdfEndOfFileAtAnyOffsetAndTheWalksBounds) {
  FilePDFAnalyser a;
  // Text without marks, a stray '%' now and then, and the end mark at offset
  // `at`: either side of the cursor's 512-byte steps and of a window's edge.
  for (size_t at : {size_t(600), size_t(1007), size_t(1008), size_t(524283), size_t(524287), size_t(524288),
                    size_t(524289), size_t(1048575)}) {
    File f;
    f.str("%PDF-1.4\n");
    while (f.size() < at) f.str(f.size() % 997 == 0 ? "%x" : "x");
    f.b.resize(at);
    // With no line end, LF or CR LF after it, the mark's bytes end the file.
    for (const char* end : {"", "\n", "\r\n"}) {
      File g = f;
      g.str("%%EOF").str(end).fill(3, 0);
      EXPECT_EQ(Carve(a, g), at + 5 + std::strlen(end)) << "end mark at " << at;
    }
  }
  // No mark: the walk ends past the maximum, or fails where the device ends.
  File open;
  open.str("%PDF-1.4\n").to(600000, 'x');
  GetScanSettings()->RawSettings.llMaxRawFileSize = 524290;
  EXPECT_EQ(Carve(a, open), 524291u);
  GetScanSettings()->RawSettings.llMaxRawFileSize = 50000000;
  EXPECT_EQ(Carve(a, open, 0), kNoSize);
}

File Eps(uint32_t psOff, uint32_t psLen, uint32_t wmfOff, uint32_t wmfLen, uint32_t tifOff, uint32_t tifLen,
         const char* at28) {
  File f;
  f.u8(0xC5).u8(0xD0).u8(0xD3).u8(0xC6).u32(psOff).u32(psLen).u32(wmfOff).u32(wmfLen).u32(tifOff).u32(tifLen);
  return f.bytes(at28, 4).to(600);
}

TEST_F(RawDocumentWalks, EpsEndsAtItsLastSection) {
  FileEPSAnalyser a;
  // Both previews: the TIFF after the WMF ends the file (the sum of both
  // previews' fields would be 30 + 1000 + 2030 + 500 = 3560).
  EXPECT_EQ(Carve(a, Eps(2530, 5000, 30, 1000, 1030, 1500, "\xFF\xFF%!")), 7530u);
  EXPECT_EQ(Carve(a, Eps(30, 5000, 0, 0, 5030, 700, "\xFF\xFF%!")), 5730u);
  EXPECT_EQ(Carve(a, Eps(30, 5000, 0, 0, 0, 0, "\xFF\xFF%!")), 5030u);  // no preview: the PostScript's end
  EXPECT_EQ(Carve(a, Eps(530, 5000, 0, 0, 30, 500, "\xFF\xFFII")), 5530u);
  EXPECT_EQ(Carve(a, Eps(30, 5000, 0, 0, 0, 0, "\x12\x34%!")), kNoMatch);
}

TEST_F(RawDocumentWalks, RtfBraceDepth) {
  FileRTFAnalyser a;
  struct Case {
    const char* text;
    uint64_t size;
  } cases[] = {
      {"{\\rtf1 {\\b bold} plain}", 23},
      {"{\\rtf1 a literal \\} brace and \\{ another}", 41},
      {"{\\rtf1 a backslash \\\\}", 22},
      {"{\\rtf1 {\\i x}}trailing", 14},
      {"{\\rtf1 x}\r\n{\\rtf1 y}", 11},  // the line end after the last brace is the file's
      {"{\\rtf1 x}\n\n", 10},
  };
  for (const Case& c : cases) {
    File f;
    f.str(c.text);
    EXPECT_EQ(Carve(a, f), c.size) << c.text;
  }
  // Unbalanced with no zero byte: the maximum + 1.
  GetScanSettings()->RawSettings.llMaxRawFileSize = 3000;
  File open;
  open.str("{\\rtf1 {{{").to(5000, 'x');
  EXPECT_EQ(Carve(a, open), 3001u);
}

TEST_F(RawDocumentWalks, HtmlTags) {
  FileHTMAnalyser a;
  File lower;
  lower.str("<!-- a comment here --><html><body>text</body></html>");
  EXPECT_EQ(Carve(a, lower), lower.size());
  File doctype;
  doctype.str("<!DOCTYPE html><p>no closing tag");
  EXPECT_EQ(Carve(a, doctype, 3000), 0x100001u);
  File none;
  none.str("<!-- nothing -->").to(600, ' ');
  EXPECT_EQ(Carve(a, none), kNoMatch);
  // The line end after the closing tag belongs to the page; the next page does not.
  for (const char* end : {"\n", "\r\n"}) {
    File page;
    page.str("<html lang=\"en\">\n<body>text</body>\n</html>").str(end);
    size_t size = page.size();
    page.str("<html>\n</html>\n");
    EXPECT_EQ(Carve(a, page), size) << end;
  }
  File xml;
  xml.str("<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><body/></html>");
  EXPECT_EQ(Carve(a, xml), xml.size());
  File htmlx;
  htmlx.str("<htmlx>not a page</htmlx>").to(600, ' ');
  EXPECT_EQ(Carve(a, htmlx), kNoMatch);

  FileUnicodeHTMAnalyser w;
  auto wide = [](const std::string& s) {
    File f;
    f.u8(0xFF).u8(0xFE);
    for (char c : s) f.u16(uint8_t(c));
    return f;
  };
  File u = wide("<!DOCTYPE html><HTML><body>");
  u.to(1000, 0);
  for (size_t i = 2 + 2 * 27; i < 1000; i += 2) u.b[i] = 'x';
  File tail = wide("</html>\r\n");
  u.b.insert(u.b.end(), tail.b.begin() + 2, tail.b.end());
  EXPECT_EQ(Carve(w, u), 1016u);
  EXPECT_EQ(Carve(w, wide("<p>no html tag here</p>")), kNoSize);
}

TEST_F(RawDocumentWalks, TrueTypeTables) {
  FileTTFAnalyser a;
  auto font = [](int known, int unknown) {
    File f;
    f.be32(0x00010000).be16(uint16_t(known + unknown)).fill(6);
    const char* tags[] = {"cmap", "glyf", "head", "hhea", "hmtx", "loca", "maxp", "name", "post", "OS/2"};
    for (int i = 0; i < known + unknown; ++i)
      f.str(i < known ? tags[i] : "GSUB").u32(0).be32(0).be32(uint32_t(10 + i));
    return f.to(600);
  };
  uint64_t tables = 0;
  for (int i = 0; i < 10; ++i) tables += (10 + i + 3) / 4 * 4;
  EXPECT_EQ(Carve(a, font(6, 4)), 12 + 160 + tables);
  EXPECT_EQ(Carve(a, font(4, 6)), kNoMatch);
}

TEST_F(RawDocumentWalks, FooterSearches) {
  FileDXFAnalyser d;
  File dxf;
  dxf.str("  0\r\nSECTION\r\n  2\r\nHEADER\r\n  0\r\nENDSEC\r\n  0\r\nEOF\r\n");
  EXPECT_EQ(Carve(d, dxf), dxf.size());
  GetScanSettings()->RawSettings.llMaxRawFileSize = 2000;
  File open;
  open.str("  0\r\nSECTION\r\n  2\r\nHEADER\r\n").to(4000, 'x');
  EXPECT_EQ(Carve(d, open), 2001u);
  ResetScanSettingsForTests();
  FileFH11Analyser f;
  File fh;
  fh.bytes("\x1C\x01\x00\x00\x02\x00\x04\x1C\x01\x14\x00\x02\x00\x14\x1C\x01", 16).to(34).str("11").to(3000, 'y');
  fh.bytes("Decode\0\xFF\xFF\xFF\xFF", 11);
  EXPECT_EQ(Carve(f, fh), fh.size());
}

File Dwg(const char* version, uint32_t preview, uint32_t records) {
  File f;
  f.str(version).u8(0).u8(0).to(13).u32(preview).u32(0).u32(records);
  return f;
}

TEST_F(RawDocumentWalks, DwgLocatorsAndHeaderCopy) {
  FileDWGAnalyser a;
  const char mark[] = "\x1F\x25\x6D\x07\xD4\x36\x28\x28\x9D\x57\xCA\x3F\x9D\x44\x10\x2B";
  // 100 locators run to offset 925, past the 512 bytes of one read; the
  // furthest is the last.
  File many = Dwg("AC1015", 2000, 100);
  for (uint32_t i = 0; i < 100; ++i) many.u8(uint8_t(i)).u32(3000 + 10 * i).u32(10);
  many.to(2000).bytes(mark, 16).to(4000);
  EXPECT_EQ(Carve(a, many), 3000u + 990 + 10);
  File none = Dwg("AC1015", 2000, 0);
  none.to(2000).bytes(mark, 16);
  EXPECT_EQ(Carve(a, none), kNoSize);
  File tooMany = Dwg("AC1014", 2000, 101);
  tooMany.to(2000).bytes(mark, 16);
  EXPECT_EQ(Carve(a, tooMany), kNoSize);
  File old = Dwg("AC1009", 0, 0);
  EXPECT_EQ(Carve(a, old.to(600)), kNoSize);

  const char copy[] = "\x68\x40\xF8\xF7\x92\x2A\xB5\xEF\x18\xDD\x0B\xF1\xF1\xBB\xE9\xEB";
  File r18;
  r18.str("AC1018").u8(0).u8(0).to(128).bytes(copy, 16).to(2500, 1).bytes(copy, 16).to(2608, 1);
  EXPECT_EQ(Carve(a, r18), 2608u);
}

TEST_F(RawDocumentWalks, ThreeDsMainChunk) {
  File3DSAnalyser a;
  File f;
  f.u16(0x4D4D).u32(5000).u16(2).u32(10).u32(3).u16(0x3D3D).u32(4000).to(600);
  EXPECT_EQ(Carve(a, f), 5000u);
  f.put32(18, 6000);
  EXPECT_EQ(Carve(a, f), kNoMatch);  // the editor chunk longer than the file
}

}  // namespace
