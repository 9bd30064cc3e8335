/*
 * Draws a push button entirely from up to four bitmaps and tells a receiver when the pointer rests
 * on it or leaves. Mouse movement asks Windows for hover and leave messages; their handlers set
 * m_bHover, pass the prompt on and invalidate the button, and the repaint reaches DrawItem, which
 * picks the bitmap. The normal bitmap also sets the window's size, so it must be loaded before the
 * button is created or positioned. The receiver is kept as a plain pointer and must outlive its
 * use here.
 */
#include "uicontrol/wizard/button_plus.h"

#include <cstdio>
#include <cstring>
#include <new>

IMPLEMENT_DYNAMIC(CButtonPlus, CButton)

BEGIN_MESSAGE_MAP(CButtonPlus, CButton)
  ON_WM_MOUSEMOVE()
  ON_MESSAGE(WM_MOUSEHOVER, OnMouseHover)
  ON_MESSAGE(WM_MOUSELEAVE, OnMouseLeave)
  ON_WM_LBUTTONUP()
  ON_WM_ERASEBKGND()
  ON_WM_SETCURSOR()
END_MESSAGE_MAP()

namespace {
const int kInitFailed = 1025;

// The format must take exactly two ints, the init result and then the last error. A longer text is
// cut to fit the buffer.
void ShowInitFailure(const char* format, int code) {
  char text[160];
  snprintf(text, sizeof text, format, code, static_cast<int>(GetLastError()));
  AfxMessageBox(text);
}

// A bitmap resource of that id from whichever loaded module holds it.
HBITMAP LoadBitmapResource(UINT id) {
  HINSTANCE module = AfxFindResourceHandle(MAKEINTRESOURCEA(id), RT_BITMAP);
  return static_cast<HBITMAP>(LoadImageA(module, MAKEINTRESOURCEA(id), IMAGE_BITMAP, 0, 0, 0));
}

// A zero id or a failed load leaves the current bitmap in place.
void AttachResource(CMaskedBitmap* bitmap, UINT id) {
  if (id == 0) return;
  HBITMAP h = LoadBitmapResource(id);
  if (!h) return;
  // The object holds one handle at a time, so the old bitmap is freed before the new one is
  // attached, and only once the new one has loaded.
  bitmap->DeleteObject();
  bitmap->Attach(h);
}
}  // namespace

CButtonPlus::CButtonPlus()
    : m_iInitResult(0),
      m_pNormal(nullptr),
      m_pHover(nullptr),
      m_pPush(nullptr),
      m_pDisable(nullptr),
      m_bHover(FALSE),
      m_bTracking(FALSE),
      m_pPromptReceiver(nullptr),
      m_pszPrompt(nullptr) {
  if (InitMembers() != 0) ShowInitFailure("Init CButtonPlus is false error=0x%x,GetLastError=%d", m_iInitResult);
}

CButtonPlus::CButtonPlus(UINT uNormal, UINT uHover, UINT uPush, UINT uDisable)
    : m_iInitResult(0),
      m_pNormal(nullptr),
      m_pHover(nullptr),
      m_pPush(nullptr),
      m_pDisable(nullptr),
      m_bHover(FALSE),
      m_bTracking(FALSE),
      m_pPromptReceiver(nullptr),
      m_pszPrompt(nullptr) {
  if (InitMembers() != 0) {
    ShowInitFailure("Init CButtonPlus 002 is false error=0x%x,GetLastError=%d", m_iInitResult);
    return;
  }
  OwerLoadBitmap(uNormal, uHover, uPush, uDisable);
  m_bHover = m_bTracking = FALSE;
}

CButtonPlus::~CButtonPlus() {
  delete m_pNormal;
  delete m_pHover;
  delete m_pPush;
  delete m_pDisable;
  if (m_pszPrompt) HeapFree(GetProcessHeap(), 0, m_pszPrompt);
}

// Only null members are allocated, so this can be called again: OwerLoadBitmap does so and retries
// whatever failed in the constructor.
int CButtonPlus::InitMembers() {
  if (!m_pNormal) m_pNormal = new (std::nothrow) CMaskedBitmap;
  if (!m_pHover) m_pHover = new (std::nothrow) CMaskedBitmap;
  if (!m_pPush) m_pPush = new (std::nothrow) CMaskedBitmap;
  if (!m_pDisable) m_pDisable = new (std::nothrow) CMaskedBitmap;
  if (!m_pszPrompt) m_pszPrompt = static_cast<char*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 261));
  m_iInitResult = (m_pNormal && m_pHover && m_pPush && m_pDisable && m_pszPrompt) ? 0 : kInitFailed;
  return m_iInitResult;
}

void CButtonPlus::OwerLoadBitmap(UINT uNormal, UINT uHover, UINT uPush, UINT uDisable) {
  if (InitMembers() != 0) {
    ShowInitFailure("Init OwerLoadBitmap is false error=0x%x,GetLastError=%d", m_iInitResult);
    return;
  }
  AttachResource(m_pNormal, uNormal);
  AttachResource(m_pHover, uHover);
  AttachResource(m_pPush, uPush);
  AttachResource(m_pDisable, uDisable);
}

void CButtonPlus::SetPrompt(IButtonPromptChange* pPromptReceiver, const CString& strPromptText) {
  m_pPromptReceiver = pPromptReceiver;
  if (m_pszPrompt) HeapFree(GetProcessHeap(), 0, m_pszPrompt);
  const int len = strPromptText.GetLength();
  // The extra byte stays zero from HEAP_ZERO_MEMORY and ends the string, as the memcpy below
  // copies only the len characters.
  m_pszPrompt = static_cast<char*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, len + 1));
  if (!m_pszPrompt) {
    char text[96];
    snprintf(text, sizeof text, "Init CButtonPlus SetPrompt is false GetLastError=%d", static_cast<int>(GetLastError()));
    AfxMessageBox(text);
    return;
  }
  memcpy(m_pszPrompt, static_cast<const char*>(strPromptText), len);
}

CSize CButtonPlus::GetBitmapSize() {
  // Without a normal bitmap the size is 0 x 0, and SetPosition and PreCreateWindow then make an
  // empty window.
  if (!m_pNormal || !m_pNormal->GetSafeHandle()) return CSize(0, 0);
  BITMAP bm = {};
  m_pNormal->GetBitmap(&bm);
  return CSize(bm.bmWidth, bm.bmHeight);
}

void CButtonPlus::SetPosition(int x, int y) {
  CSize s = GetBitmapSize();
  MoveWindow(x, y, s.cx, s.cy, TRUE);
}

BOOL CButtonPlus::PreCreateWindow(CREATESTRUCT& cs) {
  if (!CButton::PreCreateWindow(cs)) return FALSE;
  CSize s = GetBitmapSize();
  // The width and height given to Create are overwritten; only its position counts.
  cs.cx = s.cx;
  cs.cy = s.cy;
  return TRUE;
}

void CButtonPlus::PreSubclassWindow() {
  CButton::PreSubclassWindow();
  ModifyStyle(0, BS_OWNERDRAW);
}

void CButtonPlus::DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct) {
  CDC* pDC = CDC::FromHandle(lpDrawItemStruct->hDC);
  const UINT state = lpDrawItemStruct->itemState;
  // The comparison is exact: focus alone keeps the hover look, while focus combined with another
  // state, or no focus, ends it.
  if (lpDrawItemStruct->itemAction == ODA_FOCUS && state != ODS_FOCUS) m_bHover = FALSE;
  // The order sets the priority: pushed, disabled, hover, normal. A state whose bitmap has no
  // handle falls through, so a pressed button without a pushed picture shows its hover picture if
  // hovered, else its normal one.
  if ((state & ODS_SELECTED) && m_pPush && m_pPush->GetSafeHandle())
    m_pPush->Draw(pDC);
  else if ((state & ODS_DISABLED) && m_pDisable && m_pDisable->GetSafeHandle())
    m_pDisable->Draw(pDC);
  else if (m_bHover && m_pHover && m_pHover->GetSafeHandle())
    m_pHover->Draw(pDC);
  else if (m_pNormal && m_pNormal->GetSafeHandle())
    m_pNormal->Draw(pDC);
}

void CButtonPlus::OnMouseMove(UINT nFlags, CPoint point) {
  // One request lasts until the pointer leaves, so further moves do not repeat it. If the request
  // fails the flag stays FALSE and the next move tries again.
  if (!m_bTracking) {
    TRACKMOUSEEVENT tme = {};
    tme.cbSize = sizeof tme;
    tme.dwFlags = TME_HOVER | TME_LEAVE;
    tme.hwndTrack = m_hWnd;
    tme.dwHoverTime = 1;
    m_bTracking = _TrackMouseEvent(&tme);
  }
  CButton::OnMouseMove(nFlags, point);
}

LRESULT CButtonPlus::OnMouseHover(WPARAM, LPARAM) {
  if (m_pPromptReceiver) m_pPromptReceiver->ShowPrompt(GetDlgCtrlID(), CString(m_pszPrompt ? m_pszPrompt : ""));
  m_bHover = TRUE;
  Invalidate(TRUE);
  return 0;
}

LRESULT CButtonPlus::OnMouseLeave(WPARAM, LPARAM) {
  if (m_pPromptReceiver) m_pPromptReceiver->RestorePrompt(GetDlgCtrlID());
  // Leaving uses up the tracking request, so the flag is cleared for the next move to make a new
  // one; otherwise hover would work only once.
  m_bTracking = FALSE;
  m_bHover = FALSE;
  Invalidate(TRUE);
  return 0;
}

void CButtonPlus::OnLButtonUp(UINT nFlags, CPoint point) {
  Invalidate(TRUE);
  CButton::OnLButtonUp(nFlags, point);
}

// TRUE says the background is done, so nothing is painted before the bitmap and the button does
// not flicker.
BOOL CButtonPlus::OnEraseBkgnd(CDC*) { return TRUE; }

BOOL CButtonPlus::OnSetCursor(CWnd* pWnd, UINT nHitTest, UINT message) {
  CWnd* parent = GetParent();
  if (parent) {
    CPoint cursor;
    GetCursorPos(&cursor);
    // Ids of sibling controls in the parent. If the pointer is within one of their rectangles, the
    // hand cursor is set even though the message came to this button; both positions are in screen
    // coordinates.
    const int links[] = {1229, 1230};
    for (int id : links) {
      CWnd* link = parent->GetDlgItem(id);
      if (!link) continue;
      CRect rc;
      link->GetWindowRect(&rc);
      if (rc.PtInRect(cursor)) {
        ::SetCursor(::LoadCursor(nullptr, IDC_HAND));
        return TRUE;
      }
    }
  }
  return CButton::OnSetCursor(pWnd, nHitTest, message);
}
