// The folder tree control of the browser: tri-state check boxes and folder
// pictures; clicks and Space on a check box toggle the folder.
#pragma once
#include "platform/afx/afxwin.h"

class CFileNode;

class CTreeCtrlPlus : public CTreeCtrl {
  DECLARE_DYNAMIC(CTreeCtrlPlus)

 public:
  CTreeCtrlPlus();
  ~CTreeCtrlPlus() override;

  BOOL SetImageLists(UINT nCheckBitmapId, UINT nFolderBitmapId);
  // Finds, expands to, shows and selects the item of a node.
  int SelectNode(CFileNode* pNode, HTREEITEM* phItem);
  // The item whose data is the node, searched through every item; null when none.
  HTREEITEM FindNodeItem(CFileNode* pNode);

  CWnd* m_pParent;
  CImageList m_stateImages;
  CImageList m_normalImages;

 protected:
  afx_msg void OnSelChanged(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg int OnCreate(LPCREATESTRUCT lpcs);
  afx_msg void OnLButtonDown(UINT nFlags, CPoint point);
  afx_msg void OnLButtonDblClk(UINT nFlags, CPoint point);
  afx_msg void OnRButtonDown(UINT nFlags, CPoint point);
  afx_msg void OnRClick(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags);
  afx_msg void OnKeyUp(UINT nChar, UINT nRepCnt, UINT nFlags);
  void PreSubclassWindow() override;
  DECLARE_MESSAGE_MAP()

 private:
  bool MousePress(UINT nFlags, CPoint point);
};
