/*
 * Chooses a viewer by the file's content first and by its name second. RTF goes to its own dialog
 * and a compound file with an office stream to the outside viewer; what is left is sorted by
 * extension, ending in the general preview dialog.
 */
#include "app/preview/preview_runner.h"

#include <cstring>

#include "app/preview/office_preview.h"
#include "app/preview/rtf_previewer_dlg.h"
#include "platform/name_text.h"
#include "res/resource.h"
#include "uicontrol/fileselectcontrol/file_preview_dlg.h"

namespace {

bool EndsWithNoCase(const char* text, const char* tail) {
  const size_t n = std::strlen(text), t = std::strlen(tail);
  // The length test keeps the pointer from falling before the start of text.
  return n >= t && _stricmp(text + n - t, tail) == 0;
}

}  // namespace

void RunPreviewViewer(const char* pszTempPath, const char* pszName) {
  if (!pszTempPath) return;
  const char* name = pszName ? pszName : "";
  CWnd* main = AfxGetMainWnd();
  if (CRtfPreviewerDlg::IsRtfFile(pszTempPath)) {
    CRtfPreviewerDlg dlg(main);
    dlg.m_strFilePath = pszTempPath;
    dlg.m_strTitle = name;
    dlg.DoModal();
    return;
  }
  if (IsOfficeDocument(pszTempPath)) {
    PreviewOfficeDocument(pszTempPath, name, FALSE);
    return;
  }
  // There is no return in this branch: after the warning the file still opens in the general
  // dialog.
  if (EndsWithNoCase(name, ".XLS") || EndsWithNoCase(name, ".DOC")) {
    CString text;
    if (!text.LoadString(IDS_NOT_OFFICE_DOCUMENT))
      text = "Failed to preview the file. The file is neither a valid Word nor Excel document.";
    AfxMessageBox(text, MB_OK | MB_ICONEXCLAMATION);
  } else if (EndsWithNoCase(name, ".XLSX") || EndsWithNoCase(name, ".DOCX")) {
    // TRUE skips the compound-file test, which these zip-based formats would fail.
    PreviewOfficeDocument(pszTempPath, name, TRUE);
    return;
  }
  CFilePreviewDlg dlg(main);
  dlg.m_strFilePath = pszTempPath;
  dlg.m_strDisplayName = name;
  dlg.DoModal();
}
