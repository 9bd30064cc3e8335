// The preview dialog in the test process: real windows from the program's
// template, pictures made by ImageMagick, pixels read through WM_PRINTCLIENT.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/testsupport/testsupport.h"
#include "uicontrol/fileselectcontrol/file_preview_dlg.h"
#include "uicontrol/tests/gui_support.h"

#include <psapi.h>

namespace {

using guitest::MemoryDC;

// Ends in a backslash, so callers append just the file name.
std::string Pictures() { return lmxtest::NativePath(LMX_PREVIEW_PICTURES) + "\\"; }

// Each test writes or picks a file, opens a real dialog on it, then reads the dialog's members or
// its painted pixels. TearDown closes the dialog before deleting the files, since a file still
// held open could refuse deletion, and the directory can only be removed once it is empty. Test
// files therefore have to be made through Write, which records them.
class PreviewDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = lmxtest::MakeTempDir("previewdlg"); }
  void TearDown() override {
    dlg.reset();
    for (const std::string& f : files) ::DeleteFileA(f.c_str());
    ::RemoveDirectoryA(dir.c_str());
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    // No separator is added, so dir has to end in one already.
    const std::string path = dir + name;
    EXPECT_TRUE(lmxtest::WriteFileBytes(path, bytes.data(), bytes.size()));
    files.push_back(path);
    return path;
  }
  // The new dialog is constructed before reset destroys the old one, so a test may call this
  // repeatedly. The path and name are set before Create, so they are in place while the dialog
  // initialises. Pump then handles queued messages before the test looks at anything.
  CFilePreviewDlg* Open(const std::string& path, const char* name = "shown.name") {
    dlg.reset(new CFilePreviewDlg);
    dlg->m_strFilePath = path.c_str();
    dlg->m_strDisplayName = name;
    EXPECT_TRUE(dlg->Create(IDD_FILE_PREVIEW, nullptr));
    dlg->ShowWindow(SW_SHOW);
    guitest::Pump();
    return dlg.get();
  }
  // The image view with a client of exactly w x h.
  void SizeImage(int w, int h) {
    CImageWindow& v = dlg->m_imageWnd;
    v.MoveWindow(0, 0, w, h);
    CRect rc;
    v.GetClientRect(&rc);
    // The first move only measures how much the borders take; the second adds that loss. If a 400
    // wide window had a client of 396, this would ask for 404. The asserts then prove the client
    // size, on which the pixel positions in the tests depend.
    v.MoveWindow(0, 0, w + (w - rc.Width()), h + (h - rc.Height()));
    v.GetClientRect(&rc);
    ASSERT_EQ(w, rc.Width());
    ASSERT_EQ(h, rc.Height());
  }
  // 0 is the text tab, 1 the hex tab and 2 the image tab.
  int CurrentTab() { return dlg->m_tabs.GetCurSel(); }

  std::string dir;
  std::vector<std::string> files;
  std::unique_ptr<CFilePreviewDlg> dlg;
};

// Each channel may differ by up to 23, which leaves room for JPEG loss and for scaling. The
// channels are bytes promoted to int, so a difference can go negative before abs.
bool Near(COLORREF a, COLORREF b) {
  return std::abs(GetRValue(a) - GetRValue(b)) < 24 && std::abs(GetGValue(a) - GetGValue(b)) < 24 &&
         std::abs(GetBValue(a) - GetBValue(b)) < 24;
}

const COLORREF kRed = RGB(200, 30, 30);
const COLORREF kWhite = RGB(255, 255, 255);

TEST_F(PreviewDialogTest, TextFileShowsOnTheTextTab) {
  std::string bytes;
  for (int k = 0; k < 2000; ++k) bytes += "line " + std::to_string(k) + "\r\n";
  Open(Write("notes.txt", bytes), "notes.txt");
  CString title;
  dlg->GetWindowText(title);
  EXPECT_STREQ("notes.txt - File Preview", title);
  EXPECT_EQ(0, CurrentTab());
  // The last line also ends in CR LF, and that must not count as an extra empty line.
  EXPECT_EQ(2000, dlg->m_nTextLines);
  // A hex line shows 16 bytes and a partly filled last one counts. The file has 20890 bytes, which
  // is 1305 full lines and 10 bytes over, so 1306.
  EXPECT_EQ(static_cast<int>((bytes.size() + 15) / 16), dlg->m_nHexLines);
  EXPECT_FALSE(dlg->m_imageWnd.HasImage());
  dlg->RefreshView(TRUE);
  CString text;
  dlg->m_textEdit.GetWindowText(text);
  // The view puts two spaces and a tab after each line's text, before the line break.
  EXPECT_EQ(0, text.Find("line 0  \t\r\nline 1  \t\r\n")) << (LPCSTR)text.Left(80);
  EXPECT_TRUE(dlg->m_textEdit.IsWindowVisible());
  EXPECT_FALSE(dlg->m_hexEdit.IsWindowVisible());
  // The hex tab: the header and the file's first bytes.
  dlg->m_tabs.SetCurSel(1);
  // SetCurSel sends no selection notification to the parent, so the page switch has to be asked
  // for explicitly.
  dlg->ShowCurrentTab();
  dlg->RefreshView(TRUE);
  dlg->m_hexEdit.GetWindowText(text);
  EXPECT_EQ(0, text.Find("Offset  \t\t\t0\t1"));
  EXPECT_NE(-1, text.Find("00000000\t\t6C\t69\t6E\t65"));
  // The image tab shows the warning.
  dlg->m_tabs.SetCurSel(2);
  dlg->ShowCurrentTab();
  EXPECT_TRUE(dlg->m_btnBestFit.IsWindowVisible());
  EXPECT_FALSE(dlg->m_scrollWnd.IsWindowVisible());
  EXPECT_STREQ("Warning! This picture format is not supported.", dlg->m_imageWnd.m_strWarning);
}

TEST_F(PreviewDialogTest, BinaryFileShowsAsTextAndHex) {
  std::string bytes;
  for (int k = 0; k < 5000; ++k) {
    // wine64's gdi32 faults drawing U+02DC (0x98 of code page 1252) in the
    // dialog font; 32-bit wine and Windows draw it.
    const int b = (k * 7919) & 0xFF;
    bytes.push_back(static_cast<char>(b == 0x98 ? 0x99 : b));
  }
  Open(Write("data.bin", bytes));
  EXPECT_EQ(0, CurrentTab());
  EXPECT_FALSE(dlg->m_imageWnd.HasImage());
  EXPECT_GT(dlg->m_nTextLines, 0);
  // 5000 bytes are 312 full lines of 16 and a half one, so 313.
  EXPECT_EQ(313, dlg->m_nHexLines);
  dlg->m_tabs.SetCurSel(1);
  dlg->ShowCurrentTab();
  dlg->RefreshView(TRUE);
  CString text;
  dlg->m_hexEdit.GetWindowText(text);
  // The low byte of 7919 is EF, so k = 0, 1, 2, 3 gives 00, EF, DE, CD. The zero byte at the very
  // start must not end the view early.
  EXPECT_NE(-1, text.Find("00000000\t\t00\tEF\tDE\tCD"));
}

TEST_F(PreviewDialogTest, TextLine1000MapsToItsHexLine) {
  std::string bytes;
  for (int k = 0; k < 3000; ++k) bytes += "entry number " + std::to_string(k) + "\n";
  Open(Write("map.txt", bytes));
  dlg->m_scrollModel.SetScrollPos(1000);
  dlg->m_tabs.SetCurSel(1);
  dlg->ShowCurrentTab();
  const int offset = static_cast<int>(bytes.find("entry number 1000\n"));
  EXPECT_EQ(offset / 16, dlg->m_scrollModel.GetScrollPos());
  EXPECT_EQ(offset / 16, dlg->m_scrollWnd.GetScrollPos(SB_VERT));
  EXPECT_EQ(1, dlg->m_nLastEdit);
  // And back: the text line that holds the hex line's first byte.
  dlg->m_tabs.SetCurSel(0);
  dlg->ShowCurrentTab();
  EXPECT_EQ(static_cast<int>(dlg->m_textEdit.OffsetToLine(offset / 16 * 16)), dlg->m_scrollModel.GetScrollPos());
  EXPECT_LE(999, dlg->m_scrollModel.GetScrollPos());
  EXPECT_EQ(0, dlg->m_nLastEdit);
}

// Dragging the thumb past line 65,535: the bar's own 32-bit position counts,
// not the 16 bits of the message.
TEST_F(PreviewDialogTest, ThumbTrackingPast65535Lines) {
  std::string bytes;
  bytes.reserve(200000);
  for (int k = 0; k < 100000; ++k) bytes += "x\n";
  Open(Write("many.txt", bytes));
  ASSERT_EQ(100000, dlg->m_nTextLines);
  dlg->RefreshView(TRUE);
  // In the low 16 bits 70000 becomes 4464, 65536 becomes 0 and 99000 becomes 33464, so code that
  // trusted the message would miss these. 1234 fits in 16 bits and checks the ordinary case, and
  // also a move backwards.
  for (int target : {70000, 65536, 99000, 1234}) {
    SCROLLINFO si = {sizeof si, SIF_POS, 0, 0, 0, 0, 0};
    si.nPos = target;
    ::SetScrollInfo(dlg->m_scrollWnd.GetSafeHwnd(), SB_VERT, &si, FALSE);
    // The bar's position is set before this message, as the handler has to find the full value
    // there; wParam carries only the cut one.
    dlg->m_scrollWnd.SendMessage(WM_VSCROLL, MAKEWPARAM(SB_THUMBTRACK, target & 0xFFFF), 0);
    guitest::Pump();
    EXPECT_EQ(target, dlg->m_scrollModel.GetScrollPos()) << target;
  }
  // Top and Bottom jump to the ends, and the last page shows at once.
  dlg->m_scrollWnd.SendMessage(WM_VSCROLL, SB_BOTTOM, 0);
  guitest::Pump();
  // The bar stops where its last page begins.
  EXPECT_EQ(100000 - dlg->m_nPageLines + 1, dlg->m_scrollModel.GetScrollPos());
  EXPECT_GT(dlg->m_nPageLines, 5);
  dlg->m_scrollWnd.SendMessage(WM_VSCROLL, SB_TOP, 0);
  guitest::Pump();
  EXPECT_EQ(0, dlg->m_scrollModel.GetScrollPos());
  // Keys and wheel turns of the edit go to the scroll bar.
  dlg->m_textEdit.SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)), 0);
  guitest::Pump();
  // A wheel delta of -120 is one notch towards the user, and it moves the view by one line from
  // the top.
  EXPECT_EQ(1, dlg->m_scrollModel.GetScrollPos());
}

TEST_F(PreviewDialogTest, PicturesOfEachFormatCentredInBothModes) {
  for (const char* name : {"red-100x50.png", "red-100x50.jpg", "red-100x50.bmp", "red-100x50.gif"}) {
    Open(Pictures() + name, name);
    ASSERT_TRUE(dlg->m_imageWnd.HasImage()) << name;
    EXPECT_EQ(2, CurrentTab()) << name;
    // The button of the mode in use is disabled, and a freshly opened picture starts in best fit.
    EXPECT_FALSE(dlg->m_btnBestFit.IsWindowEnabled());
    SizeImage(400, 300);
    // Actual size comes last, and the button checks after the loop depend on that.
    for (int mode : {1, 0}) {
      if (mode)
        dlg->m_btnBestFit.SendMessage(BM_CLICK);
      else
        dlg->m_btnActualSize.SendMessage(BM_CLICK);
      guitest::Pump();
      RECT d, s;
      ASSERT_TRUE(dlg->m_imageWnd.GetDrawRects(400, 300, &d, &s));
      // The picture is smaller than the client, so best fit must not enlarge it and both modes
      // give the same place: (400 - 100) / 2 = 150 and (300 - 50) / 2 = 125.
      EXPECT_EQ(150, d.left) << name << mode;
      EXPECT_EQ(125, d.top);
      EXPECT_EQ(250, d.right);
      EXPECT_EQ(175, d.bottom);
      MemoryDC m(400, 300, RGB(0, 0, 0));
      dlg->m_imageWnd.SendMessage(WM_PRINTCLIENT, reinterpret_cast<WPARAM>(m.dc), PRF_CLIENT);
      EXPECT_TRUE(Near(kRed, m.At(200, 150))) << name << " " << std::hex << m.At(200, 150);
      // Two pixels inside the top left corner at (150, 125), so a shifted picture fails here even
      // if its centre is still red.
      EXPECT_TRUE(Near(kRed, m.At(152, 127))) << name;
      // Ten pixels left of the picture; the next point lies five below its bottom edge. Both must
      // show the white background, not the black the memory DC started with.
      EXPECT_TRUE(Near(kWhite, m.At(140, 150))) << name;
      EXPECT_TRUE(Near(kWhite, m.At(200, 180))) << name;
      EXPECT_EQ(RGB(128, 128, 128), m.At(0, 0));  // the frame
    }
    EXPECT_TRUE(dlg->m_btnBestFit.IsWindowEnabled());
    EXPECT_FALSE(dlg->m_btnActualSize.IsWindowEnabled());
  }
}

TEST_F(PreviewDialogTest, WidePictureInBestFit) {
  Open(Pictures() + "blue-1600x400.png");
  ASSERT_TRUE(dlg->m_imageWnd.HasImage());
  // Two more than 400 x 300, which leaves that much inside a frame one pixel wide.
  SizeImage(402, 302);
  RECT d, s;
  ASSERT_TRUE(dlg->m_imageWnd.GetDrawRects(402, 302, &d, &s));
  // The width limits the scale: 1600 columns go into 400, centred at (402 - 400) / 2 = 1. The 98
  // rows are centred in the same way, at (302 - 98) / 2 = 102.
  EXPECT_EQ(1, d.left);
  EXPECT_EQ(102, d.top);
  EXPECT_EQ(400, d.right - d.left);
  EXPECT_EQ(98, d.bottom - d.top);
  EXPECT_EQ(1600, s.right);
  MemoryDC m(402, 302, RGB(0, 0, 0));
  dlg->m_imageWnd.SendMessage(WM_PRINTCLIENT, reinterpret_cast<WPARAM>(m.dc), PRF_CLIENT);
  EXPECT_TRUE(Near(RGB(30, 60, 200), m.At(200, 150)));
  EXPECT_TRUE(Near(RGB(30, 60, 200), m.At(5, 105)));
  EXPECT_TRUE(Near(kWhite, m.At(200, 95)));
  EXPECT_TRUE(Near(kWhite, m.At(200, 205)));
  // Actual size: page down moves by the window's height, the ends jump.
  dlg->m_btnActualSize.SendMessage(BM_CLICK);
  guitest::Pump();
  CImageWindow& v = dlg->m_imageWnd;
  v.SendMessage(WM_HSCROLL, SB_PAGERIGHT, 0);
  // The offset was 0 before, so one page to the right equals the page size.
  EXPECT_EQ(v.m_nHorzPage, v.m_nHorzOffset);
  v.SendMessage(WM_HSCROLL, SB_LEFT, 0);
  EXPECT_EQ(0, v.m_nHorzOffset);
  v.SendMessage(WM_HSCROLL, SB_RIGHT, 0);
  // Of 1600 columns about 400 are visible, so the right end lies near 1200. The loose bound avoids
  // depending on the exact client width.
  EXPECT_GT(v.m_nHorzOffset, 1000);
  EXPECT_EQ(::GetScrollPos(v.GetSafeHwnd(), SB_HORZ), v.m_nHorzOffset);
  RECT rd, rs;
  ASSERT_TRUE(v.GetDrawRects(402, 302, &rd, &rs));
  EXPECT_EQ(1600, rs.right);  // the last columns show
  // A client of nothing draws nothing, and a tiny one still a pixel each way.
  EXPECT_FALSE(v.GetDrawRects(0, 0, &d, &s));
  // Set directly, without a click, because only the rectangle calculation is tested from here on.
  v.m_bBestFit = 1;
  // At this size the picture's height scales to half a pixel or less, which must not be rounded
  // down to nothing.
  ASSERT_TRUE(v.GetDrawRects(2, 1, &d, &s));
  EXPECT_GE(d.right - d.left, 1);
  EXPECT_GE(d.bottom - d.top, 1);
}

TEST_F(PreviewDialogTest, PictureStillPaintsAfterItsFileIsDeleted) {
  // The picture is copied into the test's own directory, so deleting it leaves the shared one
  // alone.
  const std::vector<uint8_t> png = lmxtest::ReadFileBytes(Pictures() + "red-100x50.png");
  const std::string path = Write("copy.png", std::string(png.begin(), png.end()));
  Open(path);
  ASSERT_TRUE(dlg->m_imageWnd.HasImage());
  // Windows refuses this while a handle that does not share deletion is open, so success shows the
  // dialog holds no such handle. TearDown tries the deletion again and ignores the failure.
  ASSERT_TRUE(::DeleteFileA(path.c_str()));
  SizeImage(400, 300);
  MemoryDC m(400, 300, RGB(0, 0, 0));
  dlg->m_imageWnd.SendMessage(WM_PRINTCLIENT, reinterpret_cast<WPARAM>(m.dc), PRF_CLIENT);
  EXPECT_TRUE(Near(kRed, m.At(200, 150)));
}

// The second call continues from the first one's result, so the sum covers the type followed by
// the data. The length field is not part of it, and type must have four characters.
uint32_t Crc(const char* type, const std::string& data) {
  uLong c = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
  return static_cast<uint32_t>(crc32(c, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}
// Writes the highest byte first, whatever the machine's own order: 65535 becomes 00 00 FF FF.
std::string Be(uint32_t v) {
  std::string s(4, '\0');
  for (int k = 0; k < 4; ++k) s[k] = static_cast<char>(v >> (24 - 8 * k));
  return s;
}
// The length counts the data alone, without type or checksum, so the empty IEND chunk has length
// 0.
std::string Chunk(const char* type, const std::string& data) {
  return Be(static_cast<uint32_t>(data.size())) + type + data + Be(Crc(type, data));
}
// A grey PNG of w x h whose rows are all zero (it compresses to little).
std::string Png(uint32_t w, uint32_t h, uint32_t rowsWritten) {
  // The length 5 has to be given, because the literal contains zero bytes and would otherwise end
  // at the first one.
  std::string ihdr = Be(w) + Be(h) + std::string("\x08\x00\x00\x00\x00", 5);
  std::string idat;
  z_stream z = {};
  deflateInit(&z, 1);
  // One byte more than the width, since each PNG row starts with a filter byte. The same zero row
  // is fed in again for each line, so a huge picture needs no buffer of its full size.
  std::vector<unsigned char> row(static_cast<size_t>(w) + 1, 0), out(1 << 16);
  // Runs once more than there are rows; the extra pass gives no input and finishes the stream.
  // rowsWritten is independent of h, so the header can claim 65535 rows while the data holds just
  // 2.
  for (uint32_t y = 0; y <= rowsWritten; ++y) {
    const bool last = y == rowsWritten;
    z.next_in = row.data();
    z.avail_in = last ? 0 : static_cast<uInt>(row.size());
    // A completely filled output buffer may mean that more is waiting, so deflate is called again
    // until it leaves room.
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      idat.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
    } while (z.avail_out == 0 || (last && z.avail_in != 0));
  }
  deflateEnd(&z);
  return std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", ihdr) + Chunk("IDAT", idat) + Chunk("IEND", "");
}

// The peak never falls during a process's life, so the difference of two readings is not negative
// and also catches memory that was freed in between.
size_t PeakWorkingSet() {
  PROCESS_MEMORY_COUNTERS pmc = {};
  pmc.cb = sizeof pmc;
  ::GetProcessMemoryInfo(::GetCurrentProcess(), &pmc, sizeof pmc);
  return pmc.PeakWorkingSetSize;
}

// Hostile pictures give the warning and the Text tab; the process lives on
// and stays within the memory bound.
TEST_F(PreviewDialogTest, HostilePicturesGiveTheWarning) {
  struct Case {
    const char* what;
    std::string path;
  } cases[] = {
      {"IHDR of 65535 x 65535", Write("claims.png", Png(65535, 65535, 2))},
      {"20000 x 20000", Write("huge.png", Png(20000, 20000, 20000))},
      {"truncated JPEG", Pictures() + "truncated.jpg"},
      {"empty file", Pictures() + "empty.png"},
  };
  // Read after the array is built, so the memory used to make the PNG files does not count against
  // the dialog.
  const size_t before = PeakWorkingSet();
  for (const Case& c : cases) {
    Open(c.path);
    EXPECT_FALSE(dlg->m_imageWnd.HasImage()) << c.what;
    // Without a picture the dialog has to start on the text tab; the image tab is then chosen by
    // hand to see what it paints.
    EXPECT_EQ(0, CurrentTab()) << c.what;
    dlg->m_tabs.SetCurSel(2);
    dlg->ShowCurrentTab();
    SizeImage(300, 200);
    MemoryDC m(300, 200, RGB(0, 0, 0));
    dlg->m_imageWnd.SendMessage(WM_PRINTCLIENT, reinterpret_cast<WPARAM>(m.dc), PRF_CLIENT);
    EXPECT_EQ(kWhite, m.At(5, 5)) << c.what;
  }
  const size_t grown = PeakWorkingSet() - before;
  // The bound allows four bytes for each pixel up to the preview limit, over all four cases
  // together. Unpacked, the 20000 x 20000 picture alone has 400 million grey pixels.
  EXPECT_LT(grown, static_cast<size_t>(kMaxPreviewPixels * 4)) << grown;
}

TEST_F(PreviewDialogTest, SmallSizeSnapsTo200) {
  Open(Write("a.txt", "abc\n"));
  // Both sides are below the minimum here. In the second move only the height is, so the width of
  // 300 must survive.
  dlg->MoveWindow(10, 10, 150, 150);
  guitest::Pump();
  CRect rc;
  dlg->GetWindowRect(&rc);
  EXPECT_EQ(200, rc.Width());
  EXPECT_EQ(200, rc.Height());
  dlg->MoveWindow(10, 10, 300, 120);
  dlg->GetWindowRect(&rc);
  EXPECT_EQ(300, rc.Width());
  EXPECT_EQ(200, rc.Height());
}

TEST_F(PreviewDialogTest, MissingFileLeavesTheViewsEmpty) {
  // The file is never written, yet Open still expects the dialog to be created.
  Open(dir + "gone.txt");
  EXPECT_EQ(0, dlg->m_nTextLines);
  EXPECT_EQ(0, dlg->m_nHexLines);
  // Starting from -1 shows that the call really wrote both ends of the range, as the expected
  // values are 0.
  int lo = -1, hi = -1;
  dlg->m_scrollModel.GetScrollRange(&lo, &hi);
  EXPECT_EQ(0, lo);
  EXPECT_EQ(0, hi);
  EXPECT_EQ(0, CurrentTab());
}

}  // namespace
