/*
 * Runs the disk-imaging wizard: a frame dialog with seven child pages, of which one shows at a
 * time. OnNext checks the page being left, collects its values in m_summary and the frame's
 * fields, and picks the next page, by a short route or one through the settings and region pages.
 * RunImaging then rescues the region into a raw copy with a map and has the writer make the image
 * from that copy. The run page carries the cancel and end flags that OnCancel and RunImaging
 * share.
 */
#include "app/imagewizard/image_disk_master_dlg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "app/resource_text.h"
#include "platform/memory_use.h"
#include "platform/name_text.h"
#include "recovery/rescue_imager.h"
#include "recovery/rescue_plan.h"
#include "res/imagewizard_resource.h"
#include "storage/images/rescue_mapped_device.h"
#include "storage/volume_device.h"

namespace {
// The frame size is the client area in pixels; OnInitDialog adds the borders to it.
const int kFrameWidth = 600;
const int kFrameHeight = 280;
const int kPageTop = 65;
const int kPageHeight = 170;

// Both divisions cut off the rest, with 512-byte sectors: 3000000 sectors show as 1 GB and 1000000
// as 488 MB. Below 2048 sectors the result is 0 MB.
CString SizeText(uint64_t sectors) {
  const uint64_t gb = sectors / 2097152;
  return gb ? SectorText(gb) + "  GB" : SectorText(sectors / 2048) + "  MB";
}
}  // namespace

// ---- welcome

BEGIN_MESSAGE_MAP(CImageDiskModeChooseDlg, CInterfaceDialog)
  ON_BN_CLICKED(IDC_IMAGE_ADVANCED, OnAdvanced)
END_MESSAGE_MAP()

CImageDiskModeChooseDlg::CImageDiskModeChooseDlg() : CInterfaceDialog(IDD_IMAGE_DISK_WELCOME) {}

BOOL CImageDiskModeChooseDlg::OnInitDialog() {
  CInterfaceDialog::OnInitDialog();
  HDC screen = ::GetDC(nullptr);
  // A negative height asks for the character height without internal leading. 8 points at 96 DPI
  // are 8 * 96 / 72, rounded to 11 pixels.
  const int height = -::MulDiv(8, ::GetDeviceCaps(screen, LOGPIXELSY), 72);
  ::ReleaseDC(nullptr, screen);
  m_font.CreateFont(height, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                    CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, "MS Sans Serif");
  if (CWnd* w = GetDlgItem(IDC_IMAGE_SOURCE_TITLE)) w->SetFont(&m_font);
  return TRUE;
}

BOOL CImageDiskModeChooseDlg::PreTranslateMessage(MSG* pMsg) {
  if (TranslateWizardKeys(pMsg, true, true)) return TRUE;
  return CInterfaceDialog::PreTranslateMessage(pMsg);
}

void CImageDiskModeChooseDlg::OnAdvanced() { m_bAdvanced = IsDlgButtonChecked(IDC_IMAGE_ADVANCED) == BST_CHECKED; }

void CImageDiskModeChooseDlg::ShowSource(LPCSTR title) {
  SetDlgItemText(IDC_IMAGE_SOURCE_TITLE, ShortenText(title, 25, "..."));
}

// ---- summary

CImageDiskDiskInfo::CImageDiskDiskInfo() : CInterfaceDialog(IDD_IMAGE_DISK_SUMMARY) {}

// An empty selection means the whole region from the summary, so ReadRegion must have filled that
// first.
void CImageDiskDiskInfo::ShowSummary(const IMAGE_DISK_SUMMARY& s, const std::vector<RescueSpan>& selected) {
  SetDlgItemText(IDC_SUMMARY_SOURCE, s.szSourceTitle);
  SetDlgItemText(IDC_SUMMARY_SIZE, SizeText(s.u64TotalSectors));
  if (selected.empty()) {
    SetDlgItemText(IDC_SUMMARY_REGION,
                   SectorText(s.u64FirstSector) + "---" + SectorText(s.u64LastSector) + "   Sectors");
    SetDlgItemText(IDC_SUMMARY_REGION_SIZE, SizeText(ImageRegionSectors(s)));
  } else {
    uint64_t sectors = 0;
    // The counts are added as they stand, so overlapping spans would be counted twice; FillSummary
    // passes the list through MergeRescueSpans first.
    for (const RescueSpan& r : selected) sectors += r.count;
    CString region;
    region.Format("The selected files' sectors (%u areas)", static_cast<unsigned>(selected.size()));
    SetDlgItemText(IDC_SUMMARY_REGION, region);
    // A few files may hold less than a megabyte.
    SetDlgItemText(IDC_SUMMARY_REGION_SIZE,
                   sectors < 2048 ? SectorText((sectors + 1) / 2) + "  KB" : SizeText(sectors));
  }
  SetDlgItemText(IDC_SUMMARY_PATH, PathFittedTo(GetDlgItem(IDC_SUMMARY_PATH), s.szImagePath));
  ShowLevel(s.nLevel);
}

// These are the values ReadCompression gives, with -1 for a stored image. Another level leaves the
// field blank.
void CImageDiskDiskInfo::ShowLevel(int level) {
  const char* text = level == 1 ? "Fastest" : level == 5 ? "Normal" : level == 9 ? "Maximum" : level == -1 ? "None" : "";
  SetDlgItemText(IDC_SUMMARY_LEVEL, text);
}

// ---- destination pages

CImageDiskPathPage::CImageDiskPathPage(UINT nIDTemplate, int editId, int browseId)
    : CInterfaceDialog(nIDTemplate),
      m_editId(editId),
      m_browseId(browseId),
      m_browse(IDB_IMAGE_PATH_N, IDB_IMAGE_PATH_H, IDB_IMAGE_PATH_P, IDB_IMAGE_PATH_D) {}

BOOL CImageDiskPathPage::OnInitDialog() {
  CInterfaceDialog::OnInitDialog();
  m_browse.SubclassDlgItem(m_browseId, this);
  CRect rc;
  m_browse.GetWindowRect(&rc);
  // GetWindowRect answers in screen coordinates, while the button is placed inside the page.
  ScreenToClient(&rc);
  m_browse.SetPosition(rc.left, rc.top);
  return TRUE;
}

void CImageDiskPathPage::SetPath(LPCSTR path) {
  m_strPath = path;  // a name: the edit holds it in UTF-16
  // Setting the text of an edit sends EN_CHANGE at once, which comes back through OnCommand to
  // OnPathChanged. The flag makes that call return without reading the text or warning about its
  // length.
  m_bUpdating = true;
  SetWindowTextAsName(::GetDlgItem(GetSafeHwnd(), m_editId), m_strPath);
  m_bUpdating = false;
}

// Completes the name and writes it back to the edit, so the user sees the path that is used:
// "D:\disk" becomes "D:\disk.kqi". The minimum of 7 is the length of "C:\.kqi"; a shorter text
// gets the ending even if it has one.
CString CImageDiskPathPage::GetPath() {
  m_strPath = WindowTextAsName(::GetDlgItem(GetSafeHwnd(), m_editId)).c_str();
  if (m_strPath.GetLength() < 7 || m_strPath.Right(4) != ".kqi") SetPath(m_strPath + ".kqi");
  return m_strPath;
}

BOOL CImageDiskPathPage::OnCommand(WPARAM wParam, LPARAM lParam) {
  const int id = LOWORD(wParam), code = HIWORD(wParam);
  if (id == m_browseId && code == BN_CLICKED) {
    OnBrowse();
    return TRUE;
  }
  if (id == m_editId && code == EN_CHANGE) {
    OnPathChanged();
    return TRUE;
  }
  return CInterfaceDialog::OnCommand(wParam, lParam);
}

// The extension is added before the name is stored in m_strBrowsed. TestWrite lets an existing
// file pass only if the path equals the browsed one, so both have to hold the same finished text.
// A refused name clears both.
void CImageDiskPathPage::OnBrowse() {
  CFileDialog dlg(FALSE, nullptr, "LMX5.0.1_DiskImageFile.kqi", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                  "Lumaret ImageFile(*.kqi)|*.kqi||", this);
  // A cancelled dialog leaves the path as it was.
  if (dlg.DoModal() != IDOK) return;
  CString path = dlg.GetPathNameAsName();
  if (path.Right(4) != ".kqi") path += ".kqi";
  if (path == "*.kqi") path.Empty();
  if (path.GetLength() > 200) {
    AfxMessageBox(IDS_IMAGE_PATH_TOO_LONG, MB_ICONEXCLAMATION);
    path.Empty();
  }
  // The user confirmed this name with the overwrite prompt.
  m_strBrowsed = path;
  SetPath(path);
}

// Handles typing alone. At 208 characters the user is warned and the edit is emptied; that inner
// SetPath runs under m_bUpdating and does not come back here.
void CImageDiskPathPage::OnPathChanged() {
  if (m_bUpdating) return;
  m_strPath = WindowTextAsName(::GetDlgItem(GetSafeHwnd(), m_editId)).c_str();
  if (m_strPath.GetLength() >= 208) {
    AfxMessageBox(IDS_IMAGE_PATH_TOO_LONG, MB_ICONEXCLAMATION);
    SetPath("");
  }
}

CImageDiskPathChooseDlg::CImageDiskPathChooseDlg()
    : CImageDiskPathPage(IDD_IMAGE_DISK_PATH, IDC_IMAGE_PATH, IDC_IMAGE_BROWSE) {}

BOOL CImageDiskPathChooseDlg::PreTranslateMessage(MSG* pMsg) {
  if (TranslateWizardKeys(pMsg, false, true)) return TRUE;
  return CImageDiskPathPage::PreTranslateMessage(pMsg);
}

CImageDiskADPathChooseDlg::CImageDiskADPathChooseDlg()
    : CImageDiskPathPage(IDD_IMAGE_DISK_AD_PATH, IDC_IMAGE_AD_PATH, IDC_IMAGE_AD_BROWSE) {}

BOOL CImageDiskADPathChooseDlg::OnInitDialog() {
  CImageDiskPathPage::OnInitDialog();
  // The order of these entries is the order of levels[] in ReadCompression, and the next list
  // matches sizes[] in ReadSliceSize. An entry added or moved here has to change there too.
  for (const char* s : {"Fastest", "Normal", "Maximum"}) SendDlgItemMessage(IDC_IMAGE_LEVEL, CB_ADDSTRING, 0, (LPARAM)s);
  for (const char* s : {"4G", "2G", "1G", "640MB"}) SendDlgItemMessage(IDC_IMAGE_SLICE, CB_ADDSTRING, 0, (LPARAM)s);
  SendDlgItemMessage(IDC_IMAGE_LEVEL, CB_SETCURSEL, 0);
  SendDlgItemMessage(IDC_IMAGE_SLICE, CB_SETCURSEL, 0);
  GetDlgItem(IDC_IMAGE_LEVEL)->EnableWindow(FALSE);
  GetDlgItem(IDC_IMAGE_SLICE)->EnableWindow(FALSE);
  return TRUE;
}

BOOL CImageDiskADPathChooseDlg::PreTranslateMessage(MSG* pMsg) {
  if (TranslateWizardKeys(pMsg, true, true)) return TRUE;
  return CImageDiskPathPage::PreTranslateMessage(pMsg);
}

// Takes the notifications of the four settings controls and leaves the rest to the base page,
// which handles the path edit and its browse button. Without that last call both would stop
// working on this page.
BOOL CImageDiskADPathChooseDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
  const int id = LOWORD(wParam), code = HIWORD(wParam);
  if (code == BN_CLICKED && (id == IDC_IMAGE_COMPRESS || id == IDC_IMAGE_SPLIT)) {
    const BOOL on = IsDlgButtonChecked(id) == BST_CHECKED;
    GetDlgItem(id == IDC_IMAGE_COMPRESS ? IDC_IMAGE_LEVEL : IDC_IMAGE_SLICE)->EnableWindow(on);
    return TRUE;
  }
  if (code == CBN_SELCHANGE && id == IDC_IMAGE_LEVEL) {
    m_nLevelIndex = static_cast<int>(SendDlgItemMessage(IDC_IMAGE_LEVEL, CB_GETCURSEL));
    return TRUE;
  }
  if (code == CBN_SELCHANGE && id == IDC_IMAGE_SLICE) {
    m_nSliceIndex = static_cast<int>(SendDlgItemMessage(IDC_IMAGE_SLICE, CB_GETCURSEL));
    return TRUE;
  }
  return CImageDiskPathPage::OnCommand(wParam, lParam);
}

// An unticked box wins over whatever the level list shows. An index outside the list falls back to
// the first entry, level 1.
void CImageDiskADPathChooseDlg::ReadCompression(int* method, int* level) {
  if (IsDlgButtonChecked(IDC_IMAGE_COMPRESS) != BST_CHECKED) {
    *method = COMPRESS_METHOD_STORED;
    *level = -1;
    return;
  }
  static const int levels[] = {1, 5, 9};
  *method = COMPRESS_METHOD_ZLIB;
  *level = levels[m_nLevelIndex >= 0 && m_nLevelIndex < 3 ? m_nLevelIndex : 0];
}

uint32_t CImageDiskADPathChooseDlg::ReadSliceSize() {
  // Part sizes in 512-byte sectors: 0x400000 is 2 GB, 0x200000 is 1 GB and 0x140000 is 640 MB. The
  // first is 8 sectors short of 4 GB, so its data stays below the largest file FAT32 can hold. It
  // also serves when splitting is off.
  static const uint32_t sizes[] = {0x7FFFF8, 0x400000, 0x200000, 0x140000};
  if (IsDlgButtonChecked(IDC_IMAGE_SPLIT) != BST_CHECKED) return sizes[0];
  return sizes[m_nSliceIndex >= 0 && m_nSliceIndex < 4 ? m_nSliceIndex : 0];
}

// ---- success

CImageDiskSuccessDlg::CImageDiskSuccessDlg() : CInterfaceDialog(IDD_IMAGE_DISK_SUCCESS) {}

BOOL CImageDiskSuccessDlg::OnInitDialog() {
  CInterfaceDialog::OnInitDialog();
  CheckDlgButton(IDC_SUCCESS_OPEN, BST_CHECKED);
  return TRUE;
}

BOOL CImageDiskSuccessDlg::PreTranslateMessage(MSG* pMsg) {
  if (TranslateWizardKeys(pMsg, true, true)) return TRUE;
  return CInterfaceDialog::PreTranslateMessage(pMsg);
}

// ---- the frame

BEGIN_MESSAGE_MAP(CImageDiskMasterDlg, CInterfaceDialog)
  ON_BN_CLICKED(IDC_IMAGE_NEXT, OnNext)
  ON_BN_CLICKED(IDC_IMAGE_BACK, OnBack)
  ON_BN_CLICKED(IDC_IMAGE_CANCEL, OnCancelButton)
  ON_WM_CLOSE()
  ON_WM_HELPINFO()
END_MESSAGE_MAP()

CImageDiskMasterDlg::CImageDiskMasterDlg(IStorageDevice* source, LPCSTR title, int heads, CWnd* pParent)
    : CInterfaceDialog(IDD_IMAGE_DISK_MASTER, pParent),
      m_pSource(source),
      m_u64SourceSectors(source ? source->GetTotalSectors() : 0),
      nHeads(heads),
      m_next(IDB_IMAGE_NEXT_N, IDB_IMAGE_NEXT_H, IDB_IMAGE_NEXT_P, IDB_IMAGE_NEXT_D),
      m_back(IDB_IMAGE_BACK_N, IDB_IMAGE_BACK_H, IDB_IMAGE_BACK_P, IDB_IMAGE_BACK_D),
      m_cancel(IDB_IMAGE_CANCEL_N, IDB_IMAGE_CANCEL_H, IDB_IMAGE_CANCEL_P, IDB_IMAGE_CANCEL_D) {
  // Clearing by bytes is right only while the summary stays a plain structure of numbers and
  // character arrays; a member with a constructor would be overwritten.
  std::memset(&m_summary, 0, sizeof m_summary);
  std::snprintf(m_szSourceTitle, sizeof m_szSourceTitle, "%s", title ? title : "");
  m_region.SetDeviceSize(m_u64SourceSectors);
  // The index is the step number that ShowStep, OnNext and OnBack use: 0 welcome, 1 summary, 2
  // path, 3 path with settings, 4 region, 5 run, 6 success. It is not the order in which the user
  // sees them.
  m_pages[0] = &m_welcome;
  m_pages[1] = &m_info;
  m_pages[2] = &m_path;
  m_pages[3] = &m_adPath;
  m_pages[4] = &m_region;
  m_pages[5] = &m_run;
  m_pages[6] = &m_success;
}

CImageDiskMasterDlg::~CImageDiskMasterDlg() {
  // The window goes while the pages and buttons are still alive, since members are destroyed after
  // this body.
  if (GetSafeHwnd()) DestroyWindow();
}

BOOL CImageDiskMasterDlg::OnInitDialog() {
  CInterfaceDialog::OnInitDialog();
  std::snprintf(m_summary.szSourceTitle, sizeof m_summary.szSourceTitle, "%s", m_szSourceTitle);
  // Starts as the wanted client area and is grown by the borders and caption that the window's
  // styles call for.
  CRect frame(0, 0, kFrameWidth, kFrameHeight);
  ::AdjustWindowRectEx(&frame, GetStyle(), FALSE, GetExStyle());
  SetWindowPos(nullptr, 0, 0, frame.Width(), frame.Height(), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  CenterWindow();

  m_banner.Create(IDD_IMAGE_DISK_BANNER, this);
  m_banner.SetWindowPos(nullptr, 0, 0, kFrameWidth, 80, SWP_NOZORDER | SWP_NOACTIVATE);
  m_banner.PlacePicture();
  m_banner.ShowWindow(SW_SHOW);
  const int order[] = {0, 2, 3, 1, 4, 5, 6};  // 216, 217, 218, 220, 219, 221, 334
  const UINT templates[] = {IDD_IMAGE_DISK_WELCOME, IDD_IMAGE_DISK_SUMMARY, IDD_IMAGE_DISK_PATH,
                            IDD_IMAGE_DISK_AD_PATH, IDD_IMAGE_DISK_REGION,  IDD_IMAGE_DISK_RUN,
                            IDD_IMAGE_DISK_SUCCESS};
  // All seven pages are created now and kept hidden. TakeSettings and ReadRegion depend on it:
  // they read controls of the settings and region pages even when the user takes the short route
  // past them.
  for (int step : order) {
    m_pages[step]->Create(templates[step], this);
    m_pages[step]->SetWindowPos(&CWnd::wndTop, 0, kPageTop, kFrameWidth, kPageHeight, SWP_NOACTIVATE);
    m_pages[step]->ShowWindow(SW_HIDE);
  }

  // The pages cover the banner's lowest strip.
  m_banner.SetWindowPos(&CWnd::wndBottom, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  m_back.SubclassDlgItem(IDC_IMAGE_BACK, this);
  m_next.SubclassDlgItem(IDC_IMAGE_NEXT, this);
  m_cancel.SubclassDlgItem(IDC_IMAGE_CANCEL, this);
  // The buttons stand in a row under the page: y is 65 + 170 + 8 = 243, and their left edges are
  // at 290, 390 and 500.
  const int y = kPageTop + kPageHeight + 8;
  m_back.SetPosition(kFrameWidth - 3 * 100 - 10, y);
  m_next.SetPosition(kFrameWidth - 2 * 100 - 10, y);
  m_cancel.SetPosition(kFrameWidth - 100, y);

  // Comes after the subclassing, because ShowStep also sets the face of the Next button.
  ShowStep(0);
  m_back.EnableWindow(FALSE);
  m_welcome.ShowSource(m_szSourceTitle);
  SetBannerTitle(IDS_IMAGE_TITLE_WIZARD);
  return TRUE;
}

BOOL CImageDiskMasterDlg::PreTranslateMessage(MSG* pMsg) {
  TranslateWizardKeys(pMsg, true, false);
  return CInterfaceDialog::PreTranslateMessage(pMsg);
}

BOOL CImageDiskMasterDlg::OnHelpInfo(HELPINFO* pHelpInfo) {
  SendImageWizardHelp();
  return CInterfaceDialog::OnHelpInfo(pHelpInfo);
}

// The step is used as an index without a check, so it has to be 0 to 6. Pages are hidden before
// the new one shows, as they share one rectangle.
void CImageDiskMasterDlg::ShowStep(int step) {
  for (CInterfaceDialog* page : m_pages)
    if (page->GetSafeHwnd()) page->ShowWindow(SW_HIDE);
  nCurrentStep = step;
  m_pages[step]->ShowWindow(SW_SHOW);
  ShowNextOrFinish(&m_next, step == 6);  // the success page ends the wizard
}

void CImageDiskMasterDlg::SetBannerTitle(UINT id) {
  m_strTitle = LoadResourceText(id);
  m_banner.SetTitle(m_strTitle);
}

bool CImageDiskADPathChooseDlg::ReadUsedFirst() { return IsDlgButtonChecked(IDC_IMAGE_USED_FIRST) == BST_CHECKED; }

// Reads the settings page on both routes. It has to run before ReadRegion, which copies m_nLevel
// into the summary.
void CImageDiskMasterDlg::TakeSettings() {
  m_adPath.ReadCompression(&m_nMethod, &m_nLevel);
  m_bUsedFirst = m_adPath.ReadUsedFirst();
  m_nPartSectors = m_adPath.ReadSliceSize();
}

bool CImageDiskMasterDlg::ReadRegion() {
  uint64_t first = 0, last = 0;
  // The test for a source with sectors comes before the subtraction, which would wrap around at 0.
  // A source of 1000 sectors takes 0 to 999 as its limits and refuses 1000.
  const bool ok = ParseSectorText(m_region.GetStartText(), &first) && ParseSectorText(m_region.GetEndText(), &last) &&
                  m_u64SourceSectors > 0 && first <= last && last <= m_u64SourceSectors - 1;
  // Set even for a bad region; the first and last sector keep their former values then.
  m_summary.u64TotalSectors = m_u64SourceSectors;
  m_summary.nLevel = m_nLevel;
  if (!ok) return false;
  m_summary.u64FirstSector = first;
  m_summary.u64LastSector = last;
  return true;
}

// Tells whether the image may be created at this path: nothing is in the way that the user did not
// agree to replace, and the folder takes a real write.
bool CImageDiskMasterDlg::TestWrite(const CString& path, const CString& browsedPath) {
  // A name that exists is an image (or anything else) the user did not agree
  // to replace, unless the save dialog's overwrite prompt asked.
  const DWORD attributes = GetFileAttributesByName(NameOfAnsiPath(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      ((attributes & FILE_ATTRIBUTE_DIRECTORY) || browsedPath.IsEmpty() || path != browsedPath))
    return false;
  const int slash = path.ReverseFind('\\');
  // A bare file name has no folder to try and is refused.
  if (slash < 0) return false;
  const CString folder = path.Left(slash + 1);
  // The probe is a file of its own: the destination itself is created only
  // when the run starts.
  for (unsigned attempt = 0; attempt < 64; ++attempt) {
    CString probe;
    probe.Format("%s~lmx%08lx%02x.tst", static_cast<LPCSTR>(folder),
                 static_cast<unsigned long>(::GetTickCount() ^ ::GetCurrentProcessId()), attempt);
    const std::string probeName = NameOfAnsiPath(probe);
    // CREATE_NEW fails when the name exists, so the probe cannot overwrite a file. That one error
    // tries the next of 64 names; another, such as a write-protected disk, ends the test.
    HANDLE h = CreateFileByName(probeName.c_str(), GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    if (h == INVALID_HANDLE_VALUE) {
      if (::GetLastError() == ERROR_FILE_EXISTS) continue;
      return false;
    }
    char zeros[512] = {};
    DWORD written = 0;
    // The whole block has to arrive: a full disk can let a file be created and still refuse its
    // data.
    const bool ok = ::WriteFile(h, zeros, sizeof zeros, &written, nullptr) && written == sizeof zeros;
    ::CloseHandle(h);
    // Follows CloseHandle, because the file was opened without sharing and could not be deleted
    // before. It is removed whether or not the write worked.
    DeleteFileByName(probeName.c_str());
    return ok;
  }
  return false;
}

// The path goes into the summary even when the check fails, and the next try replaces it. Zero
// free megabytes counts as failure, and RunImaging later shows the kept dwFreeMB.
bool CImageDiskMasterDlg::CheckDestination(CImageDiskPathPage* page) {
  const CString path = page->GetPath();
  std::snprintf(m_summary.szImagePath, sizeof m_summary.szImagePath, "%s", static_cast<LPCSTR>(path));
  dwFreeMB = m_run.SetDestination(m_summary.szImagePath);
  const bool written = TestWrite(path, page->GetBrowsedPath());
  return dwFreeMB != 0 && written;
}

// The summary page is reached from step 2 or step 4, so it is told where Back leads. RegionSpans
// works from the summary's sector limits, so ReadRegion must have succeeded before.
void CImageDiskMasterDlg::FillSummary(int fromStep) {
  m_info.SetPrevStep(fromStep);
  m_info.ShowSummary(m_summary, MergeRescueSpans(RegionSpans(m_fileAreas)));
}

// The two routes are 0, 2, 1, 5, 6 and 0, 3, 4, 1, 5, 6. A check that fails shows its message and
// the same step again, so nothing later runs on values that were refused.
void CImageDiskMasterDlg::OnNext() {
  m_back.EnableWindow(TRUE);
  switch (nCurrentStep) {
    case 0:
      SetBannerTitle(IDS_IMAGE_TITLE_DESTINATION);
      ShowStep(m_welcome.IsAdvanced() ? 3 : 2);
      break;
    case 2:
      TakeSettings();
      if (!ReadRegion()) {
        AfxMessageBox(IDS_IMAGE_BAD_REGION, MB_ICONEXCLAMATION);
        ShowStep(2);
        break;
      }
      // The short route sets its own method. This has to follow TakeSettings, which would put the
      // settings page's choice back.
      m_nMethod = COMPRESS_METHOD_ZLIB;
      if (CheckDestination(&m_path)) {
        SetBannerTitle(IDS_IMAGE_TITLE_SUMMARY);
        FillSummary(2);
        ShowStep(1);
      } else {
        AfxMessageBox(IDS_IMAGE_CHECK_PATH, MB_ICONEXCLAMATION);
        ShowStep(2);
      }
      break;
    case 3:
      // On this route the path is checked before the region is known; step 4 adds the region to
      // the same summary.
      if (CheckDestination(&m_adPath)) {
        SetBannerTitle(IDS_IMAGE_TITLE_REGION);
        ShowStep(4);
      } else {
        AfxMessageBox(IDS_IMAGE_CHECK_PATH, MB_ICONEXCLAMATION);
        ShowStep(3);
      }
      break;
    case 4:
      TakeSettings();
      if (!ReadRegion()) {
        AfxMessageBox(IDS_IMAGE_BAD_REGION, MB_ICONEXCLAMATION);
        ShowStep(4);
        break;
      }
      SetBannerTitle(IDS_IMAGE_TITLE_SUMMARY);
      FillSummary(4);
      ShowStep(1);
      break;
    case 1:
      RunImaging();
      break;
    case 6:
      // The box is read before EndWizard closes the dialog and the page with it.
      bOpenInDeviceList = m_success.IsDlgButtonChecked(IDC_SUCCESS_OPEN) == BST_CHECKED;
      EndWizard();
      break;
    default:
      break;
  }
}

// The page itself knows its predecessor. OnNext turns the Back button on again after the first
// page has turned it off.
void CImageDiskMasterDlg::OnBack() {
  const int step = m_pages[nCurrentStep]->GetPrevPage();
  if (step == 0) {
    SetBannerTitle(IDS_IMAGE_TITLE_WIZARD);
    m_back.EnableWindow(FALSE);
  } else if (step == 2 || step == 3) {
    SetBannerTitle(IDS_IMAGE_TITLE_DESTINATION);
  } else if (step == 4) {
    SetBannerTitle(IDS_IMAGE_TITLE_REGION);
  }
  ShowStep(step);
}

// Takes the wizard from the summary through the run to its end. It stays in this call for the
// whole run, while messages can still reach OnCancel; that is why the end flags are tested again
// after StartWriter.
void CImageDiskMasterDlg::RunImaging() {
  const uint64_t sectors = ImageRegionSectors(m_summary);
  // The header has room for 59 parts; a stored image must fit them.
  if (m_nMethod == COMPRESS_METHOD_STORED &&
      CCompressController::StoredPartCount(sectors, m_nPartSectors) > kImageMaxParts) {
    AfxMessageBox(IDS_IMAGE_TOO_MANY_PARTS, MB_ICONEXCLAMATION);
    return;
  }
  nCurrentStep = m_info.GetNextPage();
  m_next.EnableWindow(FALSE);
  m_back.EnableWindow(FALSE);
  SetBannerTitle(IDS_IMAGE_TITLE_RUN);
  ShowStep(nCurrentStep);
  m_run.ShowFreeSpace(dwFreeMB);
  m_run.ShowCurrentFile(m_summary.szImagePath);
  // Two sectors make a kilobyte, so 4194304 sectors are 2048 MB. A region under one megabyte gives
  // 0 and leaves the run page's own value; one beyond 32 bits is capped.
  const uint64_t mb = ImageRegionSectors(m_summary) / 2 / 1024;
  if (mb) m_run.dwWatchFreeSpace = mb > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(mb);
  // Too little space ended the run before it started: no file is touched.
  const int result = m_run.bRunEnded ? 0 : StartWriter();
  // The user's cancel has already ended the dialog, so no page or message may follow.
  if (m_bEnded) return;
  if (!m_run.bRunEnded) {
    if (result == 1) {
      m_success.SetDlgItemText(IDC_SUCCESS_PATH, ShortenText(m_summary.szImagePath, 40, "........."));
      ShowUnreadableSectors();
      m_next.EnableWindow(TRUE);
      SetBannerTitle(IDS_IMAGE_TITLE_WIZARD);
      ShowStep(6);
    } else if (m_outOfMemory) {
      AfxShowMessageBox(m_hWnd, kImagingOutOfMemoryText, nullptr, MB_ICONWARNING);
    } else {
      AfxShowMessageBox(m_hWnd, LoadResourceText(IDS_IMAGE_FAIL), nullptr, MB_ICONEXCLAMATION);
    }
  }
  // After a failure the run page stays up with Next disabled, so Cancel has to be usable as the
  // way out.
  m_cancel.EnableWindow(TRUE);
  if (m_run.bRunEnded) EndWizard();
}

// Prepares the success page while it is still hidden. The file selection needs its own text, since
// most listed sectors can then be ones that were not asked for.
void CImageDiskMasterDlg::ShowUnreadableSectors() {
  const CCompressController* writer = m_run.GetWriter();
  const uint64_t unreadable = writer ? writer->GetUnreadableSectors().SectorCount() : 0;
  if (unreadable == 0) {
    m_success.SetDlgItemText(IDC_SUCCESS_UNREADABLE, "");
    return;
  }
  // The image holds every sector that could be read; the user is told which
  // could not, and where the list of them is.
  const std::string list = MakeUnreadableListName(m_summary.szImagePath);
  const char* slash = std::strrchr(list.c_str(), '\\');
  CString text;
  if (!m_fileAreas.empty()) {
    // Only the selected files' sectors were read: the rest was never tried,
    // and of what was tried some may have failed.
    const uint64_t notRead = writer->GetUnreadableSectors().SectorsAlsoIn(m_run.NeverTried());
    m_success.SetDlgItemText(IDC_SUCCESS_TITLE, "Disk Image created of the selected files' sectors");
    CString failed;
    if (unreadable > notRead)
      failed.Format("%s sectors could not be read. ", std::to_string(unreadable - notRead).c_str());
    text.Format("%sThe other %s sectors were not read and are stored as zeros. They are listed in %s.",
                (LPCSTR)failed, std::to_string(notRead).c_str(), slash ? slash + 1 : list.c_str());
    m_success.SetDlgItemText(IDC_SUCCESS_UNREADABLE, text);
    return;
  }
  m_success.SetDlgItemText(IDC_SUCCESS_TITLE, LoadResourceText(IDS_IMAGE_TITLE_PARTLY));
  text.Format(LoadResourceText(IDS_IMAGE_SUCCESS_UNREADABLE), std::to_string(unreadable).c_str(),
              slash ? slash + 1 : list.c_str());
  m_success.SetDlgItemText(IDC_SUCCESS_UNREADABLE, text);
}

// Turns a failed allocation into the result 0 of any failed run; m_outOfMemory then selects the
// message in RunImaging. The flag is cleared first, so an earlier try does not decide the text.
int CImageDiskMasterDlg::StartWriter() {
  // The imaging and the threads it starts work for this operation: out of
  // memory it ends as a failed run does, the copy and its map kept.
  m_outOfMemory = false;
  lmx::MemoryUseScope use(lmx::MemoryUse::kImaging);
  try {
    return RescueAndWrite();
  } catch (const std::bad_alloc&) {
    m_outOfMemory = true;
    return 0;
  }
}

// Gives 0 for a failure and 1 for a cancelled rescue, else the writer's own result. Until the
// image is complete, each way out leaves the raw copy and its map on the disk.
int CImageDiskMasterDlg::RescueAndWrite() {
  // The region is read in passes into a raw copy beside the image with its
  // map (a later run with the same image path resumes from it); the image
  // is then written from the copy, what was never rescued listed as
  // unreadable as before.
  const uint64_t count = ImageRegionSectors(m_summary);
  const std::string copyPath = MakeRescueImageName(m_summary.szImagePath);
  const std::string mapPath = RescueMapNameFor(copyPath);
  if (copyPath.empty()) return 0;
  CRescueMap map;
  std::string why;
  const DWORD copyAttributes = GetFileAttributesByName(NameOfAnsiPath(copyPath.c_str()).c_str());
  // Resuming needs the copy, a map that loads, and a map no longer than the region. For 1000
  // sectors, 512000 bytes, a map of 600000 bytes is dropped and the rescue starts afresh.
  const bool resumed =
      copyAttributes != INVALID_FILE_ATTRIBUTES && map.Load(mapPath, &why) && map.Size() <= count * kSectorSize;
  if (!resumed) map.Reset(count * kSectorSize);
  CRescueRegion region(m_pSource, m_summary.u64FirstSector, count);
  CRescueImager::Result rescued;
  {
    // The enclosing block ends the target and the imager before the copy is opened again for
    // reading. SetLength takes sectors, whereas the map counts bytes.
    CRescueFileTarget target(copyPath);
    if (!target.IsOpen() || !target.SetLength(count)) return 0;
    RescueOptions options;
    // What the used-area search reads of the tables is kept and stored, not read again.
    CRescueReadKeeper keeper(&region);
    if (!m_fileAreas.empty()) {
      // Only the chosen files: the metadata that lists them, then their sectors.
      const RescueUsedAreas used = FindRescueUsedAreas(&keeper);
      // The metadata is taken out of the files' own spans, so a sector belonging to both is listed
      // in the first group alone.
      options.firstAreas = {used.metadata, SubtractRescueSpans(RegionSpans(m_fileAreas), used.metadata)};
      options.onlyFirstAreas = true;
    } else if (m_bUsedFirst) {
      // The region's file systems: their metadata, then their data, before the rest.
      const RescueUsedAreas used = FindRescueUsedAreas(&keeper);
      options.firstAreas = {used.metadata, used.data};
    }
    std::vector<RescueSpan> imaged;
    if (options.onlyFirstAreas)
      for (const std::vector<RescueSpan>& group : options.firstAreas)
        imaged.insert(imaged.end(), group.begin(), group.end());
    m_run.SetRescueMap(&map, count * kSectorSize, resumed, MergeRescueSpans(imaged));
    // Has to come before the imager runs, since the imager works from this same map.
    if (!keeper.StoreIn(&target, &map)) return 0;
    CRescueImager imager(&region, &target, &map, mapPath, options);
    imager.SetComments({std::string("Source: ") + m_szSourceTitle});
    rescued = imager.Run(&m_run);
    m_run.ShowRescueEnd(imager.Figures());
    m_run.SetRescueMap(nullptr, 0, false);
  }
  if (rescued == CRescueImager::kOutOfMemory) m_outOfMemory = true;
  if (rescued == CRescueImager::kFailed || rescued == CRescueImager::kOutOfMemory) return 0;
  // When the user's cancel stopped the rescue, OnCancel has set m_bEnded too, so RunImaging leaves
  // before it would show the success page.
  if (rescued == CRescueImager::kCancelled) return 1;  // the copy and its map stay for the next run
  CSectorRangeList neverTried;
  if (!m_fileAreas.empty())
    for (const RescueBlock& b : map.Blocks())
      if (b.status == kRescueNonTried)
        neverTried.Add(b.pos / kSectorSize, (b.pos + b.size + kSectorSize - 1) / kSectorSize - b.pos / kSectorSize);
  m_run.SetNeverTried(neverTried);
  CRescueMappedDevice copy(std::unique_ptr<IStorageDevice>(new CImageFileDevice(copyPath.c_str())), map);
  CCompressController* writer = m_run.GetWriter();
  // The copy begins with the region's first sector, so the writer starts at 0: sectors 5000 to
  // 5999 of the source are 0 to 999 here.
  writer->SetSource(&copy, m_szSourceTitle, 0, count, nHeads);
  writer->SetMethod(m_nMethod);
  writer->SetLevel(m_nLevel);
  writer->SetPartSize(m_nPartSectors);
  writer->SetCompressor(m_nMethod >= 0 && m_nMethod <= 3 ? CreateCompressor(m_nMethod) : nullptr);
  writer->SetIndexPath(m_summary.szImagePath);
  const int result = writer->WriteImage(&m_run);
  // A shortage the writer met itself arrives as this flag and not through the catch in
  // StartWriter.
  if (writer->RanOutOfMemory()) m_outOfMemory = true;
  if (result == 1 && !m_run.bCancelled) {
    // The image holds it all: the copy goes, its map stays beside the image as the record.
    copy.Close();
    DeleteFileByName(NameOfAnsiPath(copyPath.c_str()).c_str());
    MoveFileByName(NameOfAnsiPath(mapPath.c_str()).c_str(),
                   NameOfAnsiPath(RescueMapNameFor(m_summary.szImagePath).c_str()).c_str(),
                   MOVEFILE_REPLACE_EXISTING);
  }
  return result;
}

// Spans of the source as spans of the region being imaged.
std::vector<RescueSpan> CImageDiskMasterDlg::RegionSpans(const std::vector<RescueSpan>& spans) const {
  const uint64_t first = m_summary.u64FirstSector, count = ImageRegionSectors(m_summary);
  std::vector<RescueSpan> out;
  for (const RescueSpan& s : spans) {
    // Clips the span to the region, then shifts it. With a region of 1000 to 1999, a span of 200
    // sectors at 900 becomes 100 sectors at 0; one that lies outside has from >= end and is
    // dropped.
    const uint64_t from = std::max(s.first, first), end = std::min(s.first + s.count, first + count);
    if (from < end) out.push_back(RescueSpan{from - first, end - from});
  }
  return out;
}

// Calls the base class directly, as this class's OnCancel would ask the user again. DoModal
// therefore gives IDCANCEL after a successful run as well; callers have to look at the members.
void CImageDiskMasterDlg::EndWizard() {
  m_bEnded = true;
  CDialog::OnCancel();
}

void CImageDiskMasterDlg::OnCancel() {
  if (m_bEnded) return;
  // Taken before the box opens. The run can move on to another step while the question stands, and
  // bPromptShowing still has to be cleared for the run it was set for.
  const bool running = nCurrentStep == 5;
  if (running) m_run.bPromptShowing = TRUE;
  const int answer = AfxMessageBox(IDS_IMAGE_CANCEL, MB_OKCANCEL | MB_ICONQUESTION);
  if (answer == IDOK) {
    // Set before the dialog ends, so the run sees the cancel when control returns to it.
    if (running) m_run.bCancelled = TRUE;
    EndWizard();
  } else if (running) {
    m_run.bPromptShowing = FALSE;
  }
}

void CImageDiskMasterDlg::OnCancelButton() { OnCancel(); }

// The close box does nothing during the run and on the success page. The Cancel button still asks
// during the run, and the success page is left through its Finish button.
void CImageDiskMasterDlg::OnClose() {
  if (nCurrentStep == 5 || nCurrentStep == 6) return;
  OnCancel();
}
