// The text and hex views of the preview dialog: read-only edits that show
// one page of a file at a time through their line models, and hand their
// keys and wheel turns to the dialog's scroll bar.
#pragma once
#include <memory>

#include "platform/afx/afxwin.h"
#include "uicontrol/fileselectcontrol/preview_model.h"

class CFilePreViewEdit : public CEdit {
  DECLARE_DYNAMIC(CFilePreViewEdit)

 public:
  CFilePreViewEdit();
  ~CFilePreViewEdit() override;

  virtual UINT OffsetToLine(UINT offset);
  virtual UINT LineToOffset(UINT line);
  virtual BOOL LoadFile();
  virtual CString GetPageText(int firstLine);
  virtual void CalcLinesPerPage();

  BOOL Open(LPCSTR path);
  void ShowPage(int firstLine);

  int GetLineCount() const { return m_model ? m_model->LineCount() : 0; }
  void SetLineCount(int n) {
    if (m_model) m_model->SetLineCount(n);
  }
  int GetLinesPerPage() const { return m_model ? m_model->LinesPerPage() : 1; }
  CPreviewLineModel* Model() { return m_model.get(); }

  CWnd* m_pScrollPartner;
  CString m_strFilePath;

 protected:
  afx_msg void OnSize(UINT nType, int cx, int cy);
  afx_msg void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags);
  afx_msg void OnRButtonDown(UINT nFlags, CPoint point);
  afx_msg BOOL OnMouseWheel(UINT nFlags, short zDelta, CPoint pt);
  afx_msg void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags);
  DECLARE_MESSAGE_MAP()

  CPreviewWindow m_window;
  std::unique_ptr<CPreviewLineModel> m_model;
};

class CTextFilePreViewEdit : public CFilePreViewEdit {
 public:
  CTextFilePreViewEdit();
  BOOL LoadFile() override;
};

class CHexFilePreViewEdit : public CFilePreViewEdit {
 public:
  CHexFilePreViewEdit();
  BOOL LoadFile() override;
  void CalcLinesPerPage() override;
};
