/*
 * Builds a two-pane splitter inside a frame, with the folder tree on the left and the file list on
 * the right, and gives each pane a pointer to the other. The getters look the panes up in the
 * splitter and return null while it has no window.
 */
#include "uicontrol/fileselectcontrol/file_select_ctrl_container.h"

IMPLEMENT_DYNCREATE(CFileSelectCtrlContainer, CFrameWnd)

CFileSelectCtrlContainer::CFileSelectCtrlContainer() {}
CFileSelectCtrlContainer::~CFileSelectCtrlContainer() {}

BOOL CFileSelectCtrlContainer::PreCreateWindow(CREATESTRUCT& cs) {
  if (!CFrameWnd::PreCreateWindow(cs)) return FALSE;
  // Assigned after the base call, so that no style the base class adds survives.
  cs.style = 0x56000000;
  cs.dwExStyle = 0;
  return TRUE;
}

BOOL CFileSelectCtrlContainer::OnCreateClient(LPCREATESTRUCT, CCreateContext* pContext) {
  if (!m_splitter.CreateStatic(this, 1, 2, WS_CHILD | WS_VISIBLE, 0xE900)) return FALSE;
  if (!m_splitter.CreateView(0, 0, RUNTIME_CLASS(CFileTreeCtrl), CSize(0, 0), pContext) ||
      !m_splitter.CreateView(0, 1, RUNTIME_CLASS(CFileListCtrl), CSize(0, 0), pContext)) {
    // If either pane fails the whole splitter goes.
    m_splitter.DestroyWindow();
    return FALSE;
  }
  CFileTreeCtrl* tree = GetFileTreeCtrl();
  CFileListCtrl* list = GetFileListCtrl();
  list->SetFileTreeCtrl(tree);
  tree->SetFileListCtrl(list);
  m_splitter.SetColumnInfo(0, 200, 100, 400);
  m_splitter.SetBkColor(0xEFDBCE);
  return TRUE;
}

CFileTreeCtrl* CFileSelectCtrlContainer::GetFileTreeCtrl() {
  return m_splitter.GetSafeHwnd() ? static_cast<CFileTreeCtrl*>(m_splitter.GetPane(0, 0)) : nullptr;
}

CFileListCtrl* CFileSelectCtrlContainer::GetFileListCtrl() {
  return m_splitter.GetSafeHwnd() ? static_cast<CFileListCtrl*>(m_splitter.GetPane(0, 1)) : nullptr;
}
