// The free-space pie of the save page: free, required and used space of the
// destination as a pie with a rim, a framed title and a legend.
#pragma once
#include <cstdint>

#include "platform/afx/afxwin.h"
#include "uicontrol/wizard/pie_geometry.h"

class CPieCtrl : public CWnd {
 public:
  struct Segment {
    int angle;
    PIE_POINT start, end;
    PIE_RECT rim;
    bool hasRim;
    COLORREF top, rimColour;
  };

  CPieCtrl();
  void SetSpace(int64_t llFreeSpace, int64_t llRequiredSpace, int64_t llUsedSpace);
  // At least 180 x 130.
  BOOL Create(LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
              UINT nID, CCreateContext* pContext = nullptr) override;
  // The picture as the background erase paints it.
  void PaintTo(CDC* pDC);
  const Segment& GetSegment(int i) const { return m_segments[i]; }
  int GetRadiusX() const { return m_nRadiusX; }
  int GetRadiusY() const { return m_nRadiusY; }

  COLORREF crBackground;

 protected:
  afx_msg BOOL OnEraseBkgnd(CDC* pDC);
  DECLARE_MESSAGE_MAP()

 private:
  void DrawTop(CDC* dc);
  void DrawRim(CDC* dc, int w, int h, int cx, int cy);
  int64_t m_llAmounts[3];  // free, required, used
  int m_nRadiusX, m_nRadiusY;
  Segment m_segments[3];
};
