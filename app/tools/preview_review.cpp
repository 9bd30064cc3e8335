// Shows the preview and property dialogs for review screenshots, each
// modeless under a title of its own for the screenshot script: the preview
// of a text file on its Text and Hex tabs, of a picture on its Image tab, the
// RTF preview and the two property dialogs. Ends by itself after the
// seconds given in LMX_REVIEW_SECONDS (default 30).
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/preview/rtf_previewer_dlg.h"
#include "app/properties/properties_dlg.h"
#include "filesystem/fat_searched_partition_info.h"
#include "filesystem/file_properties.h"
#include "platform/name_text.h"
#include "res/resource.h"
#include "uicontrol/fileselectcontrol/file_preview_dlg.h"
#include "uicontrol/public/gdiplus_use.h"

namespace {

// InitInstance creates all the dialogs modeless and returns TRUE; the message loop then keeps them
// painted until a timer posts WM_QUIT, and ExitInstance removes the files written for them.
class CReviewApp : public CWinApp {
 public:
  CReviewApp() : CWinApp("Preview review") {}
  BOOL InitInstance() override;
  int ExitInstance() override;

 private:
  CWnd* Preview(const std::string& path, const char* name, int tab, const char* title, int x, int y);
  // Zero until GdiplusStartup fills it in; ExitInstance shuts GDI+ down only when it is not zero.
  ULONG_PTR m_gdiplus = 0;
  std::string m_dir;
};

CReviewApp theApp;

// A timer callback without a window: DispatchMessage calls it from the message loop, so WM_QUIT
// ends that loop and ExitInstance still runs.
void CALLBACK EndReview(HWND, UINT, UINT_PTR, DWORD) { ::PostQuitMessage(0); }

void Write(const std::string& path, const std::string& text) {
  // CREATE_ALWAYS replaces a file that an earlier run left behind.
  HANDLE f = CreateFileByName(path.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS, 0);
  DWORD n = 0;
  ::WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
  ::CloseHandle(f);
}

// The path and name are set before Create, because OnInitDialog runs inside that call. The tab
// index is 0 for Text, 1 for Hex and 2 for Image.
CWnd* CReviewApp::Preview(const std::string& path, const char* name, int tab, const char* title, int x, int y) {
  CFilePreviewDlg* dlg = new CFilePreviewDlg;
  dlg->m_strFilePath = path.c_str();
  dlg->m_strDisplayName = name;
  dlg->Create(IDD_FILE_PREVIEW, nullptr);
  dlg->m_tabs.SetCurSel(tab);
  // A Windows tab control sends no change notification when its tab is selected from code, so the
  // page has to be switched by hand.
  dlg->ShowCurrentTab();
  dlg->SetWindowText(title);
  dlg->SetWindowPos(nullptr, x, y, 520, 400, SWP_NOZORDER);
  dlg->RefreshView(TRUE);
  dlg->ShowWindow(SW_SHOW);
  return dlg;
}

BOOL CReviewApp::InitInstance() {
  Gdiplus::GdiplusStartupInput input;
  Gdiplus::GdiplusStartup(&m_gdiplus, &input, nullptr);
  // The rich edit window class must be registered before a dialog holding such a control is
  // created, or that creation fails.
  AfxInitRichEdit();
  INITCOMMONCONTROLSEX icc = {sizeof icc, 0xFFFF};
  InitCommonControlsEx(&icc);
  m_dir = TempFolderAsName();  // a name: the user's folder may be in any script
  std::string text;
  for (int k = 0; k < 400; ++k)
    text += "Line " + std::to_string(k) + ": the quick brown fox jumps over the lazy dog.\r\n";
  Write(m_dir + "lmx-review.txt", text);
  // MFC ends the message loop when the window in m_pMainWnd is destroyed, so losing this preview
  // can end the run before the timer does.
  m_pMainWnd = Preview(m_dir + "lmx-review.txt", "notes.txt", 0, "Preview text", 0, 0);
  Preview(m_dir + "lmx-review.txt", "notes.txt", 1, "Preview hex", 0, 420);
  // Without the variable the image preview gets an empty path and still opens.
  const char* picture = std::getenv("LMX_REVIEW_PICTURE");
  Preview(picture ? picture : "", "photo.png", 2, "Preview image", 0, 840);
  Write(m_dir + "lmx-review.rtf", "{\\rtf1\\ansi {\\b Recovered letter}\\par Dear reader, this text is read-only.\\par}");
  // A modeless dialog has to outlast InitInstance, so its object is on the heap and not on the
  // stack.
  CRtfPreviewerDlg* rtf = new CRtfPreviewerDlg;
  rtf->m_strFilePath = (m_dir + "lmx-review.rtf").c_str();
  rtf->m_strTitle = "Preview RTF review";
  rtf->Create(IDD_RTF_PREVIEW, nullptr);
  rtf->SetWindowPos(nullptr, 540, 0, 400, 250, SWP_NOZORDER);

  // Static because the dialog is handed a pointer to it and stays open after this function has
  // returned.
  static CFATSearchedPartitionInfo fat;
  fat.m_nFileSystemType = 1;
  fat.m_dwFatEvidenceFlags = 0x2 | 0x10 | 0x20 | 0x40 | 0x100;
  fat.m_u64PartitionStartSector = 63;
  fat.m_wReservedSectors = 4;
  fat.m_dwSectorsPerFat = 250;
  fat.m_u64DataAreaStartSector = 600;
  fat.m_bySectorsPerCluster = 8;
  fat.m_dwPartitionSectors = 2048000;
  CScanPartitionPropertiesDlg* scan = new CScanPartitionPropertiesDlg;
  scan->m_pSearchedInfo = &fat;
  scan->Create(IDD_SCAN_PARTITION_PROPERTIES, nullptr);
  scan->SetWindowPos(nullptr, 960, 0, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
  scan->ShowWindow(SW_SHOW);

  static CFileSystemNode* root = NewFileSystemNode();
  root->SetFileSystemType(FS_NTFS);
  root->SetFileSystemInfo(2048, 8);
  CNTFSFileProperties* props = NewNtfsFileProperties();
  NTFS_FILE_INFO info = {};
  const char name[] = "report.docx";
  info.name = new char[sizeof name];
  std::memcpy(info.name, name, sizeof name);
  // The length leaves out the closing zero: the array has 12 bytes, the name 11.
  info.nameLength = sizeof name - 1;
  info.size = 183000;
  info.state = 1;
  info.recordSector = 786520;
  props->SetFileInfo(&info);
  CNoneResidentNTFSDataRunList runs;
  runs.AddRun(new DATA_RUN{10420, 20});
  runs.AddRun(new DATA_RUN{98811, 25});
  props->SetPackedRuns(PackRunList(&runs));
  CFileNode* file = NewFileNode();
  file->m_properties = props;
  root->AddChild(file);
  CPropertiesDlg* dlg = new CPropertiesDlg;
  // By now the node has its properties and its parent, so the dialog finds both while it is being
  // created.
  dlg->m_pNode = file;
  dlg->Create(IDD_PROPERTIES, nullptr);
  dlg->SetWindowPos(nullptr, 960, 420, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
  dlg->ShowWindow(SW_SHOW);

  // Seconds become milliseconds: unset gives 30 * 1000 = 30000. Text that is no number counts as 0
  // and ends the run almost at once.
  const char* s = std::getenv("LMX_REVIEW_SECONDS");
  ::SetTimer(nullptr, 0, static_cast<UINT>((s ? std::atoi(s) : 30) * 1000), EndReview);
  return TRUE;
}

int CReviewApp::ExitInstance() {
  // Deleted only after the message loop has ended, so the previews have their files for as long as
  // they are shown. The picture is the user's own and is left alone.
  DeleteFileByName((m_dir + "lmx-review.txt").c_str());
  DeleteFileByName((m_dir + "lmx-review.rtf").c_str());
  if (m_gdiplus) Gdiplus::GdiplusShutdown(m_gdiplus);
  return CWinApp::ExitInstance();
}

}  // namespace
