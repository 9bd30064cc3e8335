/*
 * Paints a grid of small coloured squares from a list of cell states, filled row by row. SetCells
 * keeps a copy of the list and invalidates the window, and the paint handler redraws the whole
 * client area from that copy. The constructor registers the window class, because it must exist
 * before a window of it can be created.
 */
#include "app/imagewizard/rescue_map_bar.h"

#include <algorithm>

#include "recovery/rescue_imager.h"

namespace {
const char* const kRescueMapClass = "LMX_Rescue_Map";
const int kCell = 6;  // pixels, with a gap of 1 between cells
}  // namespace

BEGIN_MESSAGE_MAP(CRescueMapBar, CWnd)
  ON_WM_PAINT()
  ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

CRescueMapBar::CRescueMapBar() { RegisterWindowClass(); }

BOOL CRescueMapBar::RegisterWindowClass() {
  HINSTANCE hInst = AfxGetInstanceHandle();
  WNDCLASSA wc;
  if (::GetClassInfoA(hInst, kRescueMapClass, &wc)) return TRUE;
  wc = WNDCLASSA();
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = ::DefWindowProcA;
  wc.hInstance = hInst;
  wc.hCursor = ::LoadCursor(nullptr, IDC_ARROW);
  wc.lpszClassName = kRescueMapClass;
  return AfxRegisterClass(&wc);
}

// Zero before the window exists. One pixel is kept as the left and top margin: a client 121 wide
// gives (121 - 1) / 6 = 20 columns.
size_t CRescueMapBar::CellCount() const {
  if (!m_hWnd) return 0;
  CRect client;
  GetClientRect(&client);
  const int cols = std::max(0, (client.Width() - 1) / kCell);
  const int rows = std::max(0, (client.Height() - 1) / kCell);
  return static_cast<size_t>(cols) * static_cast<size_t>(rows);
}

COLORREF CRescueMapBar::CellColour(char cell) {
  switch (cell) {
    case kCellFinished: return RGB(38, 110, 200);
    case kCellBad: return RGB(214, 40, 40);
    case kCellSkipped: return RGB(240, 196, 32);
    default: return RGB(255, 255, 255);
  }
}

void CRescueMapBar::SetCells(const std::vector<char>& cells) {
  // An unchanged list causes no repaint, so frequent updates do not flicker.
  if (cells == m_cells) return;
  m_cells = cells;
  if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, FALSE);
}

BOOL CRescueMapBar::OnEraseBkgnd(CDC*) { return TRUE; }

void CRescueMapBar::OnPaint() {
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(m_hWnd, &ps);
  CRect client;
  GetClientRect(&client);
  HBRUSH back = ::CreateSolidBrush(kImagePageColour);
  ::FillRect(dc, &client, back);
  ::DeleteObject(back);
  // At least one column, because the cell index is divided by it below.
  const int cols = std::max(1, (client.Width() - 1) / kCell);
  HBRUSH brushes[4] = {::CreateSolidBrush(CellColour(kCellFinished)), ::CreateSolidBrush(CellColour(kCellBad)),
                       ::CreateSolidBrush(CellColour(kCellSkipped)), ::CreateSolidBrush(CellColour(kCellUntried))};
  HBRUSH frame = ::CreateSolidBrush(RGB(160, 170, 180));
  for (size_t i = 0; i < m_cells.size(); ++i) {
    // With 20 columns, cell 23 lands in column 3 of row 1, at x = 19 and y = 7.
    const int x = 1 + static_cast<int>(i % cols) * kCell, y = 1 + static_cast<int>(i / cols) * kCell;
    RECT r = {x, y, x + kCell - 1, y + kCell - 1};
    const char c = m_cells[i];
    const int b = c == kCellFinished ? 0 : c == kCellBad ? 1 : c == kCellSkipped ? 2 : 3;
    ::FillRect(dc, &r, brushes[b]);
    if (b == 3) ::FrameRect(dc, &r, frame);
  }
  for (HBRUSH b : brushes) ::DeleteObject(b);
  ::DeleteObject(frame);
  ::EndPaint(m_hWnd, &ps);
}
