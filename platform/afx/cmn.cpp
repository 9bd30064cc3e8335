// The common controls.
#include "afximpl.h"

// Wraps the Windows common controls. Methods pack their arguments into the structure a control
// message expects and send it, so items, texts and states live in the control and not in the C++
// object. Overloads that take loose arguments fill a zeroed structure and hand it to the overload
// that takes one. Image lists differ: they are handles without a window, tracked per thread in one
// map for attached objects and another for temporary wrappers. Tooltips also need a consistent
// key, since adding, updating and deleting a tool must name it the same way.
IMPLEMENT_DYNCREATE(CImageList, CObject)
IMPLEMENT_DYNAMIC(CHeaderCtrl, CWnd)
IMPLEMENT_DYNAMIC(CListCtrl, CWnd)
IMPLEMENT_DYNAMIC(CTreeCtrl, CWnd)
IMPLEMENT_DYNAMIC(CTabCtrl, CWnd)
IMPLEMENT_DYNAMIC(CProgressCtrl, CWnd)
IMPLEMENT_DYNAMIC(CSpinButtonCtrl, CWnd)
IMPLEMENT_DYNAMIC(CDateTimeCtrl, CWnd)
IMPLEMENT_DYNAMIC(CComboBoxEx, CComboBox)
IMPLEMENT_DYNAMIC(CToolTipCtrl, CWnd)
IMPLEMENT_DYNAMIC(CRichEditCtrl, CWnd)

// ---------------------------------------------------------------------------
// CImageList

CImageList::~CImageList() {
  // A temporary wrapper does not own its handle, so its destruction must leave the image list
  // alive. An owning object destroys the list here; an empty one passes through without effect.
  if (!m_bTemporary) DeleteImageList();
}

HIMAGELIST CImageList::GetSafeHandle() const {
  const CImageList* self = this;
  return self == nullptr ? nullptr : m_hImageList;
}

// Searches only the calling thread's map that Attach fills, and never creates a wrapper. A list
// attached on another thread is therefore not found.
CImageList* CImageList::FromHandlePermanent(HIMAGELIST h) {
  if (!h) return nullptr;
  AFX_THREAD_STATE* s = AfxGetThreadState();
  auto it = s->imlPerm.find(h);
  return it == s->imlPerm.end() ? nullptr : it->second;
}

// Prefers the attached object, then an existing temporary wrapper, and creates a wrapper last.
// Repeated calls for one handle thus return the same pointer while its map entry exists.
CImageList* CImageList::FromHandle(HIMAGELIST h) {
  if (!h) return nullptr;
  if (CImageList* p = FromHandlePermanent(h)) return p;
  AFX_THREAD_STATE* s = AfxGetThreadState();
  auto it = s->imlTemp.find(h);
  if (it != s->imlTemp.end()) return it->second;
  CImageList* p = new CImageList;
  // The handle is stored directly because Attach would enter the wrapper in the permanent map. The
  // flag set next keeps the destructor from destroying a handle it does not own.
  p->m_hImageList = h;
  p->m_bTemporary = true;
  s->imlTemp[h] = p;
  return p;
}

// Takes ownership only when this object is empty. Refusing null lets Create pass on the result of
// a failed load without a check of its own and still return FALSE.
BOOL CImageList::Attach(HIMAGELIST h) {
  if (h == nullptr || m_hImageList != nullptr) return FALSE;
  m_hImageList = h;
  AfxGetThreadState()->imlPerm[h] = this;
  return TRUE;
}

// Gives the handle up without destroying it, so the caller becomes responsible for it. An empty
// object returns null.
HIMAGELIST CImageList::Detach() {
  HIMAGELIST h = m_hImageList;
  if (h) {
    AFX_THREAD_STATE* s = AfxGetThreadState();
    auto it = s->imlPerm.find(h);
    // The entry is erased only if it names this object; a temporary wrapper being detached must
    // not unregister the permanent object for the same handle.
    if (it != s->imlPerm.end() && it->second == this) s->imlPerm.erase(it);
  }
  m_hImageList = nullptr;
  return h;
}

BOOL CImageList::DeleteImageList() {
  if (m_hImageList == nullptr) return FALSE;
  // Detach runs before the destruction, so neither the map nor m_hImageList still refers to the
  // handle once it is dead. A second call finds null and returns FALSE.
  return ImageList_Destroy(Detach());
}

BOOL CImageList::Create(UINT nBitmapID, int cx, int nGrow, COLORREF crMask) {
  return Create(MAKEINTRESOURCEA(nBitmapID), cx, nGrow, crMask);
}
BOOL CImageList::Create(LPCSTR lpszBitmapID, int cx, int nGrow, COLORREF crMask) {
  HINSTANCE h = AfxFindResourceHandle(lpszBitmapID, MAKEINTRESOURCEA(2) /* RT_BITMAP */);
  // The number of images follows from the bitmap's width: a strip 64 pixels wide with cx 16 gives
  // four images. A failed load yields null, which Attach turns into FALSE.
  return Attach(ImageList_LoadImageA(h, lpszBitmapID, cx, nGrow, crMask, IMAGE_BITMAP, LR_CREATEDIBSECTION));
}

// ---------------------------------------------------------------------------
// Header, list and tab: owner drawing is reflected to DrawItem.

namespace {
// Shared by the header, list and tab controls. WM_DRAWITEM goes to the control's own DrawItem and
// is reported as handled, with pResult left untouched. The base call is qualified with CWnd::
// because an unqualified one would reach the override that called this function and recurse
// without end.
template <class T>
BOOL DrawChildNotify(T* self, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  if (message != WM_DRAWITEM) return self->CWnd::OnChildNotify(message, wParam, lParam, pResult);
  self->DrawItem((LPDRAWITEMSTRUCT)lParam);
  return TRUE;
}
}  // namespace

BOOL CHeaderCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return CWnd::Create(WC_HEADERA, nullptr, dwStyle, rect, pParentWnd, nID);
}
BOOL CHeaderCtrl::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  return DrawChildNotify(this, message, wParam, lParam, pResult);
}

BOOL CListCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return CWnd::Create(WC_LISTVIEWA, nullptr, dwStyle, rect, pParentWnd, nID);
}
// WS_CHILD is added here, so callers may leave it out; Create hands its style to CWnd::Create as
// given.
BOOL CListCtrl::CreateEx(DWORD dwExStyle, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return CWnd::CreateEx(dwExStyle, WC_LISTVIEWA, nullptr, dwStyle | WS_CHILD, rect, pParentWnd, nID);
}
BOOL CListCtrl::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  return DrawChildNotify(this, message, wParam, lParam, pResult);
}
// The control uses just the fields named in nMask, so callers may pass zeros for the others, as
// SetItemData does.
BOOL CListCtrl::SetItem(int nItem, int nSubItem, UINT nMask, LPCSTR lpszItem, int nImage, UINT nState,
                        UINT nStateMask, LPARAM lParam) {
  LVITEMA it = {};
  it.mask = nMask;
  it.iItem = nItem;
  it.iSubItem = nSubItem;
  it.pszText = const_cast<LPSTR>(lpszItem);
  it.iImage = nImage;
  it.state = nState;
  it.stateMask = nStateMask;
  it.lParam = lParam;
  return SetItem(&it);
}
// The structure starts zeroed, so a failed lookup returns 0, the same as an item whose stored
// value is 0.
DWORD_PTR CListCtrl::GetItemData(int nItem) const {
  LVITEMA it = {};
  it.mask = LVIF_PARAM;
  it.iItem = nItem;
  GetItem(&it);
  return (DWORD_PTR)it.lParam;
}
BOOL CListCtrl::SetItemData(int nItem, DWORD_PTR dwData) {
  // The value belongs to the whole row, hence subitem 0.
  return SetItem(nItem, 0, LVIF_PARAM, nullptr, 0, 0, 0, (LPARAM)dwData);
}
// This message takes the row in wParam and needs no field mask. nMask selects the state bits to
// change: state 0 with mask LVIS_SELECTED clears the selection and leaves the focus bit alone. Row
// -1 applies the change to all rows.
BOOL CListCtrl::SetItemState(int nItem, UINT nState, UINT nMask) {
  LVITEMA it = {};
  it.state = nState;
  it.stateMask = nMask;
  return (BOOL)SendMessage(LVM_SETITEMSTATE, nItem, (LPARAM)&it);
}
// Tries buffers of 256, 1024, 4096 and so on up to 1048576 characters. Text too long even for the
// last one comes back cut.
CString CListCtrl::GetItemText(int nItem, int nSubItem) const {
  CString s;
  LVITEMA it = {};
  it.iSubItem = nSubItem;
  // Grow the buffer until the text fits.
  for (int n = 256; n <= (1 << 20); n *= 4) {
    it.cchTextMax = n;
    // The pointer is fetched anew in each pass because growing the string can move its storage.
    it.pszText = s.GetBuffer(n);
    int got = (int)::SendMessageA(m_hWnd, LVM_GETITEMTEXTA, nItem, (LPARAM)&it);
    s.ReleaseBuffer(got);
    // The control returns the number of characters copied, without the terminator, so n - 1 means
    // the buffer was filled and the text may be cut. A text of 300 characters gives 255 in the
    // first pass and is read again with 1024; one of exactly 255 also costs a second pass.
    if (got < n - 1) break;
  }
  return s;
}
// Makes a single attempt with the caller's buffer. nLen counts the terminator, so longer text is
// cut to nLen - 1 characters.
int CListCtrl::GetItemText(int nItem, int nSubItem, LPSTR lpszText, int nLen) const {
  LVITEMA it = {};
  it.iSubItem = nSubItem;
  it.cchTextMax = nLen;
  it.pszText = lpszText;
  return (int)::SendMessageA(m_hWnd, LVM_GETITEMTEXTA, nItem, (LPARAM)&it);
}
BOOL CListCtrl::SetItemText(int nItem, int nSubItem, LPCSTR lpszText) {
  LVITEMA it = {};
  it.iSubItem = nSubItem;
  it.pszText = const_cast<LPSTR>(lpszText);
  // The row travels in wParam, which is why iItem is not filled in.
  return (BOOL)SendMessage(LVM_SETITEMTEXTA, nItem, (LPARAM)&it);
}
// Subitem stays 0 because an insertion creates a whole row; texts for further columns are set
// afterwards with SetItemText.
int CListCtrl::InsertItem(int nItem, LPCSTR lpszItem) {
  LVITEMA it = {};
  it.mask = LVIF_TEXT;
  it.iItem = nItem;
  it.pszText = const_cast<LPSTR>(lpszItem);
  return InsertItem(&it);
}
int CListCtrl::InsertItem(int nItem, LPCSTR lpszItem, int nImage) {
  LVITEMA it = {};
  it.mask = LVIF_TEXT | LVIF_IMAGE;
  it.iItem = nItem;
  it.pszText = const_cast<LPSTR>(lpszItem);
  it.iImage = nImage;
  return InsertItem(&it);
}
int CListCtrl::InsertColumn(int nCol, LPCSTR lpszColumnHeading, int nFormat, int nWidth, int nSubItem) {
  LVCOLUMNA col = {};
  col.mask = LVCF_TEXT | LVCF_FMT;
  col.pszText = const_cast<LPSTR>(lpszColumnHeading);
  col.fmt = nFormat;
  // A value of -1 means "not given": the field stays out of the mask and the control applies its
  // default. A width of 0 is a real width and is passed on.
  if (nWidth != -1) {
    col.mask |= LVCF_WIDTH;
    col.cx = nWidth;
  }
  if (nSubItem != -1) {
    col.mask |= LVCF_SUBITEM;
    col.iSubItem = nSubItem;
  }
  return InsertColumn(nCol, &col);
}
BOOL CListCtrl::GetItemRect(int nItem, LPRECT lpRect, UINT nCode) const {
  // The rectangle is input as well as output: left carries the code for the wanted part of the
  // item, and the control then overwrites it with the result.
  lpRect->left = (LONG)nCode;
  return (BOOL)::SendMessageA(m_hWnd, LVM_GETITEMRECT, nItem, (LPARAM)lpRect);
}
BOOL CListCtrl::GetSubItemRect(int iItem, int iSubItem, int nArea, CRect& ref) const {
  // The request is passed inside the result here too, with the column in top and the wanted part
  // in left. Both must be set before the message is sent.
  ref.top = iSubItem;
  ref.left = nArea;
  return (BOOL)::SendMessageA(m_hWnd, LVM_GETSUBITEMRECT, iItem, (LPARAM)(LPRECT)ref);
}
int CListCtrl::HitTest(CPoint pt, UINT* pFlags) const {
  LVHITTESTINFO hti = {};
  hti.pt = pt;
  int r = HitTest(&hti);
  // The control writes the flags into the structure, and they are copied out only if the caller
  // asked for them.
  if (pFlags) *pFlags = hti.flags;
  return r;
}

BOOL CTreeCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return CWnd::Create(WC_TREEVIEWA, nullptr, dwStyle, rect, pParentWnd, nID);
}
// The other loose-argument overloads end here. hParent and hInsertAfter fix the position and
// always count, while the item fields count only if nMask names them.
HTREEITEM CTreeCtrl::InsertItem(UINT nMask, LPCSTR lpszItem, int nImage, int nSelectedImage, UINT nState,
                                UINT nStateMask, LPARAM lParam, HTREEITEM hParent, HTREEITEM hInsertAfter) {
  TVINSERTSTRUCTA tvis = {};
  tvis.hParent = hParent;
  tvis.hInsertAfter = hInsertAfter;
  tvis.item.mask = nMask;
  tvis.item.pszText = const_cast<LPSTR>(lpszItem);
  tvis.item.iImage = nImage;
  tvis.item.iSelectedImage = nSelectedImage;
  tvis.item.state = nState;
  tvis.item.stateMask = nStateMask;
  tvis.item.lParam = lParam;
  return InsertItem(&tvis);
}
HTREEITEM CTreeCtrl::InsertItem(LPCSTR lpszItem, HTREEITEM hParent, HTREEITEM hInsertAfter) {
  // The zeros are placeholders that the control ignores, since the mask names the text alone.
  return InsertItem(TVIF_TEXT, lpszItem, 0, 0, 0, 0, 0, hParent, hInsertAfter);
}
HTREEITEM CTreeCtrl::InsertItem(LPCSTR lpszItem, int nImage, int nSelectedImage, HTREEITEM hParent,
                                HTREEITEM hInsertAfter) {
  return InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE, lpszItem, nImage, nSelectedImage, 0, 0, 0, hParent,
                    hInsertAfter);
}
// Grows its buffer like the list version, but GetItem reports success rather than a length, so the
// length has to be measured from the text itself.
CString CTreeCtrl::GetItemText(HTREEITEM hItem) const {
  CString s;
  TVITEMA it = {};
  it.hItem = hItem;
  it.mask = TVIF_TEXT;
  for (int n = 256; n <= (1 << 20); n *= 4) {
    it.cchTextMax = n;
    it.pszText = s.GetBuffer(n);
    if (!GetItem(&it)) {
      // After a failed read the buffer holds nothing meaningful; length 0 makes the result an
      // empty string.
      s.ReleaseBuffer(0);
      break;
    }
    // Without an argument the length is found from the terminator. If it reaches n - 1 the text
    // may be cut, and the next larger buffer is tried.
    s.ReleaseBuffer();
    if (s.GetLength() < n - 1) break;
  }
  return s;
}
BOOL CTreeCtrl::SetItemText(HTREEITEM hItem, LPCSTR lpszItem) {
  TVITEMA it = {};
  it.hItem = hItem;
  it.mask = TVIF_TEXT;
  it.pszText = const_cast<LPSTR>(lpszItem);
  return SetItem(&it);
}
DWORD_PTR CTreeCtrl::GetItemData(HTREEITEM hItem) const {
  TVITEMA it = {};
  it.hItem = hItem;
  it.mask = TVIF_PARAM;
  // A failed lookup leaves lParam at its initial 0, so failure and a stored 0 look alike.
  GetItem(&it);
  return (DWORD_PTR)it.lParam;
}
BOOL CTreeCtrl::SetItemData(HTREEITEM hItem, DWORD_PTR dwData) {
  TVITEMA it = {};
  it.hItem = hItem;
  it.mask = TVIF_PARAM;
  it.lParam = (LPARAM)dwData;
  return SetItem(&it);
}
UINT CTreeCtrl::GetItemState(HTREEITEM hItem, UINT nStateMask) const {
  return (UINT)::SendMessageA(m_hWnd, TVM_GETITEMSTATE, (WPARAM)hItem, nStateMask);
}
// Bits outside nStateMask keep their value: state 0 with mask TVIS_BOLD removes bold and leaves
// the item expanded or selected as it was.
BOOL CTreeCtrl::SetItemState(HTREEITEM hItem, UINT nState, UINT nStateMask) {
  TVITEMA it = {};
  it.hItem = hItem;
  it.mask = TVIF_STATE;
  it.state = nState;
  it.stateMask = nStateMask;
  return SetItem(&it);
}
// Both outputs are written even when the lookup fails, and are then 0. Only the return value tells
// that apart from image 0.
BOOL CTreeCtrl::GetItemImage(HTREEITEM hItem, int& nImage, int& nSelectedImage) const {
  TVITEMA it = {};
  it.hItem = hItem;
  it.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  BOOL r = GetItem(&it);
  nImage = it.iImage;
  nSelectedImage = it.iSelectedImage;
  return r;
}
// Replaces both images together. To change one, read the pair with GetItemImage and pass the other
// back.
BOOL CTreeCtrl::SetItemImage(HTREEITEM hItem, int nImage, int nSelectedImage) {
  TVITEMA it = {};
  it.hItem = hItem;
  it.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  it.iImage = nImage;
  it.iSelectedImage = nSelectedImage;
  return SetItem(&it);
}
BOOL CTreeCtrl::ItemHasChildren(HTREEITEM hItem) const {
  TVITEMA it = {};
  it.hItem = hItem;
  it.mask = TVIF_CHILDREN;
  GetItem(&it);
  // This is the item's own children field, which a program can set to show an expand button before
  // inserting any child. It is not a count made by walking the tree.
  return it.cChildren != 0;
}
// The control expects the item handle at the start of the rectangle's memory and overwrites it
// with the result, so the handle goes in before the message is sent. A handle in a 64-bit build
// covers both left and top. bTextOnly limits the result to the label instead of the whole line.
BOOL CTreeCtrl::GetItemRect(HTREEITEM hItem, LPRECT lpRect, BOOL bTextOnly) const {
  *(HTREEITEM*)lpRect = hItem;
  return (BOOL)::SendMessageA(m_hWnd, TVM_GETITEMRECT, bTextOnly, (LPARAM)lpRect);
}
HTREEITEM CTreeCtrl::HitTest(CPoint pt, UINT* pFlags) const {
  TVHITTESTINFO hti = {};
  hti.pt = pt;
  HTREEITEM h = HitTest(&hti);
  if (pFlags) *pFlags = hti.flags;
  return h;
}

BOOL CTabCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return CWnd::Create(WC_TABCONTROLA, nullptr, dwStyle, rect, pParentWnd, nID);
}
// The position is a separate argument because TCITEMA, unlike the list view's structure, has no
// index field.
LONG CTabCtrl::InsertItem(int nItem, LPCSTR lpszItem) {
  TCITEMA it = {};
  it.mask = TCIF_TEXT;
  it.pszText = const_cast<LPSTR>(lpszItem);
  return InsertItem(nItem, &it);
}
LONG CTabCtrl::InsertItem(int nItem, LPCSTR lpszItem, int nImage) {
  TCITEMA it = {};
  it.mask = TCIF_TEXT | TCIF_IMAGE;
  it.pszText = const_cast<LPSTR>(lpszItem);
  it.iImage = nImage;
  return InsertItem(nItem, &it);
}
BOOL CTabCtrl::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  return DrawChildNotify(this, message, wParam, lParam, pResult);
}

BOOL CProgressCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return CWnd::Create(PROGRESS_CLASSA, nullptr, dwStyle, rect, pParentWnd, nID);
}
void CProgressCtrl::GetRange(int& nLower, int& nUpper) const {
  // Both limits come back through this structure. The message's return value carries only one of
  // them and is ignored.
  PBRANGE r = {};
  ::SendMessageA(m_hWnd, PBM_GETRANGE, 0, (LPARAM)&r);
  nLower = r.iLow;
  nUpper = r.iHigh;
}

BOOL CSpinButtonCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return CWnd::Create(UPDOWN_CLASSA, nullptr, dwStyle, rect, pParentWnd, nID);
}

BOOL CDateTimeCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return CWnd::Create(DATETIMEPICK_CLASSA, nullptr, dwStyle, rect, pParentWnd, nID);
}
// The returned flags GDTR_MIN and GDTR_MAX tell which limits are set; a limit that is not set has
// no usable date. Either pointer may be null if that end is not wanted.
DWORD CDateTimeCtrl::GetRange(LPSYSTEMTIME pMinRange, LPSYSTEMTIME pMaxRange) const {
  SYSTEMTIME st[2] = {};
  DWORD r = (DWORD)::SendMessageA(m_hWnd, DTM_GETRANGE, 0, (LPARAM)st);
  if (pMinRange) *pMinRange = st[0];
  if (pMaxRange) *pMaxRange = st[1];
  return r;
}
// The message takes an array with the minimum first and the maximum second. A null pointer leaves
// its flag out, so the zeroed entry is not taken for a date.
BOOL CDateTimeCtrl::SetRange(const SYSTEMTIME* pMinRange, const SYSTEMTIME* pMaxRange) {
  SYSTEMTIME st[2] = {};
  WPARAM flags = 0;
  if (pMinRange) {
    st[0] = *pMinRange;
    flags |= GDTR_MIN;
  }
  if (pMaxRange) {
    st[1] = *pMaxRange;
    flags |= GDTR_MAX;
  }
  return (BOOL)SendMessage(DTM_SETRANGE, flags, (LPARAM)st);
}

BOOL CComboBoxEx::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  // Goes to CWnd directly, since CComboBox::Create would make a plain combo box of another window
  // class.
  return CWnd::Create(WC_COMBOBOXEXA, nullptr, dwStyle, rect, pParentWnd, nID);
}

BOOL CToolTipCtrl::Create(CWnd* pParentWnd, DWORD dwStyle) {
  // The tip is a topmost popup, not a child, so it can extend past the edges of the parent, which
  // acts as its owner.
  return CWnd::CreateEx(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | dwStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, pParentWnd->GetSafeHwnd(), nullptr);
}
// Builds the key by which the control recognises a tool, the pair of hwnd and uId. With id 0 the
// whole window is the tool: uId holds its handle and hwnd its parent. With another id the tool is
// an area inside pWnd. Text, module and rectangle are left zero for the caller to fill in.
void CToolTipCtrl::FillInToolInfo(TTTOOLINFOA& ti, CWnd* pWnd, UINT_PTR nIDTool) const {
  memset(&ti, 0, sizeof(ti));
  ti.cbSize = sizeof(ti);
  HWND hWnd = pWnd->GetSafeHwnd();
  if (nIDTool == 0) {
    ti.hwnd = ::GetParent(hWnd);
    ti.uFlags = TTF_IDISHWND;
    ti.uId = (UINT_PTR)hWnd;
  } else {
    ti.hwnd = hWnd;
    ti.uId = nIDTool;
  }
}
BOOL CToolTipCtrl::AddTool(CWnd* pWnd, LPCSTR lpszText, LPCRECT lpRectTool, UINT_PTR nIDTool) {
  TTTOOLINFOA ti;
  FillInToolInfo(ti, pWnd, nIDTool);
  if (lpRectTool) ti.rect = *lpRectTool;
  // Matters only when the text is a string resource id, as in the overload below; the control then
  // loads the string from this module.
  ti.hinst = AfxGetResourceHandle();
  ti.lpszText = const_cast<LPSTR>(lpszText);
  // Lets the tooltip watch the tool's mouse messages itself, so the program need not relay them.
  // The flag is added with OR to keep TTF_IDISHWND.
  ti.uFlags |= TTF_SUBCLASS;
  // An area tool without a rectangle gets the client area as it is at this moment; later resizing
  // does not update it. A whole-window tool needs no rectangle.
  if (nIDTool != 0 && lpRectTool == nullptr) pWnd->GetClientRect(&ti.rect);
  return (BOOL)SendMessage(TTM_ADDTOOLA, 0, (LPARAM)&ti);
}
BOOL CToolTipCtrl::AddTool(CWnd* pWnd, UINT nIDText, LPCRECT lpRectTool, UINT_PTR nIDTool) {
  return AddTool(pWnd, MAKEINTRESOURCEA(nIDText), lpRectTool, nIDTool);
}
// The key alone identifies the tool, so pWnd and nIDTool must be the same as in AddTool.
void CToolTipCtrl::DelTool(CWnd* pWnd, UINT_PTR nIDTool) {
  TTTOOLINFOA ti;
  FillInToolInfo(ti, pWnd, nIDTool);
  SendMessage(TTM_DELTOOLA, 0, (LPARAM)&ti);
}
void CToolTipCtrl::UpdateTipText(LPCSTR lpszText, CWnd* pWnd, UINT_PTR nIDTool) {
  TTTOOLINFOA ti;
  FillInToolInfo(ti, pWnd, nIDTool);
  ti.lpszText = const_cast<LPSTR>(lpszText);
  SendMessage(TTM_UPDATETIPTEXTA, 0, (LPARAM)&ti);
}
void CToolTipCtrl::UpdateTipText(UINT nIDText, CWnd* pWnd, UINT_PTR nIDTool) {
  TTTOOLINFOA ti;
  FillInToolInfo(ti, pWnd, nIDTool);
  // The control needs the module to load the string from, which the text overload does not set;
  // for that reason this one sends its own message.
  ti.hinst = AfxGetResourceHandle();
  ti.lpszText = MAKEINTRESOURCEA(nIDText);
  SendMessage(TTM_UPDATETIPTEXTA, 0, (LPARAM)&ti);
}

BOOL CRichEditCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  // The rich edit window class comes from its own library, which must be loaded before a window of
  // that class can be created.
  AfxInitRichEdit();
  return CWnd::Create(RICHEDIT_CLASSA, nullptr, dwStyle, rect, pParentWnd, nID);
}
void CRichEditCtrl::GetSel(long& nStartChar, long& nEndChar) const {
  CHARRANGE cr = {};
  ::SendMessageA(m_hWnd, EM_EXGETSEL, 0, (LPARAM)&cr);
  nStartChar = cr.cpMin;
  nEndChar = cr.cpMax;
}
// The end is exclusive: 2 and 5 select three characters. Equal values only place the caret, and 0
// with -1 selects everything.
void CRichEditCtrl::SetSel(long nStartChar, long nEndChar) {
  CHARRANGE cr = {nStartChar, nEndChar};
  SendMessage(EM_EXSETSEL, 0, (LPARAM)&cr);
}
CString CRichEditCtrl::GetSelText() const {
  long a = 0, b = 0;
  GetSel(a, b);
  CString s;
  // An empty selection sends no message and gives an empty string. Otherwise two bytes are
  // reserved for each selected position, because a double-byte character counts as one: ten
  // positions get 20 bytes.
  if (b > a) {
    ::SendMessageA(m_hWnd, EM_GETSELTEXT, 0, (LPARAM)s.GetBufferSetLength((int)(b - a) * 2));
    // Cuts the string back to the terminator, dropping the reserve that was not used.
    s.ReleaseBuffer();
  }
  return s;
}
