// An owner-drawn popup menu of plain text items in flat 70 x 22 cells. The
// item data of each MF_OWNERDRAW item is the address of its text.
#pragma once
#include "platform/afx/afxwin.h"

class CXPMenu : public CMenu {
 public:
  CXPMenu();
  ~CXPMenu() override;
  void MeasureItem(LPMEASUREITEMSTRUCT lpMeasureItemStruct) override;
  void DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct) override;

  COLORREF m_crBackground;
};
