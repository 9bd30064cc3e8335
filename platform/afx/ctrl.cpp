// The standard controls.
#include "afximpl.h"

// Wraps the standard Windows controls. Create methods pass the system's window class name to CWnd,
// and OnChildNotify overrides take the owner-draw messages that a parent reflects back, turning
// them into calls on the control object. Messages they do not recognise go on to CWnd. The text
// getters of list and combo box ask for the length first and then read straight into the string's
// buffer.
IMPLEMENT_DYNAMIC(CStatic, CWnd)
IMPLEMENT_DYNAMIC(CButton, CWnd)
IMPLEMENT_DYNAMIC(CEdit, CWnd)
IMPLEMENT_DYNAMIC(CListBox, CWnd)
IMPLEMENT_DYNAMIC(CComboBox, CWnd)
IMPLEMENT_DYNAMIC(CScrollBar, CWnd)

BOOL CStatic::Create(LPCSTR lpszText, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return CWnd::Create("STATIC", lpszText, dwStyle, rect, pParentWnd, nID);
}
BOOL CStatic::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  if (message != WM_DRAWITEM) return CWnd::OnChildNotify(message, wParam, lParam, pResult);
  DrawItem((LPDRAWITEMSTRUCT)lParam);
  return TRUE;
}

BOOL CButton::Create(LPCSTR lpszCaption, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return CWnd::Create("BUTTON", lpszCaption, dwStyle, rect, pParentWnd, nID);
}
BOOL CButton::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  if (message != WM_DRAWITEM) return CWnd::OnChildNotify(message, wParam, lParam, pResult);
  DrawItem((LPDRAWITEMSTRUCT)lParam);
  // Unlike CStatic above, this also stores TRUE as the message's result, if the caller supplied a
  // place for it.
  if (pResult) *pResult = TRUE;
  return TRUE;
}

BOOL CEdit::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return CWnd::Create("EDIT", nullptr, dwStyle, rect, pParentWnd, nID);
}
int CEdit::GetLine(int nIndex, LPSTR lpszBuffer, int nMaxLength) const {
  // EM_GETLINE reads the buffer's capacity from its first WORD, so a buffer under two bytes cannot
  // even hold the request. The control then overwrites that WORD with text. It adds no terminator,
  // so callers must rely on the returned count.
  if (nMaxLength < (int)sizeof(WORD)) return 0;
  *(LPWORD)lpszBuffer = (WORD)nMaxLength;
  return (int)::SendMessageA(m_hWnd, EM_GETLINE, nIndex, (LPARAM)lpszBuffer);
}

BOOL CListBox::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return CWnd::Create("LISTBOX", nullptr, dwStyle, rect, pParentWnd, nID);
}
void CListBox::GetText(int nIndex, CString& rString) const {
  int n = GetTextLen(nIndex);
  // A negative length means there is no such item; the result is then empty instead of keeping the
  // caller's old text.
  if (n < 0) {
    rString.Empty();
    return;
  }
  GetText(nIndex, rString.GetBufferSetLength(n));
  // Sets the length from the terminator, as the length asked for may be larger than the text
  // copied.
  rString.ReleaseBuffer();
}

namespace {
// Owner-draw messages reflected to a list or combo box.
template <class T>
BOOL ListChildNotify(T* self, UINT message, LPARAM lParam, LRESULT* pResult) {
  switch (message) {
    case WM_DRAWITEM: self->DrawItem((LPDRAWITEMSTRUCT)lParam); break;
    case WM_MEASUREITEM: self->MeasureItem((LPMEASUREITEMSTRUCT)lParam); break;
    case WM_COMPAREITEM: {
      int r = self->CompareItem((LPCOMPAREITEMSTRUCT)lParam);
      // The comparison result decides where the item is sorted, so it must travel back as the
      // message's result and not as the return value, which only says "handled".
      if (pResult) *pResult = r;
      break;
    }
    case WM_DELETEITEM: self->DeleteItem((LPDELETEITEMSTRUCT)lParam); break;
    // FALSE tells the caller to pass the message on to CWnd::OnChildNotify.
    default: return FALSE;
  }
  return TRUE;
}
}  // namespace

BOOL CListBox::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  if (ListChildNotify(this, message, lParam, pResult)) return TRUE;
  return CWnd::OnChildNotify(message, wParam, lParam, pResult);
}

BOOL CComboBox::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return CWnd::Create("COMBOBOX", nullptr, dwStyle, rect, pParentWnd, nID);
}
void CComboBox::GetLBText(int nIndex, CString& rString) const {
  int n = GetLBTextLen(nIndex);
  // Same rule as in CListBox::GetText: an invalid index empties the string.
  if (n < 0) {
    rString.Empty();
    return;
  }
  GetLBText(nIndex, rString.GetBufferSetLength(n));
  rString.ReleaseBuffer();
}
BOOL CComboBox::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  if (ListChildNotify(this, message, lParam, pResult)) return TRUE;
  return CWnd::OnChildNotify(message, wParam, lParam, pResult);
}

BOOL CScrollBar::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return CWnd::Create("SCROLLBAR", nullptr, dwStyle, rect, pParentWnd, nID);
}
