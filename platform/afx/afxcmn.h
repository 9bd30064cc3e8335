// The common controls: CImageList, CListCtrl, CTreeCtrl, CHeaderCtrl,
// CTabCtrl, CProgressCtrl, CSpinButtonCtrl, CDateTimeCtrl, CComboBoxEx,
// CToolTipCtrl and CRichEditCtrl (the rich edit class exists once
// AfxInitRichEdit loaded its library). All are thin: each call is the
// control's message.
#pragma once
#include "afxctrl.h"

// Wraps one HIMAGELIST, the picture store the controls below draw from. Its images share one size
// and are addressed by zero-based index. The editing and drawing members pass m_hImageList on as
// it stands, so create or attach a list first.
class CImageList : public CObject {
  DECLARE_DYNCREATE(CImageList)
public:
  CImageList() = default;
  ~CImageList() override;
  HIMAGELIST m_hImageList = nullptr;
  operator HIMAGELIST() const { return GetSafeHandle(); }
  HIMAGELIST GetSafeHandle() const;
  // By MFC convention the wrapper may be a temporary one that idle processing frees, so use the
  // pointer at once and do not store it. The image list getters and setters of the controls below
  // answer such pointers.
  static CImageList* FromHandle(HIMAGELIST hImageList);
  // By the same convention this finds only a wrapper that already exists and answers null
  // otherwise, where FromHandle would make a temporary one.
  static CImageList* FromHandlePermanent(HIMAGELIST hImageList);
  BOOL Attach(HIMAGELIST hImageList);
  // Gives up the handle without destroying the list; the caller then owns it.
  HIMAGELIST Detach();
  // nInitial and nGrow only size the storage: a new list holds no images until Add. The new handle
  // goes straight into Attach, whose result is the answer.
  BOOL Create(int cx, int cy, UINT nFlags, int nInitial, int nGrow) {
    return Attach(ImageList_Create(cx, cy, nFlags, nInitial, nGrow));
  }
  // From a bitmap resource cut into cx-wide images, crMask as the key colour.
  BOOL Create(UINT nBitmapID, int cx, int nGrow, COLORREF crMask);
  BOOL Create(LPCSTR lpszBitmapID, int cx, int nGrow, COLORREF crMask);
  BOOL DeleteImageList();
  int GetImageCount() const { return ImageList_GetImageCount(m_hImageList); }
  // Growing the count adds images with undefined content, so each new index must be filled with
  // Replace before it is drawn.
  BOOL SetImageCount(UINT uNewCount) { return ImageList_SetImageCount(m_hImageList, uNewCount); }
  // Answers the index of the first new image, or -1 on failure. The bitmap's width decides how
  // many are added: 64 pixels in a list of 16-pixel images add four. The list copies the pixels,
  // so the caller still owns both bitmaps.
  int Add(CBitmap* pbmImage, CBitmap* pbmMask) {
    return ImageList_Add(m_hImageList, (HBITMAP)pbmImage->GetSafeHandle(), (HBITMAP)pbmMask->GetSafeHandle());
  }
  // Builds the mask from the colour: pixels equal to crMask become transparent. The bitmap must
  // not be selected into a device context during the call.
  int Add(CBitmap* pbmImage, COLORREF crMask) {
    return ImageList_AddMasked(m_hImageList, (HBITMAP)pbmImage->GetSafeHandle(), crMask);
  }
  int Add(HICON hIcon) { return ImageList_AddIcon(m_hImageList, hIcon); }
  BOOL Replace(int nImage, CBitmap* pbmImage, CBitmap* pbmMask) {
    return ImageList_Replace(m_hImageList, nImage, (HBITMAP)pbmImage->GetSafeHandle(), (HBITMAP)pbmMask->GetSafeHandle());
  }
  // An index of -1 appends the icon instead of replacing one, which is what Add(HICON) amounts to.
  // The icon is copied and stays the caller's.
  int Replace(int nImage, HICON hIcon) { return ImageList_ReplaceIcon(m_hImageList, nImage, hIcon); }
  // Later images move down by one, so indexes stored in control items go stale: after removing 1
  // from 0..3, the old 2 is found at 1. An index of -1 removes all images.
  BOOL Remove(int nImage) { return ImageList_Remove(m_hImageList, nImage); }
  BOOL Draw(CDC* pDC, int nImage, POINT pt, UINT nStyle) {
    return ImageList_Draw(m_hImageList, nImage, pDC->GetSafeHdc(), pt.x, pt.y, nStyle);
  }
  // With CLR_NONE images are drawn transparently through their masks; any other colour is painted
  // behind them.
  COLORREF SetBkColor(COLORREF cr) { return ImageList_SetBkColor(m_hImageList, cr); }
  COLORREF GetBkColor() const { return ImageList_GetBkColor(m_hImageList); }
  BOOL GetImageInfo(int nImage, IMAGEINFO* pImageInfo) const { return ImageList_GetImageInfo(m_hImageList, nImage, pImageInfo); }
  // Makes a new icon that the caller must release with DestroyIcon.
  HICON ExtractIcon(int nImage) { return ImageList_ExtractIcon(nullptr, m_hImageList, nImage); }
  BOOL GetIconSize(int* cx, int* cy) const { return ImageList_GetIconSize(m_hImageList, cx, cy); }
  // nOverlay is one-based, unlike nImage. It is the number later given to INDEXTOOVERLAYMASK when
  // an item or a draw call asks for the overlay.
  BOOL SetOverlayImage(int nImage, int nOverlay) { return ImageList_SetOverlayImage(m_hImageList, nImage, nOverlay); }

private:
  // Kept apart from the handle because a wrapper made just to answer FromHandle must not be
  // treated like one that owns its list. AfxDeleteTempMaps is a friend so that it can reach this
  // state.
  bool m_bTemporary = false;
  friend void AFXAPI AfxDeleteTempMaps();
};

// The column header strip, usable alone or as the child that a report-style list view creates for
// itself. Items are addressed by index, which stays the same when the user drags columns into
// another order.
class CHeaderCtrl : public CWnd {
  DECLARE_DYNAMIC(CHeaderCtrl)
public:
  BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
  int GetItemCount() const { return (int)::SendMessageA(m_hWnd, HDM_GETITEMCOUNT, 0, 0); }
  // Set pHeaderItem->mask first: the control fills in only the fields it names. For text, pszText
  // must point to a buffer and cchTextMax must give its size.
  BOOL GetItem(int nPos, HDITEMA* pHeaderItem) const { return (BOOL)::SendMessageA(m_hWnd, HDM_GETITEMA, nPos, (LPARAM)pHeaderItem); }
  BOOL SetItem(int nPos, HDITEMA* pHeaderItem) { return (BOOL)SendMessage(HDM_SETITEMA, nPos, (LPARAM)pHeaderItem); }
  int InsertItem(int nPos, HDITEMA* phdi) { return (int)SendMessage(HDM_INSERTITEMA, nPos, (LPARAM)phdi); }
  BOOL DeleteItem(int nPos) { return (BOOL)SendMessage(HDM_DELETEITEM, nPos); }
  BOOL GetItemRect(int nIndex, LPRECT lpRect) const { return (BOOL)::SendMessageA(m_hWnd, HDM_GETITEMRECT, nIndex, (LPARAM)lpRect); }
  // Only computes: from the rectangle in prc the control fills pwpos with the place the header
  // should take and shrinks the rectangle by it. The caller still has to move the window.
  BOOL Layout(HDLAYOUT* pHeaderLayout) { return (BOOL)SendMessage(HDM_LAYOUT, 0, (LPARAM)pHeaderLayout); }
  int HitTest(LPHDHITTESTINFO pHeaderHitTestInfo) { return (int)SendMessage(HDM_HITTEST, 0, (LPARAM)pHeaderHitTestInfo); }
  // Turns a left-to-right position into an item index. If column 2 was dragged to the front, order
  // 0 answers 2.
  int OrderToIndex(int nOrder) const { return (int)::SendMessageA(m_hWnd, HDM_ORDERTOINDEX, nOrder, 0); }
  // Answers the list that was set before, not the new one.
  CImageList* SetImageList(CImageList* pImageList) {
    return CImageList::FromHandle((HIMAGELIST)SendMessage(HDM_SETIMAGELIST, 0, (LPARAM)pImageList->GetSafeHandle()));
  }
  // Does nothing here, so owner-drawn items stay blank until a derived class overrides it.
  virtual void DrawItem(LPDRAWITEMSTRUCT) {}
  BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
};

// A list view whose rows are zero-based items and whose columns are sub-items, sub-item 0 being
// the item itself. Indexes are positions, not identities: inserting, deleting or sorting changes
// them, so keep a lasting key in the item data.
class CListCtrl : public CWnd {
  DECLARE_DYNAMIC(CListCtrl)
public:
  BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
  BOOL CreateEx(DWORD dwExStyle, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
  using CWnd::CreateEx;
  COLORREF GetBkColor() const { return (COLORREF)::SendMessageA(m_hWnd, LVM_GETBKCOLOR, 0, 0); }
  BOOL SetBkColor(COLORREF cr) { return (BOOL)SendMessage(LVM_SETBKCOLOR, 0, cr); }
  BOOL SetTextColor(COLORREF cr) { return (BOOL)SendMessage(LVM_SETTEXTCOLOR, 0, cr); }
  BOOL SetTextBkColor(COLORREF cr) { return (BOOL)SendMessage(LVM_SETTEXTBKCOLOR, 0, cr); }
  CImageList* GetImageList(int nImageList) const {
    return CImageList::FromHandle((HIMAGELIST)::SendMessageA(m_hWnd, LVM_GETIMAGELIST, nImageList, 0));
  }
  // nImageListType picks the large, small or state images (LVSIL_*). The control destroys its
  // image lists along with itself unless it has the LVS_SHAREIMAGELISTS style, so without that
  // style the wrapper must not destroy the same handle again.
  CImageList* SetImageList(CImageList* pImageList, int nImageListType) {
    return CImageList::FromHandle((HIMAGELIST)SendMessage(LVM_SETIMAGELIST, nImageListType, (LPARAM)pImageList->GetSafeHandle()));
  }
  int GetItemCount() const { return (int)::SendMessageA(m_hWnd, LVM_GETITEMCOUNT, 0, 0); }
  // In an ordinary list this only reserves room for items to come; in a virtual one
  // (LVS_OWNERDATA) it sets the number of rows shown.
  BOOL SetItemCount(int nItems) { return (BOOL)SendMessage(LVM_SETITEMCOUNT, nItems, 0); }
  // The flags matter to virtual lists only. The default avoids repainting everything when the
  // count changes, whereas SetItemCount sends no flags and so repaints.
  BOOL SetItemCountEx(int iCount, DWORD dwFlags = LVSICF_NOINVALIDATEALL) {
    return (BOOL)SendMessage(LVM_SETITEMCOUNT, iCount, dwFlags);
  }
  // The caller sets mask, iItem and iSubItem, and for text also pszText and cchTextMax. Read the
  // text through pszText afterwards, since the control may point it at its own storage instead of
  // filling the buffer.
  BOOL GetItem(LVITEMA* pItem) const { return (BOOL)::SendMessageA(m_hWnd, LVM_GETITEMA, 0, (LPARAM)pItem); }
  BOOL SetItem(const LVITEMA* pItem) { return (BOOL)SendMessage(LVM_SETITEMA, 0, (LPARAM)pItem); }
  BOOL SetItem(int nItem, int nSubItem, UINT nMask, LPCSTR lpszItem, int nImage, UINT nState, UINT nStateMask,
               LPARAM lParam);
  DWORD_PTR GetItemData(int nItem) const;
  BOOL SetItemData(int nItem, DWORD_PTR dwData);
  UINT GetItemState(int nItem, UINT nMask) const { return (UINT)::SendMessageA(m_hWnd, LVM_GETITEMSTATE, nItem, nMask); }
  BOOL SetItemState(int nItem, UINT nState, UINT nMask);
  CString GetItemText(int nItem, int nSubItem) const;
  int GetItemText(int nItem, int nSubItem, LPSTR lpszText, int nLen) const;
  BOOL SetItemText(int nItem, int nSubItem, LPCSTR lpszText);
  // Use the answered index for later calls: a sorted list may place the row elsewhere than iItem
  // asked, and -1 means failure. iSubItem must be 0; other columns are filled in afterwards.
  int InsertItem(const LVITEMA* pItem) { return (int)SendMessage(LVM_INSERTITEMA, 0, (LPARAM)pItem); }
  int InsertItem(int nItem, LPCSTR lpszItem);
  int InsertItem(int nItem, LPCSTR lpszItem, int nImage);
  // Rows below move up by one, so a loop that deletes several rows should run from the highest
  // index down.
  BOOL DeleteItem(int nItem) { return (BOOL)SendMessage(LVM_DELETEITEM, nItem); }
  BOOL DeleteAllItems() { return (BOOL)SendMessage(LVM_DELETEALLITEMS); }
  int InsertColumn(int nCol, const LVCOLUMNA* pColumn) { return (int)SendMessage(LVM_INSERTCOLUMNA, nCol, (LPARAM)pColumn); }
  int InsertColumn(int nCol, LPCSTR lpszColumnHeading, int nFormat = LVCFMT_LEFT, int nWidth = -1, int nSubItem = -1);
  BOOL DeleteColumn(int nCol) { return (BOOL)SendMessage(LVM_DELETECOLUMN, nCol); }
  BOOL GetColumn(int nCol, LVCOLUMNA* pColumn) const { return (BOOL)::SendMessageA(m_hWnd, LVM_GETCOLUMNA, nCol, (LPARAM)pColumn); }
  BOOL SetColumn(int nCol, const LVCOLUMNA* pColumn) { return (BOOL)SendMessage(LVM_SETCOLUMNA, nCol, (LPARAM)pColumn); }
  int GetColumnWidth(int nCol) const { return (int)::SendMessageA(m_hWnd, LVM_GETCOLUMNWIDTH, nCol, 0); }
  // Only the low 16 bits of cx are sent. The special values LVSCW_AUTOSIZE and
  // LVSCW_AUTOSIZE_USEHEADER fit the column to its contents or its heading.
  BOOL SetColumnWidth(int nCol, int cx) { return (BOOL)SendMessage(LVM_SETCOLUMNWIDTH, nCol, MAKELPARAM(cx, 0)); }
  CHeaderCtrl* GetHeaderCtrl() const { return (CHeaderCtrl*)CWnd::FromHandle((HWND)::SendMessageA(m_hWnd, LVM_GETHEADER, 0, 0)); }
  // The search starts after nItem and leaves it out, so -1 starts at the first row. Answers -1
  // when nothing matches.
  int GetNextItem(int nItem, int nFlags) const { return (int)::SendMessageA(m_hWnd, LVM_GETNEXTITEM, nItem, MAKELPARAM(nFlags, 0)); }
  // A POSITION here is the row index plus one, so that row 0 differs from the null that means no
  // selection: row 0 gives 1, and no match gives 1 + (-1) = 0.
  POSITION GetFirstSelectedItemPosition() const {
    return (POSITION)(INT_PTR)(1 + GetNextItem(-1, LVNI_SELECTED));
  }
  // Answers the row held in pos and moves pos on to the next selected one. With rows 2 and 5
  // selected, pos starts at 3; the calls answer 2 and 5 while pos becomes 6 and then null. Do not
  // call it with a null pos, and do not delete rows in the loop, because pos is only an index.
  int GetNextSelectedItem(POSITION& pos) const {
    int n = (int)(INT_PTR)pos - 1;
    pos = (POSITION)(INT_PTR)(1 + GetNextItem(n, LVNI_SELECTED));
    return n;
  }
  UINT GetSelectedCount() const { return (UINT)::SendMessageA(m_hWnd, LVM_GETSELECTEDCOUNT, 0, 0); }
  int GetSelectionMark() const { return (int)::SendMessageA(m_hWnd, LVM_GETSELECTIONMARK, 0, 0); }
  int SetSelectionMark(int iIndex) { return (int)SendMessage(LVM_SETSELECTIONMARK, 0, iIndex); }
  DWORD GetExtendedStyle() const { return (DWORD)::SendMessageA(m_hWnd, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0); }
  // The mask is sent as 0, which makes the control replace all extended styles. To add one,
  // combine it with GetExtendedStyle(), or the others are switched off.
  DWORD SetExtendedStyle(DWORD dwNewStyle) { return (DWORD)SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, dwNewStyle); }
  BOOL EnsureVisible(int nItem, BOOL bPartialOK) { return (BOOL)SendMessage(LVM_ENSUREVISIBLE, nItem, bPartialOK); }
  // nCode is one of the LVIR_* parts, such as the whole row, the icon or the label.
  BOOL GetItemRect(int nItem, LPRECT lpRect, UINT nCode) const;
  BOOL GetSubItemRect(int iItem, int iSubItem, int nArea, CRect& ref) const;
  BOOL GetItemPosition(int nItem, LPPOINT lpPoint) const { return (BOOL)::SendMessageA(m_hWnd, LVM_GETITEMPOSITION, nItem, (LPARAM)lpPoint); }
  // Uses the 32-bit message, which takes a pointer to the point, so coordinates are not cut to 16
  // bits as in the older packed form.
  BOOL SetItemPosition(int nItem, POINT pt) { return (BOOL)SendMessage(LVM_SETITEMPOSITION32, nItem, (LPARAM)&pt); }
  // The caller sets pt in client coordinates; the control fills in flags and the item, and answers
  // -1 when no item is there.
  int HitTest(LVHITTESTINFO* pHitTestInfo) const { return (int)::SendMessageA(m_hWnd, LVM_HITTEST, 0, (LPARAM)pHitTestInfo); }
  int HitTest(CPoint pt, UINT* pFlags = nullptr) const;
  // Also fills in iSubItem, so it tells which column of a report row was hit.
  int SubItemHitTest(LPLVHITTESTINFO pInfo) { return (int)SendMessage(LVM_SUBITEMHITTEST, 0, (LPARAM)pInfo); }
  int GetTopIndex() const { return (int)::SendMessageA(m_hWnd, LVM_GETTOPINDEX, 0, 0); }
  // Counts the rows that fit completely in list or report view; in the icon views it is the total
  // number of items.
  int GetCountPerPage() const { return (int)::SendMessageA(m_hWnd, LVM_GETCOUNTPERPAGE, 0, 0); }
  // Only marks the rows nFirst to nLast as needing paint; call UpdateWindow to see them change at
  // once.
  BOOL RedrawItems(int nFirst, int nLast) { return (BOOL)SendMessage(LVM_REDRAWITEMS, nFirst, nLast); }
  BOOL Update(int nItem) { return (BOOL)SendMessage(LVM_UPDATE, nItem); }
  BOOL Scroll(CSize size) { return (BOOL)SendMessage(LVM_SCROLL, size.cx, size.cy); }
  BOOL Arrange(UINT nCode) { return (BOOL)SendMessage(LVM_ARRANGE, nCode); }
  // The callback receives the item data of two rows, not their indexes, with dwData as its third
  // argument, so each row needs usable item data first. Indexes held from before the sort no
  // longer fit.
  BOOL SortItems(PFNLVCOMPARE pfnCompare, DWORD_PTR dwData) { return (BOOL)SendMessage(LVM_SORTITEMS, dwData, (LPARAM)pfnCompare); }
  // Answers the previous spacing, unpacked from one DWORD with the width in the low word. Passing
  // -1 for both restores the default.
  CSize SetIconSpacing(int cx, int cy) { return CSize((DWORD)SendMessage(LVM_SETICONSPACING, 0, MAKELONG(cx, cy))); }
  int GetHotItem() const { return (int)::SendMessageA(m_hWnd, LVM_GETHOTITEM, 0, 0); }
  int SetHotItem(int iIndex) { return (int)SendMessage(LVM_SETHOTITEM, iIndex); }
  BOOL GetViewRect(LPRECT lpRect) const { return (BOOL)::SendMessageA(m_hWnd, LVM_GETVIEWRECT, 0, (LPARAM)lpRect); }
  // The edit window exists only while a label is being edited, so fetch it each time instead of
  // keeping the pointer.
  CEdit* GetEditControl() const { return (CEdit*)CWnd::FromHandle((HWND)::SendMessageA(m_hWnd, LVM_GETEDITCONTROL, 0, 0)); }
  virtual void DrawItem(LPDRAWITEMSTRUCT) {}
  BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
};

// A tree view whose items are known by opaque HTREEITEM handles. A handle stays good when items
// around it are added, removed or sorted, but not after its own item or an ancestor is deleted.
class CTreeCtrl : public CWnd {
  DECLARE_DYNAMIC(CTreeCtrl)
public:
  BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
  HTREEITEM InsertItem(LPTVINSERTSTRUCTA lpInsertStruct) {
    return (HTREEITEM)SendMessage(TVM_INSERTITEMA, 0, (LPARAM)lpInsertStruct);
  }
  HTREEITEM InsertItem(UINT nMask, LPCSTR lpszItem, int nImage, int nSelectedImage, UINT nState, UINT nStateMask,
                       LPARAM lParam, HTREEITEM hParent, HTREEITEM hInsertAfter);
  HTREEITEM InsertItem(LPCSTR lpszItem, HTREEITEM hParent = TVI_ROOT, HTREEITEM hInsertAfter = TVI_LAST);
  HTREEITEM InsertItem(LPCSTR lpszItem, int nImage, int nSelectedImage, HTREEITEM hParent = TVI_ROOT,
                       HTREEITEM hInsertAfter = TVI_LAST);
  BOOL DeleteItem(HTREEITEM hItem) { return (BOOL)SendMessage(TVM_DELETEITEM, 0, (LPARAM)hItem); }
  // Deletes the pseudo-item TVI_ROOT, which takes every item with it.
  BOOL DeleteAllItems() { return (BOOL)SendMessage(TVM_DELETEITEM, 0, (LPARAM)TVI_ROOT); }
  // nCode is a TVE_* action. TVE_COLLAPSE together with TVE_COLLAPSERESET also deletes the
  // children, so they must be inserted again before the next expansion.
  BOOL Expand(HTREEITEM hItem, UINT nCode) { return (BOOL)SendMessage(TVM_EXPAND, nCode, (LPARAM)hItem); }
  // The base of the navigation calls below, each of which fixes one TVGN_* relation. Null means
  // there is no such item, so a walk over siblings ends by itself. Relations that belong to the
  // whole tree, such as the root or the selection, need no starting item.
  HTREEITEM GetNextItem(HTREEITEM hItem, UINT nCode) const {
    return (HTREEITEM)::SendMessageA(m_hWnd, TVM_GETNEXTITEM, nCode, (LPARAM)hItem);
  }
  HTREEITEM GetChildItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_CHILD); }
  HTREEITEM GetNextSiblingItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_NEXT); }
  HTREEITEM GetPrevSiblingItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_PREVIOUS); }
  HTREEITEM GetParentItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_PARENT); }
  HTREEITEM GetFirstVisibleItem() const { return GetNextItem(nullptr, TVGN_FIRSTVISIBLE); }
  // Here visible means that no ancestor is collapsed; the item may still be scrolled out of the
  // window. The starting item must itself be visible.
  HTREEITEM GetNextVisibleItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_NEXTVISIBLE); }
  HTREEITEM GetPrevVisibleItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_PREVIOUSVISIBLE); }
  HTREEITEM GetSelectedItem() const { return GetNextItem(nullptr, TVGN_CARET); }
  HTREEITEM GetDropHilightItem() const { return GetNextItem(nullptr, TVGN_DROPHILITE); }
  // Answers the first top-level item; reach the others with GetNextSiblingItem.
  HTREEITEM GetRootItem() const { return GetNextItem(nullptr, TVGN_ROOT); }
  BOOL Select(HTREEITEM hItem, UINT nCode) { return (BOOL)SendMessage(TVM_SELECTITEM, nCode, (LPARAM)hItem); }
  // Moves the real selection and so notifies the parent window; a null item clears the selection.
  // SelectDropTarget only changes the highlight used while dragging.
  BOOL SelectItem(HTREEITEM hItem) { return Select(hItem, TVGN_CARET); }
  BOOL SelectDropTarget(HTREEITEM hItem) { return Select(hItem, TVGN_DROPHILITE); }
  BOOL SelectSetFirstVisible(HTREEITEM hItem) { return Select(hItem, TVGN_FIRSTVISIBLE); }
  // The caller sets hItem and mask, and for text also pszText and cchTextMax, before the call.
  BOOL GetItem(TVITEMA* pItem) const { return (BOOL)::SendMessageA(m_hWnd, TVM_GETITEMA, 0, (LPARAM)pItem); }
  BOOL SetItem(TVITEMA* pItem) { return (BOOL)SendMessage(TVM_SETITEMA, 0, (LPARAM)pItem); }
  CString GetItemText(HTREEITEM hItem) const;
  BOOL SetItemText(HTREEITEM hItem, LPCSTR lpszItem);
  DWORD_PTR GetItemData(HTREEITEM hItem) const;
  BOOL SetItemData(HTREEITEM hItem, DWORD_PTR dwData);
  UINT GetItemState(HTREEITEM hItem, UINT nStateMask) const;
  BOOL SetItemState(HTREEITEM hItem, UINT nState, UINT nStateMask);
  BOOL GetItemImage(HTREEITEM hItem, int& nImage, int& nSelectedImage) const;
  BOOL SetItemImage(HTREEITEM hItem, int nImage, int nSelectedImage);
  // Check boxes are state image 1 (clear) and 2 (ticked).
  BOOL GetCheck(HTREEITEM hItem) const { return ((GetItemState(hItem, TVIS_STATEIMAGEMASK) >> 12) - 1) > 0; }
  // The state image number sits in bits 12 to 15, so ticked is 2 << 12 = 0x2000 and clear is
  // 0x1000. Passing the mask keeps the other state bits, such as selected or expanded, unchanged.
  BOOL SetCheck(HTREEITEM hItem, BOOL fCheck = TRUE) {
    return SetItemState(hItem, INDEXTOSTATEIMAGEMASK(fCheck ? 2 : 1), TVIS_STATEIMAGEMASK);
  }
  BOOL ItemHasChildren(HTREEITEM hItem) const;
  CImageList* GetImageList(int nImageList) const {
    return CImageList::FromHandle((HIMAGELIST)::SendMessageA(m_hWnd, TVM_GETIMAGELIST, nImageList, 0));
  }
  // Unlike a list view, the tree does not destroy its image list, so the caller must keep it alive
  // while the tree uses it and destroy it afterwards.
  CImageList* SetImageList(CImageList* pImageList, int nImageListType) {
    return CImageList::FromHandle((HIMAGELIST)SendMessage(TVM_SETIMAGELIST, nImageListType, (LPARAM)pImageList->GetSafeHandle()));
  }
  UINT GetCount() const { return (UINT)::SendMessageA(m_hWnd, TVM_GETCOUNT, 0, 0); }
  // The number of items that fit in the window, not the number currently expanded.
  UINT GetVisibleCount() const { return (UINT)::SendMessageA(m_hWnd, TVM_GETVISIBLECOUNT, 0, 0); }
  UINT GetIndent() const { return (UINT)::SendMessageA(m_hWnd, TVM_GETINDENT, 0, 0); }
  void SetIndent(UINT nIndent) { SendMessage(TVM_SETINDENT, nIndent); }
  // Answers the previous height; -1 restores the default. An odd height is rounded down unless the
  // tree has the TVS_NONEVENHEIGHT style.
  SHORT SetItemHeight(SHORT cyHeight) { return (SHORT)SendMessage(TVM_SETITEMHEIGHT, cyHeight); }
  SHORT GetItemHeight() const { return (SHORT)::SendMessageA(m_hWnd, TVM_GETITEMHEIGHT, 0, 0); }
  COLORREF SetBkColor(COLORREF clr) { return (COLORREF)SendMessage(TVM_SETBKCOLOR, 0, clr); }
  COLORREF SetTextColor(COLORREF clr) { return (COLORREF)SendMessage(TVM_SETTEXTCOLOR, 0, clr); }
  BOOL GetItemRect(HTREEITEM hItem, LPRECT lpRect, BOOL bTextOnly) const;
  HTREEITEM HitTest(CPoint pt, UINT* pFlags = nullptr) const;
  // The caller sets pt in client coordinates. Look at the returned flags too: an item is also
  // answered for hits on its button or its indent.
  HTREEITEM HitTest(TVHITTESTINFO* pHitTestInfo) const {
    return (HTREEITEM)::SendMessageA(m_hWnd, TVM_HITTEST, 0, (LPARAM)pHitTestInfo);
  }
  BOOL EnsureVisible(HTREEITEM hItem) { return (BOOL)SendMessage(TVM_ENSUREVISIBLE, 0, (LPARAM)hItem); }
  // Sorts the direct children of hItem by their text; deeper levels keep their order.
  BOOL SortChildren(HTREEITEM hItem) { return (BOOL)SendMessage(TVM_SORTCHILDREN, 0, (LPARAM)hItem); }
  // pSort names the parent, the callback and its extra value. The callback compares the items'
  // data, not their handles.
  BOOL SortChildrenCB(LPTVSORTCB pSort) { return (BOOL)SendMessage(TVM_SORTCHILDRENCB, 0, (LPARAM)pSort); }
  // Needs the TVS_EDITLABELS style and the tree must have the focus. The edit window lasts only
  // until editing ends, so do not keep the pointer.
  CEdit* EditLabel(HTREEITEM hItem) { return (CEdit*)CWnd::FromHandle((HWND)SendMessage(TVM_EDITLABELA, 0, (LPARAM)hItem)); }
  CEdit* GetEditControl() const { return (CEdit*)CWnd::FromHandle((HWND)::SendMessageA(m_hWnd, TVM_GETEDITCONTROL, 0, 0)); }
};

// A row of tabs only: the control neither holds nor switches pages. The owner shows the page that
// fits the selection and places it inside the area AdjustRect computes.
class CTabCtrl : public CWnd {
  DECLARE_DYNAMIC(CTabCtrl)
public:
  BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
  int GetItemCount() const { return (int)::SendMessageA(m_hWnd, TCM_GETITEMCOUNT, 0, 0); }
  BOOL GetItem(int nItem, TCITEMA* pTabCtrlItem) const { return (BOOL)::SendMessageA(m_hWnd, TCM_GETITEMA, nItem, (LPARAM)pTabCtrlItem); }
  BOOL SetItem(int nItem, TCITEMA* pTabCtrlItem) { return (BOOL)SendMessage(TCM_SETITEMA, nItem, (LPARAM)pTabCtrlItem); }
  LONG InsertItem(int nItem, TCITEMA* pTabCtrlItem) { return (LONG)SendMessage(TCM_INSERTITEMA, nItem, (LPARAM)pTabCtrlItem); }
  LONG InsertItem(int nItem, LPCSTR lpszItem);
  LONG InsertItem(int nItem, LPCSTR lpszItem, int nImage);
  BOOL DeleteItem(int nItem) { return (BOOL)SendMessage(TCM_DELETEITEM, nItem); }
  BOOL DeleteAllItems() { return (BOOL)SendMessage(TCM_DELETEALLITEMS); }
  int GetCurSel() const { return (int)::SendMessageA(m_hWnd, TCM_GETCURSEL, 0, 0); }
  // Answers the tab selected before, or -1. It sends no TCN_SELCHANGING or TCN_SELCHANGE, so code
  // that selects a tab itself must also switch the page.
  int SetCurSel(int nItem) { return (int)SendMessage(TCM_SETCURSEL, nItem); }
  int GetCurFocus() const { return (int)::SendMessageA(m_hWnd, TCM_GETCURFOCUS, 0, 0); }
  // Unlike SetCurSel, this does notify the parent of a selection change when the tabs are not in
  // button style.
  void SetCurFocus(int nItem) { SendMessage(TCM_SETCURFOCUS, nItem); }
  BOOL GetItemRect(int nItem, LPRECT lpRect) const { return (BOOL)::SendMessageA(m_hWnd, TCM_GETITEMRECT, nItem, (LPARAM)lpRect); }
  // Converts in place: bLarger FALSE turns the window rectangle into the page area inside it, TRUE
  // turns a wanted page area into the window rectangle that it needs.
  void AdjustRect(BOOL bLarger, LPRECT lpRect) { SendMessage(TCM_ADJUSTRECT, bLarger, (LPARAM)lpRect); }
  // Width and height travel as 16-bit halves of one value, and the previous size comes back in the
  // same form. The width matters only for fixed-width or owner-drawn tabs.
  CSize SetItemSize(CSize size) { return CSize((DWORD)SendMessage(TCM_SETITEMSIZE, 0, MAKELPARAM(size.cx, size.cy))); }
  void SetPadding(CSize size) { SendMessage(TCM_SETPADDING, 0, MAKELPARAM(size.cx, size.cy)); }
  CImageList* SetImageList(CImageList* pImageList) {
    return CImageList::FromHandle((HIMAGELIST)SendMessage(TCM_SETIMAGELIST, 0, (LPARAM)pImageList->GetSafeHandle()));
  }
  int HitTest(TCHITTESTINFO* pHitTestInfo) const { return (int)::SendMessageA(m_hWnd, TCM_HITTEST, 0, (LPARAM)pHitTestInfo); }
  int GetRowCount() const { return (int)::SendMessageA(m_hWnd, TCM_GETROWCOUNT, 0, 0); }
  virtual void DrawItem(LPDRAWITEMSTRUCT) {}
  BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
};

// A progress bar with a range, a position inside it and a step. Set the range before the position,
// because positions are held within the range.
class CProgressCtrl : public CWnd {
  DECLARE_DYNAMIC(CProgressCtrl)
public:
  BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
  // Packs the lower end into the low word and the upper end into the high word, so 0 to 100 is
  // sent as 0x00640000. Use SetRange32 for ends beyond 16 bits.
  void SetRange(short nLower, short nUpper) { SendMessage(PBM_SETRANGE, 0, MAKELPARAM(nLower, nUpper)); }
  void SetRange32(int nLower, int nUpper) { SendMessage(PBM_SETRANGE32, nLower, nUpper); }
  void GetRange(int& nLower, int& nUpper) const;
  int GetPos() const { return (int)::SendMessageA(m_hWnd, PBM_GETPOS, 0, 0); }
  int SetPos(int nPos) { return (int)SendMessage(PBM_SETPOS, nPos); }
  int OffsetPos(int nPos) { return (int)SendMessage(PBM_DELTAPOS, nPos); }
  int SetStep(int nStep) { return (int)SendMessage(PBM_SETSTEP, nStep); }
  // Advances by the step given to SetStep, 10 by default. Going past the upper end starts again
  // from the lower one, so the bar does not stop when full.
  int StepIt() { return (int)SendMessage(PBM_STEPIT); }
  COLORREF SetBarColor(COLORREF clrBar) { return (COLORREF)SendMessage(PBM_SETBARCOLOR, 0, clrBar); }
  COLORREF SetBkColor(COLORREF clrNew) { return (COLORREF)SendMessage(PBM_SETBKCOLOR, 0, clrNew); }
};

// An up-down arrow pair, usually tied to a buddy window that shows its number.
class CSpinButtonCtrl : public CWnd {
  DECLARE_DYNAMIC(CSpinButtonCtrl)
public:
  BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
  // pAccel points to nAccel entries, which must be in ascending order of nSec, the seconds an
  // arrow is held before that increment applies.
  BOOL SetAccel(int nAccel, UDACCEL* pAccel) { return (BOOL)SendMessage(UDM_SETACCEL, nAccel, (LPARAM)pAccel); }
  int SetBase(int nBase) { return (int)SendMessage(UDM_SETBASE, nBase); }
  CWnd* SetBuddy(CWnd* pWndBuddy) { return CWnd::FromHandle((HWND)SendMessage(UDM_SETBUDDY, (WPARAM)pWndBuddy->GetSafeHwnd())); }
  CWnd* GetBuddy() const { return CWnd::FromHandle((HWND)::SendMessageA(m_hWnd, UDM_GETBUDDY, 0, 0)); }
  int SetPos(int nPos) { return (int)SendMessage(UDM_SETPOS32, 0, nPos); }
  // Passes no error flag, so a buddy text that is not a valid number cannot be told apart from a
  // real position here.
  int GetPos() const { return (int)::SendMessageA(m_hWnd, UDM_GETPOS32, 0, 0); }
  // This message wants the upper end in the low word, the reverse of the progress bar: 0 to 100 is
  // sent as 0x00000064. Swapping the two makes the up arrow count down.
  void SetRange(short nLower, short nUpper) { SendMessage(UDM_SETRANGE, 0, MAKELPARAM(nUpper, nLower)); }
  void SetRange32(int nLower, int nUpper) { SendMessage(UDM_SETRANGE32, nLower, nUpper); }
  void GetRange32(int& nLower, int& nUpper) const { ::SendMessageA(m_hWnd, UDM_GETRANGE32, (WPARAM)&nLower, (LPARAM)&nUpper); }
};

// A date and time picker. The state without a date exists only with the DTS_SHOWNONE style, which
// adds the tick box.
class CDateTimeCtrl : public CWnd {
  DECLARE_DYNAMIC(CDateTimeCtrl)
public:
  BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
  // GDT_VALID with the time, or GDT_NONE when the box is unticked.
  DWORD GetTime(LPSYSTEMTIME pTimeDest) const { return (DWORD)::SendMessageA(m_hWnd, DTM_GETSYSTEMTIME, 0, (LPARAM)pTimeDest); }
  // Null does not mean the current time: it unticks the box, which needs DTS_SHOWNONE.
  BOOL SetTime(LPSYSTEMTIME pTimeNew = nullptr) {
    return (BOOL)SendMessage(DTM_SETSYSTEMTIME, pTimeNew ? GDT_VALID : GDT_NONE, (LPARAM)pTimeNew);
  }
  // A null format brings back the default one for the control's style.
  BOOL SetFormat(LPCSTR pstrFormat) { return (BOOL)SendMessage(DTM_SETFORMATA, 0, (LPARAM)pstrFormat); }
  DWORD GetRange(LPSYSTEMTIME pMinRange, LPSYSTEMTIME pMaxRange) const;
  BOOL SetRange(const SYSTEMTIME* pMinRange, const SYSTEMTIME* pMaxRange);
};

// A combo box with item images. The window wrapped here is a container that holds the real combo
// box as a child, so item images and indents go through the CBEM_* messages.
class CComboBoxEx : public CComboBox {
  DECLARE_DYNAMIC(CComboBoxEx)
public:
  BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
  // iItem is the wanted position, and -1 appends. Answers the new index, or -1 on failure.
  int InsertItem(const COMBOBOXEXITEMA* pCBItem) { return (int)SendMessage(CBEM_INSERTITEMA, 0, (LPARAM)pCBItem); }
  // Answers the number of items left, not a plain success flag.
  int DeleteItem(int iIndex) { return (int)SendMessage(CBEM_DELETEITEM, iIndex); }
  // The caller sets mask and iItem; an iItem of -1 reads what is shown in the edit part.
  BOOL GetItem(COMBOBOXEXITEMA* pCBItem) { return (BOOL)SendMessage(CBEM_GETITEMA, 0, (LPARAM)pCBItem); }
  BOOL SetItem(const COMBOBOXEXITEMA* pCBItem) { return (BOOL)SendMessage(CBEM_SETITEMA, 0, (LPARAM)pCBItem); }
  // Larger images can change the height the control needs, so it may have to be resized
  // afterwards.
  CImageList* SetImageList(CImageList* pImageList) {
    return CImageList::FromHandle((HIMAGELIST)SendMessage(CBEM_SETIMAGELIST, 0, (LPARAM)pImageList->GetSafeHandle()));
  }
  CImageList* GetImageList() const { return CImageList::FromHandle((HIMAGELIST)::SendMessageA(m_hWnd, CBEM_GETIMAGELIST, 0, 0)); }
  CComboBox* GetComboBoxCtrl() { return (CComboBox*)CWnd::FromHandle((HWND)SendMessage(CBEM_GETCOMBOCONTROL)); }
  // There is an edit window only in the drop-down style with an editable field.
  CEdit* GetEditCtrl() { return (CEdit*)CWnd::FromHandle((HWND)SendMessage(CBEM_GETEDITCONTROL)); }
  // Only the styles named in dwExMask change; a mask of 0 applies dwExStyles as a whole.
  DWORD SetExtendedStyle(DWORD dwExMask, DWORD dwExStyles) { return (DWORD)SendMessage(CBEM_SETEXTENDEDSTYLE, dwExMask, dwExStyles); }
};

// A tooltip window serving any number of tools. A tool is identified by its window together with
// nIDTool, so DelTool and UpdateTipText need the same pair that AddTool was given.
class CToolTipCtrl : public CWnd {
  DECLARE_DYNAMIC(CToolTipCtrl)
public:
  BOOL Create(CWnd* pParentWnd, DWORD dwStyle = 0);
  // A tool for the whole window pWnd (lpRectTool null, nIDTool 0) or a
  // rectangle of it, with its text.
  BOOL AddTool(CWnd* pWnd, LPCSTR lpszText = LPSTR_TEXTCALLBACKA, LPCRECT lpRectTool = nullptr, UINT_PTR nIDTool = 0);
  // Takes the text from a string resource. The other form defaults to LPSTR_TEXTCALLBACKA, with
  // which the control asks for the text by notification each time a tip is about to show.
  BOOL AddTool(CWnd* pWnd, UINT nIDText, LPCRECT lpRectTool = nullptr, UINT_PTR nIDTool = 0);
  void DelTool(CWnd* pWnd, UINT_PTR nIDTool = 0);
  void UpdateTipText(LPCSTR lpszText, CWnd* pWnd, UINT_PTR nIDTool = 0);
  void UpdateTipText(UINT nIDText, CWnd* pWnd, UINT_PTR nIDTool = 0);
  // Lets the tooltip see mouse messages that go to a tool's window; call it before the message is
  // dispatched, for instance from PreTranslateMessage.
  void RelayEvent(LPMSG lpMsg) { SendMessage(TTM_RELAYEVENT, 0, (LPARAM)lpMsg); }
  void Activate(BOOL bActivate) { SendMessage(TTM_ACTIVATE, bActivate); }
  // Line breaks in a tip are honoured only once a maximum width is set; -1 goes back to a single
  // line.
  int SetMaxTipWidth(int iWidth) { return (int)SendMessage(TTM_SETMAXTIPWIDTH, 0, iWidth); }
  // Sets all three delays in proportion: 500 gives 500 ms before the tip shows, 5000 ms of display
  // and 100 ms when moving on to another tool.
  void SetDelayTime(UINT nDelay) { SendMessage(TTM_SETDELAYTIME, TTDT_AUTOMATIC, nDelay); }
  // Despite its name dwDuration selects which delay is set (a TTDT_* value); iTime is the time in
  // milliseconds.
  void SetDelayTime(DWORD dwDuration, int iTime) { SendMessage(TTM_SETDELAYTIME, dwDuration, iTime); }
  void SetTipBkColor(COLORREF clr) { SendMessage(TTM_SETTIPBKCOLOR, clr); }
  void SetTipTextColor(COLORREF clr) { SendMessage(TTM_SETTIPTEXTCOLOR, clr); }
  int GetToolCount() const { return (int)::SendMessageA(m_hWnd, TTM_GETTOOLCOUNT, 0, 0); }
  void Pop() { SendMessage(TTM_POP); }
  void Update() { SendMessage(TTM_UPDATE); }

private:
  // Prepares the structure that names a tool by window and id, so that adding, changing and
  // deleting agree on the same identity.
  void FillInToolInfo(TTTOOLINFOA& ti, CWnd* pWnd, UINT_PTR nIDTool) const;
};

// A rich edit control. Formatted text goes in and out through stream callbacks, and formatting is
// set through structures whose cbSize and dwMask the caller must fill in.
class CRichEditCtrl : public CWnd {
  DECLARE_DYNAMIC(CRichEditCtrl)
public:
  BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
  // The control calls es.pfnCallback repeatedly until it delivers no more bytes or reports an
  // error, all before this returns. nFormat picks plain or rich text; adding SFF_SELECTION
  // replaces the selection instead of the whole text. Check es.dwError afterwards.
  long StreamIn(int nFormat, EDITSTREAM& es) { return (long)SendMessage(EM_STREAMIN, nFormat, (LPARAM)&es); }
  long StreamOut(int nFormat, EDITSTREAM& es) { return (long)SendMessage(EM_STREAMOUT, nFormat, (LPARAM)&es); }
  // With bSysColor set, the system's window colour is used and cr is ignored.
  COLORREF SetBackgroundColor(BOOL bSysColor, COLORREF cr) { return (COLORREF)SendMessage(EM_SETBKGNDCOLOR, bSysColor, cr); }
  void GetSel(long& nStartChar, long& nEndChar) const;
  void SetSel(long nStartChar, long nEndChar);
  // Inserts at the caret when nothing is selected. By default the change cannot be undone, so pass
  // TRUE for edits the user should be able to take back.
  void ReplaceSel(LPCSTR lpszNewText, BOOL bCanUndo = FALSE) { SendMessage(EM_REPLACESEL, bCanUndo, (LPARAM)lpszNewText); }
  BOOL SetReadOnly(BOOL bReadOnly = TRUE) { return (BOOL)SendMessage(EM_SETREADONLY, bReadOnly); }
  // Bounds what the user can type or paste. The default of 0 does not lift the limit but sets the
  // standard one of 64K characters.
  void LimitText(long nChars = 0) { SendMessage(EM_EXLIMITTEXT, 0, nChars); }
  long GetLimitText() const { return (long)::SendMessageA(m_hWnd, EM_GETLIMITTEXT, 0, 0); }
  long GetTextLength() const { return (long)::SendMessageA(m_hWnd, WM_GETTEXTLENGTH, 0, 0); }
  // The control sends notifications such as EN_CHANGE only for bits set here, and starts with
  // none. The previous mask is answered, so it can be cleared during a bulk change and then
  // restored.
  DWORD SetEventMask(DWORD dwEventMask) { return (DWORD)SendMessage(EM_SETEVENTMASK, 0, dwEventMask); }
  DWORD GetEventMask() const { return (DWORD)::SendMessageA(m_hWnd, EM_GETEVENTMASK, 0, 0); }
  // Applies to text without formatting of its own, while SetSelectionCharFormat changes only what
  // is selected. Fields not named in cf.dwMask are left as they are.
  BOOL SetDefaultCharFormat(CHARFORMATA& cf) { return (BOOL)SendMessage(EM_SETCHARFORMAT, SCF_DEFAULT, (LPARAM)&cf); }
  BOOL SetSelectionCharFormat(CHARFORMATA& cf) { return (BOOL)SendMessage(EM_SETCHARFORMAT, SCF_SELECTION, (LPARAM)&cf); }
  BOOL SetParaFormat(PARAFORMAT& pf) { return (BOOL)SendMessage(EM_SETPARAFORMAT, 0, (LPARAM)&pf); }
  void HideSelection(BOOL bHide, BOOL bPerm) { SendMessage(EM_HIDESELECTION, bHide, bPerm); }
  // wOp tells how dwFlags combines with the current options: ECOOP_SET replaces them, while
  // ECOOP_OR adds to them.
  void SetOptions(WORD wOp, DWORD dwFlags) { SendMessage(EM_SETOPTIONS, wOp, dwFlags); }
  int GetLineCount() const { return (int)::SendMessageA(m_hWnd, EM_GETLINECOUNT, 0, 0); }
  int GetFirstVisibleLine() const { return (int)::SendMessageA(m_hWnd, EM_GETFIRSTVISIBLELINE, 0, 0); }
  // The message takes the characters first and the lines second, the reverse of the parameters
  // here. Both are relative; negative lines scroll up.
  void LineScroll(int nLines, int nChars = 0) { SendMessage(EM_LINESCROLL, nChars, nLines); }
  CString GetSelText() const;
  void Copy() { SendMessage(WM_COPY); }
  void Cut() { SendMessage(WM_CUT); }
  void Paste() { SendMessage(WM_PASTE); }
  void Clear() { SendMessage(WM_CLEAR); }
  BOOL Undo() { return (BOOL)SendMessage(EM_UNDO); }
  void EmptyUndoBuffer() { SendMessage(EM_EMPTYUNDOBUFFER); }
  // A format of 0 asks whether any clipboard format now present could be pasted.
  BOOL CanPaste(UINT nFormat = 0) const { return (BOOL)::SendMessageA(m_hWnd, EM_CANPASTE, nFormat, 0); }
};
