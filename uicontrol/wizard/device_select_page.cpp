/*
 * Builds a page's child controls when its window is created, places them when the client size
 * changes and paints the panel behind them. OnCreate makes the list first, then calls the virtual
 * CreateButtons, where a derived page calls AddButton. The positions recorded there are applied
 * again by OnClientSize.
 */
#include "uicontrol/wizard/device_select_page.h"

#include "res/resource.h"
#include "res/search_resource.h"

BEGIN_MESSAGE_MAP(CDeviceSelectPage, CWizardPage)
  ON_WM_CREATE()
END_MESSAGE_MAP()

namespace {
const int kButtonSlots[] = {40, 156, 272};
const int kOpenImageWidth = 150, kOpenImageHeight = 26, kOpenImageTop = 8;
}

CDeviceSelectPage::CDeviceSelectPage() {
  m_font.CreateFont(15, 0, 0, 0, FW_NORMAL, FALSE, FALSE, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                    DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, "Arial");
}

CDeviceSelectPage::~CDeviceSelectPage() {
  // The window has to go while the member controls still exist; virtual calls made from here no
  // longer reach a derived page.
  if (GetSafeHwnd()) DestroyWindow();
}

// The slot number is the count of buttons added so far, including those given their own x. A
// fourth button with x 0 lands at 40 + 116 * 3 = 388. Only the button's address is kept, so it
// must live as long as the page uses it; a failed Create leaves the slot free.
BOOL CDeviceSelectPage::AddButton(CButtonPlus& button, UINT nId, int x) {
  if (x == 0) {
    const size_t slot = m_buttons.size();
    x = slot < sizeof kButtonSlots / sizeof kButtonSlots[0] ? kButtonSlots[slot] : 40 + 116 * int(slot);
  }
  if (!button.Create("", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(0, 0, 0, 0), this, nId)) return FALSE;
  m_buttons.push_back({&button, x});
  button.SetPosition(x, 0);
  return TRUE;
}

int CDeviceSelectPage::OnCreate(LPCREATESTRUCT lpCreateStruct) {
  if (CWizardPage::OnCreate(lpCreateStruct) == -1) return -1;
  if (!m_deviceList.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 0, 0), this, kDeviceListId)) return -1;
  // Floppy, hard disk, volume, found partition, disk image, previous
  // recovery, removable disk.
  const DEVICE_BITMAP bitmaps = {{213, 211, 212, 354, 353, 352, 358}};
  m_deviceList.SetDeviceBitmap(bitmaps);
  CreateButtons();
  if (OpensDiskImages()) {
    CString text;
    if (!text.LoadString(IDS_OPEN_DISK_IMAGE_BUTTON)) text = "Open disk image...";
    if (!m_openImageButton.Create(text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, CRect(0, 0, 0, 0), this,
                                  ID_OPEN_IMAGE_FILE))
      return -1;
    m_openImageButton.SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(::GetStockObject(DEFAULT_GUI_FONT)), TRUE);
  }
  HDITEMA item = {};
  item.mask = HDI_TEXT;
  item.pszText = const_cast<char*>(FirstColumnText());
  m_deviceList.GetHeader().SetItem(0, &item);
  return 0;
}

void CDeviceSelectPage::OnClientSize(int w, int h) {
  // The handle tests allow a size change before OnCreate has made the controls. At a width of 600
  // the list spans 49 to 551, 6 pixels inside the panel's edges at 43 and 557.
  if (m_deviceList.GetSafeHwnd()) m_deviceList.MoveWindow(49, 64, w - 98, h - 70);
  for (const PlacedButton& b : m_buttons)
    if (b.button->GetSafeHwnd()) b.button->SetPosition(b.x, 0);
  if (m_openImageButton.GetSafeHwnd())
    m_openImageButton.MoveWindow(w - 43 - kOpenImageWidth, kOpenImageTop, kOpenImageWidth, kOpenImageHeight);
}

void CDeviceSelectPage::DrawPage(CDC* pDC) {
  CRect rc;
  GetClientRect(&rc);
  const int w = rc.Width(), h = rc.Height();
  CBrush brush;
  brush.CreateSolidBrush(kDevicePanelColour);
  CBrush* oldBrush = pDC->SelectObject(&brush);
  CPen* oldPen = static_cast<CPen*>(pDC->SelectStockObject(NULL_PEN));
  // Only the top corners are round.
  pDC->RoundRect(43, 40, w - 43, h, 10, 10);
  // Squares off the lower part by painting over the rounded shape from y 60 down.
  pDC->Rectangle(43, 60, w - 43, h);
  pDC->SelectObject(oldPen);
  pDC->SelectObject(oldBrush);
  DrawTitle(pDC);
}

void CDeviceSelectPage::DrawTitle(CDC* pDC) {
  CRect rc;
  GetClientRect(&rc);
  CRect box(56, 44, rc.Width() - 56, 62);
  pDC->SetBkColor(kDevicePanelColour);
  CString text;
  // The title uses the font already in the DC; m_font is selected for the subtitle alone.
  if (TitleStringId() && text.LoadString(TitleStringId())) pDC->DrawText(text, &box, DT_RIGHT | DT_SINGLELINE);
  CFont* old = pDC->SelectObject(&m_font);
  if (SubtitleStringId() && text.LoadString(SubtitleStringId())) pDC->DrawText(text, &box, DT_LEFT | DT_SINGLELINE);
  pDC->SelectObject(old);
}
