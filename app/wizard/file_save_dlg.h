// The save-result panel of the result page: the outcome, the counts, a link
// that opens the destination with the output folders selected, and a hint.
#pragma once
#include <vector>

#include "platform/afx/afxwin.h"
#include "recovery/file_saver.h"
#include "uicontrol/wizard/hyperlink.h"

// A ticked file of a save that was saved only in part or not at all, and why.
struct SAVE_PROBLEM {
  CString name;  // in the tree's form (UTF-8)
  CString reason;
  bool savedInPart;
};

// Collects the saver's reports of such files (called on its worker thread,
// read once the save is over).
class CSaveProblemList : public IFileSaveFailures {
 public:
  void FileFailed(const char* name, const char* reason) override;
  void FileSavedInPart(const char* name, const char* reason) override;
  std::vector<SAVE_PROBLEM> items;
};

class CFileSaveDlg : public CDialog {
 public:
  CFileSaveDlg(CWnd* pParent = nullptr);
  ~CFileSaveDlg() override;

  // The output folders of the save (one per saved top-level file system).
  std::vector<CString> m_vecSavedFolders;
  int m_iSavedFolderCount;

  void SetSavedFolder(const CString& strDestination);
  void ShowResult(int iRequested, int iRecovered, uint32_t partial = 0);
  // Names the files saved in part or not saved in place of the hint.
  // note: a line of its own above the files (empty for none).
  void ShowProblems(const std::vector<SAVE_PROBLEM>& problems, const CString& note = CString());

  // The texts the panel shows (also used by tests). Only a run in which every
  // file was saved whole is "all recovered".
  static CString OutcomeText(int iRequested, int iRecovered, uint32_t partial = 0);
  // One line per file: its name, whether it was saved in part, and why.
  static CString ProblemsText(const std::vector<SAVE_PROBLEM>& problems);
  static CString CountsText(int iRequested, int iRecovered);
  static CString ShortenedDestination(const CString& strDestination);

  CHyperLink m_folderLink;
  CHyperLink m_downloadLink;
  CString m_strOutcome, m_strCounts, m_strHint, m_strProblems;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
  DECLARE_MESSAGE_MAP()

 private:
  CBrush m_brush;
};
