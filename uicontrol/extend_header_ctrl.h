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

 protected:
  afx_msg void OnCustomDraw(NMHDR* pNMHDR, LRESULT* pResult);
  DECLARE_MESSAGE_MAP()

 private:
  CFont m_font;
};
