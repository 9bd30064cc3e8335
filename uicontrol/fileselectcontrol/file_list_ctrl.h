// The right half of the recovered-file browser (and the search-result pane):
// a toolbar, the report list and the thumbnail view over one vector of file
// nodes, check toggles, and a loader thread that makes the thumbnails of the
// files the thumbnail view asks for.
#pragma once
#include <atomic>
#include <vector>

#include "uicontrol/breviaryimagelistctrl/breviary_image_list_ctrl.h"
#include "uicontrol/fileselectcontrol/list_ctrl_plus.h"
#include "uicontrol/public/browser_rules.h"
#include "uicontrol/public/control_messages.h"
#include "uicontrol/wizard/button_plus.h"

class CFileNode;
class CFileSystemNode;
class CFileTreeCtrl;
class IStorageDevice;

class CFileListCtrl : public CWnd {
  DECLARE_DYNCREATE(CFileListCtrl)

 public:
  CFileListCtrl();
  ~CFileListCtrl() override;

  void SetFileTreeCtrl(CFileTreeCtrl* pTree) { m_pFileTree = pTree; }
  void SetNotifyWindow(CWnd* pWnd) { m_pNotify = pWnd; }
  void SetSourceDevice(IStorageDevice* pDevice) { m_pDevice = pDevice; }
  void CreateViewButton();
  void CreateSelectButton();
  void CreateDeselectButton();
  void CreateStateButton();

  void SetFolder(CFileNode* pFolder);
  void ShowFolderOfItem(CFileSystemNode* pRoot, HTREEITEM hItem, CFileNode* pFolder);
  void SetNodes(CFileSystemNode* pRoot, const std::vector<CFileNode*>& nodes);
  void DeleteAllItems();
  CFileNode* GetNodeAt(int index);
  int GetCurrentItem();
  int LocateNode(CFileNode* pNode);
  void SetAllChecks(int check);
  void ToggleNodeCheck(CFileNode* pNode);
  void ShowContextMenu();
  CListCtrl* GetVisibleView();
  void ShowListView();
  void ShowThumbnailView();

  // Sorts the rows by a column under the lock; the thumbnail cache and the
  // requests name rows by position, so both are emptied.
  // False when memory ran short: the rows keep their order.
  bool SortRows(int column, int descending);
  size_t GetRowCount() const { return m_rows.size(); }
  // While off, the loader writes no file: the thumbnail view shows icons.
  void EnableThumbnailExtraction(BOOL bEnable);
  BOOL IsThumbnailExtractionEnabled() const { return m_bExtract.load() != 0; }
  // The context menu's items for this pane (two, or three without a tree).
  BOOL BuildContextMenu(CMenu* pMenu);

  int GetViewMode() const { return m_iViewMode; }
  CFileTreeCtrl* GetFileTreeCtrl() const { return m_pFileTree; }
  HTREEITEM GetFolderItem() const { return m_hFolderItem; }
  CFileSystemNode* GetRoot() const { return m_pRoot; }
  CCriticalSection& GetLock() { return m_lock; }
  size_t QueuedRequests();
  size_t CachedThumbnails();
  BOOL HasLoaderExited() const { return m_exited.load() != 0; }

  BOOL PreTranslateMessage(MSG* pMsg) override;
  void PostNcDestroy() override;

  CListCtrlPlus m_reportList;
  CFileSystemNode* m_pRoot;
  CFileTreeCtrl* m_pFileTree;
  HTREEITEM m_hFolderItem;
  CWnd* m_pNotify;
  CToolTipCtrl m_toolTip;
  std::vector<CFileNode*> m_rows;
  int m_iViewMode;
  CBreviaryImageListCtrl m_thumbView;
  CMenu m_viewMenu;
  IStorageDevice* m_pDevice;
  CButtonPlus m_viewButton, m_selectButton, m_deselectButton, m_stateButton;
  CThumbnailCache m_cache;
  CThumbnailRequestQueue m_queue;
  std::atomic<int> m_pause, m_exited, m_stop;
  HANDLE m_hLoader;
  CCriticalSection m_lock;

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT lpcs);
  afx_msg LRESULT OnNotifyFormat(WPARAM wParam, LPARAM lParam);
  afx_msg void OnDestroy();
  afx_msg void OnSize(UINT nType, int cx, int cy);
  afx_msg BOOL OnEraseBkgnd(CDC* pDC);
  afx_msg void OnViewButton();
  afx_msg void OnSelectButton();
  afx_msg void OnDeselectButton();
  afx_msg void OnStateButton();
  afx_msg void OnViewList();
  afx_msg void OnViewThumbnail();
  afx_msg void OnPreview();
  afx_msg LRESULT OnThumbnailRange(WPARAM wParam, LPARAM lParam);
  DECLARE_MESSAGE_MAP()

 private:
  static unsigned __stdcall LoaderThread(void* arg);
  void LoaderLoop();
  // Loads one item under the lock; false when its file is busy elsewhere.
  bool LoadThumbnail(int index);
  bool ExtractForThumbnail(int index, const CString& path);
  void MakeThumbnail(int index, const CString& path);
  void CacheEntry(int index, Gdiplus::Image* image);
  void ClearCache();
  void StopLoader();
  void FillViews();
  void RefreshTreeImages();
  void NotifyChecks();
  void CreateToolButton(CButtonPlus& button, UINT id, UINT n, UINT h, UINT p, UINT d, int x);

  std::atomic<int> m_bExtract;
  std::atomic<HWND> m_hThumbWnd;
};
