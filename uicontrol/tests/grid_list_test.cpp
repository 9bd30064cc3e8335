// The checkbox grid list under wine: check box clicks and their receiver,
// hidden check boxes, selection, the caller's counts and texts clamped.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "uicontrol/extendlistctrl/extend_list_ctrl.h"
#include "uicontrol/tests/gui_support.h"

using namespace guitest;

namespace {

// Holds the four arguments of one callback, so a test can compare a whole click at once instead of
// field by field.
struct Click {
  BOOL checked;
  int row, column, item;
  bool operator==(const Click& o) const {
    return checked == o.checked && row == o.row && column == o.column && item == o.item;
  }
};

// Keeps the callbacks in order of arrival. Items hold a plain pointer to it, so it has to outlive
// the grid's window; TearDown destroys the page, and its child grid with it, while the receiver
// still exists.
class Receiver : public ICheckBoxNotify {
 public:
  int OnCheckBoxClick(BOOL bChecked, int iRow, int iColumn, int iItem) override {
    clicks.push_back({bChecked, iRow, iColumn, iItem});
    return 0;
  }
  std::vector<Click> clicks;
};

// The count is stored as given, even above kExtendListMaxItems, while the loop fills each item the
// array really has. That lets a test pass a count of 9 without writing past the array here. The
// memset leaves the boxes unchecked.
EXTEND_LIST_CELL Cell(UINT count, bool checkboxes, Receiver* r, const char* text = "") {
  EXTEND_LIST_CELL c;
  std::memset(&c, 0, sizeof c);
  c.count = count;
  for (UINT k = 0; k < kExtendListMaxItems; ++k) {
    c.items[k].hasCheckbox = checkboxes;
    c.items[k].pNotify = r;
    std::snprintf(c.items[k].text, sizeof c.items[k].text, "%s", text);
  }
  return c;
}

class GridListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The page has to exist first because it is the grid's parent. A failed ASSERT here makes
    // gtest skip the test body.
    ASSERT_TRUE(page.CreatePage(600, 400));
    ASSERT_TRUE(grid.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 500, 300), &page, 1201));
    // The insertion order gives the column indexes 0, 1 and 2 used below. The widths add up to
    // 435, less than the grid's 500, so nothing needs to scroll sideways.
    grid.InsertColumn("Partition", 120, ARRANGE_LEFT);
    grid.InsertColumn("Tiny", 15, ARRANGE_RIGHT);
    grid.InsertColumn("Option", 300, ARRANGE_CENTER);
    grid.SetNotifyWindow(page.GetSafeHwnd());
    grid.SendMessage(WM_SIZE, 0, MAKELPARAM(500, 300));
  }
  void TearDown() override { page.DestroyWindow(); }
  void Paint() {
    MemoryDC m(500, 300, RGB(1, 2, 3));
    grid.PaintTo(CDC::FromHandle(m.dc));
  }
  // The midpoint is in the grid's client coordinates, as the mouse messages expect. Both tests
  // paint before they read a check box rectangle, and the centre is only useful for a box whose
  // rectangle is not empty.
  CPoint BoxCentre(int row, int column, int item) {
    const RECT& r = grid.GetRow(row)->cells[column].items[item].rcCheckbox;
    return CPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  }
  RecordingPage page;
  CExtendListCtrl grid;
  Receiver receiver;
};

TEST_F(GridListTest, CheckboxClicksSelectionAndHiddenBoxes) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(i, grid.AddRow());
    EXTEND_LIST_CELL first = Cell(1, true, &receiver, "Disk");
    EXTEND_LIST_CELL tiny = Cell(2, true, &receiver);
    EXTEND_LIST_CELL options = Cell(3, true, &receiver, "opt");
    // SetCell takes no column: each call fills the next free one of the row. The three calls fill
    // columns 0, 1 and 2, and a fourth returns 0.
    EXPECT_EQ(1, grid.SetCell(i, &first));
    EXPECT_EQ(1, grid.SetCell(i, &tiny));
    EXPECT_EQ(1, grid.SetCell(i, &options));
    EXPECT_EQ(0, grid.SetCell(i, &options));  // the row is full
  }
  // Only rows 0 to 2 exist, so the call must be refused although its cell pointer is null as well.
  EXPECT_EQ(0, grid.SetCell(7, nullptr));
  EXPECT_EQ(20, grid.GetRow(1)->top - grid.GetRow(0)->top);
  EXPECT_EQ(15, grid.GetRow(0)->cells[1].width);
  EXPECT_EQ(0x40826u, grid.GetRow(0)->cells[1].format);
  Paint();
  // The narrow column shows its first check box, the second one cannot be hit.
  EXPECT_FALSE(IsRectEmpty(&grid.GetRow(0)->cells[1].items[0].rcCheckbox));
  EXPECT_TRUE(IsRectEmpty(&grid.GetRow(0)->cells[1].items[1].rcCheckbox));
  EXPECT_FALSE(IsRectEmpty(&grid.GetRow(0)->cells[2].items[2].rcCheckbox));

  CPoint p = BoxCentre(1, 2, 1);
  grid.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, Point(p.x, p.y));
  ASSERT_EQ(1u, receiver.clicks.size());
  // The box started unchecked, so the first click reports TRUE, with row 1, column 2 and item 1.
  EXPECT_TRUE((Click{TRUE, 1, 2, 1}) == receiver.clicks[0]);
  EXPECT_EQ(1, grid.GetSelectedRow());
  EXPECT_TRUE(grid.GetRow(1)->cells[2].items[1].checked);
  // A double click is two clicks.
  receiver.clicks.clear();
  // The box is still checked from the click above, so the first message clears it and the second
  // sets it again: FALSE, then TRUE.
  grid.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, Point(p.x, p.y));
  grid.SendMessage(WM_LBUTTONDBLCLK, MK_LBUTTON, Point(p.x, p.y));
  ASSERT_EQ(2u, receiver.clicks.size());
  EXPECT_EQ(FALSE, receiver.clicks[0].checked);
  EXPECT_EQ(TRUE, receiver.clicks[1].checked);
  // Right release: over a check box it toggles and tells the window; below the rows nothing.
  receiver.clicks.clear();
  // Emptied so that the counts below cover the right button alone.
  page.messages.clear();
  p = BoxCentre(2, 0, 0);
  grid.SendMessage(WM_RBUTTONUP, 0, Point(p.x, p.y));
  EXPECT_EQ(1u, receiver.clicks.size());
  EXPECT_EQ(1, page.Count(WM_CHECK_STATE_CHANGED));
  EXPECT_EQ(2, grid.GetSelectedRow());
  grid.SendMessage(WM_RBUTTONUP, 0, Point(10, 250));
  EXPECT_EQ(1, page.Count(WM_CHECK_STATE_CHANGED));
  // A click on a row outside its check boxes only selects; the keys move it.
  grid.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, Point(60, grid.GetRow(0)->top + 10));
  EXPECT_EQ(0, grid.GetSelectedRow());
  // Still the one callback from the right release, so this click toggled no box.
  EXPECT_EQ(1u, receiver.clicks.size());
  grid.SendMessage(WM_KEYDOWN, VK_UP, 0);
  // Row 0 is the first row, so the up key leaves the selection there instead of moving it to -1.
  EXPECT_EQ(0, grid.GetSelectedRow());
  grid.SendMessage(WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(1, grid.GetSelectedRow());
  // The wheel does nothing while everything fits.
  grid.SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)), 0);
  EXPECT_EQ(CPoint(0, 0), grid.GetScrollPosition());
}

TEST_F(GridListTest, CallersCountsAndTextsAreClamped) {
  grid.AddRow();
  EXTEND_LIST_CELL first = Cell(1, false, nullptr, "x");
  // A cell with no items still takes up its column; without it the wild cell would land in column
  // 1, not 2.
  EXTEND_LIST_CELL tiny = Cell(0, false, nullptr);
  EXTEND_LIST_CELL wild = Cell(9, true, &receiver);
  // Each text is filled to its last byte with no terminator, so SetCell has to limit the copy
  // itself.
  for (EXTEND_LIST_ITEM& it : wild.items) std::memset(it.text, 'w', sizeof it.text);  // no end
  ASSERT_EQ(1, grid.SetCell(0, &first));
  ASSERT_EQ(1, grid.SetCell(0, &tiny));
  ASSERT_EQ(1, grid.SetCell(0, &wild));
  // This refers to the cell stored in the grid, not to the caller's copy, so later changes show
  // through it. It must not be used after DeleteAllRows.
  EXTEND_LIST_CELL& cell = grid.GetRow(0)->cells[2];
  EXPECT_EQ(4u, cell.count);
  // A length of 259 puts the terminator at index 259 of the last item kept.
  EXPECT_EQ(259u, std::strlen(cell.items[3].text));
  Paint();
  EXPECT_FALSE(IsRectEmpty(&cell.items[0].rcCheckbox));

  // A column resize while everything fits keeps the list at its origin.
  HDITEMA item = {};
  item.mask = HDI_WIDTH;
  item.cxy = 60;
  NMHEADERA nm = {};
  // The header's end-of-drag notification is built by hand. The mask marks only cxy as valid, and
  // column 2 shrinks from 300 to 60, so the columns then take 195 of the 500 pixels.
  nm.hdr.hwndFrom = grid.m_header.GetSafeHwnd();
  nm.hdr.idFrom = 1002;
  nm.hdr.code = HDN_ENDTRACKA;
  nm.iItem = 2;
  nm.pitem = &item;
  grid.SendMessage(WM_NOTIFY, 1002, reinterpret_cast<LPARAM>(&nm));
  EXPECT_EQ(60, cell.width);
  EXPECT_EQ(CPoint(0, 0), grid.GetScrollPosition());
  grid.DeleteAllRows();
  EXPECT_EQ(-1, grid.GetSelectedRow());
}

}  // namespace
