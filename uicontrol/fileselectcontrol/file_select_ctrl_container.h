// The browser container.
#pragma once
#include "uicontrol/ex_splitter_wnd.h"
#include "uicontrol/fileselectcontrol/file_list_ctrl.h"
#include "uicontrol/fileselectcontrol/file_tree_ctrl.h"

// The frame that splits itself into the folder tree (left) and the file
// list pane (right) and links the two.
class CFileSelectCtrlContainer : public CFrameWnd {
  DECLARE_DYNCREATE(CFileSelectCtrlContainer)

 public:
  CFileSelectCtrlContainer();
  ~CFileSelectCtrlContainer() override;
  BOOL PreCreateWindow(CREATESTRUCT& cs) override;
  BOOL OnCreateClient(LPCREATESTRUCT lpcs, CCreateContext* pContext) override;
  CFileTreeCtrl* GetFileTreeCtrl();
  CFileListCtrl* GetFileListCtrl();

 private:
  CExSplitterWnd m_splitter;
};
