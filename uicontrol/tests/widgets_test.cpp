// The drawing helpers and widgets painted into memory DCs and read back by
// pixels, under wine; the program's resources give them their bitmaps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "uicontrol/extend_header_ctrl.h"
#include "uicontrol/public/fault_guard.h"
#include "uicontrol/public/public_api.h"
#include "uicontrol/tests/gui_support.h"
#include "uicontrol/wizard/button_plus.h"
#include "uicontrol/wizard/hyperlink.h"
#include "uicontrol/xp_menu.h"

// The application object is constructed with the program's other globals, before any module handle
// is known; WidgetEnvironment::SetUp gives it the handle before the first test runs.
CWinApp theTestApp(nullptr);

namespace {

class WidgetEnvironment : public ::testing::Environment {
 public:
  // googletest runs this once, ahead of the first test, so each test finds the module handle, the
  // common controls and the message box hook in place.
  void SetUp() override {
    theTestApp.SetModuleInfo(::GetModuleHandleA(nullptr), const_cast<LPSTR>(""), SW_SHOW);
    INITCOMMONCONTROLSEX icc = {sizeof icc, 0xFF};
    InitCommonControlsEx(&icc);
    // A box that no test expects becomes a failure instead of a modal window that would block the
    // run. Tests that expect a box put in their own hook and restore this one afterwards.
    AfxSetMessageBoxHook([](HWND, LPCSTR text, LPCSTR, UINT) {
      ADD_FAILURE() << "unexpected message box: " << text;
      return IDCANCEL;
    });
  }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new WidgetEnvironment);

using guitest::MemoryDC;

// A w x h bitmap: key colour everywhere but a centre square of another colour.
HBITMAP KeyedBitmap(int w, int h, COLORREF key, COLORREF centre) {
  MemoryDC m(w, h, key);
  // For 20 x 20 the square runs from 5 up to but not including 15, so bitmap pixel (1, 1) has the
  // key colour and (10, 10) the centre colour. The tests below pick their probe points from this.
  RECT rc = {w / 4, h / 4, 3 * w / 4, 3 * h / 4};
  HBRUSH b = ::CreateSolidBrush(centre);
  ::FillRect(m.dc, &rc, b);
  ::DeleteObject(b);
  ::SelectObject(m.dc, m.old);
  // The picture has just been taken out of the DC, as a bitmap can be selected into only one DC at
  // a time. The caller owns it and must delete it or attach it to an object that does.
  HBITMAP out = m.bmp;
  m.bmp = ::CreateCompatibleBitmap(m.dc, 1, 1);  // the destructor frees this one instead
  // SelectObject answers the bitmap it replaces, so m.old again holds the DC's original one, as
  // before the swap.
  m.old = ::SelectObject(m.dc, m.bmp);
  return out;
}

const COLORREF kMagenta = RGB(255, 0, 255);
const COLORREF kGreen = RGB(0, 160, 0);
const COLORREF kGrey = RGB(90, 90, 90);

// Pictures drawn over a key colour: every pixel is the key or plainly
// another colour, so that no near-key edge shows through the mask as a
// coloured fringe round the check boxes, folders and devices.
TEST(KeyedPictures, HaveNoEdgesBlendedWithTheirKey) {
  const COLORREF kRed = RGB(255, 0, 0);
  const struct {
    int id;
    COLORREF key;
  } pictures[] = {{208, kRed}, {314, kRed}, {211, kMagenta}, {212, kMagenta}, {213, kMagenta}, {352, kMagenta},
                  {353, kMagenta}, {354, kMagenta}, {357, kMagenta}, {358, kMagenta}, {392, kMagenta},
                  {420, kMagenta}};
  for (const auto& p : pictures) {
    // The two zeros keep each picture at its own size, and LR_CREATEDIBSECTION keeps its stored
    // colours rather than converting them to the display's format, which could shift a pixel away
    // from the exact key.
    HBITMAP b = static_cast<HBITMAP>(::LoadImageA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(p.id), IMAGE_BITMAP, 0,
                                                  0, LR_CREATEDIBSECTION));
    ASSERT_NE(nullptr, b) << p.id;
    const SIZE size = GetBitmapSize(b);
    MemoryDC m(size.cx, size.cy, RGB(0, 0, 0));
    DrawBitmap(m.dc, b, CRect(0, 0, size.cx, size.cy));
    int blended = 0;
    for (int y = 0; y < size.cy; ++y)
      for (int x = 0; x < size.cx; ++x) {
        const COLORREF c = m.At(x, y);
        // The distance from the key is the sum of the three channel differences. Against magenta,
        // (230, 20, 240) gives 25 + 20 + 15 = 60 and counts as blended; an exact key pixel gives 0
        // and is let through, and so is any distance of 96 or more.
        const int d = std::abs(GetRValue(c) - GetRValue(p.key)) + std::abs(GetGValue(c) - GetGValue(p.key)) +
                      std::abs(GetBValue(c) - GetBValue(p.key));
        if (c != p.key && d < 96) ++blended;
      }
    // One check on the total gives a single failure per picture, not one per pixel, and the loop
    // goes on to the next picture.
    EXPECT_EQ(0, blended) << "bitmap " << p.id;
    ::DeleteObject(b);
  }
}

TEST(DrawingHelpers, DrawBitmapCopiesWithoutStretching) {
  HBITMAP b = KeyedBitmap(20, 20, kMagenta, kGreen);
  SIZE s = GetBitmapSize(b);
  EXPECT_EQ(20, s.cx);
  EXPECT_EQ(20, s.cy);
  MemoryDC target(60, 60, kGrey);
  // The bitmap covers target pixels 10 to 29, so (20, 20) is its own pixel (10, 10). (35, 35) lies
  // inside the rectangle but past the bitmap, where stretching would show.
  DrawBitmap(target.dc, b, CRect(10, 10, 60, 60));  // wider than the bitmap
  EXPECT_EQ(kMagenta, target.At(10, 10));
  EXPECT_EQ(kGreen, target.At(20, 20));
  EXPECT_EQ(kGrey, target.At(35, 35));  // no stretching past 20 x 20
  EXPECT_EQ(kGrey, target.At(5, 5));
  ::DeleteObject(b);
}

TEST(DrawingHelpers, TransparentBitmapShowsTheTargetsBackgroundColour) {
  HBITMAP b = KeyedBitmap(20, 20, kMagenta, kGreen);
  MemoryDC target(40, 40, kGrey);
  ::SetBkColor(target.dc, RGB(255, 255, 255));
  // No key colour is passed here, and the key pixels come out in the DC's background colour, not
  // as the grey underneath. Drawn at (5, 5), target (6, 6) is bitmap pixel (1, 1) and (15, 15) is
  // (10, 10).
  DrawTransparentBitmap(target.dc, b, 5, 5, 20, 20, 0, 0);
  EXPECT_EQ(RGB(255, 255, 255), target.At(6, 6));  // key pixel: the background colour
  EXPECT_EQ(kGreen, target.At(15, 15));
  EXPECT_EQ(kGrey, target.At(30, 30));  // outside the drawn area
  ::DeleteObject(b);
}

TEST(DrawingHelpers, MaskedBitmapDrawTransparentKeepsWhatTheDcShows) {
  CMaskedBitmap bitmap;
  // Attach hands the bitmap to the object, whose destructor deletes it, so there is no
  // DeleteObject at the end of this test.
  bitmap.Attach(KeyedBitmap(20, 20, kMagenta, kGreen));
  MemoryDC target(40, 40, kGrey);
  CDC* dc = CDC::FromHandle(target.dc);
  // Unlike DrawTransparentBitmap above, this takes the key as an argument and leaves the target's
  // own pixels where the key was.
  bitmap.DrawTransparent(dc, 10, 10, kMagenta);
  EXPECT_EQ(kGrey, target.At(11, 11));  // key pixel: the target shows through
  EXPECT_EQ(kGreen, target.At(20, 20));
  // The plain draw takes no position and starts at (0, 0); the key is then an ordinary colour and
  // gets painted.
  bitmap.Draw(dc);
  EXPECT_EQ(kMagenta, target.At(0, 0));
}

TEST(DrawingHelpers, CacheDcCopiesItsPictureOnDestruction) {
  MemoryDC target(30, 30, kGrey);
  CDC* dc = CDC::FromHandle(target.dc);
  {
    // The inner block sets the cache's lifetime: its destructor at the closing brace does the
    // copy, so the checks must sit on both sides of that brace.
    CacheDC cache(dc, 30, 30);
    cache.m_dcMem.FillSolidRect(0, 0, 30, 30, kGreen);
    EXPECT_EQ(kGrey, target.At(5, 5));  // nothing reaches the target before the end
  }
  EXPECT_EQ(kGreen, target.At(5, 5));
  // The last pixel of the 30 x 30 area, which a copy one pixel short would leave grey.
  EXPECT_EQ(kGreen, target.At(29, 29));
}

TEST(FormatHelpers, CStringForms) {
  // One byte over 1024 x 1024, which is lost in the rounding to two decimals.
  EXPECT_EQ(CString("1.00 MB"), FormatByteSize(1048577));
  // 4294967295 sectors of 512 bytes are 512 bytes short of 2048 GB. The product needs 41 bits, so
  // a 32-bit multiplication would give a far smaller size.
  EXPECT_EQ(CString("2048.00 GB"), FormatSectorSize(0xFFFFFFFFu));
  EXPECT_EQ(CString("NTFS"), FormatFileSystemType(3));
  EXPECT_EQ(CString(""), FormatFileSystemType(-1));
  // SYSTEMTIME has the day of the week third, here 0, which the conversion ignores; the 5 is the
  // day. The expected text shows that single digits get no leading zero.
  SYSTEMTIME st = {2009, 3, 0, 5, 7, 4, 9, 0};
  FILETIME ft;
  SystemTimeToFileTime(&st, &ft);
  EXPECT_EQ(CString("2009-3-5 7:4:9"), FormatFileTime(ft));
}

TEST(FormatHelpers, NtfsVolumeTest) {
  EXPECT_FALSE(IsNTFSVolume(nullptr));
  EXPECT_FALSE(IsNTFSVolume("Q:\\"));  // no such drive
  char fs[32] = {};
  // The file system of C: depends on the machine, so the expected answer is worked out from what
  // the system reports, and the check is skipped if it reports nothing.
  if (GetVolumeInformationA("C:\\", nullptr, 0, nullptr, nullptr, nullptr, fs, sizeof fs)) {
    EXPECT_EQ(strncmp(fs, "NTFS", 4) == 0, IsNTFSVolume("C:\\") != FALSE);
  }
}

TEST(FormatHelpers, ShellFileInfoFallsBackToTheProgramIcon) {
  EXPECT_EQ(0u, GetShellFileInfo("x", 0, nullptr, 0));
  SHFILEINFOA info;
  // A path that does not exist, asked without the file-attribute flag: the shell fails.
  DWORD_PTR r = GetShellFileInfo("Q:\\no\\such\\file.none", 0, &info, SHGFI_ICON | SHGFI_SMALLICON);
  // The fall-back answers with a new image list holding one icon, at index 0. It belongs to the
  // caller, hence the ImageList_Destroy below.
  ASSERT_NE(0u, r);
  EXPECT_NE(nullptr, info.hIcon);
  EXPECT_EQ(0, info.iIcon);
  EXPECT_EQ(1, ImageList_GetImageCount(reinterpret_cast<HIMAGELIST>(r)));
  ImageList_Destroy(reinterpret_cast<HIMAGELIST>(r));
  // A type the shell knows answers as the shell does.
  r = GetShellFileInfo(".txt", FILE_ATTRIBUTE_NORMAL, &info, SHGFI_USEFILEATTRIBUTES | SHGFI_TYPENAME);
  // SHGFI_USEFILEATTRIBUTES makes the shell go by the extension alone, so no such file has to
  // exist. Without an icon or image list flag the result only says success, and there is nothing
  // to destroy.
  EXPECT_NE(0u, r);
}

// A parent window for the controls under test.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(parent_.CreateEx(0, AfxRegisterWndClass(0), "parent", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr,
                                 nullptr));
  }
  // This runs after the test body has returned, so control objects local to a test are destructed
  // before their parent window goes.
  void TearDown() override { parent_.DestroyWindow(); }
  CWnd parent_;
};

// What a prompt receiver was told.
class PromptLog : public IButtonPromptChange {
 public:
  void ShowPrompt(UINT nCtrlID, const CString& strPromptText) override {
    // The brackets make an empty text and leading or trailing spaces visible in the comparison.
    calls.push_back("show " + std::to_string(nCtrlID) + " [" + std::string(strPromptText) + "]");
  }
  void RestorePrompt(UINT nCtrlID) override { calls.push_back("restore " + std::to_string(nCtrlID)); }
  std::vector<std::string> calls;
};

// Paints the button's owner draw for one state into a memory DC and answers
// the colour at the centre.
COLORREF PaintState(CButtonPlus& button, UINT state, UINT action = ODA_DRAWENTIRE) {
  MemoryDC m(110, 30, RGB(1, 2, 3));
  DRAWITEMSTRUCT dis = {};
  dis.CtlType = ODT_BUTTON;
  dis.itemAction = action;
  dis.itemState = state;
  dis.hDC = m.dc;
  dis.rcItem = {0, 0, 110, 30};
  // DrawItem is called directly, without a WM_DRAWITEM message, so the outcome rests only on the
  // state passed in and the button's own hover flag.
  button.DrawItem(&dis);
  return m.At(3, 15);  // left of the caption, inside the border
}

TEST_F(WindowTest, ButtonPlusStates) {
  CButtonPlus home(149, 150, 151, 152);
  // The empty rectangle does not matter: PreCreateWindow replaces the size with that of the normal
  // bitmap.
  ASSERT_TRUE(home.Create("", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(0, 0, 0, 0), &parent_, 1003));
  EXPECT_EQ(CSize(110, 30), home.GetBitmapSize());
  home.SetPosition(10, 20);
  CRect rc;
  home.GetWindowRect(&rc);
  parent_.ScreenToClient(&rc);
  // The right and bottom edges are 10 + 110 and 20 + 30. GetWindowRect answers in screen
  // coordinates, so the rectangle is first converted to the parent's.
  EXPECT_EQ(CRect(10, 20, 120, 50), rc);

  const COLORREF normal = PaintState(home, 0);
  const COLORREF pushed = PaintState(home, ODS_SELECTED);
  const COLORREF disabled = PaintState(home, ODS_DISABLED);
  EXPECT_NE(normal, pushed);
  EXPECT_NE(normal, disabled);
  // The message is sent by hand, so the test does not depend on where the real pointer is.
  home.SendMessage(WM_MOUSEHOVER);
  EXPECT_TRUE(home.IsHovering());
  const COLORREF hover = PaintState(home, 0);
  EXPECT_NE(normal, hover);
  EXPECT_EQ(pushed, PaintState(home, ODS_SELECTED));  // pushed wins over hover
  // A focus change that is not "focused only" ends the hover look.
  EXPECT_EQ(pushed, PaintState(home, ODS_SELECTED | ODS_FOCUS, ODA_FOCUS));
  // The state was selected and focused together, which differs from ODS_FOCUS alone, so DrawItem
  // cleared the flag. The pushed picture drawn in that call would not have shown this.
  EXPECT_FALSE(home.IsHovering());
  EXPECT_EQ(normal, PaintState(home, 0));
  home.SendMessage(WM_MOUSELEAVE);

  // Without a pushed bitmap a pressed button shows its hover bitmap while
  // hovered, else its normal one.
  CButtonPlus mode(139, 140, 141, 0);
  ASSERT_TRUE(mode.Create("", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(0, 0, 0, 0), &parent_, 1000));
  // A zero id leaves that bitmap object without a handle, and DrawItem then passes over it to the
  // next picture in its order.
  CButtonPlus noPush(139, 140, 0, 0);
  ASSERT_TRUE(noPush.Create("", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(0, 0, 0, 0), &parent_, 1005));
  const COLORREF modeNormal = PaintState(noPush, 0);
  EXPECT_EQ(modeNormal, PaintState(noPush, ODS_SELECTED));
  noPush.SendMessage(WM_MOUSEHOVER);
  const COLORREF modeHover = PaintState(noPush, 0);
  EXPECT_NE(modeNormal, modeHover);
  EXPECT_EQ(modeHover, PaintState(noPush, ODS_SELECTED));
  // Without a disabled bitmap a disabled button looks normal.
  noPush.SendMessage(WM_MOUSELEAVE);
  EXPECT_EQ(modeNormal, PaintState(noPush, ODS_DISABLED));

  // Four zero ids change nothing.
  home.OwerLoadBitmap(0, 0, 0, 0);
  // AttachResource returns on a zero id before it deletes anything, so the bitmaps loaded by the
  // constructor are still there.
  EXPECT_EQ(normal, PaintState(home, 0));
  EXPECT_EQ(pushed, PaintState(home, ODS_SELECTED));
}

TEST_F(WindowTest, ButtonPlusPrompts) {
  // The log is declared before the buttons, so it outlives the raw pointers they keep to it.
  PromptLog log;
  CButtonPlus a(139, 140, 141, 0), b(142, 143, 144, 0), c(145, 146, 147, 0);
  ASSERT_TRUE(a.Create("", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(0, 0, 0, 0), &parent_, 1000));
  ASSERT_TRUE(b.Create("", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(0, 0, 0, 0), &parent_, 1001));
  ASSERT_TRUE(c.Create("", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(0, 0, 0, 0), &parent_, 1002));
  a.SetPrompt(&log, "  Lumaret  ");
  b.SetPrompt(&log, "");
  a.SendMessage(WM_MOUSEHOVER);
  a.SendMessage(WM_MOUSELEAVE);
  b.SendMessage(WM_MOUSEHOVER);
  b.SendMessage(WM_MOUSELEAVE);
  // No receiver: hover still switches the picture.
  c.SendMessage(WM_MOUSEHOVER);
  EXPECT_TRUE(c.IsHovering());
  c.SendMessage(WM_MOUSELEAVE);
  EXPECT_FALSE(c.IsHovering());
  // Spaces are passed on untrimmed, and an empty text still gives both calls. The list also shows
  // that c, which has no receiver, added nothing.
  EXPECT_EQ((std::vector<std::string>{"show 1000 [  Lumaret  ]", "restore 1000", "show 1001 []", "restore 1001"}),
            log.calls);
  // A null receiver switches prompts off.
  a.SetPrompt(nullptr, "x");
  a.SendMessage(WM_MOUSEHOVER);
  EXPECT_EQ(4u, log.calls.size());
  // The text is stored even though the receiver is null.
  EXPECT_STREQ("x", a.GetPromptText());
  // Subclassing adds the owner-draw style.
  CButtonPlus sub(149, 150, 151, 152);
  HWND plain = ::CreateWindowExA(0, "BUTTON", "", WS_CHILD | BS_PUSHBUTTON, 0, 0, 10, 10, parent_.GetSafeHwnd(),
                                 reinterpret_cast<HMENU>(1234), nullptr, nullptr);
  ASSERT_TRUE(sub.SubclassWindow(plain));
  // The button type is a number in the low four bits, not a set of flags. Adding BS_OWNERDRAW
  // gives exactly that type because BS_PUSHBUTTON is 0.
  EXPECT_EQ(static_cast<DWORD>(BS_OWNERDRAW), sub.GetStyle() & BS_TYPEMASK);
}

TEST(XPMenu, DrawsCellsFlatAndSkipsItemsWithoutText) {
  CXPMenu menu;
  EXPECT_EQ(RGB(107, 150, 231), menu.m_crBackground);
  MEASUREITEMSTRUCT mis = {};
  menu.MeasureItem(&mis);
  EXPECT_EQ(70u, mis.itemWidth);
  EXPECT_EQ(22u, mis.itemHeight);

  // The item's text travels as a plain pointer in itemData, so the array must live as long as
  // items are drawn from it.
  static char text[] = "Help";
  // Room for three cells of the measured 70 x 22 size, one below the other, so each draw can be
  // checked without overwriting the one before.
  MemoryDC m(70, 66, kGrey);
  DRAWITEMSTRUCT dis = {};
  dis.CtlType = ODT_MENU;
  dis.hDC = m.dc;
  dis.itemData = reinterpret_cast<ULONG_PTR>(text);
  dis.rcItem = {0, 0, 70, 22};
  menu.DrawItem(&dis);
  EXPECT_EQ(RGB(107, 150, 231), m.At(2, 2));
  dis.itemState = ODS_SELECTED;
  dis.rcItem = {0, 22, 70, 44};
  menu.DrawItem(&dis);
  EXPECT_EQ(RGB(0, 0, 0), m.At(0, 30));           // the one-pixel black frame
  // The selected fill is lighter than the plain one in each channel: 127 against 107, 170 against
  // 150 and 241 against 231.
  EXPECT_EQ(RGB(127, 170, 241), m.At(3, 24));     // the selected fill
  // The state is still ODS_SELECTED from the cell above, so a selected item without text paints
  // neither frame nor fill.
  dis.itemData = 0;
  dis.rcItem = {0, 44, 70, 66};
  menu.DrawItem(&dis);
  EXPECT_EQ(kGrey, m.At(3, 50));  // no text: nothing painted
  // A new DC starts out OPAQUE, and after the draws its background mode is the same.
  EXPECT_EQ(OPAQUE, ::GetBkMode(m.dc));
}

TEST_F(WindowTest, HeaderCtrlHelpers) {
  CExtendHeaderCtrl header;
  EXPECT_EQ(20, header.GetHeight());  // no window yet
  ASSERT_TRUE(header.Create(WS_CHILD | WS_VISIBLE | HDS_HORZ, CRect(0, 0, 300, 24), &parent_, 77));
  HDITEMA item = {};
  item.mask = HDI_WIDTH | HDI_TEXT;
  item.pszText = const_cast<char*>("Name");
  item.cxy = 120;
  header.InsertItem(0, &item);
  // The same structure is inserted again with another width, so the total is 120 + 80 = 200.
  item.cxy = 80;
  header.InsertItem(1, &item);
  EXPECT_EQ(200, header.GetTotalWidth());
  EXPECT_EQ(80, header.GetItemWidth(1));
  // An index past the last item gives a width of 0.
  EXPECT_EQ(0, header.GetItemWidth(7));
  EXPECT_EQ(24, header.GetHeight());
  // The reflected custom draw: blue text, own font, for every stage.
  MemoryDC m(10, 10, kGrey);
  NMCUSTOMDRAW cd = {};
  // The notification goes to the parent, which reflects it to the control that hwndFrom names. The
  // header's own painting plays no part.
  cd.hdr.hwndFrom = header.GetSafeHwnd();
  cd.hdr.idFrom = 77;
  cd.hdr.code = NM_CUSTOMDRAW;
  cd.dwDrawStage = CDDS_ITEMPREPAINT | CDDS_SUBITEM;
  cd.hdc = m.dc;
  LRESULT r = parent_.SendMessage(WM_NOTIFY, 77, reinterpret_cast<LPARAM>(&cd));
  EXPECT_EQ(0x22, r);
  EXPECT_EQ(RGB(0, 0, 255), ::GetTextColor(m.dc));
  cd.dwDrawStage = CDDS_PREPAINT;
  EXPECT_EQ(0x22, parent_.SendMessage(WM_NOTIFY, 77, reinterpret_cast<LPARAM>(&cd)));
}

TEST(FaultGuard, CatchesFaultsAndNests) {
  DWORD code = 1;
  // The same variable is the body's argument and the result: it starts at 1, the body makes it 7,
  // and the 0 below shows that the guard stores its result after the body has returned.
  EXPECT_TRUE(RunFaultGuarded([](void* p) { *static_cast<int*>(p) = 7; }, &code, &code));
  EXPECT_EQ(0u, code);
  int reached = 0;
  EXPECT_FALSE(RunFaultGuarded(
      [](void* p) {
        // volatile keeps the compiler from dropping or merging the stores around the null write,
        // so the value of reached tells how far the body got.
        volatile int* r = static_cast<volatile int*>(p);
        *r = 1;
        volatile int* nowhere = nullptr;
        *nowhere = 2;
        *r = 3;
      },
      &reached, &code));
  // The 1 was stored before the fault, and the 3 after it never was: the guard abandons the rest
  // of the body and does not resume it.
  EXPECT_EQ(1, reached);
  EXPECT_EQ(static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION), code);
  // An inner guard takes its own fault; the outer call goes on.
  EXPECT_TRUE(RunFaultGuarded(
      [](void* p) {
        int* r = static_cast<int*>(p);
        *r = RunFaultGuarded([](void*) { volatile int* z = nullptr; *z = 0; }, nullptr) ? 10 : 20;
      },
      &reached));
  // The inner call answered false, which stored 20, and the outer body then ran to its end and
  // counted as a success.
  EXPECT_EQ(20, reached);
  // Many faults in a row would bring out state that one caught fault leaves behind for the next.
  for (int i = 0; i < 200; ++i)
    ASSERT_FALSE(RunFaultGuarded([](void*) { volatile int* z = nullptr; (void)*z; }, nullptr));
}

TEST(HyperLink, ErrorTexts) {
  EXPECT_EQ(CString("A sharing violation occurred."), CHyperLink::ErrorText(26));
  // A code without a text of its own is put into the message as a number.
  EXPECT_EQ(CString("Unknown Error (40) occurred."), CHyperLink::ErrorText(40));
  EXPECT_EQ(CString("The operating system is out\nof memory or resources."), CHyperLink::ErrorText(0));
  EXPECT_EQ(CString("The specified dynamic-link library is not found."), CHyperLink::ErrorText(32));
}

TEST(HyperLink, BrowserFallbackQuotesTheAddress) {
  // The template's own quotes round %1 are not doubled. The next case has a bare %1, which gains
  // quotes, and the one after has no %1, so the quoted address goes at the end.
  EXPECT_EQ(CString("\"C:\\b\\browser.exe\" \"http://x/?a=1&b=2\""),
            CHyperLink::BrowserCommandLine("\"C:\\b\\browser.exe\" \"%1\"", "http://x/?a=1&b=2"));
  EXPECT_EQ(CString("C:\\b\\browser.exe -nohome \"http://x/\""),
            CHyperLink::BrowserCommandLine("C:\\b\\browser.exe -nohome %1", "http://x/"));
  EXPECT_EQ(CString("browser.exe \"http://x/ -evil\""), CHyperLink::BrowserCommandLine("browser.exe", "http://x/ -evil"));
  // An address with a quote could end the argument: no fall-back then.
  EXPECT_EQ(CString(""), CHyperLink::BrowserCommandLine("browser.exe %1", "http://x/\" -evil \""));
  EXPECT_EQ(CString(""), CHyperLink::BrowserCommandLine("", "http://x/"));
}

TEST_F(WindowTest, HyperLinkHoverCursorAndUnderline) {
  HWND st = ::CreateWindowExA(0, "STATIC", "http://example.invalid/", WS_CHILD | WS_VISIBLE, 10, 10, 300, 20,
                              parent_.GetSafeHwnd(), reinterpret_cast<HMENU>(1219), nullptr, nullptr);
  CHyperLink link;
  ASSERT_TRUE(link.SubclassWindow(st));
  EXPECT_EQ(CString("http://example.invalid/"), link.GetURL());
  // The control was created without SS_NOTIFY, so subclassing added it; a static control tells its
  // parent about clicks only with that style.
  EXPECT_TRUE(link.GetStyle() & SS_NOTIFY);
  EXPECT_NE(nullptr, link.GetLinkCursor());  // winhlp32's hand or the system's
  EXPECT_EQ(-1, link.GetUnderline());
  // The control is 300 pixels wide, so x = 2 is inside and x = 2000 is outside. The second message
  // alone ends the hover, with no leave message.
  link.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(2, 2));
  EXPECT_TRUE(link.IsHovering());
  link.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(2000, 2));
  EXPECT_FALSE(link.IsHovering());
  link.SetUnderline(1);
  EXPECT_EQ(1, link.GetUnderline());
  // A failed open reports the reason and leaves the link unvisited.
  CHyperLink::OpenUrlHook old = CHyperLink::SetOpenUrlHook([](const char*) {
    // This follows ShellExecute, which answers an error code of 32 or less cast to an instance
    // handle.
    return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(26));
  });
  std::vector<std::string> boxes;
  AFX_MESSAGEBOX_HOOK oldBox = AfxSetMessageBoxHook([&boxes](HWND, LPCSTR text, LPCSTR, UINT) {
    boxes.push_back(text);
    return IDOK;
  });
  link.ReportError(26);
  // Both hooks go back before the first ASSERT, which leaves the test at once on failure; the box
  // hook refers to the local vector and must not outlive it.
  CHyperLink::SetOpenUrlHook(old);
  AfxSetMessageBoxHook(oldBox);
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ("Unable to open hyperlink:\n\nA sharing violation occurred.", boxes[0]);
  EXPECT_FALSE(link.IsVisited());
}

TEST_F(WindowTest, FolderLinkToAMissingFolderSaysPathInvalid) {
  HWND st = ::CreateWindowExA(0, "STATIC", "C:\\out", WS_CHILD | WS_VISIBLE | SS_NOTIFY, 10, 10, 300, 20,
                              parent_.GetSafeHwnd(), reinterpret_cast<HMENU>(1175), nullptr, nullptr);
  CHyperLink link(TRUE);
  ASSERT_TRUE(link.SubclassWindow(st));
  link.SetURL("Q:\\no\\such\\folder");
  char before[MAX_PATH] = {}, after[MAX_PATH] = {};
  GetCurrentDirectoryA(sizeof before, before);
  std::vector<std::string> boxes;
  AFX_MESSAGEBOX_HOOK old = AfxSetMessageBoxHook([&boxes](HWND, LPCSTR text, LPCSTR, UINT) {
    boxes.push_back(text);
    return IDOK;
  });
  // This is the message a static control sends its parent when clicked; the parent passes it back
  // to the link, so the whole click path runs without a mouse.
  parent_.SendMessage(WM_COMMAND, MAKEWPARAM(1175, STN_CLICKED), reinterpret_cast<LPARAM>(st));
  AfxSetMessageBoxHook(old);
  GetCurrentDirectoryA(sizeof after, after);
  // The current directory belongs to the whole process, so a change left behind here would reach
  // later tests too.
  EXPECT_STREQ(before, after);
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ("Path Invalid!", boxes[0]);
}

}  // namespace
