// The tab strip under wine: adding, selecting, closing with the mouse and
// the page windows' layout.
#include <gtest/gtest.h>

#include "uicontrol/tabctrlplus/tab_ctrl_plus.h"
#include "uicontrol/tests/gui_support.h"

using namespace guitest;

namespace {

class TabStripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(page.CreatePage(600, 400));
    ASSERT_TRUE(strip.Create(nullptr, nullptr, 0, CRect(0, 0, 400, 300), &page, 900));
    // The order of these calls fixes the window index that AddTab takes: files is 0 and results is
    // 1.
    strip.AddWindow(&files);
    strip.AddWindow(&results);
  }
  void TearDown() override { page.DestroyWindow(); }
  RecordingPage page;
  CTabCtrlPlus strip;
  CWnd files, results;
};

TEST_F(TabStripTest, AddSelectAndLayOut) {
  EXPECT_EQ(-1, strip.GetSelectedTab());
  EXPECT_EQ(nullptr, strip.GetSelectedWindow());
  strip.AddTab("Files", 5);  // no such window
  EXPECT_EQ(0, strip.GetTabCount());
  strip.AddTab("Files", 0);
  strip.AddTab("Search result", 1);
  ASSERT_EQ(2, strip.GetTabCount());
  const TabItem& first = strip.GetTab(0);
  const TabItem& second = strip.GetTab(1);
  EXPECT_FALSE(first.bHasCloseBox);
  EXPECT_TRUE(second.bHasCloseBox);
  EXPECT_EQ(0, first.rcItem.left);
  EXPECT_EQ(21, first.rcItem.bottom);
  // Neighbouring tabs overlap by one pixel, so the second starts at the first one's width less 1
  // and the total is the sum less 1.
  EXPECT_EQ(first.rcItem.Width() - 1, second.rcItem.left);
  EXPECT_EQ(first.rcItem.Width() + second.rcItem.Width() - 1, strip.GetTabsWidth());
  // The close box is 8 pixels wide and 9 high, and is placed from the tab's right edge, so it
  // moves with the tab's width.
  EXPECT_EQ(second.rcItem.right - 20, second.rcCloseBox.left);
  EXPECT_EQ(6, second.rcCloseBox.top);
  EXPECT_EQ(second.rcItem.right - 12, second.rcCloseBox.right);
  EXPECT_EQ(15, second.rcCloseBox.bottom);
  EXPECT_EQ(-1, strip.GetSelectedTab());  // adding selects nothing

  strip.SelectTab(1);
  EXPECT_EQ(1, strip.GetSelectedTab());
  EXPECT_EQ(&results, strip.GetSelectedWindow());
  CRect rc;
  results.GetWindowRect(&rc);
  strip.ScreenToClient(&rc);
  // The selected window is inset 4 pixels from the left, right and bottom of the 400 by 300 strip
  // and starts 3 below the tabs, which end at 21.
  EXPECT_EQ(CRect(4, 24, 396, 296), rc);
  files.GetWindowRect(&rc);
  EXPECT_EQ(0, rc.Width());
  EXPECT_FALSE(files.IsWindowVisible() && files.GetStyle() & WS_VISIBLE);

  // A tab without room is refused; selecting or deleting it afterwards does nothing.
  strip.AddTab("A very long caption that cannot fit into the strip at all, not even close to it", 1);
  EXPECT_EQ(2, strip.GetTabCount());
  strip.SelectTab(2);
  EXPECT_EQ(1, strip.GetSelectedTab());
  strip.DeleteTab(2);
  strip.DeleteTab(-1);
  EXPECT_EQ(2, strip.GetTabCount());
  EXPECT_EQ(1, strip.GetSelectedTab());

  // Painting: the background, the content border and the selected tab's top line.
  MemoryDC m(400, 300, RGB(1, 2, 3));
  // WM_ERASEBKGND carries its target DC in wParam, so the strip can be made to paint into the
  // bitmap. The fill colour matches none of the expected ones, so an unpainted pixel fails.
  strip.SendMessage(WM_ERASEBKGND, reinterpret_cast<WPARAM>(m.dc));
  EXPECT_EQ(RGB(206, 219, 239), m.At(200, 10));
  EXPECT_EQ(RGB(156, 170, 189), m.At(200, 20));
  EXPECT_EQ(RGB(0, 134, 255), m.At(second.rcItem.left + 10, 1));
  EXPECT_EQ(RGB(156, 170, 189), m.At(first.rcItem.left + 10, 0));
}

TEST_F(TabStripTest, MouseSelectsAndCloses) {
  strip.AddTab("Files", 0);
  strip.AddTab("Search result", 1);
  strip.SelectTab(0);
  // Copied before the steps run, because the last step removes tab 1 and its rectangles with it.
  const CRect one = strip.GetTab(1).rcItem;
  const CRect box = strip.GetTab(1).rcCloseBox;
  // The steps build on each other's state. A close needs both the press and the release on the
  // box: a release elsewhere cancels the press, and the release after that does nothing.
  struct Step {
    UINT msg;
    CPoint at;
    int sent;
    int tabs;
    int selected;
    BOOL pressed;
  } steps[] = {
      {WM_LBUTTONDOWN, CPoint(5, 10), 0, 2, 0, FALSE},               // the selected tab
      {WM_LBUTTONDOWN, CPoint(one.left + 5, 10), 1, 2, 1, FALSE},    // another tab
      {WM_LBUTTONDOWN, box.CenterPoint(), 0, 2, 1, TRUE},            // a close box: pressed
      {WM_LBUTTONUP, CPoint(200, 200), 0, 2, 1, FALSE},              // released elsewhere
      {WM_LBUTTONUP, box.CenterPoint(), 0, 2, 1, FALSE},             // no capture: nothing
      {WM_LBUTTONDOWN, box.CenterPoint(), 0, 2, 1, TRUE},
      {WM_LBUTTONUP, box.CenterPoint(), 1, 1, 0, FALSE},             // closed; tab 0 selected
  };
  for (const Step& s : steps) {
    page.messages.clear();
    strip.SendMessage(s.msg, 0, Point(s.at.x, s.at.y));
    EXPECT_EQ(s.sent, page.Count(WM_TAB_CHANGED)) << s.msg << " " << s.at.x;
    EXPECT_EQ(s.tabs, strip.GetTabCount());
    EXPECT_EQ(s.selected, strip.GetSelectedTab());
    if (s.tabs == 2) {
      EXPECT_EQ(s.pressed, strip.GetTab(1).bCloseBoxPressed);
    }
  }
  // The first tab has no close box and never closes.
  page.messages.clear();
  // 16 pixels from the right edge and 10 down is where a close box would be, since one spans 20 to
  // 12 from the right and 6 to 15 down.
  strip.SendMessage(WM_LBUTTONDOWN, 0, Point(strip.GetTab(0).rcItem.right - 16, 10));
  strip.SendMessage(WM_LBUTTONUP, 0, Point(strip.GetTab(0).rcItem.right - 16, 10));
  EXPECT_EQ(1, strip.GetTabCount());
  EXPECT_EQ(0, page.Count(WM_TAB_CHANGED));
}

TEST(TabHandle, SharesAndDeletesWithTheLastCopy) {
  // Static because member functions of a local struct cannot use the enclosing function's
  // automatic variables.
  static int alive = 0;
  struct Counted {
    Counted() { ++alive; }
    ~Counted() { --alive; }
  };
  {
    Handle<Counted> a(new Counted);
    EXPECT_EQ(1u, a.UseCount());
    {
      Handle<Counted> b = a;
      Handle<Counted> c;
      c = b;
      // a, b and c share one object. When b and c leave their block the object must live on, and
      // it goes only with a.
      EXPECT_EQ(3u, a.UseCount());
    }
    EXPECT_EQ(1, alive);
  }
  EXPECT_EQ(0, alive);
}

}  // namespace
