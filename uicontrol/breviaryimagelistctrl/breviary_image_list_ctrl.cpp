/*
 * Feeds and paints an owner-data list from a row vector that belongs to the pane. The item number
 * ties everything together: it indexes the rows and is the key into the thumbnail cache. Text is
 * given out on request, while custom draw paints picture, marks and check box from the node's
 * properties at each paint. Clicks and cache hints go the other way, as calls on the pane or
 * messages to the parent window. SetIconMode must come first, since arranging, custom drawing and
 * thumbnail requests do nothing outside mode 4.
 */
#include "uicontrol/breviaryimagelistctrl/breviary_image_list_ctrl.h"

#include <cstring>

#include "filesystem/file_node.h"
#include "platform/name_text.h"
#include "uicontrol/fileselectcontrol/file_list_ctrl.h"
#include "uicontrol/public/control_messages.h"

namespace {
const UINT kCheckBitmap = 314;
const UINT kDeletedBitmap = 392;

// Last 20 characters of a name: enough for the shell to tell the type.
const char* NameTail(const char* name) {
  // Returns a pointer into the name itself, not a copy, so it lives only as long as the name. A
  // name of 25 bytes is returned from its sixth byte on, and the extension at the end survives.
  const size_t len = std::strlen(name);
  return len > 20 ? name + len - 20 : name;
}
}  // namespace

IMPLEMENT_DYNAMIC(CBreviaryImageListCtrl, CListCtrl)

BEGIN_MESSAGE_MAP(CBreviaryImageListCtrl, CListCtrl)
  ON_NOTIFY_REFLECT(LVN_GETDISPINFOA, OnGetDispInfo)
  ON_NOTIFY_REFLECT(LVN_GETDISPINFOW, OnGetDispInfoW)
  ON_NOTIFY_REFLECT(NM_CUSTOMDRAW, OnCustomDraw)
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONDBLCLK()
  ON_NOTIFY_REFLECT(LVN_ODCACHEHINT, OnCacheHint)
  ON_NOTIFY_REFLECT(NM_RCLICK, OnRClick)
  ON_NOTIFY_REFLECT(NM_DBLCLK, OnDblClk)
END_MESSAGE_MAP()

CBreviaryImageListCtrl::CBreviaryImageListCtrl()
    : m_iMode(3), m_pRows(nullptr), m_pDevice(nullptr), m_pCache(nullptr), m_pPane(nullptr), m_pLock(nullptr),
      m_iCacheHints(0) {}

// Rows, cache, lock, device and pane are only borrowed, so none is deleted here.
CBreviaryImageListCtrl::~CBreviaryImageListCtrl() {}

BOOL CBreviaryImageListCtrl::PreCreateWindow(CREATESTRUCT& cs) {
  cs.style &= ~WS_HSCROLL;
  return CListCtrl::PreCreateWindow(cs);
}

BOOL CBreviaryImageListCtrl::SetIconMode() {
  // The list stays empty: it only tells the control to lay out cells for 80 by 80 icons, and the
  // pictures are painted in OnCustomDraw. It is created once, however often the mode is set.
  if (!m_cellImages.GetSafeHandle()) m_cellImages.Create(80, 80, ILC_COLOR24, 0, 0);
  SetImageList(&m_cellImages, LVSIL_NORMAL);
  m_iMode = 4;
  const DWORD style = GetStyle();
  // Icon view is the type whose style bits are all zero, so clearing the type mask is what
  // switches the view.
  if (style & (WS_HSCROLL | LVS_TYPEMASK)) {
    ::SetLastError(0);
    // The call returns the previous value, and 0 may be a valid one. Only 0 together with an error
    // set since the reset above means failure.
    if (!::SetWindowLongPtrA(m_hWnd, GWL_STYLE, style & ~(WS_HSCROLL | LVS_TYPEMASK)) && ::GetLastError())
      return 0;
  }
  Invalidate(TRUE);
  return 1;
}

void CBreviaryImageListCtrl::ArrangeCells() {
  if (!GetSafeHwnd() || m_iMode != 4) return;
  // Twice: the first layout may bring the vertical scroll bar, which narrows the rows.
  for (int pass = 0; pass < 2; ++pass) {
    SendMessage(WM_SETREDRAW, FALSE, 0);
    Arrange(LVA_DEFAULT);
    SendMessage(WM_SETREDRAW, TRUE, 0);
  }
}

// Walks the rows in order and takes the first match, scrolling it fully into view. Returns 1 when
// found, 0 when the node is not in the rows or there are none.
int CBreviaryImageListCtrl::FindAndSelect(CFileNode* node) {
  if (!m_pRows) return 0;
  for (size_t i = 0; i < m_pRows->size(); ++i) {
    if ((*m_pRows)[i] != node) continue;
    const int item = static_cast<int>(i);
    SetItemState(item, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    EnsureVisible(item, TRUE);
    return 1;
  }
  return 0;
}

void CBreviaryImageListCtrl::OnGetDispInfo(NMHDR* pNMHDR, LRESULT* pResult) {
  NMLVDISPINFOA* info = reinterpret_cast<NMLVDISPINFOA*>(pNMHDR);
  *pResult = 0;
  info->item.mask |= LVIF_DI_SETITEM;
  const int item = info->item.iItem;
  if (!(info->item.mask & LVIF_TEXT) || info->item.iSubItem != 0 || !m_pRows) return;
  // The control may still ask for an item after the rows have shrunk, so the index is checked
  // against the vector each time.
  if (item < 0 || item >= static_cast<int>(m_pRows->size())) return;
  CFileNode* node = (*m_pRows)[item];
  // The name in the ANSI code page, into the list's buffer; a node without properties has none.
  if (!info->item.pszText || info->item.cchTextMax <= 0) return;
  std::string text = node && node->m_properties ? NameToAnsi(node->m_properties->GetName()) : std::string();
  // One byte is held back for the terminator: a buffer of 260 takes 259 bytes of name, and the
  // copy below moves text and terminator together.
  const size_t room = static_cast<size_t>(info->item.cchTextMax) - 1;
  if (text.size() > room) text.resize(room);
  std::memcpy(info->item.pszText, text.c_str(), text.size() + 1);
}

// What the view asks for when its parent takes its notifications in UTF-16:
// names in every script.
void CBreviaryImageListCtrl::OnGetDispInfoW(NMHDR* pNMHDR, LRESULT* pResult) {
  NMLVDISPINFOW* info = reinterpret_cast<NMLVDISPINFOW*>(pNMHDR);
  *pResult = 0;
  info->item.mask |= LVIF_DI_SETITEM;
  const int item = info->item.iItem;
  if (!(info->item.mask & LVIF_TEXT) || info->item.iSubItem != 0 || !m_pRows) return;
  if (item < 0 || item >= static_cast<int>(m_pRows->size())) return;
  if (!info->item.pszText || info->item.cchTextMax <= 0) return;
  CFileNode* node = (*m_pRows)[item];
  WideText text = node && node->m_properties ? NameToWide(node->m_properties->GetName()) : WideText();
  size_t room = static_cast<size_t>(info->item.cchTextMax) - 1;
  if (text.size() > room) {
    // With room for 4 units and the first half of a pair in the fourth, 3 are kept.
    if (room > 0 && text[room - 1] >= 0xD800 && text[room - 1] < 0xDC00) --room;  // never half a pair
    text.resize(room);
  }
  std::memcpy(info->item.pszText, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
}

void CBreviaryImageListCtrl::DrawShellIcon(HDC hdc, CFileNode* node, const CRect& rect) {
  IFileProperties* p = node ? node->m_properties : nullptr;
  if (!p || !(p->GetValidFields() & VALID_ATTRIBUTES)) return;
  SHFILEINFOA info = {};
  const DWORD attr = (p->GetAttributes() & FILE_ATTR_DIRECTORY) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  // With SHGFI_USEFILEATTRIBUTES the shell goes by name and attributes alone, so the file need not
  // exist on this machine's disks. The icon returned is the caller's to destroy.
  GetShellFileInfo(NameTail(p->GetName()), attr, &info, SHGFI_ICON | SHGFI_USEFILEATTRIBUTES);
  if (!info.hIcon) return;
  {
    // The inner block ends the GDI+ objects before the icon they were made from is destroyed.
    Gdiplus::Bitmap bitmap(info.hIcon);
    Gdiplus::Graphics g(hdc);
    // Centres a 42-pixel picture: in a cell 80 wide it starts 19 from the left.
    g.DrawImage(&bitmap, rect.left + (rect.Width() - 42) / 2, rect.top + (rect.Height() - 42) / 2, 42, 42);
  }
  ::DestroyIcon(info.hIcon);
}

void CBreviaryImageListCtrl::DrawItemPicture(HDC hdc, int item, const CRect& rect) {
  // The caller has already checked that the rows are set and the item is in range.
  CFileNode* node = (*m_pRows)[item];
  bool drawn = false;
  if (m_pCache) {
    // The loader inserts into the cache on its own thread: read it under the
    // pane's lock, and only an entry made for the node the row now shows.
    CSingleLock hold(m_pLock, m_pLock != nullptr);
    auto it = m_pCache->find(item);
    if (it != m_pCache->end() && it->second.image && it->second.node == node) {
      // The image belongs to the cache, so the drawing too stays within the scope of the lock.
      Gdiplus::Image* image = it->second.image;
      const unsigned w = image->GetWidth(), h = image->GetHeight();
      const int x = rect.left + static_cast<int>((static_cast<unsigned>(rect.Width()) - w) >> 1);
      const int y = rect.top + static_cast<int>((static_cast<unsigned>(rect.Height()) - h) >> 1);
      Gdiplus::Graphics g(hdc);
      g.DrawImage(image, x, y, static_cast<int>(w), static_cast<int>(h));
      drawn = true;
    }
  }
  if (!drawn) DrawShellIcon(hdc, node, rect);
}

void CBreviaryImageListCtrl::OnCustomDraw(NMHDR* pNMHDR, LRESULT* pResult) {
  NMLVCUSTOMDRAW* cd = reinterpret_cast<NMLVCUSTOMDRAW*>(pNMHDR);
  *pResult = 0;
  if (m_iMode != 4) return;
  // Asking for item notifications at the first stage is what brings the per-item calls; all
  // painting happens in the item's prepaint stage.
  switch (cd->nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
      *pResult = CDRF_NOTIFYITEMDRAW;
      return;
    case CDDS_PREERASE:
    case CDDS_ITEMPREERASE:
      *pResult = CDRF_SKIPDEFAULT;
      return;
    case CDDS_ITEMPREPAINT:
      break;
    default:
      return;
  }
  *pResult = CDRF_NEWFONT;
  // The result set above lets the control go on after this handler and draw the label in the
  // colour put into clrText below.
  const int item = static_cast<int>(cd->nmcd.dwItemSpec);
  if (!m_pRows || item < 0 || item >= static_cast<int>(m_pRows->size())) return;
  CFileNode* node = (*m_pRows)[item];
  IFileProperties* p = node ? node->m_properties : nullptr;
  if (!p) return;  // a row without properties is an empty cell
  CRect rect;
  GetItemRect(item, &rect, LVIR_ICON);
  HDC hdc = cd->nmcd.hdc;
  DrawItemPicture(hdc, item, rect);
  const int valid = p->GetValidFields();
  if (valid & VALID_ATTRIBUTES) {
    const uint16_t attr = p->GetAttributes();
    // Colours are in blue-green-red order: compressed names are blue, encrypted ones green, others
    // black. Compressed wins if both bits are set.
    cd->clrText = (attr & FILE_ATTR_COMPRESSED) ? 0xFF0000 : (attr & FILE_ATTR_ENCRYPTED) ? 0x00C800 : 0;
  }
  CDC* dc = CDC::FromHandle(hdc);
  if ((valid & VALID_STATE) && (p->GetState() & FILE_STATE_DELETED)) {
    CMaskedBitmap mark;
    if (mark.LoadBitmap(kDeletedBitmap)) mark.DrawTransparent(dc, rect.right - 15, rect.top + 5, RGB(255, 0, 255));
  }
  if (cd->nmcd.uItemState & CDIS_FOCUS) {
    Gdiplus::Graphics g(hdc);
    // The top byte is the opacity: 0xC8 is 200 of 255, so a little of the picture shows through
    // the frame.
    Gdiplus::Pen pen(Gdiplus::Color(0xC8335EA8), 2);
    g.DrawRectangle(&pen, rect.left + 2, rect.top + 2, rect.Width() - 4, rect.Height() - 4);
  }
  CImageList checks;
  if (checks.Create(kCheckBitmap, 16, 1, RGB(255, 0, 0))) {
    IMAGELISTDRAWPARAMS dp = {};
    dp.cbSize = sizeof dp;
    dp.himl = checks.GetSafeHandle();
    // Only check state 2 picks image 3; all other states share image 1.
    dp.i = p->GetCheckState() == 2 ? 3 : 1;
    dp.hdcDst = hdc;
    dp.x = rect.left + 5;
    dp.y = rect.bottom - 16;
    dp.cx = 13;
    dp.cy = 13;
    dp.rgbBk = CLR_DEFAULT;
    dp.rgbFg = CLR_DEFAULT;
    dp.fStyle = ILD_NORMAL;
    dp.dwRop = SRCCOPY;
    ImageList_DrawIndirect(&dp);
  }
}

void CBreviaryImageListCtrl::MousePress(CPoint point) {
  UINT flags = 0;
  const int item = HitTest(point, &flags);
  if (item < 0 || !m_pRows || item >= static_cast<int>(m_pRows->size())) return;
  CRect rect;
  if (!GetItemRect(item, &rect, LVIR_ICON)) return;
  // Starts at the same corner where OnCustomDraw puts the check box, so the two must be moved
  // together. For a cell with left 0 and bottom 80 it takes x from 5 to 14 and y from 64 to 73, as
  // the right and bottom edges do not count.
  CRect box(rect.left + 5, rect.bottom - 16, rect.left + 15, rect.bottom - 6);
  if (box.PtInRect(point)) {
    // The list holds no check state of its own: the pane changes the node, and the redraw reads it
    // back.
    if (m_pPane) m_pPane->ToggleNodeCheck((*m_pRows)[item]);
    RedrawItems(item, item);
  }
}

void CBreviaryImageListCtrl::OnLButtonDown(UINT nFlags, CPoint point) {
  MousePress(point);
  CListCtrl::OnLButtonDown(nFlags, point);
}

void CBreviaryImageListCtrl::OnLButtonDblClk(UINT nFlags, CPoint point) {
  // The second press of a quick pair arrives as a double click instead of a button-down; without
  // this call two fast clicks on the box would toggle it once.
  MousePress(point);
  CListCtrl::OnLButtonDblClk(nFlags, point);
}

void CBreviaryImageListCtrl::OnCacheHint(NMHDR* pNMHDR, LRESULT* pResult) {
  NMLVCACHEHINT* hint = reinterpret_cast<NMLVCACHEHINT*>(pNMHDR);
  *pResult = 0;
  // Every hint is counted, but only a visible list in icon mode passes the range on, so no
  // thumbnails are asked for a hidden view.
  ++m_iCacheHints;
  if (m_iMode == 4 && IsWindowVisible())
    if (CWnd* parent = GetParent()) parent->SendMessage(WM_THUMBNAIL_RANGE, hint->iFrom, hint->iTo);
}

void CBreviaryImageListCtrl::OnRClick(NMHDR*, LRESULT* pResult) {
  if (GetNextItem(-1, LVNI_SELECTED) >= 0 && m_pPane) m_pPane->ShowContextMenu();
  *pResult = 0;
}

void CBreviaryImageListCtrl::OnDblClk(NMHDR*, LRESULT* pResult) {
  if (GetNextItem(-1, LVNI_SELECTED) >= 0)
    if (CWnd* parent = GetParent()) parent->SendMessage(WM_COMMAND, ID_FILE_PREVIEW, 0);
  *pResult = 0;
}
