/*
 * Supplies the text, colours, pictures and sorting of a list that stores no rows itself: each
 * request looks up a node by its index in the borrowed row vector. Text is delivered through the
 * display-info handlers, while check boxes, icons and the deleted overlay are painted in the
 * custom-draw handler. Mouse presses on a check box and right clicks go to the pane, and a double
 * click becomes a command to the parent. The vector must outlive its use here, and the control's
 * item count must be kept in step with it by whoever changes the rows.
 */
#include "uicontrol/fileselectcontrol/list_ctrl_plus.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include "filesystem/file_node.h"
#include "platform/name_text.h"
#include "uicontrol/fileselectcontrol/file_list_ctrl.h"
#include "uicontrol/public/browser_rules.h"
#include "uicontrol/public/control_messages.h"

namespace {
const UINT kSortArrowsBitmap = 420;
const UINT kDeletedOverlayBitmap = 392;

// The name and type columns hold a file's name; the others are ANSI text.
bool IsNameColumn(int column) { return column == FILE_COLUMN_NAME || column == FILE_COLUMN_TYPE; }

// The ANSI branch starts with one UTF-16 unit per byte, which is enough room, and shrinks to what
// was written. Empty text skips the call, which rejects a zero length; a failed conversion gives
// an empty string.
WideText ColumnWideText(const CFileNode* node, int column) {
  const std::string text = FileColumnText(node, column);
  if (IsNameColumn(column)) return NameToWide(text);
  WideText w(text.size(), 0);
  const int n = text.empty() ? 0
                             : MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &w[0],
                                                   static_cast<int>(w.size()));
  w.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return w;
}
}  // namespace

IMPLEMENT_DYNAMIC(CListCtrlPlus, CListCtrl)

BEGIN_MESSAGE_MAP(CListCtrlPlus, CListCtrl)
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONDBLCLK()
  ON_NOTIFY_REFLECT(NM_CUSTOMDRAW, OnCustomDraw)
  ON_NOTIFY_REFLECT(LVN_GETDISPINFOA, OnGetDispInfo)
  ON_NOTIFY_REFLECT(LVN_GETDISPINFOW, OnGetDispInfoW)
  ON_NOTIFY_REFLECT(LVN_COLUMNCLICK, OnColumnClick)
  ON_NOTIFY_REFLECT(NM_RCLICK, OnRClick)
  ON_NOTIFY_REFLECT(NM_DBLCLK, OnDblClk)
END_MESSAGE_MAP()

CListCtrlPlus::CListCtrlPlus() : m_pRows(nullptr), m_pPane(nullptr) {
  m_sortArrows.Create(kSortArrowsBitmap, 12, 1, RGB(255, 0, 255));
  for (int& d : m_sortDirections) d = 0;
  m_deletedOverlay.LoadBitmap(kDeletedOverlayBitmap);
}

CListCtrlPlus::~CListCtrlPlus() {}

// One static value, 0 at first, returned by reference so that SortByColumn can update it.
int& CListCtrlPlus::SortArrowColumn() {
  static int column = 0;
  return column;
}

// The earlier images are dropped first, so the call can be repeated with another bitmap.
BOOL CListCtrlPlus::CreateStateImageList(UINT nBitmapId) {
  m_checkImages.DeleteImageList();
  return m_checkImages.Create(nBitmapId, 16, 1, RGB(255, 0, 0));
}

// Gives null for a missing vector or an index outside it, including the -1 HitTest returns for
// empty space; callers rely on this instead of checking the range themselves.
CFileNode* CListCtrlPlus::RowNode(int item) const {
  if (!m_pRows || item < 0 || item >= static_cast<int>(m_pRows->size())) return nullptr;
  return (*m_pRows)[item];
}

// Searches from the top, selects the first row that holds the node and scrolls to it. Returns 1 if
// found, else 0; it does not itself deselect other rows.
int CListCtrlPlus::FindAndSelect(CFileNode* node) {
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

int CListCtrlPlus::GetSmallIconIndex(const char* name) {
  const char* n = name ? name : "";
  const size_t len = std::strlen(n);
  // The shell picks a file's icon by its extension alone (the file is not
  // there to look at): asked once per extension, not once per painted row.
  const char* dot = std::strrchr(n, '.');
  // The key is the last dot and what follows, in lower case, so "Report.PDF" gives ".pdf". A dot
  // before a path separator belongs to a folder, so "a.b\c" gives the empty key, which all names
  // without an extension share.
  std::string key = dot && !std::strpbrk(dot, "\\/") ? dot : "";
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  // Kept for the life of the program and not locked, so calls must stay on one thread. Once it
  // holds 4096 entries, new extensions are still looked up but no longer remembered.
  static std::unordered_map<std::string, int> known;
  auto at = known.find(key);
  if (at != known.end()) return at->second;
  SHFILEINFOA info = {};
  GetShellFileInfo(len > 20 ? n + len - 20 : n, FILE_ATTRIBUTE_NORMAL, &info,
                   SHGFI_USEFILEATTRIBUTES | SHGFI_SYSICONINDEX | SHGFI_SMALLICON);
  if (known.size() < 4096) known.emplace(key, info.iIcon);
  return info.iIcon;
}

// Acts only when the hit is exactly on the state icon of an existing row. The box is painted from
// the node, so the row is redrawn after the pane has handled the toggle.
void CListCtrlPlus::MousePress(CPoint point) {
  UINT flags = 0;
  const int item = HitTest(point, &flags);
  CFileNode* node = RowNode(item);
  if (node && flags == LVHT_ONITEMSTATEICON) {
    if (m_pPane) m_pPane->ToggleNodeCheck(node);
    RedrawItems(item, item);
  }
}

void CListCtrlPlus::OnLButtonDown(UINT nFlags, CPoint point) {
  MousePress(point);
  CListCtrl::OnLButtonDown(nFlags, point);
}

// Windows reports the second of two quick presses as a double click, not as a button-down; without
// this handler fast clicking on a box would lose every second toggle.
void CListCtrlPlus::OnLButtonDblClk(UINT nFlags, CPoint point) {
  MousePress(point);
  CListCtrl::OnLButtonDblClk(nFlags, point);
}

void CListCtrlPlus::OnRClick(NMHDR*, LRESULT* pResult) {
  if (GetNextItem(-1, LVNI_SELECTED) >= 0 && m_pPane) m_pPane->ShowContextMenu();
  *pResult = 0;
}

void CListCtrlPlus::OnDblClk(NMHDR*, LRESULT* pResult) {
  if (GetNextItem(-1, LVNI_SELECTED) >= 0)
    if (CWnd* parent = GetParent()) parent->SendMessage(WM_COMMAND, ID_FILE_PREVIEW, 0);
  *pResult = 0;
}

void CListCtrlPlus::OnGetDispInfo(NMHDR* pNMHDR, LRESULT* pResult) {
  NMLVDISPINFOA* info = reinterpret_cast<NMLVDISPINFOA*>(pNMHDR);
  *pResult = 0;
  CFileNode* node = RowNode(info->item.iItem);
  if (!node) return;
  if ((info->item.mask & LVIF_TEXT) && info->item.pszText && info->item.cchTextMax > 0) {
    std::string text = FileColumnText(node, info->item.iSubItem);
    if (IsNameColumn(info->item.iSubItem)) text = NameToAnsi(text.c_str());
    // One place is kept for the terminator: a buffer of 260 takes at most 259 bytes of text, and
    // the copy of size + 1 then fits exactly.
    const size_t room = static_cast<size_t>(info->item.cchTextMax) - 1;
    if (text.size() > room) text.resize(room);
    std::memcpy(info->item.pszText, text.c_str(), text.size() + 1);
  }
  // No picture of the control's own: the custom draw paints it.
  if (info->item.mask & LVIF_IMAGE) info->item.iImage = I_IMAGENONE;
  if (info->item.mask & LVIF_STATE) info->item.stateMask &= ~LVIS_STATEIMAGEMASK;
}

// What the list asks for when its parent takes its notifications in UTF-16:
// names in every script.
void CListCtrlPlus::OnGetDispInfoW(NMHDR* pNMHDR, LRESULT* pResult) {
  NMLVDISPINFOW* info = reinterpret_cast<NMLVDISPINFOW*>(pNMHDR);
  *pResult = 0;
  CFileNode* node = RowNode(info->item.iItem);
  if (!node) return;
  if ((info->item.mask & LVIF_TEXT) && info->item.pszText && info->item.cchTextMax > 0) {
    WideText text = ColumnWideText(node, info->item.iSubItem);
    // Counted in UTF-16 units, not bytes. With a buffer of 10, room is 9; if the ninth unit is the
    // first half of a pair, the text is cut to 8.
    size_t room = static_cast<size_t>(info->item.cchTextMax) - 1;
    if (text.size() > room) {
      // Never half of a surrogate pair.
      if (room > 0 && text[room - 1] >= 0xD800 && text[room - 1] < 0xDC00) --room;
      text.resize(room);
    }
    std::memcpy(info->item.pszText, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  }
  if (info->item.mask & LVIF_IMAGE) info->item.iImage = I_IMAGENONE;
  if (info->item.mask & LVIF_STATE) info->item.stateMask &= ~LVIS_STATEIMAGEMASK;
}

// Each stage must ask for the next: the control's prepaint asks for items, an item's for its
// columns, and the first column's for a call after painting. Leaving out one of these replies
// would end the chain, and no pictures would be drawn.
void CListCtrlPlus::OnCustomDraw(NMHDR* pNMHDR, LRESULT* pResult) {
  NMLVCUSTOMDRAW* cd = reinterpret_cast<NMLVCUSTOMDRAW*>(pNMHDR);
  *pResult = CDRF_DODEFAULT;
  const DWORD stage = cd->nmcd.dwDrawStage;
  if (stage == CDDS_PREPAINT) {
    *pResult = CDRF_NOTIFYITEMDRAW;
    return;
  }
  // Read only after the control-wide stage has returned, since it names a row only in the item
  // stages.
  const int item = static_cast<int>(cd->nmcd.dwItemSpec);
  CFileNode* node = RowNode(item);
  if (!node) return;
  if (stage == CDDS_ITEMPREPAINT) {
    *pResult = CDRF_NOTIFYSUBITEMDRAW;
    return;
  }
  if (cd->iSubItem != 0) return;
  IFileProperties* p = node->m_properties;
  if (stage == (CDDS_ITEMPREPAINT | CDDS_SUBITEM)) {
    if (p && (p->GetValidFields() & VALID_ATTRIBUTES)) {
      const uint16_t attr = p->GetAttributes();
      // Colours are in blue-green-red order, so 0xFF0000 is blue and 0x00A000 green. A file that
      // is both compressed and encrypted shows as compressed.
      if (attr & FILE_ATTR_COMPRESSED) cd->clrText = 0xFF0000;
      else if (attr & FILE_ATTR_ENCRYPTED) cd->clrText = 0x00A000;
    }
    // The pictures go over what the control draws, so after it.
    *pResult = CDRF_NOTIFYPOSTPAINT;
    return;
  }
  if (stage != (CDDS_ITEMPOSTPAINT | CDDS_SUBITEM) || !p) return;
  CDC* dc = CDC::FromHandle(cd->nmcd.hdc);
  CRect icon;
  GetSubItemRect(item, 0, LVIR_ICON, icon);
  if (m_checkImages.GetSafeHandle()) {
    CRect box = icon;
    // The box goes one icon width to the left of the icon: with an icon 16 wide at x = 20 it
    // starts at x = 4. State 0 uses image 1 and every other state image 3.
    box.OffsetRect(-icon.Width(), 2);
    m_checkImages.Draw(dc, p->GetCheckState() == 0 ? 1 : 3, box.TopLeft(), ILD_NORMAL);
  }
  // The index refers to the system image list, so the control's small image list has to be that
  // one for the icons to match.
  if (CImageList* small = GetImageList(LVSIL_SMALL))
    if (small->GetSafeHandle()) small->Draw(dc, GetSmallIconIndex(p->GetName()), icon.TopLeft(), ILD_NORMAL);
  // Comes after the icon so that it lies on top of it; magenta pixels are left out.
  if ((p->GetState() & FILE_STATE_DELETED) && m_deletedOverlay.GetSafeHandle())
    m_deletedOverlay.DrawTransparent(dc, icon.left, icon.top + 5, RGB(255, 0, 255));
}

void CListCtrlPlus::SortByColumn(int column) {
  // The bound is the size of m_sortDirections.
  if (column < 0 || column >= 10) return;
  const int d = m_sortDirections[column];
  const bool sorted = m_pPane ? m_pPane->SortRows(column, d) : !m_pRows || SortFileRows(*m_pRows, column, d);
  if (!sorted) {
    // The list and its arrow stay as they were.
    const size_t rows = m_pPane ? m_pPane->GetRowCount() : m_pRows->size();
    AfxMessageBox(SortOutOfMemoryText(rows).c_str(), MB_OK | MB_ICONWARNING);
    return;
  }
  // Flipped only after a successful sort, so the array holds the direction for the next click. The
  // first sort of a column runs with 0, stores 1 and shows image 1; the second runs with 1, stores
  // 0 and shows image 2.
  m_sortDirections[column] = !d;
  CHeaderCtrl* header = GetHeaderCtrl();
  if (header && header->GetSafeHwnd()) {
    header->SetImageList(&m_sortArrows);
    HDITEMA item = {};
    item.mask = HDI_FORMAT;
    int& arrow = SortArrowColumn();
    // The old arrow is removed before the new one is set, so a second click on the same column
    // ends with its arrow shown. The format is read first to keep its other bits, such as the
    // alignment.
    if (header->GetItem(arrow, &item)) {
      item.mask = HDI_FORMAT | HDI_IMAGE;
      item.fmt &= ~HDF_IMAGE;
      item.iImage = 0;
      header->SetItem(arrow, &item);
    }
    item = HDITEMA();
    item.mask = HDI_FORMAT;
    if (header->GetItem(column, &item)) {
      item.mask = HDI_FORMAT | HDI_IMAGE;
      item.fmt |= HDF_IMAGE;
      item.iImage = m_sortDirections[column] ? 1 : 2;
      header->SetItem(column, &item);
    }
    arrow = column;
  }
  // Repainting is enough to show the new order, since the control asks for each row's contents
  // again.
  Invalidate(TRUE);
}

void CListCtrlPlus::OnColumnClick(NMHDR* pNMHDR, LRESULT* pResult) {
  SortByColumn(reinterpret_cast<NMLISTVIEW*>(pNMHDR)->iSubItem);
  *pResult = 0;
}
