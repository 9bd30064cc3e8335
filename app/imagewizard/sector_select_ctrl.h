// The source-region page of the creation wizard and its sector selector: a
// track for the whole device, a band over it for the chosen region and a
// handle at each end. Sector numbers are 64-bit throughout.
#pragma once
#include <cstdint>

#include "app/imagewizard/interface_dialog.h"

const UINT SECTOR_RANGE_NOTIFY_ID = 2024;

// Decimal texts of sector numbers: the whole text must be digits and fit 64 bits.
bool ParseSectorText(LPCSTR text, uint64_t* value);
CString SectorText(uint64_t value);

class CSectorSelectCtrl : public CWnd {
 public:
  CSectorSelectCtrl();
  static BOOL RegisterWindowClass();

  void SetTotal(uint64_t sectors);
  void SetRange(uint64_t first, uint64_t last);
  void GetRange(uint64_t* first, uint64_t* last);
  void SetColours(COLORREF track, COLORREF band) {
    m_crTrack = track;
    m_crBand = band;
  }

  CRect GetTrackRect() const { return m_rcTrack; }
  CRect GetBandRect() const { return m_rcBand; }
  CRect GetLeftHandleRect() const { return m_rcLeftHandle; }
  CRect GetRightHandleRect() const { return m_rcRightHandle; }
  double GetSectorsPerPixel() const { return m_dSectorsPerPixel; }

 protected:
  afx_msg void OnPaint();
  afx_msg BOOL OnEraseBkgnd(CDC* pDC);
  afx_msg void OnMouseMove(UINT nFlags, CPoint point);
  afx_msg void OnLButtonDown(UINT nFlags, CPoint point);
  afx_msg void OnLButtonDblClk(UINT nFlags, CPoint point);
  afx_msg void OnLButtonUp(UINT nFlags, CPoint point);
  afx_msg void OnSize(UINT nType, int cx, int cy);
  afx_msg void OnSizing(UINT fwSide, LPRECT pRect);
  DECLARE_MESSAGE_MAP()

 private:
  void CalcLayout();
  void CalcScale();
  void PlaceHandles();
  void Drag(int x, int y);
  void Notify();
  int PixelOf(uint64_t sector) const;
  uint64_t SectorAt(int x) const;
  void ClipTo(const CRect& client);

  uint64_t m_u64MaxSector = 0;
  uint64_t m_u64First = 0, m_u64Last = 0;
  double m_dSectorsPerPixel = 0;
  int m_nDragMode = 0;
  CPoint m_ptLast;
  CRect m_rcBar, m_rcTrack, m_rcBand, m_rcLeftHandle, m_rcRightHandle;
  BOOL m_bReset = FALSE;
  COLORREF m_crBackground = RGB(177, 218, 244);
  COLORREF m_crTrack = RGB(231, 236, 243);
  COLORREF m_crBand = RGB(100, 222, 100);
};

class CImageDiskSetRegionDlg : public CInterfaceDialog {
 public:
  CImageDiskSetRegionDlg();
  // Before the window is created: the device size in sectors.
  void SetDeviceSize(uint64_t sectors) {
    m_u64Size = sectors;
    m_u64End = sectors;
  }
  BOOL OnInitDialog() override;
  int GetNextPage() override { return 1; }
  int GetPrevPage() override { return 3; }
  CString GetStartText() const;
  CString GetEndText() const;
  CSectorSelectCtrl& Selector() { return m_selector; }
  BOOL PreTranslateMessage(MSG* pMsg) override;

 protected:
  BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
  afx_msg void OnStartChanged();
  afx_msg void OnEndChanged();
  afx_msg void OnStartSpin(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg void OnEndSpin(NMHDR* pNMHDR, LRESULT* pResult);
  DECLARE_MESSAGE_MAP()

 private:
  void SetTexts(uint64_t start, uint64_t end);
  void SetText(int id, uint64_t value);
  uint64_t TextValue(int id, uint64_t otherwise) const;
  void Spin(int editId, int delta);

  CSectorSelectCtrl m_selector;
  CSpinButtonCtrl m_startSpin, m_endSpin;
  uint64_t m_u64Size = 0;
  uint64_t m_u64Start = 0, m_u64End = 0;
  bool m_bUpdating = false;
};
