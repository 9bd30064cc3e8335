// The static splitter: layout, bar dragging and its limits, drawing.
#include <gtest/gtest.h>

#include <vector>

#include "afx_test_support.h"

namespace {
// Created on the heap through its run-time class and deleted by its own PostNcDestroy, so nothing
// else may delete a pane.
class CPane : public CWnd {
  DECLARE_DYNCREATE(CPane)
public:
  void PostNcDestroy() override { delete this; }
};
IMPLEMENT_DYNCREATE(CPane, CWnd)

class CRecordingSplitter : public CSplitterWnd {
public:
  std::vector<ESplitType> drawn;
  // Opens protected metrics to the tests, so that expected sizes can be computed from the
  // splitter's own values.
  int Gap() const { return m_cySplitterGap; }
  int Border() const { return m_cyBorder; }
  void OnDrawSplitter(CDC* pDC, ESplitType nType, const CRect& rect) override {
    // In MFC a call without a device context only invalidates the rectangle. Such calls are
    // forwarded but not recorded as drawing.
    if (pDC) drawn.push_back(nType);
    CSplitterWnd::OnDrawSplitter(pDC, nType, rect);
  }
};

int PaneHeight(CSplitterWnd& s, int row, int col = 0) {
  CRect r;
  s.GetPane(row, col)->GetClientRect(&r);
  return r.Height();
}
int PaneWidth(CSplitterWnd& s, int row, int col) {
  CRect r;
  s.GetPane(row, col)->GetClientRect(&r);
  return r.Width();
}
// GetWindowRect gives screen coordinates, so they are mapped to the splitter's client area before
// being compared.
CPoint PaneTopLeft(CSplitterWnd& s, int row, int col) {
  CRect r;
  s.GetPane(row, col)->GetWindowRect(&r);
  s.ScreenToClient(&r);
  return r.TopLeft();
}
// Sends a whole drag synchronously as one press, one move and one release. Coordinates travel as
// signed 16-bit values: -500 is packed as 65036 and becomes -500 again when the receiver extends
// the sign.
void Drag(CWnd& w, CPoint from, CPoint to) {
  w.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(from.x, from.y));
  w.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM((WORD)(short)to.x, (WORD)(short)to.y));
  w.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM((WORD)(short)to.x, (WORD)(short)to.y));
}

// Declare it before the splitter. Locals are destroyed in reverse order, so the splitter goes
// first, while its parent window still exists.
struct Host {
  CWnd wnd;
  Host() { wnd.CreateEx(0, nullptr, "host", WS_POPUP | WS_VISIBLE, 0, 0, 400, 400, nullptr, nullptr); }
  ~Host() { wnd.DestroyWindow(); }
};
}  // namespace

TEST(Splitter, RowsLayOutWithBordersAndGap) {
  Host host;
  CRecordingSplitter s;
  ASSERT_TRUE(s.CreateStatic(&host.wnd, 2, 1));
  EXPECT_EQ(s.GetDlgCtrlID(), AFX_IDW_PANE_FIRST);
  ASSERT_TRUE(s.CreateView(0, 0, RUNTIME_CLASS(CPane), CSize(0, 0), nullptr));
  ASSERT_TRUE(s.CreateView(1, 0, RUNTIME_CLASS(CPane), CSize(0, 0), nullptr));
  EXPECT_FALSE(s.CreateView(1, 0, RUNTIME_CLASS(CPane), CSize(0, 0), nullptr));  // taken
  // Pane ids are AFX_IDW_PANE_FIRST + row * 16 + column, so row 1, column 0 is 16 past the first.
  EXPECT_EQ(s.GetPane(1, 0)->GetDlgCtrlID(), AFX_IDW_PANE_FIRST + 16);
  int row = -1, col = -1;
  EXPECT_TRUE(s.IsChildPane(s.GetPane(1, 0), &row, &col));
  EXPECT_EQ(row, 1);
  s.SetRowInfo(0, 100, 20);
  s.MoveWindow(0, 0, 200, 300);
  // The height left between the outer borders. Row 0 takes its ideal 100, and the last row gets
  // the rest after the gap.
  const int inside = 300 - 2 * s.Border();
  EXPECT_EQ(PaneHeight(s, 0), 100);
  EXPECT_EQ(PaneHeight(s, 1), inside - 100 - s.Gap());
  EXPECT_EQ(PaneTopLeft(s, 0, 0), CPoint(s.Border(), s.Border()));
  EXPECT_EQ(PaneTopLeft(s, 1, 0).y, s.Border() + 100 + s.Gap());
  EXPECT_EQ(PaneWidth(s, 0, 0), 200 - 2 * s.Border());
  int cur = 0, mn = 0;
  s.GetRowInfo(0, cur, mn);
  EXPECT_EQ(cur, 100);
  EXPECT_EQ(mn, 20);
  // What no pane covers: the bar and the borders.
  EXPECT_EQ(300 - PaneHeight(s, 0) - PaneHeight(s, 1), 2 * s.Border() + s.Gap());
  // An ideal size below the minimum hides the pane.
  s.SetRowInfo(0, 10, 20);
  // SetRowInfo only stores the sizes, and RecalcLayout applies them to the panes.
  s.RecalcLayout();
  EXPECT_EQ(PaneHeight(s, 0), 0);
  // A last pane left below its minimum gives its room to the one before.
  s.SetRowInfo(0, 260, 0);
  // With the border of 2 and gap of 7 that the column test expects, 300 - 4 - 260 - 7 leaves 29
  // for row 1. That is under its minimum of 50, so row 0 takes the full 296, the gap included.
  s.SetRowInfo(1, 0, 50);
  s.RecalcLayout();
  EXPECT_EQ(PaneHeight(s, 1), 0);
  EXPECT_EQ(PaneHeight(s, 0), inside);
  // Drawing goes through OnDrawSplitter: one bar, a border per pane.
  s.SetRowInfo(0, 100, 0);
  s.SetRowInfo(1, 0, 0);
  s.RecalcLayout();
  // Forgets earlier painting. UpdateWindow then paints what the new layout invalidated before it
  // returns.
  s.drawn.clear();
  s.UpdateWindow();
  EXPECT_EQ(std::count(s.drawn.begin(), s.drawn.end(), CSplitterWnd::splitBar), 1);
  EXPECT_EQ(std::count(s.drawn.begin(), s.drawn.end(), CSplitterWnd::splitBorder), 2);
}

TEST(Splitter, DraggingTheBarWithinItsLimits) {
  Host host;
  CRecordingSplitter s;
  ASSERT_TRUE(s.CreateStatic(&host.wnd, 2, 1));
  // The size passed to CreateView becomes the row's ideal height, so no SetRowInfo call is needed.
  ASSERT_TRUE(s.CreateView(0, 0, RUNTIME_CLASS(CPane), CSize(0, 100), nullptr));
  ASSERT_TRUE(s.CreateView(1, 0, RUNTIME_CLASS(CPane), CSize(0, 0), nullptr));
  s.MoveWindow(0, 0, 200, 300);
  const int inside = 300 - 2 * s.Border();
  const int barTop = s.Border() + 100;
  EXPECT_EQ(s.HitTest(CPoint(50, barTop + 1)), CSplitterWnd::vSplitterBar1);
  EXPECT_EQ(s.HitTest(CPoint(50, 50)), CSplitterWnd::noHit);
  // The bar is grabbed 2 pixels below its top, and that offset must not count: moving 50 pixels
  // turns 100 into 150.
  Drag(s, CPoint(50, barTop + 2), CPoint(50, barTop + 52));
  EXPECT_EQ(PaneHeight(s, 0), 150);
  EXPECT_EQ(PaneHeight(s, 1), inside - 150 - s.Gap());
  // Far below: the bar stops at the bottom of the lower pane.
  Drag(s, CPoint(50, s.Border() + 150 + 2), CPoint(50, 5000));
  EXPECT_EQ(PaneHeight(s, 0), inside - s.Gap());
  EXPECT_EQ(PaneHeight(s, 1), 0);
  // Far above: it stops at the top of the upper pane.
  int top = s.Border() + PaneHeight(s, 0);
  Drag(s, CPoint(50, top + 2), CPoint(50, -500));
  EXPECT_EQ(PaneHeight(s, 0), 0);
  EXPECT_EQ(PaneHeight(s, 1), inside - s.Gap());
  // A drag that leaves the pane under its minimum hides it.
  s.SetRowInfo(0, 100, 60);
  s.RecalcLayout();
  // The move is from +2 to -50, which is 52 pixels up. That leaves 48 of the 100, less than the
  // minimum of 60.
  Drag(s, CPoint(50, barTop + 2), CPoint(50, barTop - 50));
  EXPECT_EQ(PaneHeight(s, 0), 0);
  // A click off the bar does nothing.
  s.SetRowInfo(0, 100, 0);
  s.RecalcLayout();
  // The press lands in the upper pane's area and not on the bar, so no tracking starts and the
  // later move is ignored.
  Drag(s, CPoint(50, 20), CPoint(50, 200));
  EXPECT_EQ(PaneHeight(s, 0), 100);
}

TEST(Splitter, ColumnsAndPanesDeletedWithTheSplitter) {
  Host host;
  // On the heap so that the test can delete it while the host window is still alive.
  auto* s = new CRecordingSplitter;
  ASSERT_TRUE(s->CreateStatic(&host.wnd, 1, 2));
  ASSERT_TRUE(s->CreateView(0, 0, RUNTIME_CLASS(CPane), CSize(200, 0), nullptr));
  ASSERT_TRUE(s->CreateView(0, 1, RUNTIME_CLASS(CPane), CSize(0, 0), nullptr));
  s->MoveWindow(0, 0, 500, 200);
  EXPECT_EQ(PaneWidth(*s, 0, 0), 200);
  // Written out in pixels: two borders of 2 and a gap of 7 leave 289 for the second column.
  EXPECT_EQ(PaneWidth(*s, 0, 1), 500 - 4 - 7 - 200);
  int barLeft = 2 + 200;
  EXPECT_EQ(s->HitTest(CPoint(barLeft + 1, 50)), CSplitterWnd::hSplitterBar1);
  Drag(*s, CPoint(barLeft + 1, 50), CPoint(barLeft + 1 - 80, 50));
  EXPECT_EQ(PaneWidth(*s, 0, 0), 120);
  // Keep the handle and not the CWnd pointer, because the pane object deletes itself with its
  // window.
  HWND pane = s->GetPane(0, 1)->m_hWnd;
  delete s;  // destroys the window and its self-deleting panes
  EXPECT_FALSE(::IsWindow(pane));
}

TEST(Splitter, AsTheClientOfAFrame) {
  struct CSplitFrame : CFrameWnd {
    CSplitterWnd split;
    BOOL OnCreateClient(LPCREATESTRUCT, CCreateContext* pContext) override {
      // The && chain stops at the first failure and returns FALSE, which makes the creation of the
      // frame fail too.
      return split.CreateStatic(this, 1, 2) && split.CreateView(0, 0, RUNTIME_CLASS(CPane), CSize(50, 0), pContext) &&
             split.CreateView(0, 1, RUNTIME_CLASS(CPane), CSize(0, 0), pContext);
    }
    // The frame is a local variable, so the base class's self-deletion must be switched off.
    void PostNcDestroy() override {}
  } frame;
  ASSERT_TRUE(frame.Create(nullptr, "split", WS_OVERLAPPEDWINDOW, CRect(0, 0, 300, 200)));
  CRect fc, sc;
  frame.GetClientRect(&fc);
  frame.split.GetWindowRect(&sc);
  // The frame has no bars, so the splitter should fill its whole client area.
  EXPECT_EQ(sc.Size(), fc.Size());
  EXPECT_EQ(PaneWidth(frame.split, 0, 0), 50);
  frame.DestroyWindow();
}
