/*
 * Shows rows of cells under a header, each cell holding up to four items made of a checkbox, an
 * icon and a text. Columns come first, then AddRow, then SetCell once per column from left to
 * right. Rows are kept in content coordinates that start below the header; m_xPos and m_yPos shift
 * them for painting and are added to a mouse point for hit testing. Painting also records where
 * each checkbox lies, and clicks are tested against those rectangles. A dragged header divider
 * writes its width into the cells and then renews the scroll ranges.
 */
#include "uicontrol/extendlistctrl/extend_list_ctrl.h"

#include <algorithm>
#include <cstring>

namespace {
const UINT kHeaderId = 1002;
const int kRowHeight = 20;
const COLORREF kSelectedFill = 0xA27556;
// Text formats for DrawText, indexed by a column's ARRANGE_FORMAT.
const UINT kFormats[3] = {0x40824, 0x40826, 0x40825};
}  // namespace

IMPLEMENT_DYNAMIC(CExtendListCtrl, CWnd)

BEGIN_MESSAGE_MAP(CExtendListCtrl, CWnd)
  ON_WM_CREATE()
  ON_WM_SIZE()
  ON_WM_ERASEBKGND()
  ON_WM_HSCROLL()
  ON_WM_VSCROLL()
  ON_WM_MOUSEWHEEL()
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONDBLCLK()
  ON_WM_RBUTTONUP()
  ON_WM_KEYDOWN()
END_MESSAGE_MAP()

CExtendListCtrl::CExtendListCtrl()
    : m_totalWidth(0), m_totalHeight(0), m_xPos(0), m_yPos(0), m_xPage(0), m_yPage(0), m_hNotify(nullptr) {
  m_rows.reserve(2000);
  m_formats.reserve(7);
  m_font.CreateFont(14, 0, 0, 0, 400, FALSE, FALSE, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                    DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, "MS Sans Serif");
}

CExtendListCtrl::~CExtendListCtrl() { DeleteAllRows(); }

BOOL CExtendListCtrl::PreCreateWindow(CREATESTRUCT& cs) {
  // WS_CLIPCHILDREN keeps the header out of PaintTo's copy, which covers the whole client area,
  // including rows scrolled up beneath the header.
  cs.style |= WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
  return CWnd::PreCreateWindow(cs);
}

int CExtendListCtrl::OnCreate(LPCREATESTRUCT lpcs) {
  if (CWnd::OnCreate(lpcs) == -1) return -1;
  if (!m_header.Create(WS_CHILD | WS_VISIBLE | HDS_HORZ, CRect(0, 0, 20, 20), this, kHeaderId)) return -1;
  return 0;
}

// Is 0 until the header window exists, so rows added earlier would start at the very top, under
// the header.
int CExtendListCtrl::HeaderHeight() { return m_header.GetSafeHwnd() ? m_header.GetHeight() : 0; }

// An unknown column or format falls back to the first entry.
UINT CExtendListCtrl::FormatOf(int column) const {
  if (column < 0 || column >= static_cast<int>(m_formats.size())) return kFormats[0];
  const int f = m_formats[column];
  return f >= 0 && f < 3 ? kFormats[f] : kFormats[0];
}

void CExtendListCtrl::InsertColumn(LPCTSTR lpszText, DWORD dwWidth, ARRANGE_FORMAT eArragn) {
  HDITEMA item = {};
  item.mask = HDI_TEXT | HDI_WIDTH | HDI_FORMAT;
  item.pszText = const_cast<char*>(lpszText ? lpszText : "");
  item.cxy = static_cast<int>(dwWidth);
  // The enum value is used twice: here as the header's own alignment flag and in FormatOf as the
  // index into kFormats.
  item.fmt = HDF_STRING | static_cast<int>(eArragn);
  m_header.InsertItem(m_header.GetItemCount(), &item);
  // Entry n belongs to header item n, which holds because both are only appended.
  m_formats.push_back(eArragn);
}

// The list owns the row until DeleteAllRows. With a header of 20 and two rows of 20, the third row
// gets top 60 and index 2. Scroll ranges are not renewed here.
int CExtendListCtrl::AddRow() {
  EXTEND_LIST_ROW* row = new EXTEND_LIST_ROW;
  row->top = HeaderHeight();
  for (EXTEND_LIST_ROW* r : m_rows) row->top += r->height;
  row->height = kRowHeight;
  row->index = GetRowCount();
  row->selected = FALSE;
  row->cells.reserve(7);
  m_rows.push_back(row);
  return row->index;
}

// Appends the row's next cell rather than replacing one. It returns 0 when the row already has a
// cell for every header column, so columns must be inserted before cells.
int CExtendListCtrl::SetCell(int iRow, const EXTEND_LIST_CELL* pCell) {
  EXTEND_LIST_ROW* row = GetRow(iRow);
  if (!row || !pCell) return 0;
  const int column = static_cast<int>(row->cells.size());
  if (column >= m_header.GetItemCount()) return 0;
  EXTEND_LIST_CELL cell = *pCell;
  // A caller's count beyond the four items, or a text without its end,
  // would make painting read past the cell.
  cell.count = std::min<UINT>(cell.count, kExtendListMaxItems);
  for (EXTEND_LIST_ITEM& it : cell.items) {
    it.text[sizeof it.text - 1] = '\0';
    // Hit rectangles come from DrawCell; until the cell has been painted, its boxes cannot be
    // clicked.
    SetRectEmpty(&it.rcCheckbox);
  }
  // The width is copied from the header, and painting and hit testing use the copy. OnNotify must
  // therefore update both.
  cell.width = m_header.GetItemWidth(column);
  cell.format = FormatOf(column);
  row->cells.push_back(cell);
  return 1;
}

void CExtendListCtrl::DeleteAllRows() {
  for (EXTEND_LIST_ROW* r : m_rows) delete r;
  m_rows.clear();
}

int CExtendListCtrl::GetSelectedRow() {
  for (int i = 0; i < GetRowCount(); ++i)
    if (m_rows[i]->selected) return i;
  return -1;
}

void CExtendListCtrl::LayoutHeader(BOOL redraw) {
  if (!m_header.GetSafeHwnd()) return;
  CRect rc;
  GetClientRect(&rc);
  // Moves the header left with the cells and still covers the right edge: scrolled by 30 in a
  // client 200 wide, it runs from -30 to 230.
  rc.left -= m_xPos;
  rc.right += m_xPos;
  WINDOWPOS wp = {};
  HDLAYOUT layout = {&rc, &wp};
  m_header.Layout(&layout);
  m_header.SetWindowPos(nullptr, wp.x, wp.y, wp.cx, wp.cy, SWP_NOZORDER | SWP_NOACTIVATE | (redraw ? 0 : SWP_NOREDRAW));
}

// A page of 0 means that everything fits in that direction: the range collapses, which hides the
// bar, and the position returns to 0.
void CExtendListCtrl::RecomputeRanges(BOOL keepPositions) {
  CRect client;
  GetClientRect(&client);
  m_totalWidth = m_header.GetSafeHwnd() ? m_header.GetTotalWidth() : 0;
  m_totalHeight = HeaderHeight();
  for (EXTEND_LIST_ROW* r : m_rows) m_totalHeight += r->height;
  SCROLLINFO si = {sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 0, 0, 0, 0};
  // Horizontal.
  m_xPage = client.Width() < m_totalWidth ? client.Width() : 0;
  // The range is inclusive, hence the -1: a content of 500 in a client of 200 gives a maximum of
  // 499 and a page of 200.
  si.nMax = m_xPage ? m_totalWidth - 1 : 0;
  // Kept positions stay inside total - page - 1, never below 0 (when everything fits).
  m_xPos = keepPositions ? std::max(0, std::min(m_xPos, m_totalWidth - m_xPage - 1)) : 0;
  if (!m_xPage) m_xPos = 0;
  si.nPage = m_xPage;
  si.nPos = m_xPos;
  SetScrollInfo(SB_HORZ, &si, TRUE);
  // Vertical.
  m_yPage = client.Height() < m_totalHeight ? client.Height() : 0;
  si.nMax = m_yPage ? m_totalHeight - 1 : 0;
  m_yPos = keepPositions ? std::max(0, std::min(m_yPos, m_totalHeight - m_yPage - 1)) : 0;
  if (!m_yPage) m_yPos = 0;
  si.nPage = m_yPage;
  si.nPos = m_yPos;
  SetScrollInfo(SB_VERT, &si, TRUE);
}

void CExtendListCtrl::OnSize(UINT nType, int cx, int cy) {
  CWnd::OnSize(nType, cx, cy);
  // Positions are reset before LayoutHeader, which reads m_xPos, and the header is laid out before
  // RecomputeRanges, which reads its height.
  m_xPos = m_yPos = 0;
  LayoutHeader(FALSE);
  RecomputeRanges(FALSE);
}

void CExtendListCtrl::Scroll(int bar, int delta) {
  int& pos = bar == SB_HORZ ? m_xPos : m_yPos;
  const int total = bar == SB_HORZ ? m_totalWidth : m_totalHeight;
  const int page = bar == SB_HORZ ? m_xPage : m_yPage;
  // With a total of 500 and a page of 200, a step of 10 from 295 stops at 300, so only 5 pixels
  // are moved below.
  const int target = std::max(0, std::min(pos + delta, total - page));
  const int change = target - pos;
  if (change == 0) return;
  pos = target;
  SetScrollPos(bar, pos);
  if (bar == SB_VERT) {
    CRect clip;
    GetClientRect(&clip);
    // The clip limits the moved pixels to the band below the header.
    clip.top = HeaderHeight();
    ScrollWindow(0, -change, nullptr, &clip);
  } else {
    ScrollWindow(-change, 0);
    // A sideways scroll has to take the header along, or its titles would no longer stand over
    // their columns.
    LayoutHeader(TRUE);
  }
}

void CExtendListCtrl::OnHScroll(UINT nSBCode, UINT nPos, CScrollBar*) {
  SCROLLINFO si = {};
  GetScrollInfo(SB_HORZ, &si, SIF_TRACKPOS);
  (void)nPos;
  switch (nSBCode) {
    case SB_LINELEFT: Scroll(SB_HORZ, -10); break;
    case SB_LINERIGHT: Scroll(SB_HORZ, 10); break;
    case SB_PAGELEFT: Scroll(SB_HORZ, -m_xPage); break;
    case SB_PAGERIGHT: Scroll(SB_HORZ, m_xPage); break;
    // The tracked position is read from SCROLLINFO because nPos carries only 16 bits. It is turned
    // into a difference so that Scroll clamps it like any other step.
    case SB_THUMBTRACK: Scroll(SB_HORZ, si.nTrackPos - m_xPos); break;
    default: break;
  }
}

void CExtendListCtrl::OnVScroll(UINT nSBCode, UINT nPos, CScrollBar*) {
  SCROLLINFO si = {};
  GetScrollInfo(SB_VERT, &si, SIF_TRACKPOS);
  (void)nPos;
  switch (nSBCode) {
    case SB_LINEUP: Scroll(SB_VERT, -10); break;
    case SB_LINEDOWN: Scroll(SB_VERT, 10); break;
    case SB_PAGEUP: Scroll(SB_VERT, -m_yPage); break;
    case SB_PAGEDOWN: Scroll(SB_VERT, m_yPage); break;
    case SB_THUMBTRACK: Scroll(SB_VERT, si.nTrackPos - m_yPos); break;
    default: break;
  }
}

BOOL CExtendListCtrl::OnMouseWheel(UINT nFlags, short zDelta, CPoint pt) {
  // Without this test a list that fits could still be scrolled, because Scroll with a page of 0
  // allows positions up to the full height.
  if (m_yPage > 0) Scroll(SB_VERT, zDelta > 0 ? -10 : 10);
  return CWnd::OnMouseWheel(nFlags, zDelta, pt);
}

// Lays the items out from left to right. From a left of 0, a checkbox takes 2 to 16, an icon after
// it starts at 20 and the text at 44. Drawing stops once the next part would begin beyond the
// cell.
void CExtendListCtrl::DrawCell(CDC* pDC, EXTEND_LIST_CELL& cell, const CRect& rc, BOOL selected) {
  pDC->FillSolidRect(&rc, selected ? kSelectedFill : RGB(255, 255, 255));
  pDC->SetTextColor(selected ? RGB(255, 255, 255) : cell.crText);
  pDC->SetBkMode(TRANSPARENT);
  int left = rc.left;
  const UINT count = std::min<UINT>(cell.count, kExtendListMaxItems);
  UINT stopped = count;
  for (UINT k = 0; k < count; ++k) {
    EXTEND_LIST_ITEM& it = cell.items[k];
    if (it.hasCheckbox) {
      const int margin = (rc.Height() - 14) / 2;
      CRect box(left + 2, rc.top + margin, left + 16, rc.bottom - margin);
      pDC->DrawFrameControl(&box, DFC_BUTTON, DFCS_BUTTONCHECK | (it.checked ? DFCS_CHECKED : 0));
      // Only the hit rectangle is cut at the cell's edge. It is in content coordinates, because
      // PaintTo has shifted the origin.
      if (box.right > rc.right) box.right = rc.right;
      it.rcCheckbox = box;
      left += 18;
    }
    if (left + 2 >= rc.right) {
      // Item k has already had its rectangle set in this pass, so clearing starts with the one
      // after it.
      stopped = k + 1;
      break;
    }
    if (it.hIcon) {
      // An odd remainder enlarges the icon by one pixel to centre it exactly: a row of 25 gets an
      // icon of 21 with 2 above and 2 below.
      const int extra = (rc.Height() - 20) & 1;
      ::DrawIconEx(pDC->GetSafeHdc(), left + 2, rc.top + (rc.Height() - 20) / 2, it.hIcon, 20 + extra, 20 + extra,
                   0, nullptr, DI_NORMAL);
      left += 24;
    }
    if (left + 4 >= rc.right) {
      stopped = k + 1;
      break;
    }
    if (it.text[0]) {
      CRect text(left + 2, rc.top, rc.right - 4, rc.bottom);
      pDC->DrawText(it.text, -1, &text, cell.format);
      left += pDC->GetTextExtent(it.text).cx + 2;
    }
    if (left + 6 >= rc.right) {
      stopped = k + 1;
      break;
    }
    left += 4;
  }
  // Checkboxes that were not drawn cannot be hit.
  for (UINT k = stopped; k < kExtendListMaxItems; ++k) SetRectEmpty(&cell.items[k].rcCheckbox);
}

void CExtendListCtrl::DrawRow(CDC* pDC, EXTEND_LIST_ROW* row) {
  int left = 0;
  for (EXTEND_LIST_CELL& cell : row->cells) {
    CRect rc(left, row->top, left + cell.width, row->top + row->height);
    DrawCell(pDC, cell, rc, row->selected);
    left += cell.width;
  }
}

// Draws into an off-screen bitmap and copies it in one step, which avoids flicker.
void CExtendListCtrl::PaintTo(CDC* pDC) {
  CRect client;
  GetClientRect(&client);
  CDC mem;
  mem.CreateCompatibleDC(pDC);
  CBitmap bitmap;
  // At least 1 by 1, since a client area can be empty.
  bitmap.CreateCompatibleBitmap(pDC, std::max(1L, (long)client.Width()), std::max(1L, (long)client.Height()));
  CBitmap* oldBitmap = mem.SelectObject(&bitmap);
  mem.FillSolidRect(&client, ::GetSysColor(COLOR_WINDOW));
  mem.SetViewportOrg(-m_xPos, -m_yPos);
  CFont* oldFont = mem.SelectObject(&m_font);
  for (EXTEND_LIST_ROW* r : m_rows) {
    if (r->top + r->height < m_yPos) continue;
    DrawRow(&mem, r);
    // Stopping early relies on m_rows being in order of top. With a page of 0 all rows fit and
    // none is left out.
    if (m_yPage > 0 && r->top > m_yPos + m_yPage) break;
  }
  // The source point of BitBlt is in logical coordinates, so the scroll offset must be removed
  // before copying.
  mem.SetViewportOrg(0, 0);
  pDC->BitBlt(0, 0, client.Width(), client.Height(), &mem, 0, 0, SRCCOPY);
  // The old objects go back in before the bitmap and the DC are destroyed, as GDI does not delete
  // a bitmap that is still selected.
  mem.SelectObject(oldFont);
  mem.SelectObject(oldBitmap);
}

// All drawing of rows happens here, as the class has no paint handler. An invalidation must
// therefore ask for erasing, or the rows would not be redrawn.
BOOL CExtendListCtrl::OnEraseBkgnd(CDC* pDC) {
  PaintTo(pDC);
  return TRUE;
}

void CExtendListCtrl::InvalidateRow(int i) {
  EXTEND_LIST_ROW* r = GetRow(i);
  if (!r) return;
  CRect rc(-m_xPos, r->top - m_yPos, m_totalWidth - m_xPos, r->top + r->height - m_yPos);
  InvalidateRect(&rc, TRUE);
}

// Scrolls by the smallest amount that brings the row into the band below the header. With a header
// of 20, a client height of 200 and position 0, a row from 200 to 220 scrolls by 20.
void CExtendListCtrl::EnsureRowVisible(int i) {
  EXTEND_LIST_ROW* r = GetRow(i);
  if (!r) return;
  CRect client;
  GetClientRect(&client);
  const int header = HeaderHeight();
  const int bandTop = m_yPos + header, bandBottom = m_yPos + client.Height();
  int change = 0;
  if (r->top < bandTop) change = r->top - bandTop;
  else if (r->top + r->height > bandBottom) change = r->top + r->height - bandBottom;
  if (!change) return;
  m_yPos += change;
  SetScrollPos(SB_VERT, m_yPos);
  CRect clip = client;
  clip.top = header;
  ScrollWindow(0, -change, nullptr, &clip);
}

// Keeps at most one row selected. The index must be valid, as it is not checked here.
void CExtendListCtrl::SelectRow(int i) {
  const int old = GetSelectedRow();
  if (old >= 0) {
    m_rows[old]->selected = FALSE;
    InvalidateRow(old);
  }
  m_rows[i]->selected = TRUE;
  InvalidateRow(i);
  EnsureRowVisible(i);
}

// Toggles a checkbox under the point, then selects the row and takes the focus. Returns the row's
// index, or -1 when the point lies outside the cells, including to the right of the last one.
int CExtendListCtrl::ClickAt(CPoint point) {
  point.Offset(m_xPos, m_yPos);
  for (int i = 0; i < GetRowCount(); ++i) {
    EXTEND_LIST_ROW* r = m_rows[i];
    int width = 0;
    for (const EXTEND_LIST_CELL& c : r->cells) width += c.width;
    CRect hit(0, r->top, width, r->top + r->height);
    if (!hit.PtInRect(point)) continue;
    bool done = false;
    for (size_t c = 0; c < r->cells.size() && !done; ++c) {
      EXTEND_LIST_CELL& cell = r->cells[c];
      const UINT count = std::min<UINT>(cell.count, kExtendListMaxItems);
      for (UINT k = 0; k < count && !done; ++k) {
        EXTEND_LIST_ITEM& it = cell.items[k];
        if (!it.hasCheckbox || !::PtInRect(&it.rcCheckbox, point)) continue;
        it.checked = !it.checked;
        // The callback runs before SelectRow(i), so the row must still exist when it returns.
        if (it.pNotify) it.pNotify->OnCheckBoxClick(it.checked, r->index, static_cast<int>(c), static_cast<int>(k));
        done = true;
      }
    }
    SelectRow(i);
    SetFocus();
    return i;
  }
  return -1;
}

void CExtendListCtrl::OnLButtonDown(UINT nFlags, CPoint point) {
  ClickAt(point);
  CWnd::OnLButtonDown(nFlags, point);
}

void CExtendListCtrl::OnLButtonDblClk(UINT nFlags, CPoint point) {
  // Windows sends the second press of a double click as this message, so without this call a box
  // clicked twice quickly would change only once.
  ClickAt(point);
  CWnd::OnLButtonDblClk(nFlags, point);
}

void CExtendListCtrl::OnRButtonUp(UINT nFlags, CPoint point) {
  // ClickAt has already selected the row, so the receiver finds it through GetSelectedRow. A box
  // under the pointer is toggled as with the left button.
  if (ClickAt(point) >= 0 && m_hNotify) ::SendMessageA(m_hNotify, WM_CHECK_STATE_CHANGED, 0, 0);
  CWnd::OnRButtonUp(nFlags, point);
}

void CExtendListCtrl::OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags) {
  CWnd::OnKeyDown(nChar, nRepCnt, nFlags);
  const int sel = GetSelectedRow();
  if (sel < 0) return;
  if (nChar == VK_UP && sel > 0) SelectRow(sel - 1);
  else if (nChar == VK_DOWN && sel + 1 < GetRowCount()) SelectRow(sel + 1);
  else if (nChar == VK_SPACE) ToggleFirstCheckbox(sel);
}

void CExtendListCtrl::ToggleFirstCheckbox(int i) {
  // Space ticks a row as a click on its first box does, for the keyboard.
  EXTEND_LIST_ROW* r = GetRow(i);
  if (!r) return;
  for (size_t c = 0; c < r->cells.size(); ++c) {
    EXTEND_LIST_CELL& cell = r->cells[c];
    const UINT count = std::min<UINT>(cell.count, kExtendListMaxItems);
    for (UINT k = 0; k < count; ++k) {
      EXTEND_LIST_ITEM& it = cell.items[k];
      // Looks at hasCheckbox and not at the hit rectangle, so a box that is scrolled away or not
      // drawn can be toggled too.
      if (!it.hasCheckbox) continue;
      it.checked = !it.checked;
      if (it.pNotify) it.pNotify->OnCheckBoxClick(it.checked, r->index, static_cast<int>(c), static_cast<int>(k));
      InvalidateRow(i);
      return;
    }
  }
}

BOOL CExtendListCtrl::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  NMHDR* hdr = reinterpret_cast<NMHDR*>(lParam);
  if (hdr && hdr->hwndFrom == m_header.GetSafeHwnd() && (hdr->code == HDN_ENDTRACKA || hdr->code == HDN_ENDTRACKW)) {
    // The ANSI structure serves for both codes, since the fields read here lie at the same offsets
    // in the wide one.
    NMHEADERA* nm = reinterpret_cast<NMHEADERA*>(lParam);
    if (nm->pitem && (nm->pitem->mask & HDI_WIDTH)) {
      const int k = nm->iItem, w = nm->pitem->cxy;
      // A row that has no cell in this column yet is passed over; SetCell reads the width from the
      // header later.
      for (EXTEND_LIST_ROW* r : m_rows)
        if (k >= 0 && k < static_cast<int>(r->cells.size())) r->cells[k].width = w;
      HDITEMA item = {};
      item.mask = HDI_WIDTH;
      item.cxy = w;
      // The header takes the width before RecomputeRanges, which sums the header's items.
      // LayoutHeader follows because the ranges may have changed m_xPos.
      m_header.SetItem(k, &item);
      RecomputeRanges(TRUE);
      LayoutHeader(TRUE);
      Invalidate(TRUE);
    }
  }
  return CWnd::OnNotify(wParam, lParam, pResult);
}
