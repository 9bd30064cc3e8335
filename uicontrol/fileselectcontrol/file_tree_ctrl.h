// The left half of the recovered-file browser: the folders of the tree with
// tri-state ticks; selecting a folder shows its files in the linked pane,
// ticking one changes its subtree on a worker thread behind a wait box.
#pragma once
#include <atomic>

#include "uicontrol/fileselectcontrol/tree_ctrl_plus.h"

class CFileNode;
class CFileSystemNode;
class CFileListCtrl;

// The text the wait box of a folder toggle shows.
extern const char kFolderToggleWaitText[];

class CFileTreeCtrl : public CWnd {
  DECLARE_DYNCREATE(CFileTreeCtrl)

 public:
  CFileTreeCtrl();
  ~CFileTreeCtrl() override;

  void SetFileListCtrl(CFileListCtrl* pList) { m_pFileList = pList; }
  void SetNotifyWindow(CWnd* pWnd) { m_pNotify = pWnd; }
  void SetRoot(CFileSystemNode* pRoot);
  void RefreshCheckImages();
  void ToggleFolderCheck(HTREEITEM hItem);
  // Gives the item, its subtree and its ancestors the state images of their
  // nodes (iteratively: damaged media make very deep trees).
  void RefreshItemAndRelatives(HTREEITEM hItem);

  CFileSystemNode* GetRoot() const { return m_pRoot; }
  CFileListCtrl* GetFileListCtrl() const { return m_pFileList; }
  CTreeCtrlPlus& GetTree() { return m_tree; }
  // The folder tree's selection change: show the folder in the pane.
  void OnFolderSelected(HTREEITEM hItem);
  // The right-click menu of the selected folder: "Properties" (32776), sent
  // to the notify target; nothing without a target or a selection.
  BOOL BuildContextMenu(CMenu* pMenu);
  void ShowContextMenu();

  void PostNcDestroy() override;

  CTreeCtrlPlus m_tree;
  CFileListCtrl* m_pFileList;
  CFileSystemNode* m_pRoot;
  CWnd* m_pNotify;
  std::atomic<CFileNode*> m_pToggledNode;

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT lpcs);
  afx_msg void OnSize(UINT nType, int cx, int cy);
  DECLARE_MESSAGE_MAP()

 private:
  static unsigned __stdcall ToggleThread(void* arg);
  void SetItemCheckImage(HTREEITEM hItem);
};
