// The two-pane splitter that keeps one pane's size: layout on resize, limits
// after a drag, flat bars.
#include <gtest/gtest.h>

#include "uicontrol/ex_splitter_wnd.h"

namespace {

// A drag is imitated in two steps: the framework's own size setter and RecalcLayout put the panes
// where a drag would leave them, then WM_LBUTTONUP makes the splitter apply its limits. No button
// press is sent, so the limits must not depend on one.
class SplitterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(parent_.CreateEx(0, AfxRegisterWndClass(0), "parent", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 600,
                                 600, nullptr, nullptr));
  }
  void TearDown() override { parent_.DestroyWindow(); }

  void Create(CExSplitterWnd& s, int rows, int cols) {
    ASSERT_TRUE(s.CreateStatic(&parent_, rows, cols));
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) ASSERT_TRUE(s.CreateView(r, c, RUNTIME_CLASS(CWnd), CSize(50, 50), nullptr));
    s.MoveWindow(0, 0, 400, 500);
  }
  // Paints the bars into a memory DC the way the framework does on WM_PAINT.
  void PaintBar(CExSplitterWnd& s) {
    CClientDC dc(&s);
    CRect rc;
    s.GetClientRect(&rc);
    s.OnDrawSplitter(&dc, CSplitterWnd::splitBar, rc);
  }
  int PaneHeight(CExSplitterWnd& s, int row) {
    CRect rc;
    s.GetPane(row, 0)->GetClientRect(&rc);
    return rc.Height();
  }
  int PaneWidth(CExSplitterWnd& s, int col) {
    CRect rc;
    s.GetPane(0, col)->GetClientRect(&rc);
    return rc.Width();
  }
  CWnd parent_;
};

TEST_F(SplitterTest, LowerRowKeepsItsHeightOnResize) {
  CExSplitterWnd s;
  Create(s, 2, 1);
  // Row 1 gets a height of 100 with limits of 100 and 340. The upper row takes up the whole
  // change: going from 500 to 560 adds 60 pixels to it and none to the lower row.
  s.SetRowInfo(1, 100, 100, 340);
  EXPECT_EQ(1, s.GetSplitType());
  PaintBar(s);
  EXPECT_GT(s.GetBarSize(), 0);
  EXPECT_EQ(100, PaneHeight(s, 1));
  s.MoveWindow(0, 0, 400, 560);
  EXPECT_EQ(100, PaneHeight(s, 1));
  s.MoveWindow(0, 0, 400, 300);
  EXPECT_EQ(100, PaneHeight(s, 1));
}

TEST_F(SplitterTest, DragLimitsOfTheFixedRow) {
  CExSplitterWnd s;
  Create(s, 2, 1);
  s.SetRowInfo(1, 100, 100, 340);
  PaintBar(s);
  CRect client;
  // The lower pane gets what the upper row and the bar leave, here about 40 pixels, which is below
  // its minimum of 100.
  s.GetClientRect(&client);
  // A drag that left the lower pane too small: it comes back to the minimum.
  s.CSplitterWnd::SetRowInfo(0, client.Height() - s.GetBarSize() - 40, 0);
  s.RecalcLayout();
  s.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
  EXPECT_EQ(100, PaneHeight(s, 1));
  // Too large: the maximum.
  s.CSplitterWnd::SetRowInfo(0, 30, 0);
  s.RecalcLayout();
  s.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
  EXPECT_EQ(340, PaneHeight(s, 1));
  // Within its limits, but the upper pane below 20 pixels: the upper pane gets 20.
  s.MoveWindow(0, 0, 400, 350);
  s.CSplitterWnd::SetRowInfo(0, 5, 0);
  s.RecalcLayout();
  s.GetClientRect(&client);
  // In a splitter 350 high, an upper row of 5 leaves the lower one at most 340. The maximum
  // therefore cannot be what moves the bar, and only the 20-pixel rule is tested.
  ASSERT_LE(PaneHeight(s, 1), 340);
  s.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
  EXPECT_EQ(20, PaneHeight(s, 0));
}

TEST_F(SplitterTest, FixedColumnLimits) {
  CExSplitterWnd s;
  Create(s, 1, 2);
  s.SetColumnInfo(0, 200, 100, 300);
  EXPECT_EQ(2, s.GetSplitType());
  PaintBar(s);
  EXPECT_EQ(200, PaneWidth(s, 0));
  // Here the fixed pane is the first one, so the framework's setter changes its width directly: 50
  // is raised to 100 and, further down, 380 is cut to 300.
  s.CSplitterWnd::SetColumnInfo(0, 50, 0);
  s.RecalcLayout();
  s.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
  EXPECT_EQ(100, PaneWidth(s, 0));
  s.CSplitterWnd::SetColumnInfo(0, 380, 0);
  s.RecalcLayout();
  s.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
  EXPECT_EQ(300, PaneWidth(s, 0));
}

TEST_F(SplitterTest, BarsAreFlatInTheirColour) {
  CExSplitterWnd s;
  Create(s, 2, 1);
  s.SetBkColor(RGB(206, 219, 239));
  HDC screen = ::GetDC(nullptr);
  HDC mem = ::CreateCompatibleDC(screen);
  // The bitmap is made from the screen DC because one made from a new memory DC would be
  // monochrome and lose the colour.
  HBITMAP bmp = ::CreateCompatibleBitmap(screen, 20, 20);
  ::ReleaseDC(nullptr, screen);
  HGDIOBJ old = ::SelectObject(mem, bmp);
  CDC* dc = CDC::FromHandle(mem);
  const CSplitterWnd::ESplitType kinds[] = {CSplitterWnd::splitBox, CSplitterWnd::splitIntersection,
                                            CSplitterWnd::splitBorder};
  // Blackening between kinds keeps a colour left by one kind from passing for the next.
  for (CSplitterWnd::ESplitType k : kinds) {
    ::PatBlt(mem, 0, 0, 20, 20, BLACKNESS);
    s.OnDrawSplitter(dc, k, CRect(0, 0, 20, 20));
    EXPECT_EQ(RGB(206, 219, 239), ::GetPixel(mem, 10, 10)) << k;
  }
  // The framework passes a null DC to have the area invalidated instead of drawn, so this is a
  // normal call.
  s.OnDrawSplitter(nullptr, CSplitterWnd::splitBar, CRect(0, 0, 20, 20));  // no DC: nothing
  // Split type 0 keeps the framework's layout, with the default flat colour.
  CExSplitterWnd plain;
  Create(plain, 2, 1);
  EXPECT_EQ(0, plain.GetSplitType());
  ::PatBlt(mem, 0, 0, 20, 20, BLACKNESS);
  plain.OnDrawSplitter(dc, CSplitterWnd::splitBar, CRect(0, 0, 20, 20));
  EXPECT_EQ(RGB(239, 239, 247), ::GetPixel(mem, 10, 10));
  EXPECT_EQ(0, plain.GetBarSize());
  ::SelectObject(mem, old);
  ::DeleteObject(bmp);
  ::DeleteDC(mem);
}

}  // namespace
