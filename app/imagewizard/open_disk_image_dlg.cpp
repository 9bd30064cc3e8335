/*
 * Runs the wizard that opens a disk image: a frame with a banner, four pages indexed by step
 * number, and its buttons. ValidateImage takes the path from the path page and chooses the success
 * page, the path page again, or the repair page when a part of a .kqi image is missing. There the
 * user points at parts until a timer finds the rows valid and enables Next, which rewrites the
 * part list and tries the image again. The success page can check a stored MD5 on a worker thread,
 * which reports by posted messages and is joined before the page goes.
 */
#include "app/imagewizard/open_disk_image_dlg.h"

#include <memory>
#include <system_error>
#include <vector>

#include "app/controller/disk_image_choice.h"
#include "app/resource_text.h"
#include "platform/memory_use.h"
#include "platform/name_text.h"
#include "recovery/disk_image.h"
#include "recovery/state_sections.h"
#include "res/imagewizard_resource.h"
#include "res/search_resource.h"
#include "storage/file_handle.h"
#include "storage/images/ewf_device.h"

namespace {
// Client-area sizes in pixels. Banner and pages take 60 + 140 = 200 of the 240, which leaves 40
// for the buttons, placed 6 below the pages.
const int kFrameWidth = 600;
const int kFrameHeight = 240;
const int kPageTop = 60;
const int kPageHeight = 140;

// Tells whether the file can be opened at this moment, and no more. Sharing both reading and
// writing lets the probe succeed even while another program has the file open for writing, if that
// program shares reading.
bool CanOpenForReading(LPCSTR path) {
  HANDLE h = CreateFileByName(NameOfAnsiPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(h);
  return true;
}

// The whole part list; 59 lines of 259 characters fit in 64 KiB.
bool ReadList(LPCSTR path, std::vector<uint8_t>* out) {
  HANDLE h = CreateFileByName(NameOfAnsiPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  // A file of 65536 bytes is still taken, one byte more is refused, so the buffer stays small and
  // the size fits a DWORD.
  bool ok = ::GetFileSizeEx(h, &size) && size.QuadPart >= 0 && size.QuadPart <= 65536;
  if (ok) {
    out->resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    // An empty file succeeds with no bytes, so callers test for that themselves. A short read
    // counts as a failure.
    ok = out->empty() || (::ReadFile(h, out->data(), static_cast<DWORD>(out->size()), &got, nullptr) &&
                          got == out->size());
  }
  ::CloseHandle(h);
  return ok;
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

// ---- base

IMPLEMENT_DYNAMIC(COpenDiskInterface, CDialog)

BEGIN_MESSAGE_MAP(COpenDiskInterface, CDialog)
  ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

COpenDiskInterface::COpenDiskInterface(UINT nIDTemplate, CWnd* pParent) : CDialog(nIDTemplate, pParent) {
  m_brush.CreateSolidBrush(kImagePageColour);
}

HBRUSH COpenDiskInterface::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) {
  HBRUSH hbr = CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
  if (nCtlColor == CTLCOLOR_EDIT || nCtlColor == CTLCOLOR_LISTBOX) return hbr;
  pDC->SetBkMode(TRANSPARENT);
  return static_cast<HBRUSH>(m_brush.GetSafeHandle());
}

COpenDiskImageInfoDlg::COpenDiskImageInfoDlg() : COpenDiskInterface(IDD_OPEN_IMAGE_INFO) {}

// ---- success page

namespace {
// From the verifying thread to the page: the percent read, and the end.
const UINT kVerifyProgressMessage = WM_APP + 0x140;
const UINT kVerifyDoneMessage = WM_APP + 0x141;
}  // namespace

BEGIN_MESSAGE_MAP(COpenDiskImageSuccessDlg, COpenDiskInterface)
  ON_MESSAGE(kVerifyProgressMessage, OnVerifyProgress)
  ON_MESSAGE(kVerifyDoneMessage, OnVerifyDone)
  ON_WM_DESTROY()
END_MESSAGE_MAP()

COpenDiskImageSuccessDlg::COpenDiskImageSuccessDlg() : COpenDiskInterface(IDD_OPEN_IMAGE_SUCCESS) {}

// Destroying a std::thread that is still joinable ends the program, so the reading is stopped here
// too, in case no WM_DESTROY did it.
COpenDiskImageSuccessDlg::~COpenDiskImageSuccessDlg() { StopVerifying(); }

void COpenDiskImageSuccessDlg::SetImage(const CString& path) {
  StopVerifying();
  m_strImage = path;
  // Opened just to see whether an MD5 is stored, and closed on return. Without one, or when the
  // path is empty or the image does not open, the button and the bar are hidden.
  std::unique_ptr<IStorageDevice> image(path.IsEmpty() ? nullptr : OpenDiskImageFile(path, nullptr));
  const int show = image && ImageHasStoredMd5(image.get()) ? SW_SHOW : SW_HIDE;
  if (CWnd* button = GetDlgItem(IDC_OPEN_VERIFY)) button->ShowWindow(show);
  if (CWnd* bar = GetDlgItem(IDC_OPEN_VERIFY_PROGRESS)) bar->ShowWindow(show);
}

BOOL COpenDiskImageSuccessDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (LOWORD(wParam) == IDC_OPEN_VERIFY && HIWORD(wParam) == BN_CLICKED) {
    Verify();
    return TRUE;
  }
  return COpenDiskInterface::OnCommand(wParam, lParam);
}

// Every stored sector read back against the MD5 the image stores, on a
// thread of its own so that the window keeps answering; the bar moves as it
// goes, the button stops it, and the verdict comes in a message box.
void COpenDiskImageSuccessDlg::Verify() {
  // The same button starts and stops. A stop only raises the flag; the cleanup follows in
  // OnVerifyDone when the thread's last message arrives.
  if (IsVerifying()) {
    m_stop = true;
    return;
  }
  m_verifyImage.reset(OpenDiskImageFile(m_strImage, nullptr));
  if (!m_verifyImage) return;
  CWnd* button = GetDlgItem(IDC_OPEN_VERIFY);
  CWnd* bar = GetDlgItem(IDC_OPEN_VERIFY_PROGRESS);
  if (bar) {
    bar->SendMessage(PBM_SETRANGE32, 0, 100);
    bar->SendMessage(PBM_SETPOS, 0, 0);
  }
  if (button) button->SetWindowText(LoadResourceText(IDS_OPEN_VERIFY_STOP));
  // Both are reset before the thread exists. From its start until the join, m_result belongs to
  // the thread, and the window must not read it.
  m_stop = false;
  m_result = ImageVerifyResult();
  const HWND page = GetSafeHwnd();
  IStorageDevice* image = m_verifyImage.get();
  try {
    m_verifier = std::thread([this, page, image] {
      // The reading (its decoders ahead too) works for the check: a shortage
      // stops it with what it read so far.
      lmx::MemoryUseScope use(lmx::MemoryUse::kVerify);
      int shown = -1;
      VerifyImageMd5(
          image,
          [&](uint64_t done, uint64_t total) {
            // With 250 of 1000 done this is 25; a total of 0 gives 0 instead of a division by
            // zero.
            const int percent = total ? int(done * 100 / total) : 0;
            // One message for each change of percent, not for each chunk, keeps the queue short.
            // It is posted because a sent one would wait for the window's thread, which may itself
            // be waiting in join.
            if (percent != shown) ::PostMessage(page, kVerifyProgressMessage, WPARAM(percent), 0);
            shown = percent;
            return !m_stop.load();
          },
          &m_result);
      ::PostMessage(page, kVerifyDoneMessage, 0, 0);
    });
  } catch (const std::system_error&) {
    if (button) button->SetWindowText(LoadResourceText(IDS_OPEN_VERIFY_START));
    m_verifyImage.reset();
  }
}

void COpenDiskImageSuccessDlg::StopVerifying() {
  if (!m_verifier.joinable()) return;
  // The flag comes before the join, which would otherwise last until the whole image is read. The
  // device is released after it, because the thread reads through a bare pointer to it.
  m_stop = true;
  m_verifier.join();  // the thread only posts to the page: it ends without it
  m_verifyImage.reset();
}

LRESULT COpenDiskImageSuccessDlg::OnVerifyProgress(WPARAM percent, LPARAM) {
  if (!IsVerifying()) return 0;  // one left behind by a stopped reading
  if (CWnd* bar = GetDlgItem(IDC_OPEN_VERIFY_PROGRESS)) bar->SendMessage(PBM_SETPOS, percent, 0);
  return 0;
}

LRESULT COpenDiskImageSuccessDlg::OnVerifyDone(WPARAM, LPARAM) {
  if (!IsVerifying()) return 0;
  // The done message is the last thing the thread posts, so this join is short, and m_result can
  // be read after it. Device and button are put back before a message box opens, since the box
  // runs its own message loop.
  m_verifier.join();
  const uint64_t total = m_verifyImage ? m_verifyImage->GetTotalSectors() : 0;
  m_verifyImage.reset();
  CWnd* button = GetDlgItem(IDC_OPEN_VERIFY);
  if (button) button->SetWindowText(LoadResourceText(IDS_OPEN_VERIFY_START));
  const ImageVerifyResult r = m_result;
  // Stopped: no verdict, even when the last chunk was read meanwhile.
  if (r.cancelled || m_stop) {
    if (CWnd* bar = GetDlgItem(IDC_OPEN_VERIFY_PROGRESS)) bar->SendMessage(PBM_SETPOS, 0, 0);
    return 0;
  }
  // A reading cut short by lack of memory has no verdict either: an MD5 over part of the sectors
  // says nothing about the image.
  if (r.outOfMemory) {
    AfxMessageBox(VerifyOutOfMemoryText(r.readSectors, total).c_str(), MB_OK | MB_ICONWARNING);
    return 0;
  }
  CString text;
  if (r.Matches()) {
    text.Format(LoadResourceText(IDS_OPEN_VERIFY_MATCH), r.storedMd5.c_str());
  } else {
    const std::string unread =
        r.unreadableSectors ? " " + std::to_string(r.unreadableSectors) + " sectors could not be read." : "";
    text.Format(LoadResourceText(IDS_OPEN_VERIFY_DIFFER), r.storedMd5.c_str(), r.computedMd5.c_str(), unread.c_str());
  }
  AfxMessageBox(text, r.Matches() ? MB_ICONINFORMATION : MB_ICONEXCLAMATION);
  return 0;
}

void COpenDiskImageSuccessDlg::OnDestroy() {
  StopVerifying();
  COpenDiskInterface::OnDestroy();
}

// ---- path page

COpenDiskImagePathDlg::COpenDiskImagePathDlg()
    : COpenDiskInterface(IDD_OPEN_IMAGE_PATH), m_browse(IDB_IMAGE_PATH_N, IDB_IMAGE_PATH_H, IDB_IMAGE_PATH_P, IDB_IMAGE_PATH_D) {}

BOOL COpenDiskImagePathDlg::OnInitDialog() {
  COpenDiskInterface::OnInitDialog();
  m_browse.SubclassDlgItem(IDC_OPEN_BROWSE, this);
  CRect rc;
  m_browse.GetWindowRect(&rc);
  ScreenToClient(&rc);
  m_browse.SetPosition(rc.left, rc.top);
  return TRUE;
}

BOOL COpenDiskImagePathDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
  const int id = LOWORD(wParam), code = HIWORD(wParam);
  if (id == IDC_OPEN_BROWSE && code == BN_CLICKED) {
    CFileDialog dlg(TRUE, nullptr, nullptr, OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST,
                    kDiskImageFileFilter, this);
    if (dlg.DoModal() == IDOK) {
      CString path = dlg.GetPathNameAsName();
      if (path == "*.kqi") path.Empty();
      SetWindowTextAsName(::GetDlgItem(GetSafeHwnd(), IDC_OPEN_PATH), path);  // the change below takes it
    }
    return TRUE;
  }
  if (id == IDC_OPEN_PATH && code == EN_CHANGE) {
    m_strPath = WindowTextAsName(::GetDlgItem(GetSafeHwnd(), IDC_OPEN_PATH)).c_str();  // a name
    // Runs on each change of the box. A path of 200 characters passes in silence, 201 brings the
    // message, and the path is stored in both cases.
    if (m_strPath.GetLength() > 200) AfxMessageBox(IDS_OPEN_PATH_TOO_LONG, MB_ICONEXCLAMATION);
    return TRUE;
  }
  return COpenDiskInterface::OnCommand(wParam, lParam);
}

// ---- repair page

COpenDiskImageErrorManageDlg::COpenDiskImageErrorManageDlg()
    : COpenDiskInterface(IDD_OPEN_IMAGE_REPAIR),
      m_add(IDB_SLICE_ADD_N, IDB_SLICE_ADD_H, IDB_SLICE_ADD_P, IDB_SLICE_ADD_D),
      m_remove(IDB_SLICE_REMOVE_N, IDB_SLICE_REMOVE_H, IDB_SLICE_REMOVE_P, IDB_SLICE_REMOVE_D),
      m_locate(IDB_SLICE_LOCATE_N, IDB_SLICE_LOCATE_H, IDB_SLICE_LOCATE_P, IDB_SLICE_LOCATE_D) {}

BOOL COpenDiskImageErrorManageDlg::OnInitDialog() {
  COpenDiskInterface::OnInitDialog();
  m_list.SubclassDlgItem(IDC_SLICE_LIST, this);
  m_list.SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_TRACKSELECT | LVS_EX_GRIDLINES);
  m_list.InsertColumn(0, "#", LVCFMT_LEFT, 24);  // "#" whole between the header's margins in the faces drawn here
  m_list.InsertColumn(1, "slice", LVCFMT_LEFT, 80);
  m_list.InsertColumn(2, "Location", LVCFMT_LEFT, 100);
  struct {
    CButtonPlus* button;
    int id;
  } buttons[] = {{&m_add, IDC_SLICE_ADD}, {&m_remove, IDC_SLICE_REMOVE}, {&m_locate, IDC_SLICE_LOCATE}};
  for (auto& b : buttons) {
    b.button->SubclassDlgItem(b.id, this);
    CRect rc;
    b.button->GetWindowRect(&rc);
    ScreenToClient(&rc);
    b.button->SetPosition(rc.left, rc.top);
  }
  return TRUE;
}

void COpenDiskImageErrorManageDlg::Clear() {
  if (m_list.m_hWnd) m_list.DeleteAllItems();
  m_nRows = 0;
  m_nLines = 0;
  m_nSelected = -1;
  m_bAllValid = FALSE;
  m_partRows.clear();
}

// Writes one row and judges it at once: the word in column 1 is decided by trying to open the
// file, and CheckAllValid later reads that very word. With insert, the row must exist before its
// other columns can be set.
void COpenDiskImageErrorManageDlg::SetRow(int row, LPCSTR path, bool insert) {
  CString number;
  number.Format("%d", row);
  if (insert) {
    m_list.InsertItem(row, number);
  } else {
    m_list.SetItemText(row, 0, number);
  }
  m_list.SetItemText(row, 1, CanOpenForReading(path) ? "VALID" : "INVALID");
  m_list.SetItemText(row, 2, path);
}

// Makes one row for each line of the list, in file order. m_partRows remembers the row of each
// part's file name, so that a file chosen later can be matched to it. A list that is unreadable,
// empty or does not split leaves the page cleared.
void COpenDiskImageErrorManageDlg::LoadPartList(LPCSTR listPath, LPCSTR indexPath) {
  Clear();
  m_strListPath = listPath;
  std::vector<uint8_t> bytes;
  std::vector<std::string> lines;
  if (!ReadList(listPath, &bytes) || bytes.empty() || !SplitPartList(bytes, &lines)) return;
  for (const std::string& line : lines) {
    ++m_nLines;
    m_partRows[NameOf(line)] = m_nRows;
    const std::string found = FindImagePart(indexPath, line);
    SetRow(m_nRows, found.empty() ? line.c_str() : found.c_str(), true);
    ++m_nRows;
  }
}

// Valid rows alone are not enough: with 4 lines in the file and one row removed, 3 valid rows
// still answer false, since the rewritten list would lack a part.
bool COpenDiskImageErrorManageDlg::CheckAllValid() {
  for (int i = 0; i < m_list.GetItemCount(); ++i)
    if (m_list.GetItemText(i, 1) == "INVALID") return false;
  return m_nRows == m_nLines;
}

CString COpenDiskImageErrorManageDlg::ChooseSlice() {
  CFileDialog dlg(TRUE, nullptr, "*.kqf", OFN_HIDEREADONLY, "QRN4.0.1 DISKIMAGE FILE(*.kqf)|*.kqf||", this);
  if (dlg.DoModal() != IDOK) return CString();
  m_strChosen = dlg.GetPathNameAsName();
  return m_strChosen;
}

void COpenDiskImageErrorManageDlg::Refresh() {
  m_list.Invalidate();
  m_list.UpdateWindow();
}

// Adds a part after the last row. The chosen file must bear the name recorded for row m_nRows, or
// the choice is dropped without a message: with rows 0 and 1 left of a list of three, only the
// name recorded for row 2 is taken.
void COpenDiskImageErrorManageDlg::OnAddSlice() {
  const CString path = ChooseSlice();
  if (path.IsEmpty()) return;
  auto it = m_partRows.find(NameOf(static_cast<LPCSTR>(path)));
  if (it == m_partRows.end() || it->second != m_nRows) return;
  if (!CanOpenForReading(path)) {
    AfxMessageBox(IDS_OPEN_INVALID_ADDED, MB_ICONEXCLAMATION);
  } else {
    SetRow(m_nRows, path, true);
    ++m_nRows;
  }
  m_bAllValid = CheckAllValid();
  Refresh();
}

// Gives the selected row a new path. The folder may differ, but the file name must be the one
// recorded for that row number; another name is ignored without a message.
void COpenDiskImageErrorManageDlg::OnLocateSlice() {
  if (m_nSelected < 0 || m_nSelected >= m_nRows) return;
  const CString path = ChooseSlice();
  if (path.IsEmpty()) return;
  auto it = m_partRows.find(NameOf(static_cast<LPCSTR>(path)));
  if (it == m_partRows.end() || it->second != m_nSelected) return;
  if (!CanOpenForReading(path)) {
    AfxMessageBox(IDS_OPEN_INVALID_LOCATED, MB_ICONEXCLAMATION);
  } else {
    SetRow(m_nSelected, path, false);
  }
  m_bAllValid = CheckAllValid();
  Refresh();
}

// m_nLines keeps the count from the file, so CheckAllValid answers false until a part is added
// again.
void COpenDiskImageErrorManageDlg::OnRemove() {
  if (m_nSelected < 0 || m_nSelected >= m_nRows) return;
  m_list.DeleteItem(m_nSelected);
  --m_nRows;
  m_nSelected = -1;
  m_remove.EnableWindow(FALSE);
  m_locate.EnableWindow(FALSE);
  m_bAllValid = CheckAllValid();
  Refresh();
}

BOOL COpenDiskImageErrorManageDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (HIWORD(wParam) == BN_CLICKED) {
    switch (LOWORD(wParam)) {
      case IDC_SLICE_ADD:
        OnAddSlice();
        return TRUE;
      case IDC_SLICE_LOCATE:
        OnLocateSlice();
        return TRUE;
      case IDC_SLICE_REMOVE:
        OnRemove();
        return TRUE;
      default:
        break;
    }
  }
  return COpenDiskInterface::OnCommand(wParam, lParam);
}

BOOL COpenDiskImageErrorManageDlg::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  NMHDR* nm = reinterpret_cast<NMHDR*>(lParam);
  if (nm->idFrom == IDC_SLICE_LIST && nm->code == NM_CLICK) {
    m_remove.EnableWindow(TRUE);
    m_locate.EnableWindow(TRUE);
    LVHITTESTINFO hit = {};
    hit.pt = reinterpret_cast<NMITEMACTIVATE*>(lParam)->ptAction;
    const int row = m_list.SubItemHitTest(&hit);
    // A click beside the rows leaves no selection although the buttons are enabled; their handlers
    // check m_nSelected themselves.
    m_nSelected = row >= 0 && row < m_nRows ? row : -1;
  }
  return COpenDiskInterface::OnNotify(wParam, lParam, pResult);
}

// Writes column 2 of the rows as the new list, in row order, to the path LoadPartList stored. Once
// a step fails, ok skips the later writes and the move, but the file is still closed and the
// partial copy deleted.
BOOL COpenDiskImageErrorManageDlg::RewritePartList() {
  // The list is the only record of where the parts are: the new one is
  // written completely beside it before it takes the old one's place.
  const CString fresh = m_strListPath + ".new";
  HANDLE h = INVALID_HANDLE_VALUE;
  BOOL ok = OpenFileHandle(&h, FILE_HANDLE_CREATE, fresh);
  for (int i = 0; ok && i < m_nRows; ++i) {
    const CString line = m_list.GetItemText(i, 2);
    ok = line.IsEmpty() || WriteFileLine(&h, static_cast<uint32_t>(line.GetLength()), line);
  }
  // The data is forced to disk before the rename, lest a power cut leave the list's name on a file
  // with unwritten contents. The handle is closed before the move, which an open one could block.
  if (ok) ok = ::FlushFileBuffers(h);
  if (!CloseFileHandle(&h)) ok = FALSE;
  if (ok)
    ok = MoveFileByName(NameOfAnsiPath(fresh).c_str(), NameOfAnsiPath(m_strListPath).c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!ok) DeleteFileByName(NameOfAnsiPath(fresh).c_str());
  return ok;
}

// ---- frame

BEGIN_MESSAGE_MAP(COpenDiskImageMasterDlg, COpenDiskInterface)
  ON_BN_CLICKED(IDC_OPEN_NEXT, OnNext)
  ON_BN_CLICKED(IDC_OPEN_BACK, OnBack)
  ON_WM_TIMER()
  ON_WM_DESTROY()
  ON_WM_HELPINFO()
END_MESSAGE_MAP()

COpenDiskImageMasterDlg::COpenDiskImageMasterDlg(CWnd* pParent)
    : COpenDiskInterface(IDD_OPEN_IMAGE_MASTER, pParent),
      m_back(IDB_IMAGE_BACK_N, IDB_IMAGE_BACK_H, IDB_IMAGE_BACK_P, IDB_IMAGE_BACK_D),
      m_next(IDB_IMAGE_NEXT_N, IDB_IMAGE_NEXT_H, IDB_IMAGE_NEXT_P, IDB_IMAGE_NEXT_D),
      m_cancel(IDB_IMAGE_CANCEL_N, IDB_IMAGE_CANCEL_H, IDB_IMAGE_CANCEL_P, IDB_IMAGE_CANCEL_D) {
  // The index is the step number used in ShowStep, OnNext and ValidateImage, and the templates in
  // OnInitDialog follow the same order.
  m_pages[0] = &m_info;
  m_pages[1] = &m_path;
  m_pages[2] = &m_repair;
  m_pages[3] = &m_success;
}

COpenDiskImageMasterDlg::~COpenDiskImageMasterDlg() {
  // The window is destroyed here, while the pages and buttons are still alive as members; the base
  // destructor runs after they are gone.
  if (GetSafeHwnd()) DestroyWindow();
}

BOOL COpenDiskImageMasterDlg::OnInitDialog() {
  COpenDiskInterface::OnInitDialog();
  // Without the timer Next could not come alive on the repair page, so the wizard does not go on.
  if (!SetTimer(1, 500)) {
    AfxMessageBox(IDS_OPEN_TIMER_FAILED, MB_ICONEXCLAMATION);
    DestroyWindow();
    return TRUE;
  }
  CRect frame(0, 0, kFrameWidth, kFrameHeight);
  ::AdjustWindowRectEx(&frame, GetStyle(), FALSE, GetExStyle());
  SetWindowPos(nullptr, 0, 0, frame.Width(), frame.Height(), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  CenterWindow();
  m_banner.Create(IDD_IMAGE_DISK_BANNER, this);
  m_banner.SetWindowPos(nullptr, 0, 0, kFrameWidth, kPageTop, SWP_NOZORDER | SWP_NOACTIVATE);
  m_banner.PlacePicture();
  m_banner.ShowWindow(SW_SHOW);
  const UINT templates[] = {IDD_OPEN_IMAGE_INFO, IDD_OPEN_IMAGE_PATH, IDD_OPEN_IMAGE_REPAIR, IDD_OPEN_IMAGE_SUCCESS};
  for (int i = 0; i < 4; ++i) {
    m_pages[i]->Create(templates[i], this);
    m_pages[i]->SetWindowPos(nullptr, 0, kPageTop, kFrameWidth, kPageHeight, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // The pages cover the banner's lowest strip.
  m_banner.SetWindowPos(&CWnd::wndBottom, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  m_back.SubclassDlgItem(IDC_OPEN_BACK, this);
  m_next.SubclassDlgItem(IDC_OPEN_NEXT, this);
  m_cancel.SubclassDlgItem(IDCANCEL, this);
  // 60 + 140 + 6 = 206; with slots of 100 pixels, Back lands at 290, Next at 390 and Cancel at
  // 500.
  const int y = kPageTop + kPageHeight + 6;
  m_back.SetPosition(kFrameWidth - 3 * 100 - 10, y);
  m_next.SetPosition(kFrameWidth - 2 * 100 - 10, y);
  m_cancel.SetPosition(kFrameWidth - 100, y);
  ShowStep(0);
  m_back.EnableWindow(FALSE);
  SetBannerTitle(IDS_OPEN_TITLE_WELCOME);
  return TRUE;
}

void COpenDiskImageMasterDlg::OnDestroy() {
  KillTimer(1);
  COpenDiskInterface::OnDestroy();
}

BOOL COpenDiskImageMasterDlg::OnHelpInfo(HELPINFO* pHelpInfo) {
  SendImageWizardHelp();
  return COpenDiskInterface::OnHelpInfo(pHelpInfo);
}

// Hides the pages before showing one, as they share the same place in the frame. It sets neither
// the title nor the Back button; callers do that.
void COpenDiskImageMasterDlg::ShowStep(int step) {
  for (COpenDiskInterface* page : m_pages)
    if (page->GetSafeHwnd()) page->ShowWindow(SW_HIDE);
  m_nStep = step;
  m_pages[step]->ShowWindow(SW_SHOW);
  ShowNextOrFinish(&m_next, step == 3);  // the success page ends the wizard
}

void COpenDiskImageMasterDlg::SetBannerTitle(UINT id) {
  m_strTitle = LoadResourceText(id);
  m_banner.SetTitle(m_strTitle);
}

// Does nothing until ValidateImage has run once. Afterwards it polls twice a second: Next is
// enabled if the repair rows are all valid or m_bCanFinish is set; otherwise it is disabled, but
// only on the repair page.
void COpenDiskImageMasterDlg::OnTimer(UINT_PTR nIDEvent) {
  if (nIDEvent != 1 || !m_bChecked) return;
  if (m_repair.IsAllValid() || m_bCanFinish)
    m_next.EnableWindow(TRUE);
  else if (m_nStep == 2)
    m_next.EnableWindow(FALSE);
}

void COpenDiskImageMasterDlg::OnNext() {
  m_back.EnableWindow(TRUE);
  switch (m_nStep) {
    case 0:
      SetBannerTitle(IDS_OPEN_TITLE_PATH);
      ShowStep(m_info.GetNextPage());
      break;
    case 1:
      ValidateImage();
      break;
    case 2:
      if (!m_repair.RewritePartList()) {
        // The old list is kept; the user may try again.
        AfxMessageBox(IDS_OPEN_FILE_ERROR, MB_ICONEXCLAMATION);
        break;
      }
      // By now the list is already replaced. If the image still does not open, the wizard stays on
      // the repair page with the new list in place.
      if (!ImageOpens(m_path.GetPath())) break;
      m_back.EnableWindow(FALSE);
      SetBannerTitle(IDS_OPEN_TITLE_SUCCESS);
      ShowStep(3);
      break;
    case 3:
      m_bDone = TRUE;
      // The base is called directly, which skips the question asked in this class's own OnCancel.
      CDialog::OnCancel();
      break;
    default:
      break;
  }
}

void COpenDiskImageMasterDlg::OnBack() {
  const int step = m_pages[m_nStep]->GetPrevPage();
  if (step < 0) return;
  if (step == 0) {
    SetBannerTitle(IDS_OPEN_TITLE_WELCOME);
    m_back.EnableWindow(FALSE);
  } else if (step == 1) {
    SetBannerTitle(IDS_OPEN_TITLE_PATH_BACK);
    m_next.EnableWindow(TRUE);
    m_repair.Clear();
  }
  ShowStep(step);
}

void COpenDiskImageMasterDlg::OnCancel() {
  if (AfxMessageBox(IDS_OPEN_CANCEL, MB_OKCANCEL | MB_ICONQUESTION) == IDOK) CDialog::OnCancel();
}

// Answers 0 when each part is found, 1 when one is missing, 2 when the list cannot be read or has
// no lines. For 1 and 2 the user has already been told, so ValidateImage only chooses the page.
int COpenDiskImageMasterDlg::CheckPartList(const CString& listPath, const CString& indexPath) {
  std::vector<uint8_t> bytes;
  std::vector<std::string> lines;
  if (!ReadList(listPath, &bytes) || !SplitPartList(bytes, &lines) || lines.empty()) {
    AfxMessageBox(IDS_OPEN_FILE_ERROR, MB_ICONEXCLAMATION);
    m_bBadLine = TRUE;
    return 2;
  }
  // A part is read where it was written or, failing that, beside the index;
  // the first one found in neither place is named.
  for (const std::string& line : lines)
    if (FindImagePart(indexPath, line).empty()) {
      AfxMessageBox(CString(MissingImagePartText(indexPath, line).c_str()), MB_ICONEXCLAMATION);
      return 1;
    }
  return 0;
}

// Tries the image for real: the parts must pass the check and the total must be above zero
// sectors. A missing part gets its own message; other trouble gets the general text, with the
// reader's problem added below if there is one.
bool COpenDiskImageMasterDlg::ImageOpens(const CString& indexPath) {
  CImageFileDeviceWithDecompress probe(indexPath);
  if (probe.CheckParts() && probe.GetTotalSectors() > 0) return true;
  if (probe.IsPartMissing()) {
    AfxMessageBox(CString(probe.GetProblem().c_str()), MB_OK | MB_ICONEXCLAMATION);
    return false;
  }
  CString text = LoadResourceText(IDS_IMAGE_DESTROYED);
  if (text.IsEmpty()) text = "This image has been destroyed. ";
  const std::string& problem = probe.GetProblem();
  if (!problem.empty()) text += CString("\r\n\r\n") + problem.c_str();
  AfxMessageBox(text, MB_OK | MB_ICONEXCLAMATION);
  return false;
}

// Checks the path and moves to the page that suits it. The pages are all hidden first, so each way
// out has to call ShowStep, or the frame would stay blank.
void COpenDiskImageMasterDlg::ValidateImage() {
  m_bChecked = TRUE;
  m_bBadLine = FALSE;
  for (COpenDiskInterface* page : m_pages) page->ShowWindow(SW_HIDE);
  const CString path = m_path.GetPath();
  // The index is only looked at here: opened for the check and closed again.
  HANDLE index = CreateFileByName(NameOfAnsiPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  const bool opened = index != INVALID_HANDLE_VALUE;
  if (opened) ::CloseHandle(index);
  if (opened && path.Right(4) != ".kqi") {
    // A raw image or another tool's: it opens through its reader or not at all,
    // with the snapshot and the backing file it needs asked for first.
    if (!AskImageChoices(this, path)) {
      m_bCanFinish = TRUE;
      ShowStep(1);
      return;
    }
    std::string problem;
    std::unique_ptr<IStorageDevice> other(OpenDiskImageFile(path, &problem));
    if (other && other->GetTotalSectors() > 0) {
      // The device is closed before SetImage opens the same file again.
      other.reset();
      m_success.SetImage(path);
      m_back.EnableWindow(FALSE);
      m_bCanFinish = TRUE;
      SetBannerTitle(IDS_OPEN_TITLE_DONE);
      ShowStep(3);
      return;
    }
  }
  if (!opened || path.Right(4) != ".kqi") {
    m_bCanFinish = TRUE;
    ShowStep(1);
    AfxMessageBox(IDS_OPEN_NOT_AN_IMAGE, MB_ICONEXCLAMATION);
    return;
  }
  const CString listPath = MakePartListName(path).c_str();
  if (listPath.IsEmpty() || !CanOpenForReading(listPath)) {
    AfxMessageBox(IDS_OPEN_NO_PART_LIST, MB_ICONEXCLAMATION);
    SetBannerTitle(IDS_OPEN_TITLE_PATH_AGAIN);
    ShowStep(1);
    return;
  }
  switch (CheckPartList(listPath, path)) {
    case 0:
      if (!ImageOpens(path)) {
        SetBannerTitle(IDS_OPEN_TITLE_PATH_AGAIN);
        ShowStep(1);
        break;
      }
      m_back.EnableWindow(FALSE);
      m_bCanFinish = TRUE;
      SetBannerTitle(IDS_OPEN_TITLE_DONE);
      ShowStep(3);
      break;
    case 1:
      // It may still be TRUE from an earlier check, and then the timer would enable Next over
      // invalid rows.
      m_bCanFinish = FALSE;
      SetBannerTitle(IDS_OPEN_TITLE_REPAIR);
      m_repair.LoadPartList(listPath, path);
      m_repair.GetDlgItem(IDC_SLICE_REMOVE)->EnableWindow(FALSE);
      m_repair.GetDlgItem(IDC_SLICE_LOCATE)->EnableWindow(FALSE);
      m_next.EnableWindow(FALSE);
      ShowStep(2);
      break;
    default:
      ShowStep(1);
      break;
  }
}
