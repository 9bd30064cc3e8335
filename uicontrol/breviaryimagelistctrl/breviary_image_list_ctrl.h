// The thumbnail view of the recovered-file browser: an owner-data list in
// icon mode whose cells are the pane's rows, each painted with the file's
// thumbnail from the pane's cache (or its shell icon), a check box, a
// deleted mark and a focus frame.
#pragma once
#include <map>
#include <vector>

#include "uicontrol/public/gdiplus_use.h"
#include "uicontrol/public/public_api.h"

class CFileNode;
class CFileListCtrl;
class IStorageDevice;

// A made thumbnail; a null image marks an item that has none.
struct THUMBNAIL_ENTRY {
  CFileNode* node;
  Gdiplus::Image* image;
};
typedef std::map<int, THUMBNAIL_ENTRY> CThumbnailCache;

class CBreviaryImageListCtrl : public CListCtrl {
  DECLARE_DYNAMIC(CBreviaryImageListCtrl)

 public:
  CBreviaryImageListCtrl();
  ~CBreviaryImageListCtrl() override;

  BOOL PreCreateWindow(CREATESTRUCT& cs) override;
  BOOL SetIconMode();
  // Lays the cells out in rows with drawing off (in the icon mode only). A
  // layout the control makes while drawing invalidates every cell that
  // moves, one window call each, which a folder of a million files waits
  // seconds for; laid out here first, the control's own finds them in place.
  void ArrangeCells();
  int FindAndSelect(CFileNode* node);

  // Handed over by the pane. The cache is read under the pane's lock.
  void SetRows(std::vector<CFileNode*>* rows) { m_pRows = rows; }
  void SetCache(CThumbnailCache* cache, CCriticalSection* lock) {
    m_pCache = cache;
    m_pLock = lock;
  }
  void SetSourceDevice(IStorageDevice* device) { m_pDevice = device; }
  void SetPane(CFileListCtrl* pane) { m_pPane = pane; }
  int GetMode() const { return m_iMode; }
  int CacheHintsSeen() const { return m_iCacheHints; }

  int m_iMode;
  CImageList m_cellImages;
  std::vector<CFileNode*>* m_pRows;
  IStorageDevice* m_pDevice;
  CThumbnailCache* m_pCache;

 protected:
  afx_msg void OnGetDispInfo(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg void OnGetDispInfoW(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg void OnCustomDraw(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg void OnLButtonDown(UINT nFlags, CPoint point);
  afx_msg void OnLButtonDblClk(UINT nFlags, CPoint point);
  afx_msg void OnCacheHint(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg void OnRClick(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg void OnDblClk(NMHDR* pNMHDR, LRESULT* pResult);
  DECLARE_MESSAGE_MAP()

 private:
  void MousePress(CPoint point);
  void DrawItemPicture(HDC hdc, int item, const CRect& rect);
  void DrawShellIcon(HDC hdc, CFileNode* node, const CRect& rect);

  CFileListCtrl* m_pPane;
  CCriticalSection* m_pLock;
  int m_iCacheHints;
};
