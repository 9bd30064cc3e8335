/*
 * Shows a file one page at a time in an edit control: the line model supplies the text, and
 * ShowPage replaces the control's contents with it. The derived classes install the model in their
 * constructors; without one, the base class reports zero lines. Typed characters and right clicks
 * are swallowed, while keys and wheel turns are posted to m_pScrollPartner.
 */
#include "uicontrol/fileselectcontrol/file_preview_edit.h"

IMPLEMENT_DYNAMIC(CFilePreViewEdit, CEdit)

BEGIN_MESSAGE_MAP(CFilePreViewEdit, CEdit)
  ON_WM_SIZE()
  ON_WM_CHAR()
  ON_WM_RBUTTONDOWN()
  ON_WM_MOUSEWHEEL()
  ON_WM_KEYDOWN()
END_MESSAGE_MAP()

CFilePreViewEdit::CFilePreViewEdit() : m_pScrollPartner(nullptr) {}

CFilePreViewEdit::~CFilePreViewEdit() {}

UINT CFilePreViewEdit::OffsetToLine(UINT offset) { return m_model ? m_model->OffsetToLine(offset) : 0; }

UINT CFilePreViewEdit::LineToOffset(UINT line) { return m_model ? m_model->LineToOffset(line) : 0; }

BOOL CFilePreViewEdit::LoadFile() { return m_model && m_model->Load(static_cast<LPCSTR>(m_strFilePath)); }

CString CFilePreViewEdit::GetPageText(int firstLine) {
  if (!m_model) return CString();
  return CString(m_model->GetPageText(firstLine).c_str());
}

void CFilePreViewEdit::CalcLinesPerPage() {
  // Needs a loaded file and a window, which is why it is called after loading as well as on each
  // resize.
  if (!m_model || m_model->LineCount() <= 0 || !GetSafeHwnd()) return;
  CRect rc;
  GetClientRect(&rc);
  CDC* dc = GetDC();
  if (!dc) return;
  // The edit's own font, as it draws the lines.
  HGDIOBJ old = ::SelectObject(dc->GetSafeHdc(), reinterpret_cast<HGDIOBJ>(SendMessage(WM_GETFONT)));
  TEXTMETRICA tm = {};
  ::GetTextMetricsA(dc->GetSafeHdc(), &tm);
  if (old) ::SelectObject(dc->GetSafeHdc(), old);
  ReleaseDC(dc);
  // Whole lines only: a height of 400 with an ascent of 13 gives 30.
  if (tm.tmAscent > 0) m_model->SetLinesPerPage(rc.Height() / tm.tmAscent);
}

// On failure the model is reset, but m_strFilePath keeps the path that failed.
BOOL CFilePreViewEdit::Open(LPCSTR path) {
  m_strFilePath = path;
  if (LoadFile()) return TRUE;
  if (m_model) m_model->Reset();
  return FALSE;
}

void CFilePreViewEdit::ShowPage(int firstLine) {
  if (GetLineCount() > 0) SetWindowText(GetPageText(firstLine));
}

void CFilePreViewEdit::OnSize(UINT nType, int cx, int cy) {
  CEdit::OnSize(nType, cx, cy);
  CalcLinesPerPage();
}

// With no call to the base class, typed characters never reach the text.
void CFilePreViewEdit::OnChar(UINT, UINT, UINT) {}

void CFilePreViewEdit::OnRButtonDown(UINT, CPoint) {}

void CFilePreViewEdit::OnKeyDown(UINT, UINT, UINT) {
  // The raw message is forwarded so that the partner gets its parameters unchanged.
  const MSG* msg = GetCurrentMessage();
  if (m_pScrollPartner && m_pScrollPartner->GetSafeHwnd() && msg)
    m_pScrollPartner->PostMessage(WM_KEYDOWN, msg->wParam, msg->lParam);
}

BOOL CFilePreViewEdit::OnMouseWheel(UINT, short zDelta, CPoint) {
  if (!m_pScrollPartner || !m_pScrollPartner->GetSafeHwnd()) return FALSE;
  // One line per message, however far the wheel turned: a delta of -360 still moves one line down.
  m_pScrollPartner->PostMessage(WM_VSCROLL, zDelta <= 0 ? SB_LINEDOWN : SB_LINEUP, 0);
  return TRUE;
}

CTextFilePreViewEdit::CTextFilePreViewEdit() { m_model.reset(new CTextLineModel(&m_window)); }

BOOL CTextFilePreViewEdit::LoadFile() { return CFilePreViewEdit::LoadFile(); }

CHexFilePreViewEdit::CHexFilePreViewEdit() { m_model.reset(new CHexLineModel(&m_window)); }

BOOL CHexFilePreViewEdit::LoadFile() {
  if (GetSafeHwnd()) {
    int stops = 15;
    SendMessage(EM_SETTABSTOPS, 1, reinterpret_cast<LPARAM>(&stops));
  }
  return CFilePreViewEdit::LoadFile();
}

void CHexFilePreViewEdit::CalcLinesPerPage() {
  // The base call must come first, as it sets the full count: 30 becomes 29.
  CFilePreViewEdit::CalcLinesPerPage();
  // One line of the page is the header.
  if (m_model && m_model->LineCount() > 0 && GetSafeHwnd()) m_model->SetLinesPerPage(m_model->LinesPerPage() - 1);
}
