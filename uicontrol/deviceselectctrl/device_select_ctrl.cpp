/*
 * Shows devices as hand-painted rows in a scroll view beneath a header control. CDeviceSelectCtrl
 * creates both, passes devices and pictures to the view, and keeps column widths and sideways
 * scrolling in step between them. Each row stores its top and height in unscrolled coordinates,
 * and painting, hit tests and scrolling all depend on these. At most one row is selected, and
 * clicks are reported by message to the window that holds the control. Pictures should be set
 * before devices are added, because a row's height is measured from its picture.
 */
#include "uicontrol/deviceselectctrl/device_select_ctrl.h"

#include <algorithm>

namespace {
// COLORREF runs blue, green, red from the top byte down: this is red 86, green 117, blue 162.
const COLORREF kSelectedFill = 0xA27556;
const COLORREF kWhite = 0xFFFFFF;
const int kHeaderId = 1300;
const int kViewId = 1301;
// The information column's text wraps at its width, long words too.
const int kWrappedItem = 2;
// Measuring and drawing must use the same flags, or the text would wrap differently from the
// height reserved for it.
const UINT kWrapFlags = DT_WORDBREAK | DT_EDITCONTROL;
}  // namespace

// ---------------------------------------------------------------------------
// CDeviceSelectView

IMPLEMENT_DYNCREATE(CDeviceSelectView, CScrollView)

BEGIN_MESSAGE_MAP(CDeviceSelectView, CScrollView)
  ON_WM_ERASEBKGND()
  ON_WM_LBUTTONDOWN()
  ON_WM_RBUTTONDOWN()
  ON_WM_RBUTTONUP()
  ON_WM_LBUTTONDBLCLK()
  ON_WM_KEYDOWN()
  ON_WM_HSCROLL()
END_MESSAGE_MAP()

CDeviceSelectView::CDeviceSelectView() : m_pHeader(nullptr) {
  // The one font for measuring in AddDevice and GetCutTexts and for painting in OnDraw; with
  // different fonts the stored row heights would not fit the text.
  m_font.CreateFont(15, 0, 0, 0, 400, FALSE, FALSE, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                    DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, "Arial");
  m_rows.reserve(16);
}

CDeviceSelectView::~CDeviceSelectView() {}

int CDeviceSelectView::Row::Width() const {
  int w = 0;
  for (const itemInfo& it : items) w += it.iWidth;
  return w;
}

int CDeviceSelectView::HeaderWidth(int column) {
  // Without a header the width is 0, so SetHeader has to come before the first device, as OnCreate
  // sees to.
  if (!m_pHeader || !m_pHeader->GetSafeHwnd()) return 0;
  return m_pHeader->GetItemWidth(column);
}

void CDeviceSelectView::SetDeviceBitmap(const DEVICE_BITMAP& deviceBitmap) {
  for (int i = 0; i < DEVICE_ICON_KIND_COUNT; ++i) {
    // The old bitmap is freed before its slot is loaded again. Rows point at the slots, not at the
    // loaded bitmaps, so those added earlier show the new picture, though their heights are not
    // measured again.
    m_bitmaps[i].DeleteObject();
    m_bitmaps[i].LoadBitmap(deviceBitmap.ids[i]);
  }
}

CMaskedBitmap* CDeviceSelectView::GetDeviceBitmap(int type) {
  if (type < 0 || type >= DEVICE_ICON_KIND_COUNT) return nullptr;
  return &m_bitmaps[type];
}

void CDeviceSelectView::AddDevice(const DEVICE_INFO* pInfo) {
  if (!pInfo) return;
  Row row;
  row.items.reserve(3);
  itemInfo name = {GetDeviceBitmap(pInfo->type), CString(pInfo->name ? pInfo->name : ""), HeaderWidth(0)};
  // A kind whose resource did not load has no picture.
  if (name.pBitmap && !name.pBitmap->GetSafeHandle()) name.pBitmap = nullptr;
  // A device of 0 sectors gets a blank capacity rather than a size.
  itemInfo capacity = {nullptr, pInfo->sectors ? CString(SectorSizeText64(pInfo->sectors).c_str()) : CString(),
                       HeaderWidth(1)};
  itemInfo info = {nullptr, CString(pInfo->information ? pInfo->information : ""), HeaderWidth(2)};
  row.items.push_back(name);
  row.items.push_back(capacity);
  row.items.push_back(info);
  row.top = 0;
  // The new row starts where the others end: after two rows of 58 its top is 116.
  for (const Row& r : m_rows) row.top += r.height;
  row.selected = FALSE;
  row.lpUserData = pInfo->lpUserData;
  // The name has to begin with a letter, a space and a colon, as in "c :". Clearing bit 0x20 makes
  // the letter a capital, here 'C'.
  const char* n = pInfo->name ? pInfo->name : "";
  if (pInfo->type == DEVICE_ICON_VOLUME && ((n[0] >= 'A' && n[0] <= 'Z') || (n[0] >= 'a' && n[0] <= 'z')) &&
      n[1] == ' ' && n[2] == ':')
    row.cLetter = static_cast<char>(n[0] & ~0x20);

  int height = 0;
  CClientDC dc(this);
  CFont* old = dc.SelectObject(&m_font);
  for (size_t i = 0; i < row.items.size(); ++i) {
    const itemInfo& it = row.items[i];
    if (it.pBitmap) {
      SIZE s = GetBitmapSize(static_cast<HBITMAP>(it.pBitmap->GetSafeHandle()));
      // The row is as high as its tallest item needs. A picture of 48 gives 58 with its margin,
      // but an information text of four 15-pixel lines needs 60 and wins.
      height = std::max(height, static_cast<int>(s.cy) + 10);
    }
    // For wrapped text the width given here is fixed and the height grows; the 4 taken off is the
    // left margin DrawItem leaves. The other columns are measured at their natural width.
    CRect rc(0, 0, int(i) == kWrappedItem ? it.iWidth - 4 : 0, 0);
    dc.DrawText(it.strText, &rc, DT_CALCRECT | DT_NOPREFIX | (int(i) == kWrappedItem ? kWrapFlags : 0));
    height = std::max(height, rc.Height());
  }
  dc.SelectObject(old);
  row.height = height;
  m_rows.push_back(row);
  ResetScrollSizes();
}

void CDeviceSelectView::ResetScrollSizes() {
  int total = 0;
  for (const Row& r : m_rows) total += r.height;
  // The first row stands for all in width, since SetColumnWidth changes a column in every row
  // alike.
  CSize size(m_rows.empty() ? 0 : m_rows.front().Width(), total);
  SetScrollSizes(MM_TEXT, size);
}

void CDeviceSelectView::Restack() {
  int top = 0;
  for (Row& r : m_rows) {
    r.top = top;
    top += r.height;
  }
}

void CDeviceSelectView::DeleteAllRows() {
  m_rows.clear();
  ResetScrollSizes();
  Invalidate();
}

void CDeviceSelectView::DeleteRow(int i) {
  if (i < 0 || i >= GetRowCount()) return;
  m_rows.erase(m_rows.begin() + i);
  // Tops are stored, so the rows below the gap must be moved up before the scroll range is set and
  // the view repainted. If the deleted row was the selected one, nothing is selected afterwards.
  Restack();
  ResetScrollSizes();
  Invalidate();
}

int CDeviceSelectView::GetSelectedIndex() {
  for (int i = 0; i < GetRowCount(); ++i)
    if (m_rows[i].selected) return i;
  return -1;
}

void CDeviceSelectView::ClearSelection() {
  int i = GetSelectedIndex();
  if (i >= 0) m_rows[i].selected = FALSE;
  Invalidate();
}

void CDeviceSelectView::SelectUserData(const void* userData) {
  for (int i = 0; i < GetRowCount(); ++i)
    if (userData && m_rows[i].lpUserData == userData) {
      SelectIndex(i);
      return;
    }
}

void* CDeviceSelectView::GetUserData(int i) {
  if (i < 0 || i >= GetRowCount()) return nullptr;
  return m_rows[i].lpUserData;
}

void CDeviceSelectView::SetColumnWidth(int column, int width, int totalWidth) {
  int total = 0;
  for (Row& r : m_rows) {
    // A column outside the row's items changes no width, but the scroll size is still set to the
    // total the caller passes.
    if (column >= 0 && column < static_cast<int>(r.items.size())) r.items[column].iWidth = width;
    total += r.height;
  }
  SetScrollSizes(MM_TEXT, CSize(totalWidth, total));
}

void CDeviceSelectView::Row::DrawDriveLetter(CDC* pDC, HBITMAP picture, int x, int y) const {
  // The volume picture's "C:" lies at (15, 15)-(33, 29) on its face; the
  // face's own colour covers it, and the row's letter takes its place.
  HDC mem = ::CreateCompatibleDC(pDC->GetSafeHdc());
  // The picture is selected into a memory DC just long enough to read one pixel of the face, left
  // of the letters. It must be released again, as a bitmap can be in only one DC at a time.
  HGDIOBJ old = ::SelectObject(mem, picture);
  const COLORREF face = ::GetPixel(mem, 10, 22);
  ::SelectObject(mem, old);
  ::DeleteDC(mem);
  CRect box(x + 15, y + 15, x + 33, y + 29);
  pDC->FillSolidRect(&box, face);
  CFont font;
  font.CreateFont(14, 0, 0, 0, FW_BOLD, FALSE, FALSE, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                  DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, "Arial");
  CFont* previous = pDC->SelectObject(&font);
  const COLORREF ink = pDC->SetTextColor(RGB(40, 80, 200));
  const char text[3] = {cLetter, ':', 0};
  pDC->DrawText(text, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  pDC->SetTextColor(ink);
  pDC->SelectObject(previous);
}

void CDeviceSelectView::Row::DrawItem(CDC* pDC, int index, int left) {
  itemInfo& it = items[index];
  // In unscrolled coordinates: the scroll view has already moved the origin of the DC it passes to
  // OnDraw.
  CRect rc(left, top, left + it.iWidth, top + height);
  const COLORREF fill = selected ? kSelectedFill : kWhite;
  pDC->FillSolidRect(&rc, fill);
  pDC->SetTextColor(selected ? kWhite : 0);
  pDC->SetBkColor(fill);
  pDC->SetBkMode(TRANSPARENT);
  CRect text = rc;
  text.left += 4;
  if (it.pBitmap && it.pBitmap->GetSafeHandle()) {
    HBITMAP hb = static_cast<HBITMAP>(it.pBitmap->GetSafeHandle());
    SIZE s = GetBitmapSize(hb);
    // Centred in the row: a picture of 48 in a row of 58 starts 5 below its top.
    const int x = rc.left + 2, y = top + (height - s.cy) / 2;
    DrawTransparentBitmap(pDC->GetSafeHdc(), hb, x, y, s.cx, s.cy, 0, 0);
    // The letter's box is fixed for a 48 by 48 picture, so any other size keeps its own face.
    if (index == 0 && cLetter && s.cx == 48 && s.cy == 48) DrawDriveLetter(pDC, hb, x, y);
    text.left += s.cx;
  }
  if (text.left >= text.right) return;
  if (index == kWrappedItem) {
    // The information wraps inside its column; the row is as high as it needs.
    CRect measure(0, 0, text.Width(), 0);
    // DT_VCENTER works only for a single line, so text of several lines is measured first and then
    // centred by hand.
    pDC->DrawText(it.strText, &measure, DT_CALCRECT | DT_NOPREFIX | kWrapFlags);
    text.top = top + (height - measure.Height()) / 2;
    pDC->DrawText(it.strText, &text, DT_NOPREFIX | kWrapFlags);
  } else if (it.strText.Find('\n') < 0) {
    pDC->DrawText(it.strText, &text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
  } else {
    CRect measure(0, 0, 0, 0);
    pDC->DrawText(it.strText, &measure, DT_CALCRECT | DT_NOPREFIX);
    text.top = top + (height - measure.Height()) / 2;
    pDC->DrawText(it.strText, &text, DT_NOPREFIX);
  }
}

// Lists the texts that do not fit their cells, measured with the font, margin and flags DrawItem
// uses. In a name column of 340 with a picture of 48, 288 pixels remain, and a wider name is
// listed. The information column can also fail by height, when its wrapped text is taller than the
// row.
std::vector<CString> CDeviceSelectView::GetCutTexts() {
  std::vector<CString> cut;
  CClientDC dc(this);
  CFont* old = dc.SelectObject(&m_font);
  for (const Row& r : m_rows) {
    for (size_t i = 0; i < r.items.size(); ++i) {
      const itemInfo& it = r.items[i];
      if (it.strText.IsEmpty()) continue;
      int room = it.iWidth - 4;
      if (it.pBitmap && it.pBitmap->GetSafeHandle())
        room -= GetBitmapSize(static_cast<HBITMAP>(it.pBitmap->GetSafeHandle())).cx;
      CRect need(0, 0, int(i) == kWrappedItem ? room : 0, 0);
      dc.DrawText(it.strText, &need, DT_CALCRECT | DT_NOPREFIX | (int(i) == kWrappedItem ? kWrapFlags : 0));
      if (need.Width() > room || need.Height() > r.height) cut.push_back(it.strText);
    }
  }
  dc.SelectObject(old);
  return cut;
}

void CDeviceSelectView::OnDraw(CDC* pDC) {
  CRect client;
  GetClientRect(&client);
  // The DC works in unscrolled coordinates, so the client area is shifted to the part now showing
  // before it is filled.
  client.OffsetRect(GetScrollPosition());
  pDC->FillSolidRect(&client, kWhite);
  CFont* old = pDC->SelectObject(&m_font);
  for (Row& r : m_rows) {
    int left = 0;
    for (size_t k = 0; k < r.items.size(); ++k) {
      r.DrawItem(pDC, static_cast<int>(k), left);
      left += r.items[k].iWidth;
    }
  }
  pDC->SelectObject(old);
}

// OnDraw fills the whole visible area itself; erasing it first would only add flicker.
BOOL CDeviceSelectView::OnEraseBkgnd(CDC*) { return TRUE; }

void CDeviceSelectView::InvalidateRow(int i) {
  // An index out of range is ignored, which SelectAt relies on when no row was selected before.
  if (i < 0 || i >= GetRowCount()) return;
  CPoint pos = GetScrollPosition();
  CRect rc(0, m_rows[i].top, m_rows[i].Width(), m_rows[i].top + m_rows[i].height);
  // Back from row to window coordinates: a row at 116 in a view scrolled by 58 is repainted at 58.
  rc.OffsetRect(-pos.x, -pos.y);
  InvalidateRect(&rc, FALSE);
}

void CDeviceSelectView::EnsureRowVisible(int i) {
  if (i < 0 || i >= GetRowCount()) return;
  CRect client;
  GetClientRect(&client);
  CPoint pos = GetScrollPosition();
  const Row& r = m_rows[i];
  // Scrolls no further than needed, and not at all for a row in full view. A row from 116 to 174
  // in a window 100 high scrolls to 74, which puts its lower edge at the bottom.
  if (r.top < pos.y)
    ScrollToPosition(CPoint(pos.x, r.top));
  else if (r.top + r.height > pos.y + client.Height())
    ScrollToPosition(CPoint(pos.x, r.top + r.height - client.Height()));
}

void CDeviceSelectView::SelectAt(CPoint point) {
  // Mouse points are relative to the window, row positions to the unscrolled list.
  point += GetScrollPosition();
  int newRow = -1, oldRow = -1;
  for (int i = 0; i < GetRowCount(); ++i) {
    Row& r = m_rows[i];
    CRect hit(0, r.top, r.Width(), r.top + r.height);
    if (hit.PtInRect(point)) {
      // Leaving in mid-loop is sound because at most one row is selected: if it is this one, no
      // earlier row has been cleared.
      if (r.selected) return;  // already selected: nothing changes
      r.selected = TRUE;
      newRow = i;
    } else if (r.selected) {
      r.selected = FALSE;
      oldRow = i;
    }
  }
  if (newRow >= 0) {
    EnsureRowVisible(newRow);
    InvalidateRow(newRow);
    // The view's parent is the control, and the parent of that is the page. The message is handled
    // before the call returns, with the new selection already in place.
    if (CWnd* page = GetParent() ? GetParent()->GetParent() : nullptr) page->SendMessage(WM_DEVICE_SELCHANGE);
    InvalidateRow(oldRow);
  } else if (oldRow >= 0) {
    // A click on empty space keeps the selection.
    m_rows[oldRow].selected = TRUE;
    InvalidateRow(oldRow);
  }
}

void CDeviceSelectView::OnLButtonDown(UINT nFlags, CPoint point) {
  CScrollView::OnLButtonDown(nFlags, point);
  // Takes the focus so that the arrow keys reach OnKeyDown.
  SetFocus();
  SelectAt(point);
}

void CDeviceSelectView::OnRButtonDown(UINT nFlags, CPoint point) {
  // Selects on the press, so that the message sent on release concerns the row under the pointer.
  SelectAt(point);
  CScrollView::OnRButtonDown(nFlags, point);
}

void CDeviceSelectView::OnRButtonUp(UINT nFlags, CPoint point) {
  CScrollView::OnRButtonUp(nFlags, point);
  if (GetSelectedIndex() >= 0)
    if (CWnd* page = GetParent() ? GetParent()->GetParent() : nullptr) page->SendMessage(WM_DEVICE_RCLICK);
}

void CDeviceSelectView::OnLButtonDblClk(UINT nFlags, CPoint point) {
  CScrollView::OnLButtonDblClk(nFlags, point);
  if (GetSelectedIndex() >= 0)
    if (CWnd* page = GetParent() ? GetParent()->GetParent() : nullptr) page->SendMessage(WM_DEVICE_DBLCLK);
}

void CDeviceSelectView::SelectIndex(int i) {
  // Expects a valid index, which both SelectUserData and OnKeyDown make sure of. The loop stops at
  // the first other selected row, as there is never a second. Unlike SelectAt it sends no
  // WM_DEVICE_SELCHANGE.
  for (int k = 0; k < GetRowCount(); ++k) {
    if (k != i && m_rows[k].selected) {
      m_rows[k].selected = FALSE;
      InvalidateRow(k);
      break;
    }
  }
  m_rows[i].selected = TRUE;
  InvalidateRow(i);
  EnsureRowVisible(i);
}

void CDeviceSelectView::OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags) {
  CScrollView::OnKeyDown(nChar, nRepCnt, nFlags);
  const int sel = GetSelectedIndex();
  // The arrows move an existing selection by one row and stop at both ends; with nothing selected
  // they choose nothing.
  if (sel < 0) return;
  if (nChar == VK_UP && sel > 0) SelectIndex(sel - 1);
  else if (nChar == VK_DOWN && sel + 1 < GetRowCount()) SelectIndex(sel + 1);
}

void CDeviceSelectView::OnHScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar) {
  // The base class scrolls first, so that the header is aligned to the new position and not the
  // old one.
  CScrollView::OnHScroll(nSBCode, nPos, pScrollBar);
  if (CWnd* ctrl = GetParent()) ctrl->SendMessage(WM_DEVICE_VIEW_HSCROLL);
}

// ---------------------------------------------------------------------------
// CDeviceSelectCtrl

IMPLEMENT_DYNAMIC(CDeviceSelectCtrl, CWnd)

BEGIN_MESSAGE_MAP(CDeviceSelectCtrl, CWnd)
  ON_WM_CREATE()
  ON_WM_SIZE()
  ON_WM_ERASEBKGND()
  ON_MESSAGE(WM_DEVICE_VIEW_HSCROLL, OnViewHScroll)
END_MESSAGE_MAP()

CDeviceSelectCtrl::CDeviceSelectCtrl() : m_pView(nullptr) {}
// The view is not deleted here: an MFC view deletes itself when its window is destroyed.
CDeviceSelectCtrl::~CDeviceSelectCtrl() {}

BOOL CDeviceSelectCtrl::PreCreateWindow(CREATESTRUCT& cs) {
  cs.style |= WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
  return CWnd::PreCreateWindow(cs);
}

int CDeviceSelectCtrl::OnCreate(LPCREATESTRUCT lpcs) {
  if (CWnd::OnCreate(lpcs) == -1) return -1;
  if (!m_header.Create(WS_CHILD | WS_VISIBLE | HDS_HORZ, CRect(0, 0, 0, 20), this, kHeaderId)) return -1;
  static const struct {
    const char* text;
    int width;
  } kColumns[] = {{" Device", 340}, {" Capacity", 100}, {" Information", 200}};  // a row's name needs the room
  // The columns are in place before any device can be added, so AddDevice reads real widths from
  // the header.
  for (int i = 0; i < 3; ++i) {
    HDITEMA item = {};
    item.mask = HDI_TEXT | HDI_WIDTH | HDI_FORMAT;
    item.pszText = const_cast<char*>(kColumns[i].text);
    item.cxy = kColumns[i].width;
    item.fmt = HDF_STRING | HDF_LEFT;
    m_header.InsertItem(i, &item);
  }
  // Made through its runtime class on the heap, because a view frees itself with its window and so
  // cannot be a plain member.
  CObject* obj = RUNTIME_CLASS(CDeviceSelectView)->CreateObject();
  m_pView = static_cast<CDeviceSelectView*>(obj);
  if (!m_pView || !m_pView->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 20, 0, 20), this, kViewId)) {
    m_pView = nullptr;  // a failed creation deletes the view
    return -1;
  }
  m_pView->SetHeader(&m_header);
  return 0;
}

void CDeviceSelectCtrl::OnSize(UINT nType, int cx, int cy) {
  CWnd::OnSize(nType, cx, cy);
  // A size message may come before both children exist.
  if (!m_header.GetSafeHwnd() || !m_pView) return;
  CRect rc;
  m_header.GetClientRect(&rc);
  // The header is only ever widened here, so columns reaching past the window's edge are not cut
  // off.
  if (rc.Width() < cx) m_header.MoveWindow(0, 0, cx, 20);
  m_pView->MoveWindow(0, 20, cx, cy - 20);
}

BOOL CDeviceSelectCtrl::OnEraseBkgnd(CDC* pDC) { return CWnd::OnEraseBkgnd(pDC); }

void CDeviceSelectCtrl::AlignHeader() {
  if (!m_pView || !m_header.GetSafeHwnd()) return;
  const int pos = m_pView->GetScrollPosition().x;
  CRect client, window;
  m_header.GetClientRect(&client);
  m_header.GetWindowRect(&window);
  ScreenToClient(&window);
  // Moved left by the scroll distance and widened by the same amount, so it still covers the right
  // side. At position 50 a header 640 wide goes to -50 with a width of 690 and ends at 640 as
  // before.
  m_header.MoveWindow(-pos, window.top, client.right + pos, window.Height());
}

LRESULT CDeviceSelectCtrl::OnViewHScroll(WPARAM, LPARAM) {
  AlignHeader();
  return 0;
}

BOOL CDeviceSelectCtrl::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  NMHDR* hdr = reinterpret_cast<NMHDR*>(lParam);
  if (hdr && hdr->hwndFrom == m_header.GetSafeHwnd() && (hdr->code == HDN_ENDTRACKA || hdr->code == HDN_ENDTRACKW)) {
    // Both notification forms are read through the ANSI structure: they differ only in the type of
    // the text pointer, and just the index, mask and width are used.
    NMHEADERA* nm = reinterpret_cast<NMHEADERA*>(lParam);
    if (nm->pitem && (nm->pitem->mask & HDI_WIDTH) && m_pView) {
      // The dragged column's width is taken from the notification, because the header may not have
      // stored it yet; the rest are asked for. Dragging the first of 340, 100 and 200 to 400 gives
      // a total of 700.
      int total = nm->pitem->cxy;
      const int count = m_header.GetItemCount();
      for (int i = 0; i < count; ++i)
        if (i != nm->iItem) total += m_header.GetItemWidth(i);
      m_pView->SetColumnWidth(nm->iItem, nm->pitem->cxy, total);
      AlignHeader();
    }
  }
  return CWnd::OnNotify(wParam, lParam, pResult);
}

void CDeviceSelectCtrl::AddDevice(const DEVICE_INFO* pInfo) {
  // Before the view exists the device is dropped without a sign, so devices are added only after
  // the control's window has been created.
  if (m_pView) m_pView->AddDevice(pInfo);
}

void CDeviceSelectCtrl::SetDeviceBitmap(const DEVICE_BITMAP& deviceBitmap) {
  if (m_pView) m_pView->SetDeviceBitmap(deviceBitmap);
}
