/*
 * Draws header items in the class's own font and colour through custom draw, and reports the sizes
 * an owner needs to line up columns with them. GetTitleWidth measures with that same font, so its
 * result matches what is drawn.
 */
#include "uicontrol/extend_header_ctrl.h"

BEGIN_MESSAGE_MAP(CExtendHeaderCtrl, CHeaderCtrl)
  ON_NOTIFY_REFLECT(NM_CUSTOMDRAW, OnCustomDraw)
END_MESSAGE_MAP()

CExtendHeaderCtrl::CExtendHeaderCtrl() {
  m_font.CreateFont(14, 0, 0, 0, 400, FALSE, FALSE, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                    DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, "MS Sans Serif");
}

CExtendHeaderCtrl::~CExtendHeaderCtrl() {}

void CExtendHeaderCtrl::OnCustomDraw(NMHDR* pNMHDR, LRESULT* pResult) {
  NMCUSTOMDRAW* cd = reinterpret_cast<NMCUSTOMDRAW*>(pNMHDR);
  // The first notification covers the whole control; the result set below asks for one per item,
  // and CDRF_NEWFONT tells the header that the selected font has changed.
  if ((cd->dwDrawStage & CDDS_ITEMPREPAINT) == CDDS_ITEMPREPAINT) {
    ::SetTextColor(cd->hdc, RGB(0, 0, 255));
    ::SelectObject(cd->hdc, m_font.GetSafeHandle());
  }
  *pResult = CDRF_NEWFONT | CDRF_NOTIFYITEMDRAW;
}

int CExtendHeaderCtrl::GetTotalWidth() {
  int count = static_cast<int>(SendMessage(HDM_GETITEMCOUNT));
  if (count == -1) return 0;
  int total = 0;
  for (int i = 0; i < count; ++i) {
    // Zeroed for each item, so a failed query adds nothing.
    RECT rc = {};
    SendMessage(HDM_GETITEMRECT, i, reinterpret_cast<LPARAM>(&rc));
    total += rc.right - rc.left;
  }
  return total;
}

int CExtendHeaderCtrl::GetHeight() {
  if (!GetSafeHwnd()) return 20;
  CRect rc;
  GetClientRect(&rc);
  return rc.Height();
}

int CExtendHeaderCtrl::GetItemWidth(DWORD dwIndex) {
  RECT rc = {};
  if (!SendMessage(HDM_GETITEMRECT, dwIndex, reinterpret_cast<LPARAM>(&rc))) return 0;
  return rc.right - rc.left;
}

int CExtendHeaderCtrl::GetTitleWidth(LPCSTR lpszTitle) {
  // A memory DC is enough, so this works before the header has a window. With an edge of 2 pixels,
  // a title 50 wide gives 62.
  HDC dc = ::CreateCompatibleDC(nullptr);
  HGDIOBJ old = ::SelectObject(dc, m_font.GetSafeHandle());
  RECT need = {0, 0, 0, 0};
  ::DrawTextA(dc, lpszTitle ? lpszTitle : "", -1, &need, DT_SINGLELINE | DT_CALCRECT | DT_NOPREFIX);
  ::SelectObject(dc, old);
  ::DeleteDC(dc);
  return need.right + 6 * ::GetSystemMetrics(SM_CXEDGE);
}
