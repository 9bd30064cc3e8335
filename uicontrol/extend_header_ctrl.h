// A header control with its own font and blue item text.
#pragma once
#include "platform/afx/afxwin.h"

class CExtendHeaderCtrl : public CHeaderCtrl {
 public:
  CExtendHeaderCtrl();
  ~CExtendHeaderCtrl() override;
  int GetTotalWidth();
  int GetHeight();
  int GetItemWidth(DWORD dwIndex);
  // The width an item needs to show the title whole: the title in the font
  // the items are drawn with, between the control's margins.
  int GetTitleWidth(LPCSTR lpszTitle);

 protected:
  afx_msg void OnCustomDraw(NMHDR* pNMHDR, LRESULT* pResult);
  DECLARE_MESSAGE_MAP()

 private:
  CFont m_font;
};
