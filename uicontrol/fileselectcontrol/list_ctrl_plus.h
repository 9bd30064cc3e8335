// The report view of the recovered-file browser: an owner-data list whose
// rows are the pane's files, with check boxes, shell icons, the deleted
// overlay, coloured names of compressed and encrypted files and sorting by
// column.
#pragma once
#include <vector>

#include "platform/afx/afxwin.h"
#include "uicontrol/public/public_api.h"

class CFileNode;
class CFileListCtrl;

class CListCtrlPlus : public CListCtrl {
  DECLARE_DYNAMIC(CListCtrlPlus)

 public:
  CListCtrlPlus();
  ~CListCtrlPlus() override;

  BOOL CreateStateImageList(UINT nBitmapId);
  int FindAndSelect(CFileNode* node);
  void SetRows(std::vector<CFileNode*>* rows) { m_pRows = rows; }
  void SetPane(CFileListCtrl* pane) { m_pPane = pane; }
  // Sorts by a column as a click on its header does.
  void SortByColumn(int column);

  // The column that shows the sort arrow, shared by every report list.
  static int& SortArrowColumn();
  // The shell's small icon index for a name (its last 20 characters).
  static int GetSmallIconIndex(const char* name);

  std::vector<CFileNode*>* m_pRows;
  CImageList m_checkImages;
  CImageList m_sortArrows;
  int m_sortDirections[10];
  CMaskedBitmap m_deletedOverlay;

 protected:
  afx_msg void OnLButtonDown(UINT nFlags, CPoint point);
  afx_msg void OnLButtonDblClk(UINT nFlags, CPoint point);
  afx_msg void OnCustomDraw(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg void OnGetDispInfo(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg void OnGetDispInfoW(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg void OnColumnClick(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg void OnRClick(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg void OnDblClk(NMHDR* pNMHDR, LRESULT* pResult);
  DECLARE_MESSAGE_MAP()

 private:
  void MousePress(CPoint point);
  CFileNode* RowNode(int item) const;

  CFileListCtrl* m_pPane;
};
