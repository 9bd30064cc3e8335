/*
 * Gives the disk-image wizards their painted dialog base, the banner, and free functions for disk
 * space, help, text fitting, keys and the Next button. A dialog owns one background brush, made by
 * MakeBrush and handed to Windows from OnCtlColor for labels and the page. The banner needs its
 * window before OnInitDialog can set the title font, and its final size before PlacePicture reads
 * the client width. The free-space query sits in one static function object that, when set,
 * replaces the system call.
 */
#include "app/imagewizard/interface_dialog.h"

#include <cmath>

#include "app/main_frame.h"
#include "app/resource_text.h"
#include "platform/name_text.h"
#include "res/imagewizard_resource.h"
#include "uicontrol/wizard/button_plus.h"

IMPLEMENT_DYNAMIC(CInterfaceDialog, CDialog)

BEGIN_MESSAGE_MAP(CInterfaceDialog, CDialog)
  ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

CInterfaceDialog::CInterfaceDialog(UINT nIDTemplate, CWnd* pParent) : CDialog(nIDTemplate, pParent) {
  MakeBrush(kImagePageColour);
}

// The old brush goes first, because a CBrush that still holds a handle cannot take a new one. The
// banner relies on this: its base constructor has already made the page-coloured brush.
void CInterfaceDialog::MakeBrush(COLORREF colour) {
  if (m_bBrushMade) m_brush.DeleteObject();
  m_brush.CreateSolidBrush(colour);
  m_bBrushMade = true;
}

HBRUSH CInterfaceDialog::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) {
  HBRUSH hbr = CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
  // Edits and lists keep the system's background; labels and the page take ours.
  if (nCtlColor == CTLCOLOR_EDIT || nCtlColor == CTLCOLOR_LISTBOX) return hbr;
  // Without this, label text would be drawn on boxes of the DC's background colour.
  pDC->SetBkMode(TRANSPARENT);
  return static_cast<HBRUSH>(m_brush.GetSafeHandle());
}

// ---- banner

CDIskImagePublicDlg::CDIskImagePublicDlg() : CInterfaceDialog(IDD_IMAGE_DISK_BANNER) { MakeBrush(kImageBannerColour); }

BOOL CDIskImagePublicDlg::OnInitDialog() {
  CInterfaceDialog::OnInitDialog();
  HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  // 8 points at the screen's DPI; the minus asks for character height rather than cell height. At
  // 96 DPI, 8 * 96 / 72 = 10.67 gives -11.
  const int height = -static_cast<int>(std::lround(8.0 * dpi / 72.0));
  m_font.CreateFont(height, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                    CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, "MS Sans Serif");
  if (CWnd* title = GetDlgItem(IDC_BANNER_TITLE)) title->SetFont(&m_font);
  return TRUE;
}

void CDIskImagePublicDlg::PlacePicture() {
  // The picture sits at the banner's right end, whatever the dialog units.
  CWnd* picture = GetDlgItem(IDC_BANNER_PICTURE);
  if (!picture) return;
  CRect client, rc;
  GetClientRect(&client);
  picture->GetWindowRect(&rc);
  picture->SetWindowPos(nullptr, client.right - rc.Width() - 16, 8, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CDIskImagePublicDlg::SetTitle(LPCSTR text) { SetDlgItemText(IDC_BANNER_TITLE, text); }

CString CDIskImagePublicDlg::GetTitle() const {
  CString s;
  GetDlgItemText(IDC_BANNER_TITLE, s);
  return s;
}

// ---- shared services

namespace {
IMAGE_FREE_SPACE_QUERY& FreeSpaceQuery() {
  static IMAGE_FREE_SPACE_QUERY query;
  return query;
}
}  // namespace

// Hands back the previous query so that a caller can restore it; an empty function brings the
// system call back.
IMAGE_FREE_SPACE_QUERY SetImageFreeSpaceQuery(IMAGE_FREE_SPACE_QUERY query) {
  IMAGE_FREE_SPACE_QUERY old = FreeSpaceQuery();
  FreeSpaceQuery() = std::move(query);
  return old;
}

BOOL QueryImageFreeSpace(LPCSTR folder, uint64_t* freeBytes) {
  *freeBytes = 0;
  if (FreeSpaceQuery()) return FreeSpaceQuery()(folder, freeBytes);
  ULARGE_INTEGER avail, total, totalFree;
  // An empty or null folder asks about the current directory's disk.
  const BOOL ok = folder && *folder ? GetDiskFreeSpaceByName(NameOfAnsiPath(folder).c_str(), &avail, &total, &totalFree)
                                    : ::GetDiskFreeSpaceExA(nullptr, &avail, &total, &totalFree);
  if (!ok) return FALSE;
  *freeBytes = avail.QuadPart;
  return TRUE;
}

void SendImageWizardHelp() {
  if (CWnd* main = AfxGetMainWnd()) main->SendMessage(WM_SHOW_HELP, 20, 0);
}

// The tail comes on top of n: "abcdef" cut at 3 with "..." gives "abc...", six characters.
CString ShortenText(const CString& text, int n, LPCSTR tail) {
  if (text.GetLength() <= n) return text;
  return text.Left(n) + tail;
}

CString PathFittedTo(CWnd* control, const CString& path) {
  HWND h = control ? control->GetSafeHwnd() : nullptr;
  if (!h) return path;
  RECT rc;
  ::GetClientRect(h, &rc);
  const int width = rc.right - rc.left;
  HDC dc = ::GetDC(h);
  HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageA(h, WM_GETFONT, 0, 0)));
  auto fits = [&](const CString& t) {
    SIZE size{0, 0};
    ::GetTextExtentPoint32A(dc, t, t.GetLength(), &size);
    return size.cx <= width;
  };
  CString out = path;
  if (!fits(out)) {
    // For C:\a\b\c\x.kqi the second backslash is at 4 and the last at 8, so head is C:\a\, name is
    // \x.kqi and middle is b\c. The first try is C:\a\...\c\x.kqi; C:\a\...\x.kqi is left when
    // that does not fit.
    const int first = path.Find('\\', path.Find('\\') + 1);  // after the drive's folder
    const int last = path.ReverseFind('\\');
    const CString head = first > 0 && first < last ? path.Left(first + 1) : CString();
    const CString name = last >= 0 ? path.Mid(last) : "\\" + path;
    // Folders cut from the front, one at a time, until the rest fits.
    CString middle = first > 0 && first < last ? path.Mid(first + 1, last - first - 1) : CString();
    out = head + "..." + name;
    for (;;) {
      const int cut = middle.Find('\\');
      if (cut < 0) break;
      middle = middle.Mid(cut + 1);
      const CString tried = head + "...\\" + middle + name;
      if (fits(tried)) {
        out = tried;
        break;
      }
    }
    // A name too long even alone keeps its end.
    while (!fits(out) && out.GetLength() > 4) out = "..." + out.Mid(4);
  }
  ::SelectObject(dc, old);
  ::ReleaseDC(h, dc);
  return out;
}

BOOL TranslateWizardKeys(MSG* pMsg, bool enterToSpace, bool swallowEscape) {
  if (pMsg->message != WM_KEYDOWN && pMsg->message != WM_KEYUP) return FALSE;
  // Changed in place, for key down and key up alike, so the button gets a whole press of Space.
  // The answer stays FALSE for it, as the caller still has to dispatch the message.
  if (enterToSpace && pMsg->wParam == VK_RETURN) pMsg->wParam = VK_SPACE;
  return swallowEscape && pMsg->wParam == VK_ESCAPE;
}

void ShowNextOrFinish(CButtonPlus* next, bool finish) {
  if (!next) return;
  if (finish)
    next->OwerLoadBitmap(IDB_IMAGE_FINISH_N, IDB_IMAGE_FINISH_H, IDB_IMAGE_FINISH_P, IDB_IMAGE_FINISH_D);
  else
    next->OwerLoadBitmap(IDB_IMAGE_NEXT_N, IDB_IMAGE_NEXT_H, IDB_IMAGE_NEXT_P, IDB_IMAGE_NEXT_D);
  if (next->GetSafeHwnd()) {
    next->SetWindowText(finish ? "Finish" : "Next >");
    next->Invalidate();
  }
}
