/*
 * Builds the chooser as a child frame around a splitter: a check-box grid in the upper pane, a
 * drawing of the disk in the lower. AddPartition stores a record and fills the grid row of the
 * same index. A tick in column 0 goes through OnCheckBoxClick, which makes a block header from the
 * record and adds or removes a block in the view. The view packs blocks into bars and has its
 * parent frame lay itself out again when a bar comes or goes. Set the disk before the first tick:
 * a bar copies its size when made.
 */
#include "uicontrol/lostpartitioncontrol/lost_partition_ctrl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "uicontrol/public/public_api.h"

namespace {
const COLORREF kViewBand = 0xCBAA92;
const COLORREF kBlockFill = 0xDBCEC4;
const COLORREF kBlockFrame = 0x4B3C3A;
const COLORREF kTitleBand = 0x549754;
const COLORREF kBody = 0xF4F0EC;
const COLORREF kDiskBlock = 0xDDD0C6;
const COLORREF kFrameLine = 0x4E403F;
const int kBarHeight = 80;
const UINT kPictureIds[4] = {211, 358, 353, 212};

// LR_SHARED makes the system own the icon, so the handle may be copied into rows, blocks and cells
// and must not be destroyed.
HICON PartitionIcon() {
  return static_cast<HICON>(
      ::LoadImageA(AfxGetResourceHandle(), MAKEINTRESOURCEA(210), IMAGE_ICON, 16, 16, LR_SHARED));
}

void MakeFont(CFont* font, int height, int weight) {
  font->CreateFont(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                   CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, "MS Sans Serif");
}

void Fill(CDC* pDC, const CRect& rc, COLORREF c) {
  if (rc.right > rc.left && rc.bottom > rc.top) pDC->FillSolidRect(&rc, c);
}

// One record reused for each option click, so a receiver has to read it while it handles the
// message.
PARTITION_OPTION_CLICK g_click;
}  // namespace

PARTITION_OPTION_CLICK* GetPartitionOptionClick() { return &g_click; }

// ---- bars and blocks

PartitionBlockRow::~PartitionBlockRow() {
  for (PartitionBlock* b : blocks) delete b;
}

// Scales sector ranges to this bar's pixels. A block that PlaceBlock turns down gets an empty
// rectangle, which DrawBlock skips, instead of keeping a stale position.
void PartitionBlockRow::PlaceBlocks() {
  for (PartitionBlock* b : blocks) {
    BLOCK_RECT r = {0, 0, 0, 0};
    if (PlaceBlock(b->header.firstSector, b->header.lastSector, diskSectors, rect.left, rect.right, rect.top,
                   rect.bottom, &r))
      b->rect.SetRect(r.left, r.top, r.right, r.bottom);
    else
      b->rect.SetRectEmpty();
  }
}

// ---- the view

IMPLEMENT_DYNCREATE(CPartitionLayoutView, CScrollView)

BEGIN_MESSAGE_MAP(CPartitionLayoutView, CScrollView)
  ON_WM_SIZE()
  ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

CPartitionLayoutView::CPartitionLayoutView() : m_u64DiskSectors(0), m_hIcon(PartitionIcon()), m_iRowsHeight(0) {
  MakeFont(&m_font, 14, 400);
}

CPartitionLayoutView::~CPartitionLayoutView() { DeleteAllBlocks(); }

CPartitionLayoutFrame* CPartitionLayoutView::Frame() {
  CWnd* parent = GetParent();
  return parent ? dynamic_cast<CPartitionLayoutFrame*>(parent) : nullptr;
}

void CPartitionLayoutView::OnInitialUpdate() {
  CScrollView::OnInitialUpdate();
  SetScrollSizes(MM_TEXT, CSize(0, m_iRowsHeight));
}

void CPartitionLayoutView::OnSize(UINT nType, int cx, int cy) {
  CScrollView::OnSize(nType, cx, cy);
  RecalcRows();
}

// Claims the erase without painting, which avoids flicker; OnDraw fills the whole visible area
// itself.
BOOL CPartitionLayoutView::OnEraseBkgnd(CDC*) { return TRUE; }

// First fit: the block joins the topmost bar where it overlaps nothing, else it opens a new bar at
// the bottom. If B overlaps A and C is clear of A, ticking A, B, C puts A and C on bar 0 and B on
// bar 1.
void CPartitionLayoutView::AddBlock(const PARTITION_BLOCK_HEADER& header) {
  for (PartitionBlockRow* row : m_rows) {
    bool free = true;
    for (PartitionBlock* b : row->blocks)
      if (BlocksOverlap(header, b->header)) {
        free = false;
        break;
      }
    if (!free) continue;
    PartitionBlock* b = new PartitionBlock;
    b->header = header;
    b->hIcon = row->hIcon;
    MakeFont(&b->font, 14, 700);
    row->blocks.push_back(b);
    row->PlaceBlocks();
    if (GetSafeHwnd()) Invalidate();
    return;
  }
  PartitionBlockRow* row = new PartitionBlockRow;
  // Copied once: a later SetDiskSectors does not reach bars that already exist.
  row->diskSectors = m_u64DiskSectors;
  row->hIcon = m_hIcon;
  PartitionBlock* b = new PartitionBlock;
  b->header = header;
  b->hIcon = m_hIcon;
  MakeFont(&b->font, 14, 700);
  row->blocks.push_back(b);
  m_rows.push_back(row);
  // This order matters: RecalcRows updates the height that the frame's Place reads through
  // GetRowsHeight.
  RecalcRows();
  if (CPartitionLayoutFrame* f = Frame()) f->RecalcLayout();
}

void CPartitionLayoutView::RemoveBlock(const PARTITION_BLOCK_HEADER& header) {
  for (size_t i = 0; i < m_rows.size(); ++i) {
    PartitionBlockRow* row = m_rows[i];
    for (size_t j = 0; j < row->blocks.size(); ++j) {
      const PARTITION_BLOCK_HEADER& h = row->blocks[j]->header;
      // Blocks are matched by value. Ticking and unticking build the header from the same stored
      // record, so the exact comparison of rank holds.
      if (h.firstSector != header.firstSector || h.lastSector != header.lastSector ||
          h.fileSystemType != header.fileSystemType || h.rank != header.rank)
        continue;
      delete row->blocks[j];
      row->blocks.erase(row->blocks.begin() + long(j));
      break;
    }
    if (!row->blocks.empty()) {
      if (GetSafeHwnd()) Invalidate();
      continue;
    }
    delete row;
    m_rows.erase(m_rows.begin() + long(i));
    RecalcRows();
    if (CPartitionLayoutFrame* f = Frame()) f->RecalcLayout();
    return;
  }
}

void CPartitionLayoutView::DeleteAllBlocks() {
  for (PartitionBlockRow* row : m_rows) delete row;
  m_rows.clear();
}

// Stacks the bars from y 0 in scroll coordinates: three bars get tops 0, 80 and 160 and a height
// of 240. Before the window exists the width is 0, and OnSize places the blocks for the real width
// later.
void CPartitionLayoutView::RecalcRows() {
  CRect client(0, 0, 0, 0);
  if (GetSafeHwnd()) GetClientRect(&client);
  m_iRowsHeight = 0;
  for (PartitionBlockRow* row : m_rows) {
    row->rect.SetRect(client.left, m_iRowsHeight, client.right, m_iRowsHeight + kBarHeight);
    row->PlaceBlocks();
    m_iRowsHeight += kBarHeight;
  }
  if (GetSafeHwnd()) {
    SetScrollSizes(MM_TEXT, CSize(0, m_iRowsHeight));
    Invalidate();
  }
}

void CPartitionLayoutView::OnDraw(CDC* pDC) {
  CFont* old = pDC->SelectObject(&m_font);
  CRect client;
  GetClientRect(&client);
  const CPoint scroll = GetScrollPosition();
  // Drawing is in scroll coordinates, so the client area is shifted to the part in view: 80 high
  // and scrolled by 80, it covers y 80 to 160.
  client.OffsetRect(scroll);
  Fill(pDC, client, kViewBand);
  Fill(pDC, CRect(client.left, 0, client.right, m_iRowsHeight), kViewBand);
  for (PartitionBlockRow* row : m_rows)
    for (PartitionBlock* b : row->blocks) DrawBlock(pDC, b);
  pDC->SelectObject(old);
}

void CPartitionLayoutView::DrawBlock(CDC* pDC, PartitionBlock* block) {
  const CRect B = block->rect;
  if (B.IsRectEmpty() && B.right <= B.left) {
    // A block of no width still shows as its frame line.
    if (B.bottom <= B.top) return;
  }
  Fill(pDC, B, kBlockFill);
  {
    CBrush frame(kBlockFrame);
    CRect f = B;
    // FrameRect draws nothing in an empty rectangle, so a block of no width is widened to one
    // pixel.
    if (f.right == f.left) f.right += 1;
    pDC->FrameRect(&f, &frame);
  }
  // With 4 pixels taken off both sides, a block 8 pixels wide or less has no room left and stays a
  // plain framed box.
  const CRect title(B.left + 4, B.top + 4, B.right - 4, B.top + 12);
  if (title.right <= title.left || title.bottom <= title.top) return;
  Fill(pDC, title, kTitleBand);
  const CRect body(B.left + 4, B.top + 16, B.right - 4, B.bottom - 4);
  Fill(pDC, body, kBody);
  // The icon is composed off screen on the body colour and copied at a cut width, so it cannot
  // spill over a narrow block: at 24 pixels wide, 12 of the 20 columns are copied.
  if (block->hIcon && body.right > B.left + 8) {
    CDC mem;
    mem.CreateCompatibleDC(pDC);
    CBitmap bmp;
    bmp.CreateCompatibleBitmap(pDC, 20, 22);
    CBitmap* oldBmp = mem.SelectObject(&bmp);
    mem.FillSolidRect(0, 0, 20, 22, kBody);
    ::DrawIconEx(mem.GetSafeHdc(), 2, 3, block->hIcon, 16, 16, 0, nullptr, DI_NORMAL);
    const int w = std::min(20, int(body.right - (B.left + 8)));
    pDC->BitBlt(B.left + 8, B.top + 16, w, 22, &mem, 0, 0, SRCCOPY);
    // bmp is destroyed before mem, and GDI does not delete a bitmap that is still selected, so the
    // old one goes back first.
    mem.SelectObject(oldBmp);
  }
  // The name starts 32 pixels in, after the icon. A block 200 wide leaves 162 pixels for it, one
  // of 38 leaves 0, and below 32 the width is -6.
  const int nameLeft = std::min(int(B.left + 28), int(B.right - 4)) + 4;
  CRect name(nameLeft, B.top + 20, B.right - 6, B.top + 36);
  pDC->SetBkMode(TRANSPARENT);
  pDC->SetTextColor(RGB(0, 0, 0));
  // The bold font has to be selected before BlockNameText runs, because its callback measures with
  // whatever font the DC holds.
  CFont* old = pDC->SelectObject(&block->font);
  const std::string shown = BlockNameText(
      block->header.szName, name.Width(),
      [](const std::string& text, void* dc) {
        return static_cast<int>(static_cast<CDC*>(dc)->GetTextExtent(text.c_str(), int(text.size())).cx);
      },
      pDC);
  pDC->DrawText(shown.c_str(), -1, &name, DT_WORD_ELLIPSIS | DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER);
  pDC->SelectObject(&m_font);
  (void)old;
  char text[400];
  // rank is a fraction, so 0.25 prints as 25.00%. snprintf cuts the text at the buffer size, and
  // the CR LF breaks the line because DrawText is called without DT_SINGLELINE.
  std::snprintf(text, sizeof text, "%s, %s,\r\nRank: %.2f%%",
                SectorSizeText64(BlockSectors(block->header.firstSector, block->header.lastSector)).c_str(),
                FileSystemTypeText(int(block->header.fileSystemType)).c_str(), block->header.rank * 100);
  CRect info(B.left + 8, B.top + 38, B.right - 6, B.bottom - 6);
  pDC->DrawText(text, -1, &info, DT_NOPREFIX);
}

// ---- the frame

IMPLEMENT_DYNCREATE(CPartitionLayoutFrame, CWnd)

BEGIN_MESSAGE_MAP(CPartitionLayoutFrame, CWnd)
  ON_WM_CREATE()
  ON_WM_SIZE()
  ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

CPartitionLayoutFrame::CPartitionLayoutFrame()
    : m_crBackground(0xF7EFEF), m_pView(nullptr), m_iDiskHeight(kBarHeight), m_iPicture(0) {
  MakeFont(&m_font, 14, 400);
  for (int i = 0; i < 4; ++i) m_pictures[i].LoadBitmap(kPictureIds[i]);
}

CPartitionLayoutFrame::~CPartitionLayoutFrame() {}

int CPartitionLayoutFrame::OnCreate(LPCREATESTRUCT lpcs) {
  if (CWnd::OnCreate(lpcs) == -1) return -1;
  m_pView = new CPartitionLayoutView;
  if (!m_pView->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE | WS_VSCROLL, CRect(0, 0, 10, 10), this, 3334)) {
    // The pointer is just dropped: after a failed Create, MFC calls PostNcDestroy, where the view
    // deletes itself.
    m_pView = nullptr;
    return -1;
  }
  m_pView->OnInitialUpdate();
  return 0;
}

// Sets captions, disk size and picture but repaints nothing. Kinds 2 and 3 have their own wording
// and other kinds read as a disk; a null name shows as an empty one.
void CPartitionLayoutFrame::SetDisk(const LAYOUT_DISK_INFO& disk) {
  const char* name = disk.name ? disk.name : "";
  const char* format = disk.kind == 2   ? "Partitions layout on the disk image \"%s\":"
                       : disk.kind == 3 ? "Partitions layout on the partition \"%s\":"
                                        : "Partitions layout on the disk \"%s\":";
  m_strCaption.Format(format, name);
  m_strDiskCaption.Format("Size: %s", SectorSizeText64(disk.sectors).c_str());
  if (m_pView) m_pView->SetDiskSectors(disk.sectors);
  // Keeps m_iPicture a valid index into m_pictures; for other kinds the previous picture stays.
  if (disk.kind >= 0 && disk.kind <= 3) m_iPicture = disk.kind;
}

// Fits the view below the caption and right of the disk block. Two bars in a 500 by 340 client
// want 180, so the view gets 400 by 160 at (99, 19); at a client height of 60 it gets 40 and the
// rest is reached by scrolling.
void CPartitionLayoutFrame::Place(int cx, int cy) {
  const int rows = m_pView ? m_pView->GetRowsHeight() : 0;
  const int wanted = rows > 0 ? rows + 20 : 100;
  const int bottom = cy < wanted ? cy : wanted;
  if (m_pView && m_pView->GetSafeHwnd()) m_pView->MoveWindow(99, 19, cx - 100 > 0 ? cx - 100 : 0, bottom - 20 > 0 ? bottom - 20 : 0);
  m_iDiskHeight = rows > 0 ? rows : kBarHeight;
}

void CPartitionLayoutFrame::RecalcLayout() {
  if (!GetSafeHwnd()) return;
  CRect rc;
  GetClientRect(&rc);
  Place(rc.Width(), rc.Height());
  Invalidate();
}

void CPartitionLayoutFrame::OnSize(UINT nType, int cx, int cy) {
  CWnd::OnSize(nType, cx, cy);
  Place(cx, cy);
}

void CPartitionLayoutFrame::PaintTo(CDC* pDC) {
  CRect client;
  GetClientRect(&client);
  pDC->FillSolidRect(&client, m_crBackground);
  CFont* old = pDC->SelectObject(&m_font);
  pDC->SetBkMode(TRANSPARENT);
  CRect caption(0, 0, client.right, 20);
  pDC->DrawText(m_strCaption, -1, &caption, DT_WORD_ELLIPSIS | DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER);
  // The disk block.
  const int width = 100;
  Fill(pDC, CRect(0, 19, width, 19 + m_iDiskHeight), kDiskBlock);
  if (m_pictures[m_iPicture].GetSafeHandle())
    DrawTransparentBitmap(pDC->GetSafeHdc(), static_cast<HBITMAP>(m_pictures[m_iPicture].GetSafeHandle()), 26, 29,
                          48, 48, 1, 1);
  CSize text = pDC->GetTextExtent(m_strDiskCaption);
  const int left = (width - text.cx) / 2;
  CRect dc(left, 79, width - left, 79 + text.cy);
  pDC->DrawText(m_strDiskCaption, -1, &dc, DT_WORD_ELLIPSIS | DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER);
  pDC->SelectObject(old);
  CRect view(99, 19, client.right, 19 + 80);
  if (m_pView && m_pView->GetSafeHwnd()) {
    m_pView->GetWindowRect(&view);
    ScreenToClient(&view);
  }
  CBrush line(kFrameLine);
  CRect frame(0, view.top - 1, client.right, view.bottom + 1);
  pDC->FrameRect(&frame, &line);
}

BOOL CPartitionLayoutFrame::OnEraseBkgnd(CDC* pDC) {
  PaintTo(pDC);
  return TRUE;
}

// ---- the grid

IMPLEMENT_DYNCREATE(CMultipleChoosePartitionListCtrl, CWnd)

BEGIN_MESSAGE_MAP(CMultipleChoosePartitionListCtrl, CWnd)
  ON_WM_CREATE()
  ON_WM_SIZE()
  ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

CMultipleChoosePartitionListCtrl::CMultipleChoosePartitionListCtrl()
    : m_dMediumThreshold(0), m_iTickLimit(4), m_hOptionNotify(nullptr), m_hIcon(PartitionIcon()) {
  m_records.reserve(2000);
}

CMultipleChoosePartitionListCtrl::~CMultipleChoosePartitionListCtrl() {}

BOOL CMultipleChoosePartitionListCtrl::PreCreateWindow(CREATESTRUCT& cs) {
  if (!CWnd::PreCreateWindow(cs)) return FALSE;
  cs.style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
  cs.dwExStyle = 0;
  return TRUE;
}

int CMultipleChoosePartitionListCtrl::OnCreate(LPCREATESTRUCT lpcs) {
  if (CWnd::OnCreate(lpcs) == -1) return -1;
  if (!m_list.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 10, 10), this, 1001)) return -1;
  // A column is as wide as its title, and its widest value, need where the
  // face drawn is wider than the one the widths were made for (120 DPI).
  const struct {
    const char* title;
    int width;
    ARRANGE_FORMAT format;
    const char* widest;
  } columns[] = {{"Partition", 212, ARRANGE_LEFT, ""},  // "Raw Files outside partitions"
                 {"Size", 70, ARRANGE_RIGHT, "1023.99 MB"}, {"Suggestion", 80, ARRANGE_CENTER, "Medium"},
                 {"Option", 110, ARRANGE_LEFT, ""},         {"Files Match", 80, ARRANGE_CENTER, ""},
                 {"Folder Match", 80, ARRANGE_CENTER, ""}};
  // The list must exist first, since its header measures the titles. A width is the largest of
  // three: for Size, 70, the title's width, and the width of "1023.99 MB" plus 8. An empty widest
  // value adds nothing.
  for (const auto& c : columns)
    m_list.InsertColumn(c.title,
                        std::max({c.width, m_list.m_header.GetTitleWidth(c.title),
                                  *c.widest ? m_list.m_header.GetTitleWidth(c.widest) + 8 : 0}),
                        c.format);
  return 0;
}

void CMultipleChoosePartitionListCtrl::OnSize(UINT nType, int cx, int cy) {
  CWnd::OnSize(nType, cx, cy);
  if (m_list.GetSafeHwnd()) m_list.MoveWindow(0, 0, cx, cy);
}

BOOL CMultipleChoosePartitionListCtrl::OnEraseBkgnd(CDC* pDC) {
  CRect rc;
  GetClientRect(&rc);
  pDC->FillSolidRect(&rc, 0xA8FFFF);
  return TRUE;
}

// Found through the splitter at each call, not stored; null when this grid is not in a splitter or
// the lower pane is of another class.
CPartitionLayoutFrame* CMultipleChoosePartitionListCtrl::LayoutFrame() {
  CWnd* splitter = GetParent();
  CSplitterWnd* s = splitter ? dynamic_cast<CSplitterWnd*>(splitter) : nullptr;
  if (!s) return nullptr;
  CWnd* pane = s->GetPane(1, 0);
  return pane ? dynamic_cast<CPartitionLayoutFrame*>(pane) : nullptr;
}

namespace {
EXTEND_LIST_CELL TextCell(const char* text) {
  EXTEND_LIST_CELL cell;
  std::memset(&cell, 0, sizeof cell);
  cell.count = 1;
  std::snprintf(cell.items[0].text, sizeof cell.items[0].text, "%s", text);
  return cell;
}
}  // namespace

// The record goes in first, because the tick count and OnCheckBoxClick go by m_records. SetCell
// takes no column, so the cells are set in the order of the columns in OnCreate.
void CMultipleChoosePartitionListCtrl::AddPartition(const FOUND_PARTITION_INFO& info) {
  m_records.push_back(info);
  const int index = int(m_records.size()) - 1;
  const int row = m_list.AddRow();
  // The new row has no cells yet, so GetCheckedCount sees it as unticked and counts the rows
  // before it.
  const BOOL ticked = FoundRowStartsTicked(info, GetCheckedCount(), m_iTickLimit) ? TRUE : FALSE;
  EXTEND_LIST_CELL first = TextCell(info.szName);
  first.items[0].hasCheckbox = TRUE;
  first.items[0].checked = ticked;
  first.items[0].hIcon = m_hIcon;
  first.items[0].pNotify = this;
  first.crText = info.kind == 1 ? RGB(0, 160, 0) : info.kind == 2 ? RGB(160, 109, 0) : RGB(0, 0, 0);
  m_list.SetCell(row, &first);
  if (ticked) OnCheckBoxClick(TRUE, index, 0, 0);
  EXTEND_LIST_CELL size = TextCell(SectorSizeText64(BlockSectors(info.firstSector, info.lastSector)).c_str());
  m_list.SetCell(row, &size);
  const bool rawFiles = info.kind == kFoundRawFilesRow;
  EXTEND_LIST_CELL suggestion = TextCell(rawFiles ? "" : GetSuggestionText(info.rank));
  m_list.SetCell(row, &suggestion);
  EXTEND_LIST_CELL options;
  std::memset(&options, 0, sizeof options);
  options.count = info.optionCount > 4 ? 4 : info.optionCount;
  for (UINT i = 0; i < options.count; ++i) {
    options.items[i].hasCheckbox = TRUE;
    options.items[i].checked = info.options[i].bChecked;
    std::snprintf(options.items[i].text, sizeof options.items[i].text, "%s", info.options[i].szText);
    options.items[i].pNotify = this;
  }
  m_list.SetCell(row, &options);
  char number[32] = "";
  // Three cases: a counted partition shows both numbers, the raw files row shows its files and no
  // folders, and other rows leave both cells blank.
  const bool counted = FoundRowCountsMatches(info);
  if (counted || rawFiles) std::snprintf(number, sizeof number, "%u", info.filesMatch);
  EXTEND_LIST_CELL files = TextCell(number);
  m_list.SetCell(row, &files);
  if (rawFiles || !counted)
    number[0] = 0;
  else
    std::snprintf(number, sizeof number, "%u", info.foldersMatch);
  EXTEND_LIST_CELL folders = TextCell(number);
  m_list.SetCell(row, &folders);
}

void CMultipleChoosePartitionListCtrl::DeleteAllPartitions() {
  // Grid rows and records are cleared together, because row i is read with m_records[i].
  m_list.DeleteAllRows();
  m_records.clear();
  if (GetSafeHwnd()) Invalidate();
}

void* CMultipleChoosePartitionListCtrl::GetUserData(int i) {
  return i >= 0 && i < int(m_records.size()) ? m_records[size_t(i)].lpUserData : nullptr;
}

uint32_t CMultipleChoosePartitionListCtrl::GetRowKind(int i) const {
  return i >= 0 && i < int(m_records.size()) ? m_records[size_t(i)].kind : 0;
}

// The tick is read from the grid cell, not from m_records. A missing or still empty row counts as
// unticked.
BOOL CMultipleChoosePartitionListCtrl::IsPartitionChecked(int i) {
  EXTEND_LIST_ROW* row = m_list.GetRow(i);
  if (!row || row->cells.empty() || row->cells[0].count == 0) return FALSE;
  return row->cells[0].items[0].checked;
}

int CMultipleChoosePartitionListCtrl::GetCheckedCount() {
  int n = 0;
  for (int i = 0; i < int(m_records.size()); ++i) n += IsPartitionChecked(i) ? 1 : 0;
  return n;
}

// Column 0 changes the layout; other columns pass the click on to the option window. Also called
// by AddPartition for a row that starts ticked.
int CMultipleChoosePartitionListCtrl::OnCheckBoxClick(BOOL bChecked, int iRow, int iColumn, int iItem) {
  if (iRow < 0 || iRow >= int(m_records.size())) return 0;
  if (iColumn == 0) {
    CPartitionLayoutFrame* frame = LayoutFrame();
    CPartitionLayoutView* view = frame ? frame->GetView() : nullptr;
    // The raw files row stands for scattered space: no block.
    if (!view || m_records[size_t(iRow)].kind == kFoundRawFilesRow) return 0;
    const PARTITION_BLOCK_HEADER header = MakeBlockHeader(m_records[size_t(iRow)]);
    if (bChecked)
      view->AddBlock(header);
    else
      view->RemoveBlock(header);
    return 0;
  }
  if (m_hOptionNotify) {
    // SendMessage returns after the receiver has handled it, so the shared record stays unchanged
    // while it is read, unless the receiver causes another click.
    g_click.iRow = iRow;
    g_click.iColumn = iColumn;
    g_click.iItem = iItem;
    g_click.bChecked = bChecked;
    ::SendMessageA(m_hOptionNotify, WM_PARTITION_OPTION_CLICK, reinterpret_cast<WPARAM>(&g_click), 0);
  }
  return 0;
}

// ---- the container

IMPLEMENT_DYNCREATE(CLostPartitionCtrlContainer, CFrameWnd)

BOOL CLostPartitionCtrlContainer::PreCreateWindow(CREATESTRUCT& cs) {
  if (!CFrameWnd::PreCreateWindow(cs)) return FALSE;
  cs.style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
  cs.dwExStyle = 0;
  return TRUE;
}

BOOL CLostPartitionCtrlContainer::OnCreateClient(LPCREATESTRUCT, CCreateContext* pContext) {
  if (!m_splitter.CreateStatic(this, 2, 1, WS_CHILD | WS_VISIBLE, 0xE900)) return FALSE;
  // The splitter makes both panes from their runtime classes: grid in row 0, layout in row 1.
  // LayoutFrame relies on this placing.
  if (!m_splitter.CreateView(0, 0, RUNTIME_CLASS(CMultipleChoosePartitionListCtrl), CSize(0, 0), pContext) ||
      !m_splitter.CreateView(1, 0, RUNTIME_CLASS(CPartitionLayoutFrame), CSize(0, 0), pContext)) {
    // Destroying the splitter also destroys a pane already made in it.
    m_splitter.DestroyWindow();
    return FALSE;
  }
  m_splitter.SetRowInfo(1, 100, 100, 340);
  return TRUE;
}

CMultipleChoosePartitionListCtrl* CLostPartitionCtrlContainer::GetPartitionListCtrl() {
  return m_splitter.GetSafeHwnd() ? dynamic_cast<CMultipleChoosePartitionListCtrl*>(m_splitter.GetPane(0, 0))
                                  : nullptr;
}

CPartitionLayoutFrame* CLostPartitionCtrlContainer::GetLayoutFrame() {
  return m_splitter.GetSafeHwnd() ? dynamic_cast<CPartitionLayoutFrame*>(m_splitter.GetPane(1, 0)) : nullptr;
}
