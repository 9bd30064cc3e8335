// The device list of the wizard's device pages: a header with the columns
// " Device", " Capacity" and " Information" over a scroll view of
// owner-drawn rows, one per device, each with the picture of its kind.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/afx/afxwin.h"
#include "uicontrol/extend_header_ctrl.h"
#include "uicontrol/public/public_api.h"

// Notifications, all sent with wParam 0 and lParam 0.
#define WM_DEVICE_VIEW_HSCROLL 9000  // view -> control
#define WM_DEVICE_SELCHANGE 9001     // control -> page
#define WM_DEVICE_DBLCLK 9002
#define WM_DEVICE_RCLICK 9003

// The kind of a row; it picks the row's picture.
enum DEVICE_ICON_KIND {
  DEVICE_ICON_FLOPPY = 0,
  DEVICE_ICON_DISK = 1,
  DEVICE_ICON_VOLUME = 2,
  DEVICE_ICON_FOUND_PARTITION = 3,
  DEVICE_ICON_IMAGE_FILE = 4,
  DEVICE_ICON_PREVIOUS_RESULT = 5,
  DEVICE_ICON_REMOVABLE = 6,
  DEVICE_ICON_KIND_COUNT = 7,
};

// One row as the page describes it; the list copies the texts and keeps
// nothing else of it.
struct DEVICE_INFO {
  int type;                 // DEVICE_ICON_KIND; any other value: no picture
  const char* name;         // " Device" column
  uint64_t sectors;         // capacity in 512-byte sectors; 0 leaves " Capacity" empty
  const char* information;  // " Information"; a line feed makes the cell multi-line
  void* lpUserData;         // the caller's, handed back by GetUserData; not owned
};

// Bitmap resource ids of the seven kinds, in DEVICE_ICON_KIND order.
struct DEVICE_BITMAP {
  UINT ids[DEVICE_ICON_KIND_COUNT];
};

class CDeviceSelectView : public CScrollView {
  DECLARE_DYNCREATE(CDeviceSelectView)

 public:
  struct itemInfo {
    CMaskedBitmap* pBitmap;  // borrowed from the view, may be null
    CString strText;
    int iWidth;
  };
  struct Row {
    int top;
    int height;
    BOOL selected;
    void* lpUserData;
    std::vector<itemInfo> items;
    // A volume row's drive letter ("E : ..."), drawn on its picture in
    // place of the picture's own "C:"; 0 leaves the picture as it is.
    char cLetter = 0;
    int Width() const;
    void DrawItem(CDC* pDC, int index, int left);
    void DrawDriveLetter(CDC* pDC, HBITMAP picture, int x, int y) const;
  };

  CDeviceSelectView();
  ~CDeviceSelectView() override;

  void SetHeader(CExtendHeaderCtrl* pHeader) { m_pHeader = pHeader; }
  void AddDevice(const DEVICE_INFO* pInfo);
  void SetDeviceBitmap(const DEVICE_BITMAP& deviceBitmap);
  void DeleteAllRows();
  void DeleteRow(int i);
  int GetSelectedIndex();
  void ClearSelection();
  // Selects the row of this record (as a click does, without the notice).
  void SelectUserData(const void* userData);
  void* GetUserData(int i);
  CMaskedBitmap* GetDeviceBitmap(int type);

  // For the control's header resize: every row's cell of the column takes
  // the width; the scroll width becomes totalWidth.
  void SetColumnWidth(int column, int width, int totalWidth);
  int GetRowCount() const { return static_cast<int>(m_rows.size()); }
  const Row& GetRow(int i) const { return m_rows[i]; }
  // The cell texts that painting cuts short (a line wider than its room
  // beside the picture), measured in the rows' face as DrawItem lays them out.
  std::vector<CString> GetCutTexts();

  void OnDraw(CDC* pDC) override;

 protected:
  afx_msg BOOL OnEraseBkgnd(CDC* pDC);
  afx_msg void OnLButtonDown(UINT nFlags, CPoint point);
  afx_msg void OnRButtonDown(UINT nFlags, CPoint point);
  afx_msg void OnRButtonUp(UINT nFlags, CPoint point);
  afx_msg void OnLButtonDblClk(UINT nFlags, CPoint point);
  afx_msg void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags);
  afx_msg void OnHScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar);
  DECLARE_MESSAGE_MAP()

 private:
  void SelectAt(CPoint point);
  void SelectIndex(int i);
  void EnsureRowVisible(int i);
  void InvalidateRow(int i);
  void Restack();
  void ResetScrollSizes();
  int HeaderWidth(int column);

  CMaskedBitmap m_bitmaps[DEVICE_ICON_KIND_COUNT];
  CExtendHeaderCtrl* m_pHeader;
  CFont m_font;
  std::vector<Row> m_rows;
};

class CDeviceSelectCtrl : public CWnd {
  DECLARE_DYNAMIC(CDeviceSelectCtrl)

 public:
  CDeviceSelectCtrl();
  ~CDeviceSelectCtrl() override;

  void AddDevice(const DEVICE_INFO* pInfo);
  void SetDeviceBitmap(const DEVICE_BITMAP& deviceBitmap);
  CDeviceSelectView* GetView() const { return m_pView; }
  CExtendHeaderCtrl& GetHeader() { return m_header; }

  BOOL PreCreateWindow(CREATESTRUCT& cs) override;
  BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;

  CExtendHeaderCtrl m_header;
  CDeviceSelectView* m_pView;

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT lpcs);
  afx_msg void OnSize(UINT nType, int cx, int cy);
  afx_msg BOOL OnEraseBkgnd(CDC* pDC);
  afx_msg LRESULT OnViewHScroll(WPARAM wParam, LPARAM lParam);
  DECLARE_MESSAGE_MAP()

 private:
  void AlignHeader();
};
