// The save-result panel of the result page: the outcome, the counts, a link
// that opens the destination with the output folders selected, and a hint.
#pragma once
#include <vector>

#include "platform/afx/afxwin.h"
#include "uicontrol/wizard/hyperlink.h"

class CFileSaveDlg : public CDialog {
 public:
  CFileSaveDlg(CWnd* pParent = nullptr);
  ~CFileSaveDlg() override;

  // The output folders of the save (one per saved top-level file system).
  std::vector<CString> m_vecSavedFolders;
  int m_iSavedFolderCount;

  void SetSavedFolder(const CString& strDestination);
  void ShowResult(int iRequested, int iRecovered);

  // The texts the panel shows (also used by tests).
  static CString OutcomeText(int iRequested, int iRecovered);
  static CString CountsText(int iRequested, int iRecovered);
  static CString ShortenedDestination(const CString& strDestination);

  CHyperLink m_folderLink;
  CHyperLink m_downloadLink;
  CString m_strOutcome, m_strCounts, m_strHint;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
  DECLARE_MESSAGE_MAP()

 private:
  CBrush m_brush;
};
