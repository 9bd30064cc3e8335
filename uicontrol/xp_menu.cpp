/*
 * Sizes and paints menu items straight from the text address in their item data, so that text must
 * outlive every repaint of the menu.
 */
#include "uicontrol/xp_menu.h"

CXPMenu::CXPMenu() : m_crBackground(RGB(107, 150, 231)) {}

CXPMenu::~CXPMenu() { DestroyMenu(); }

void CXPMenu::MeasureItem(LPMEASUREITEMSTRUCT lpMeasureItemStruct) {
  lpMeasureItemStruct->itemWidth = 70;
  lpMeasureItemStruct->itemHeight = 22;
}

void CXPMenu::DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct) {
  CDC* pDC = CDC::FromHandle(lpDrawItemStruct->hDC);
  pDC->SetBkMode(TRANSPARENT);
  CRect rc(lpDrawItemStruct->rcItem);
  const char* text = reinterpret_cast<const char*>(lpDrawItemStruct->itemData);
  // An item whose data is null is left wholly unpainted, background included.
  if (text) {
    if (lpDrawItemStruct->itemState & ODS_SELECTED) {
      CGdiObject* oldPen = pDC->SelectStockObject(BLACK_PEN);
      CGdiObject* oldBrush = pDC->SelectStockObject(NULL_BRUSH);
      pDC->Rectangle(&rc);
      pDC->SelectObject(oldPen);
      pDC->SelectObject(oldBrush);
      CRect inner(rc);
      // Shrinking by one pixel per side keeps the fill from covering the black outline just drawn.
      inner.DeflateRect(1, 1);
      pDC->FillSolidRect(&inner, RGB(127, 170, 241));
    } else {
      pDC->FillSolidRect(&rc, m_crBackground);
    }
    CRect textRect(rc);
    // Only the left edge moves, so text starts 8 pixels in.
    textRect.left += 8;
    pDC->DrawText(text, -1, &textRect, DT_SINGLELINE | DT_VCENTER);
  }
  pDC->SetBkMode(OPAQUE);
}
