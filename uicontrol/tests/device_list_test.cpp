// The device list under wine: rows, their heights and texts, the selection
// notifications, the keyboard and the header drag.
#include <gtest/gtest.h>

#include "res/resource.h"
#include "uicontrol/deviceselectctrl/device_select_ctrl.h"
#include "uicontrol/public/format_text.h"
#include "uicontrol/tests/gui_support.h"

using guitest::Point;
using guitest::RecordingPage;

namespace {

// Runs the device list on a recording page and checks what it stores, paints and reports. The
// fixture creates the control, sends it a size and hands it the pictures before a test adds
// devices. Tests then read rows from the view, send it mouse and key messages, and look at the
// messages the page received. Painting goes into a memory bitmap, so pixels can be compared
// without a visible window.
class DeviceListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(page.CreatePage(700, 400));
    ASSERT_TRUE(ctrl.Create(nullptr, nullptr, 0, CRect(0, 0, 660, 300), &page, 1200));
    // The size message is sent by hand, so the control lays out its parts for 660x300 before any
    // row is added.
    ctrl.SendMessage(WM_SIZE, 0, MAKELPARAM(660, 300));
    DEVICE_BITMAP bitmaps = {{IDB_DEVICE_FLOPPY, IDB_DEVICE_DISK, IDB_DEVICE_VOLUME, IDB_DEVICE_PARTITION,
                              IDB_DEVICE_IMAGE, IDB_DEVICE_PREVIOUS, IDB_DEVICE_REMOVABLE}};
    ctrl.SetDeviceBitmap(bitmaps);
  }
  void TearDown() override { page.DestroyWindow(); }
  CDeviceSelectView* View() { return ctrl.GetView(); }
  void Add(int type, const char* name, uint64_t sectors, const char* info, void* user) {
    // The record is a local and is gone when Add returns; only the user pointer in it is the
    // caller's own.
    DEVICE_INFO d = {type, name, sectors, info, user};
    ctrl.AddDevice(&d);
  }
  RecordingPage page;
  CDeviceSelectCtrl ctrl;
};

// The information of a previous recovery names its source in full: it wraps
// inside its column (a long name too) and the row grows to hold it.
TEST_F(DeviceListTest, LongInformationWrapsInsideItsColumn) {
  Add(DEVICE_ICON_PREVIOUS_RESULT, "Previous Recovery...", 0,
      "Results for \r\nImage File \"an-image-of-the-whole-disk-before-it-failed.kqi\"", nullptr);
  Add(DEVICE_ICON_PREVIOUS_RESULT, "Previous Recovery...", 0,
      "Results for \r\nPartition \"E: NTFSBASIC (NTFS)\" of the disk in the second bay", nullptr);
  CDeviceSelectView* v = View();
  ASSERT_EQ(2, v->GetRowCount());
  // The texts that do not fit their cells are joined, so a failure names them; an empty string
  // means that all fit.
  std::string cut;
  for (const CString& t : v->GetCutTexts()) cut += std::string(static_cast<LPCSTR>(t)) + "\n";
  EXPECT_EQ("", cut);
}

// Each volume's picture shows its own drive letter: rows of E: and F: draw
// different pictures, two rows of E: the same; a disk's picture has none.
TEST_F(DeviceListTest, VolumePicturesShowTheirOwnLetter) {
  Add(DEVICE_ICON_VOLUME, "E : DATA  (NTFS)", 100, "", nullptr);
  Add(DEVICE_ICON_VOLUME, "F : CARD  (EXFAT)", 100, "", nullptr);
  Add(DEVICE_ICON_VOLUME, "E : DATA  (NTFS)", 100, "", nullptr);
  Add(DEVICE_ICON_VOLUME, "* : LNX  (EXT4)", 100, "", nullptr);
  CDeviceSelectView* v = View();
  ASSERT_EQ(4, v->GetRowCount());
  EXPECT_EQ('E', v->GetRow(0).cLetter);
  EXPECT_EQ('F', v->GetRow(1).cLetter);
  // The name starts with an asterisk instead of a letter, so no letter is stored for the row.
  EXPECT_EQ(0, v->GetRow(3).cLetter) << "no letter: the picture as it is";
  guitest::MemoryDC m(700, 400, RGB(1, 2, 3));
  v->OnDraw(CDC::FromHandle(m.dc));
  // Copies an 18x14 patch from inside a row's picture. The picture is 48 pixels high and centred
  // in the row, so the patch is found from the row's own top and height and can be compared
  // between rows.
  auto picture = [&](int row) {
    std::vector<COLORREF> px;
    const int top = v->GetRow(row).top + (v->GetRow(row).height - 48) / 2;
    for (int y = 15; y < 29; ++y)
      for (int x = 15; x < 33; ++x) px.push_back(m.At(2 + x, top + y));
    return px;
  };
  EXPECT_NE(picture(0), picture(1));
  EXPECT_EQ(picture(0), picture(2));
}

TEST_F(DeviceListTest, RowsHeightsAndTexts) {
  // The values of these variables do not matter; their addresses serve as distinct user pointers
  // to look for later.
  int a = 0, b = 0, c = 0, d = 0;
  Add(DEVICE_ICON_VOLUME, "C:", 0, "NTFS", &a);
  Add(DEVICE_ICON_DISK, "Disk 0", UINT64_C(1) << 33, "one\ntwo\nthree\nfour\nfive", &b);
  // Type 9 has no picture among the seven set in the fixture, yet the device must still get a row.
  Add(9, "odd", 1, "x", &c);
  Add(DEVICE_ICON_DISK, "Disk 1", UINT64_C(5860533168), "3 TB", &d);
  CDeviceSelectView* v = View();
  ASSERT_EQ(4, v->GetRowCount());
  // A top of -1 means that the position is not checked in this table. No sectors give an empty
  // capacity, one sector gives 512 bytes or 0.50 KB, and 5860533168 sectors give 2794.52 GB.
  struct Case {
    int row;
    int top;
    const char* capacity;
    bool picture;
  } cases[] = {{0, 0, "", true}, {2, -1, "0.50 KB", false}, {3, -1, "2794.52 GB", true}};
  for (const Case& k : cases) {
    const CDeviceSelectView::Row& r = v->GetRow(k.row);
    EXPECT_EQ(CString(k.capacity), r.items[1].strText) << k.row;
    EXPECT_EQ(k.picture, r.items[0].pBitmap != nullptr) << k.row;
    if (k.top >= 0) { EXPECT_EQ(k.top, r.top); }
  }
  EXPECT_EQ(58, v->GetRow(0).height);   // a 48-pixel picture plus 10
  EXPECT_GT(v->GetRow(1).height, 58);   // five text lines are taller
  EXPECT_EQ(CString("4096.00 GB"), v->GetRow(1).items[1].strText);  // 2^33 sectors, not cut to 32 bits
  EXPECT_EQ(58, v->GetRow(1).top);
  // Rows are stacked without gaps, so each top is the sum of the heights above it.
  EXPECT_EQ(58 + v->GetRow(1).height, v->GetRow(2).top);
  EXPECT_EQ(340, v->GetRow(0).items[0].iWidth);
  EXPECT_EQ(200, v->GetRow(0).items[2].iWidth);
  // The three columns take 340 + 100 + 200 = 640 pixels.
  EXPECT_EQ(640, v->GetTotalSize().cx);
  EXPECT_EQ(&b, v->GetUserData(1));
  // Row numbers past the end or below zero give null, and so does a picture number past the last
  // one, 6.
  EXPECT_EQ(nullptr, v->GetUserData(4));
  EXPECT_EQ(nullptr, v->GetUserData(-1));
  EXPECT_EQ(nullptr, v->GetDeviceBitmap(7));
  // The remaining rows move up, so the new first row starts at 0 again.
  v->DeleteRow(0);
  EXPECT_EQ(0, v->GetRow(0).top);
  // Deleting a row that does not exist changes nothing.
  v->DeleteRow(9);
  EXPECT_EQ(3, v->GetRowCount());
  v->DeleteAllRows();
  EXPECT_EQ(0, v->GetTotalSize().cx);
  EXPECT_EQ(0, v->GetTotalSize().cy);

  // Painting: the selected row's fill, a picture without one keeps its text 4 pixels in.
  Add(DEVICE_ICON_VOLUME, "C:", 100, "NTFS", &a);
  guitest::MemoryDC m(660, 280, RGB(1, 2, 3));
  v->OnDraw(CDC::FromHandle(m.dc));
  EXPECT_EQ(RGB(255, 255, 255), m.At(600, 30));
  v->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, Point(300, 10));
  v->OnDraw(CDC::FromHandle(m.dc));
  // The only row is 58 pixels high, so y = 50 lies in its selection fill and y = 70 below it.
  EXPECT_EQ(RGB(86, 117, 162), m.At(600, 50));
  EXPECT_EQ(RGB(255, 255, 255), m.At(600, 70));  // below the rows
}

TEST_F(DeviceListTest, SelectionNotifications) {
  int a = 0, b = 0;
  CDeviceSelectView* v = View();
  // A click on an empty list must neither select anything nor tell the page.
  v->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, Point(10, 10));  // no rows: nothing
  EXPECT_EQ(0u, page.messages.size());
  Add(DEVICE_ICON_VOLUME, "C:", 100, "NTFS", &a);
  Add(DEVICE_ICON_VOLUME, "D:", 100, "FAT32", &b);
  // Each step lists the messages expected from it and the selection after it; the steps build on
  // one another. A press on another row reports a change, a press on the selected row stays
  // silent, and x = 650 misses because the cells end at 640. The right button selects on the press
  // and reports the click on release, so the page finds the right row selected.
  struct Step {
    UINT msg;
    int x, y;
    std::vector<UINT> sent;
    int selected;
  } steps[] = {
      {WM_LBUTTONDOWN, 10, 10, {WM_DEVICE_SELCHANGE}, 0},
      {WM_LBUTTONDOWN, 300, 20, {}, 0},                       // the selected row: nothing
      {WM_LBUTTONDOWN, 300, 250, {}, 0},                      // empty space keeps the selection
      {WM_LBUTTONDOWN, 650, 10, {}, 0},                       // right of the cells
      {WM_RBUTTONDOWN, 10, 70, {WM_DEVICE_SELCHANGE}, 1},
      {WM_RBUTTONUP, 10, 70, {WM_DEVICE_RCLICK}, 1},
      {WM_LBUTTONDBLCLK, 10, 70, {WM_DEVICE_DBLCLK}, 1},
  };
  for (const Step& s : steps) {
    // The record is emptied before each step, so only that step's messages are compared.
    page.messages.clear();
    v->SendMessage(s.msg, 0, Point(s.x, s.y));
    EXPECT_EQ(s.sent, page.Sequence()) << s.msg << " at " << s.x << "," << s.y;
    EXPECT_EQ(s.selected, v->GetSelectedIndex());
  }
  // The keyboard moves the selection and tells nobody; the ends stay put.
  page.messages.clear();
  v->SendMessage(WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(1, v->GetSelectedIndex());
  v->SendMessage(WM_KEYDOWN, VK_UP, 0);
  EXPECT_EQ(0, v->GetSelectedIndex());
  v->SendMessage(WM_KEYDOWN, VK_UP, 0);
  EXPECT_EQ(0, v->GetSelectedIndex());
  // From row 0 the first key moves to row 1 and the second finds no further row.
  v->SendMessage(WM_KEYDOWN, VK_DOWN, 0);
  v->SendMessage(WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(1, v->GetSelectedIndex());
  EXPECT_EQ(0u, page.messages.size());
  v->ClearSelection();
  EXPECT_EQ(-1, v->GetSelectedIndex());
}

TEST_F(DeviceListTest, HeaderDragWidensEveryRow) {
  int a = 0;
  Add(DEVICE_ICON_VOLUME, "C:", 100, "NTFS", &a);
  Add(DEVICE_ICON_DISK, "Disk 0", 100, "x", &a);
  // Builds the notification a header sends at the end of a drag and passes it straight to the
  // control, so no real mouse drag is needed. The mask marks only the width as valid.
  HDITEMA item = {};
  item.mask = HDI_WIDTH;
  item.cxy = 400;
  NMHEADERA nm = {};
  nm.hdr.hwndFrom = ctrl.m_header.GetSafeHwnd();
  nm.hdr.idFrom = 1300;
  nm.hdr.code = HDN_ENDTRACKA;
  nm.iItem = 0;
  nm.pitem = &item;
  ctrl.SendMessage(WM_NOTIFY, 1300, reinterpret_cast<LPARAM>(&nm));
  // One drag must reach the cells of both rows, not just the header.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(400, View()->GetRow(i).items[0].iWidth);
  EXPECT_EQ(100, View()->GetRow(0).items[1].iWidth);
  // The other columns keep their widths: 400 + 100 + 200 = 700.
  EXPECT_EQ(700, View()->GetTotalSize().cx);
}

}  // namespace
