// The found-partition chooser, its layout and the free-space pie under wine:
// check-box clicks, option messages, block placement, and painted pixels.
#include <gtest/gtest.h>

#include <cstring>

#include "res/resource.h"
#include "uicontrol/lostpartitioncontrol/lost_partition_ctrl.h"
#include "platform/testsupport/screenshot.h"
#include "platform/testsupport/text_fit.h"
#include "uicontrol/tests/gui_support.h"
#include "uicontrol/wizard/pie_ctrl.h"

using guitest::MemoryDC;
using guitest::RecordingPage;

namespace {

// Drives the partition chooser and the pie control in real windows and checks their state, block
// placement and pixels. The chooser fixture puts a container on a recording page, feeds records
// built by Row to the list and clicks boxes at the places the list painted them. A tick shows up
// as a block in the layout frame, and an option click comes back to the page as a message. The pie
// is painted into memory bitmaps and read at points worked out from its centre and radii.
FOUND_PARTITION_INFO Row(const char* name, uint64_t first, uint64_t last, uint32_t kind, uint32_t options) {
  FOUND_PARTITION_INFO r;
  std::memset(&r, 0, sizeof r);
  std::snprintf(r.szName, sizeof r.szName, "%s", name);
  r.fileSystemType = 3;
  r.firstSector = first;
  r.lastSector = last;
  r.rank = 0.5;
  r.kind = kind;
  r.optionCount = options;
  for (uint32_t i = 0; i < options; ++i) std::snprintf(r.options[i].szText, sizeof r.options[i].szText, "opt%u", i);
  return r;
}

class ChooserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(page.CreatePage(900, 600));
    page.ShowWindow(SW_SHOW);
    container = new CLostPartitionCtrlContainer;
    // The container is made tiny and then moved to its real size, so the tests also depend on its
    // parts following a resize.
    ASSERT_TRUE(container->Create(nullptr, "", WS_CHILD | WS_VISIBLE, CRect(0, 0, 10, 10), &page));
    container->MoveWindow(0, 0, 800, 500);  // as the page places it
    // The splitter measures its bar when it first paints it.
    ::RedrawWindow(container->GetSafeHwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    chooser = container->GetPartitionListCtrl();
    frame = container->GetLayoutFrame();
    ASSERT_NE(nullptr, chooser);
    ASSERT_NE(nullptr, frame);
    // Option clicks are sent to the page, whose recorded messages the tests read.
    chooser->SetOptionNotifyWindow(page.GetSafeHwnd());
    LAYOUT_DISK_INFO disk = {"Disk", 1000, 0};
    frame->SetDisk(disk);
  }
  // The container and its parts are child windows, so Windows destroys them together with the
  // page.
  void TearDown() override { page.DestroyWindow(); }
  // Clicks the middle of one check box. The list is painted into a memory bitmap first, so that
  // the rectangle read from the cell fits the rows as they are now.
  void ClickBox(int row, int column, int item) {
    CExtendListCtrl& list = chooser->GetList();

    MemoryDC m(900, 600, RGB(1, 2, 3));
    list.PaintTo(CDC::FromHandle(m.dc));
    const RECT& r = list.GetRow(row)->cells[column].items[item].rcCheckbox;
    list.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2));
  }
  // Adds up the blocks of all bars, which is the number of partitions drawn in the layout.
  int Blocks() {
    int n = 0;
    for (PartitionBlockRow* r : frame->GetView()->GetRows()) n += int(r->blocks.size());
    return n;
  }
  RecordingPage page;
  CLostPartitionCtrlContainer* container = nullptr;
  CMultipleChoosePartitionListCtrl* chooser = nullptr;
  CPartitionLayoutFrame* frame = nullptr;
};

TEST_F(ChooserTest, TicksBlocksBarsAndOptionMessages) {
  EXPECT_EQ("Partitions layout on the disk \"Disk\":", std::string(frame->GetCaption()));
  // The disk has 1000 sectors: 1000 * 512 / 1024 = 500 KB.
  EXPECT_EQ("Size: 500.00 KB", std::string(frame->GetDiskCaption()));
  // With a limit of one, only the first partition added is ticked by itself; the others wait for a
  // click.
  chooser->m_iTickLimit = 1;
  chooser->AddPartition(Row("a", 0, 100, 1, 0));
  chooser->AddPartition(Row("b", 100, 200, 1, 2));  // shares sector 100 with a
  chooser->AddPartition(Row("c", 300, 400, 2, 0));
  EXPECT_TRUE(chooser->IsPartitionChecked(0));
  EXPECT_FALSE(chooser->IsPartitionChecked(1)) << "the tick limit";
  EXPECT_EQ(1, chooser->GetCheckedCount());
  EXPECT_EQ(1, Blocks());
  // The text colour follows the kind given to Row: green for 1, brown for 2.
  EXPECT_EQ(RGB(0, 160, 0), chooser->GetList().GetRow(1)->cells[0].crText);
  EXPECT_EQ(RGB(160, 109, 0), chooser->GetList().GetRow(2)->cells[0].crText);
  // The rows are numbered 0 to 2, so asking for row 3 must give null.
  EXPECT_EQ(nullptr, chooser->GetUserData(3));

  // Both ends of a partition belong to it, so 0-100 and 100-200 collide in sector 100 and b needs
  // a second bar.
  ClickBox(1, 0, 0);
  EXPECT_EQ(2, Blocks());
  ASSERT_EQ(2u, frame->GetView()->GetRows().size()) << "one shared sector is an overlap";
  // c covers 300-400, clear of a, so it fits on the top bar and makes its second block.
  ClickBox(2, 0, 0);
  EXPECT_EQ(1u, frame->GetView()->GetRows()[0]->blocks.size() - 1) << "c shares the top bar with a";
  EXPECT_EQ(80, frame->GetView()->GetRows()[1]->rect.top);
  // Unticking a's block keeps c on the top bar: no bar moves.
  ClickBox(0, 0, 0);
  ASSERT_EQ(2u, frame->GetView()->GetRows().size());
  EXPECT_EQ(80, frame->GetView()->GetRows()[1]->rect.top);

  ClickBox(1, 3, 1);
  ASSERT_EQ(1, page.Count(WM_PARTITION_OPTION_CLICK));
  // The message carries a pointer to the click record in wParam. The test reads it after the click
  // has been handled, so the record must outlive the message.
  const PARTITION_OPTION_CLICK* click = reinterpret_cast<const PARTITION_OPTION_CLICK*>(page.messages.back().wParam);
  EXPECT_EQ(GetPartitionOptionClick(), click);
  EXPECT_EQ(1, click->iRow);
  EXPECT_EQ(3, click->iColumn);
  EXPECT_EQ(1, click->iItem);
  EXPECT_TRUE(click->bChecked);
  EXPECT_TRUE(chooser->GetList().GetRow(1)->cells[3].items[1].checked) << "the box shows its new state";

  // Blocks are painted in their colours.
  frame->GetView()->RecalcRows();
  const CRect b = frame->GetView()->GetRows()[0]->blocks[0]->rect;
  // The samples below lie up to 6 pixels inside the block's edges, so a narrow block would mix up
  // frame, title and body.
  ASSERT_GT(b.Width(), 20);
  MemoryDC m(900, 400, RGB(1, 2, 3));
  CDC* dc = CDC::FromHandle(m.dc);
  const CPoint scroll(0, 0);
  (void)scroll;
  frame->GetView()->OnDraw(dc);
  EXPECT_EQ(RGB(84, 151, 84), m.At(b.left + 6, b.top + 6)) << "title band";
  EXPECT_EQ(RGB(236, 240, 244), m.At(b.right - 5, b.top + 30)) << "body";
  EXPECT_EQ(RGB(58, 60, 75), m.At(b.left, b.top + 30)) << "frame";
  // The band is read 2 pixels left of the block, or right of it when the block starts at the
  // band's left end.
  EXPECT_EQ(RGB(146, 170, 203), m.At(b.left - 2 > 0 ? b.left - 2 : b.right + 2, b.top + 30)) << "the band";

  // Four partitions over one another need four bars (the splitter's largest layout pane).
  chooser->DeleteAllPartitions();
  frame->GetView()->DeleteAllBlocks();
  frame->GetView()->RecalcRows();
  chooser->m_iTickLimit = 4;
  // The ranges are 0-350, 100-450, 200-550 and 300-650. All four contain sectors 300 to 350, so no
  // two can share a bar, and four bars of 80 pixels make 320.
  for (int i = 0; i < 4; ++i) chooser->AddPartition(Row("overlapping", 100 * i, 100 * i + 350, 1, i % 3));
  EXPECT_EQ(4u, frame->GetView()->GetRows().size());
  EXPECT_EQ(320, frame->GetView()->GetRowsHeight());
  // The picture is written only when a screenshot folder is set; the checks do not depend on it.
  const std::string dir = lmxtest::ScreenshotDir();
  if (!dir.empty()) {
    ::RedrawWindow(page.GetSafeHwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    lmxtest::WriteWindowPicture(page.GetSafeHwnd(), dir + "chooser-four-bars.bmp");
  }
  chooser->DeleteAllPartitions();
  EXPECT_EQ(0, chooser->GetRecordCount());
}

// Every column title reads whole in the face the header draws with.
TEST_F(ChooserTest, ColumnTitlesReadWhole) {
  // All faults are joined into one text, so a failure lists every title that is cut, not just the
  // first.
  std::string faults;
  for (const std::string& f : lmxtest::TextLayoutFaults(container->GetSafeHwnd())) faults += f + "\n";
  EXPECT_EQ("", faults);
  EXPECT_GE(chooser->GetList().m_header.GetItemWidth(5), 80);
}

TEST(PieCtrl, FramesSlicesRimsAndNoStaleRim) {
  RecordingPage page;
  ASSERT_TRUE(page.CreatePage(700, 500));
  CPieCtrl small;
  // A window asked for at 100x100 comes out at 180x130, the smallest size the control accepts.
  ASSERT_TRUE(small.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 100, 100), &page, 1));
  CRect rc;
  small.GetClientRect(&rc);
  EXPECT_EQ(180, rc.Width());
  EXPECT_EQ(130, rc.Height());
  // The same checks run at three sizes, so the sample points are derived from the size and the
  // radii where the drawing scales.
  for (const CSize size : {CSize(300, 200), CSize(420, 260), CSize(200, 150)}) {
    CPieCtrl pie;
    pie.crBackground = RGB(188, 229, 255);
    ASSERT_TRUE(pie.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, size.cx, size.cy), &page, 2));
    pie.SetSpace(50, 25, 25);
    // The bitmap starts in a colour the control does not use, so a spot left unpainted cannot pass
    // for a painted one.
    MemoryDC m(size.cx, size.cy, RGB(1, 2, 3));
    pie.PaintTo(CDC::FromHandle(m.dc));
    // The pie's centre is half-way across and a third of the height above the bottom: (150, 134)
    // for 300x200.
    const int cx = size.cx / 2, cy = size.cy - size.cy / 3;
    // The frame line survives the flood fill of the rim.
    EXPECT_EQ(RGB(165, 197, 211), m.At(10, size.cy / 2)) << size.cx;
    EXPECT_EQ(RGB(165, 197, 211), m.At(size.cx - 11, size.cy - 11)) << size.cx;
    EXPECT_EQ(RGB(188, 229, 255), m.At(5, size.cy / 2)) << size.cx;
    // Free (the first half, clockwise from the right: the front), used on the back.
    EXPECT_EQ(RGB(255, 0, 255), m.At(cx, cy + pie.GetRadiusY() / 2)) << size.cx;
    EXPECT_EQ(RGB(0, 0, 255), m.At(cx + pie.GetRadiusX() / 4, cy - pie.GetRadiusY() / 2)) << size.cx;
    // On an ellipse the edge at x = a / 2 lies at y = b * 0.866, the sine of 60 degrees. Six
    // pixels further down is the rim.
    const int rimY = cy + int(pie.GetRadiusY() * 0.866) + 6;  // below the top's edge at x = a / 2
    EXPECT_EQ(RGB(128, 0, 128), m.At(cx + pie.GetRadiusX() / 2, rimY)) << "free's rim";
    // Legend squares in the segments' colours: used, free, required.
    EXPECT_EQ(RGB(0, 0, 255), m.At(27, 27));
    EXPECT_EQ(RGB(255, 0, 255), m.At(27, 42));
    EXPECT_EQ(RGB(211, 201, 5), m.At(27, 57));
    // Redrawn with new amounts: the required segment now starts on the back
    // half and keeps no rim part from the paint before.
    EXPECT_TRUE(pie.GetSegment(1).hasRim);
    pie.SetSpace(60, 20, 20);  // 216, 72 and 72 degrees
    // This paints over the same bitmap, so anything wrongly kept from the first paint would show.
    pie.PaintTo(CDC::FromHandle(m.dc));
    // The first segment now takes 216 degrees, more than the front half of 180, so the required
    // one lies wholly at the back, where no rim is visible.
    EXPECT_FALSE(pie.GetSegment(1).hasRim);
    EXPECT_EQ(0, pie.GetSegment(1).rim.right - pie.GetSegment(1).rim.left);
    EXPECT_NE(RGB(126, 120, 3), m.At(cx - pie.GetRadiusX() / 2, rimY)) << size.cx;
  }
  {
    CPieCtrl shot;
    shot.crBackground = RGB(188, 229, 255);
    ASSERT_TRUE(shot.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 320, 220), &page, 4));
    // The amounts are cast to 64 bits before the shift, because 40 << 30 does not fit an int.
    shot.SetSpace(int64_t(40) << 30, int64_t(9) << 30, int64_t(51) << 30);
    const std::string dir = lmxtest::ScreenshotDir();
    if (!dir.empty()) {
      page.ShowWindow(SW_SHOW);
      lmxtest::WriteWindowPicture(shot.GetSafeHwnd(), dir + "pie.bmp");
    }
  }
  // Nothing to show: no squares and no pie.
  CPieCtrl empty;
  // No amounts are set here. The two points checked are where the first legend square and the
  // pie's centre would be.
  ASSERT_TRUE(empty.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 300, 200), &page, 3));
  MemoryDC m(300, 200, RGB(1, 2, 3));
  empty.PaintTo(CDC::FromHandle(m.dc));
  EXPECT_EQ(RGB(255, 255, 255), m.At(27, 27));
  EXPECT_EQ(RGB(255, 255, 255), m.At(150, 133));
  page.DestroyWindow();
}

}  // namespace
