/*
 * Shows the files of a folder, or a given set of nodes, as a report list and as a thumbnail grid
 * over the same m_rows. Whatever replaces or reorders the rows also drops the request queue and
 * the thumbnail cache, since both go by row index. The grid asks for a range of rows by message; a
 * loader thread, running from the constructor on, takes the rows one by one, extracts each file to
 * a temporary path, shrinks the picture and caches it. m_lock keeps rows, queue and cache steady
 * while the loader works. Check changes are passed on to the folder tree and the notify window.
 */
#include "uicontrol/fileselectcontrol/file_list_ctrl.h"

#include <process.h>

#include <new>
#include <string>

#include "filesystem/file_node.h"
#include "platform/memory_use.h"
#include "platform/name_text.h"
#include "recovery/file_saver.h"
#include "uicontrol/fileselectcontrol/browser_runners.h"
#include "uicontrol/fileselectcontrol/file_tree_ctrl.h"
#include "uicontrol/fileselectcontrol/image_window.h"
#include "uicontrol/public/breviary_image_load_callback.h"
#include "uicontrol/public/public_api.h"
#include "uicontrol/public/temp_path_name.h"

namespace {
const UINT kReportListId = 1314;
const UINT kViewButtonId = 1000, kSelectButtonId = 1001, kDeselectButtonId = 1002, kStateButtonId = 1003;
// The two ids must stay adjacent and in this order: CheckMenuRadioItem takes them as the first and
// last of one radio group.
const UINT kViewListId = 1010, kViewThumbnailId = 1011;
// 5 MiB (5,242,880 bytes). A file of exactly this size is still extracted, one byte more is not.
const uint64_t kLargestThumbnailFile = 0x500000;
// A COLORREF holds blue in its high byte, so this is red 206, green 219, blue 239: a pale blue.
const COLORREF kBand = 0xEFDBCE;

// The shell's small system image list, fetched once per process.
CImageList* SystemSmallImages() {
  static CImageList list;
  // If the fetch fails the handle stays null, and the next call tries again.
  if (!list.GetSafeHandle()) {
    SHFILEINFOA info = {};
    HIMAGELIST h = reinterpret_cast<HIMAGELIST>(
        GetShellFileInfo("C:\\", 0, &info, SHGFI_SYSICONINDEX | SHGFI_ICON | SHGFI_SMALLICON));
    // SHGFI_ICON hands out an icon that the caller owns; only the image list is wanted, so the
    // icon is freed here.
    if (info.hIcon) ::DestroyIcon(info.hIcon);
    if (h) list.Attach(h);
  }
  return &list;
}

// A null node or one without properties counts as no folder: SetFolder ignores it as its argument,
// but lists such a child as a file row.
bool IsFolder(CFileNode* node) {
  return node && node->m_properties && (node->m_properties->GetAttributes() & FILE_ATTR_DIRECTORY);
}
}  // namespace

IMPLEMENT_DYNCREATE(CFileListCtrl, CWnd)

BEGIN_MESSAGE_MAP(CFileListCtrl, CWnd)
  ON_WM_CREATE()
  ON_WM_DESTROY()
  ON_WM_SIZE()
  ON_WM_ERASEBKGND()
  ON_BN_CLICKED(kViewButtonId, OnViewButton)
  ON_BN_CLICKED(kSelectButtonId, OnSelectButton)
  ON_BN_CLICKED(kDeselectButtonId, OnDeselectButton)
  ON_BN_CLICKED(kStateButtonId, OnStateButton)
  ON_COMMAND(kViewListId, OnViewList)
  ON_COMMAND(kViewThumbnailId, OnViewThumbnail)
  ON_COMMAND(ID_FILE_PREVIEW, OnPreview)
  ON_MESSAGE(WM_THUMBNAIL_RANGE, OnThumbnailRange)
  ON_MESSAGE(WM_NOTIFYFORMAT, OnNotifyFormat)
END_MESSAGE_MAP()

CFileListCtrl::CFileListCtrl()
    : m_pRoot(nullptr), m_pFileTree(nullptr), m_hFolderItem(nullptr), m_pNotify(nullptr), m_iViewMode(1),
      m_pDevice(nullptr), m_pause(0), m_exited(0), m_stop(0), m_hLoader(nullptr), m_bExtract(1),
      m_hThumbWnd(nullptr) {
  m_rows.reserve(3000);
  // Started last, because the thread uses the flags, the lock and the queue at once. If it can't
  // be started the handle is null, and StopLoader has nothing to wait for.
  m_hLoader = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, LoaderThread, this, 0, nullptr));
}

CFileListCtrl::~CFileListCtrl() {
  StopLoader();
  ClearCache();
}

// Runs twice for a pane that had a window, from PostNcDestroy and again from the destructor; the
// cleared handle makes the second call skip the wait. m_stop ends the loop, and both flags keep
// the loader from taking another item first.
void CFileListCtrl::StopLoader() {
  m_pause = 1;
  m_stop = 1;
  if (m_hLoader) {
    // The loader ends after the item it is loading; the pane must outlive it.
    ::WaitForSingleObject(m_hLoader, INFINITE);
    ::CloseHandle(m_hLoader);
    m_hLoader = nullptr;
  }
}

// The pane deletes itself with its window, so it must be created with new and not be touched after
// its window is destroyed. The destructor repeats the clean-up for a pane that never got a window.
void CFileListCtrl::PostNcDestroy() {
  StopLoader();
  m_viewMenu.DestroyMenu();
  ClearCache();
  delete this;
}

// ---------------------------------------------------------------------------
// Window set-up

LRESULT CFileListCtrl::OnNotifyFormat(WPARAM wParam, LPARAM lParam) {
  // The two views show names in every script; the other children stay ANSI.
  if (lParam != NF_QUERY) return 0;
  const HWND from = reinterpret_cast<HWND>(wParam);
  return from && (from == m_reportList.GetSafeHwnd() || from == m_thumbView.GetSafeHwnd()) ? NFR_UNICODE : NFR_ANSI;
}

int CFileListCtrl::OnCreate(LPCREATESTRUCT lpcs) {
  if (CWnd::OnCreate(lpcs) == -1) return -1;
  m_reportList.SetPane(this);
  if (!m_reportList.CreateEx(0, 0x5000100D, CRect(0, 0, 0, 0), this, kReportListId)) return -1;
  m_reportList.SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES);
  // Asked again now that the list's window is known: it then asks for its
  // rows' texts in UTF-16 (OnNotifyFormat).
  m_reportList.SendMessage(WM_NOTIFYFORMAT, reinterpret_cast<WPARAM>(GetSafeHwnd()), NF_REQUERY);
  m_thumbView.SetPane(this);
  if (!m_thumbView.CreateEx(0, 0x5000100D, CRect(0, 0, 10, 10), this, 0)) return -1;
  m_thumbView.SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES);
  m_thumbView.SendMessage(WM_NOTIFYFORMAT, reinterpret_cast<WPARAM>(GetSafeHwnd()), NF_REQUERY);
  m_thumbView.ShowWindow(SW_HIDE);
  m_thumbView.SetIconMode();
  // The loader thread redraws through this plain handle, because MFC keeps its map of window
  // objects per thread.
  m_hThumbWnd = m_thumbView.GetSafeHwnd();
  static const struct {
    const char* text;
    int width;
  } kColumns[] = {{"File Name", 180},         {"File Size", 100},     {"File Type", 90},
                  {"Modification Time", 140}, {"Creation Time", 140}, {"Last Access Time", 140}};
  for (int i = 0; i < 6; ++i) m_reportList.InsertColumn(i, kColumns[i].text, LVCFMT_LEFT, kColumns[i].width);
  m_reportList.SetImageList(SystemSmallImages(), LVSIL_SMALL);
  // Both views get the same vector, so an index means the same node in either, and a selection can
  // be carried from one to the other.
  m_reportList.SetRows(&m_rows);
  m_thumbView.SetRows(&m_rows);
  m_thumbView.SetCache(&m_cache, &m_lock);
  m_viewMenu.CreatePopupMenu();
  m_viewMenu.AppendMenu(MF_STRING, kViewListId, "List");
  m_viewMenu.AppendMenu(MF_STRING, kViewThumbnailId, "Thumbnail");
  m_viewMenu.CheckMenuRadioItem(kViewListId, kViewThumbnailId, kViewListId, MF_BYCOMMAND);
  return 0;
}

// WM_DESTROY reaches the pane before its children are destroyed, so the loader loses the handle
// while the thumbnail window still exists. The thread itself runs on until StopLoader.
void CFileListCtrl::OnDestroy() {
  m_hThumbWnd = nullptr;
  CWnd::OnDestroy();
}

// Does nothing when the button exists, so the Create functions may be called again. The callers' x
// positions step by the button width of 75 (3, 78, 153, 228), and 3 + 24 pixels of height fit in
// the 30 pixel band.
void CFileListCtrl::CreateToolButton(CButtonPlus& button, UINT id, UINT n, UINT h, UINT p, UINT d, int x) {
  if (button.GetSafeHwnd()) return;
  button.Create("", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(0, 0, 75, 24), this, id);
  button.OwerLoadBitmap(n, h, p, d);
  button.SetPosition(x, 3);
}

void CFileListCtrl::CreateViewButton() { CreateToolButton(m_viewButton, kViewButtonId, 192, 193, 194, 195, 3); }
void CFileListCtrl::CreateSelectButton() { CreateToolButton(m_selectButton, kSelectButtonId, 196, 197, 198, 199, 78); }
void CFileListCtrl::CreateDeselectButton() {
  CreateToolButton(m_deselectButton, kDeselectButtonId, 200, 201, 202, 203, 153);
}

// Call this after the other three Create functions: the tool tip is made here once, and only
// buttons that exist by then get a tip. The legend runner is also looked up just here, so setting
// one later does not enable the button by itself.
void CFileListCtrl::CreateStateButton() {
  CreateToolButton(m_stateButton, kStateButtonId, 204, 205, 206, 207, 228);
  // Without the application's legend there is nothing to show.
  m_stateButton.EnableWindow(GetAttributesStatesRunner() != nullptr);
  if (!m_toolTip.GetSafeHwnd() && m_toolTip.Create(this, TTS_NOPREFIX)) {
    const struct {
      CButtonPlus* button;
      UINT text;
    } tips[] = {{&m_viewButton, 293}, {&m_selectButton, 294}, {&m_deselectButton, 295}, {&m_stateButton, 296}};
    for (const auto& t : tips)
      if (t.button->GetSafeHwnd()) m_toolTip.AddTool(t.button, t.text);
  }
}

BOOL CFileListCtrl::PreTranslateMessage(MSG* pMsg) {
  // The tool tip control sees the buttons' mouse messages only when they are relayed to it;
  // without this no tip appears.
  if (m_toolTip.GetSafeHwnd()) m_toolTip.RelayEvent(pMsg);
  return CWnd::PreTranslateMessage(pMsg);
}

void CFileListCtrl::OnSize(UINT nType, int cx, int cy) {
  CWnd::OnSize(nType, cx, cy);
  // The top 30 pixels belong to the buttons: a height of 200 leaves 170 for the views, and 30 or
  // less leaves 0 rather than a negative height.
  const int h = cy > 30 ? cy - 30 : 0;
  if (m_reportList.GetSafeHwnd()) m_reportList.MoveWindow(0, 30, cx, h);
  if (m_thumbView.GetSafeHwnd()) m_thumbView.MoveWindow(0, 30, cx, h);
}

BOOL CFileListCtrl::OnEraseBkgnd(CDC* pDC) {
  CRect rc;
  GetClientRect(&rc);
  // Only the button band is painted, as the views cover the rest. Returning TRUE keeps the default
  // erase from running, which would flicker.
  pDC->FillSolidRect(0, 0, rc.Width(), 30, kBand);
  return TRUE;
}

// ---------------------------------------------------------------------------
// Rows

void CFileListCtrl::ClearCache() {
  for (auto& e : m_cache) delete e.second.image;
  m_cache.clear();
}

// Expects the new rows in m_rows and m_lock held. It selects and scrolls to the first row in both
// views, so either can be shown next.
void CFileListCtrl::FillViews() {
  const int count = static_cast<int>(m_rows.size());
  if (m_reportList.GetSafeHwnd()) {
    m_reportList.SetRows(&m_rows);
    // The flag keeps the list from repainting by itself even though every row may have changed, so
    // the Invalidate below is needed.
    m_reportList.SetItemCountEx(count, LVSICF_NOINVALIDATEALL);
    m_reportList.Invalidate();
    if (count > 0) {
      m_reportList.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
      m_reportList.EnsureVisible(0, FALSE);
    }
  }
  if (m_thumbView.GetSafeHwnd()) {
    m_thumbView.SetRows(&m_rows);
    m_thumbView.SetCache(&m_cache, &m_lock);
    m_thumbView.SetSourceDevice(m_pDevice);
    m_thumbView.SetItemCountEx(count, LVSICF_NOINVALIDATEALL);
    if (m_thumbView.IsWindowVisible()) m_thumbView.ArrangeCells();  // else when it is shown
    m_thumbView.Invalidate();
    if (count > 0) {
      m_thumbView.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
      m_thumbView.EnsureVisible(0, FALSE);
    }
  }
}

void CFileListCtrl::SetFolder(CFileNode* pFolder) {
  if (!IsFolder(pFolder)) return;
  bool whole = true;
  {
    CSingleLock hold(&m_lock, TRUE);
    // The count goes to 0 before the rows do, so the view is not left with items whose rows are
    // gone.
    if (m_thumbView.GetSafeHwnd()) m_thumbView.SetItemCount(0);
    m_rows.clear();
    // Queued numbers and cache keys are row indexes; kept over, row 5 of the old folder would lend
    // its thumbnail to row 5 of the new one.
    m_queue.Clear();
    ClearCache();
    try {
      lmx::MemoryUseScope use(lmx::MemoryUse::kFolderRows);
      for (CFileNode* c = pFolder->m_firstChild; c; c = c->m_nextSibling)
        if (!IsFolder(c)) m_rows.push_back(c);
    } catch (const std::bad_alloc&) {
      whole = false;  // the rows had so far are shown
    }
    FillViews();
  }
  // Shown after the lock is released: the box stays open until the user answers, and the loader
  // would be blocked all that time.
  if (!whole) AfxMessageBox(FolderRowsOutOfMemoryText(m_rows.size()).c_str(), MB_OK | MB_ICONWARNING);
}

void CFileListCtrl::ShowFolderOfItem(CFileSystemNode* pRoot, HTREEITEM hItem, CFileNode* pFolder) {
  m_pRoot = pRoot;
  m_hFolderItem = hItem;
  SetFolder(pFolder);
}

void CFileListCtrl::SetNodes(CFileSystemNode* pRoot, const std::vector<CFileNode*>& nodes) {
  CSingleLock hold(&m_lock, TRUE);
  m_pRoot = pRoot;
  // These nodes need not share a folder, so there is no tree item to refresh; RefreshTreeImages
  // does nothing while this is null.
  m_hFolderItem = nullptr;
  if (m_thumbView.GetSafeHwnd()) m_thumbView.SetItemCount(0);
  m_rows.assign(nodes.begin(), nodes.end());
  m_queue.Clear();
  ClearCache();
  FillViews();
}

void CFileListCtrl::DeleteAllItems() {
  {
    CSingleLock hold(&m_lock, TRUE);
    m_rows.clear();
    m_queue.Clear();
    ClearCache();
    if (m_reportList.GetSafeHwnd()) m_reportList.SetItemCount(0);
    if (m_thumbView.GetSafeHwnd()) m_thumbView.SetItemCount(0);
    m_thumbView.SetRows(nullptr);
  }
  ShowListView();
  m_thumbView.SetRows(&m_rows);
}

// Sorting gives the nodes new indexes, so queue and cache are dropped. When SortFileRows answers
// false they are kept. Only the thumbnail view is repainted here.
bool CFileListCtrl::SortRows(int column, int descending) {
  CSingleLock hold(&m_lock, TRUE);
  if (!SortFileRows(m_rows, column, descending)) return false;
  m_queue.Clear();
  ClearCache();
  if (m_thumbView.GetSafeHwnd()) m_thumbView.Invalidate(TRUE);
  return true;
}

// Answers nullptr for the -1 that GetNextItem gives when nothing is selected, which the view
// switches rely on.
CFileNode* CFileListCtrl::GetNodeAt(int index) {
  if (index < 0 || index >= static_cast<int>(m_rows.size())) return nullptr;
  return m_rows[index];
}

CListCtrl* CFileListCtrl::GetVisibleView() {
  // Mode 2 is the thumbnail view and mode 1 the list; another value falls back to the list.
  if (m_iViewMode == 2) return &m_thumbView;
  return &m_reportList;
}

int CFileListCtrl::GetCurrentItem() {
  if (m_iViewMode != 1 && m_iViewMode != 2) return 0;
  return GetVisibleView()->GetNextItem(-1, LVNI_SELECTED);
}

// Selects the node in the visible view and answers nonzero when it was found. Without a tree just
// the current rows are searched. With one, the parent folder is selected in the tree in either
// case, and if the rows lacked the node, that folder is loaded and searched again.
int CFileListCtrl::LocateNode(CFileNode* pNode) {
  auto find = [this](CFileNode* n) -> int {
    if (m_iViewMode == 1) return m_reportList.FindAndSelect(n);
    if (m_iViewMode == 2) return m_thumbView.FindAndSelect(n);
    return 0;
  };
  if (m_iViewMode != 1 && m_iViewMode != 2) return 0;
  if (!m_pFileTree) return find(pNode);
  const int found = find(pNode);
  HTREEITEM item = nullptr;
  if (pNode) m_pFileTree->GetTree().SelectNode(pNode->m_parent, &item);
  if (found) return 1;
  ShowFolderOfItem(m_pRoot, item, pNode ? pNode->m_parent : nullptr);
  return find(pNode);
}

// ---------------------------------------------------------------------------
// Checks

void CFileListCtrl::RefreshTreeImages() {
  if (m_pFileTree && m_hFolderItem) m_pFileTree->RefreshItemAndRelatives(m_hFolderItem);
}

void CFileListCtrl::NotifyChecks() {
  // SendMessage returns after the receiver has handled the change, so the caller goes on with the
  // notify window up to date.
  if (m_pNotify && m_pNotify->GetSafeHwnd()) m_pNotify->SendMessage(WM_CHECK_STATE_CHANGED, 0, 0);
}

void CFileListCtrl::ToggleNodeCheck(CFileNode* pNode) {
  if (m_pRoot && pNode) m_pRoot->ToggleCheck(pNode, FALSE);
  RefreshTreeImages();
  NotifyChecks();
}

void CFileListCtrl::SetAllChecks(int check) {
  CWaitCursor wait;
  if (m_pRoot) {
    // Only rows that the report list counts are changed: with 100 items over 250 rows the first
    // 100 nodes get the check, and without a list window none does.
    const size_t count = m_reportList.GetSafeHwnd() ? static_cast<size_t>(m_reportList.GetItemCount()) : 0;
    if (count < m_rows.size()) {
      SetRowChecks(std::vector<CFileNode*>(m_rows.begin(), m_rows.begin() + static_cast<ptrdiff_t>(count)), check);
    } else {
      SetRowChecks(m_rows, check);
    }
  }
  GetVisibleView()->Invalidate(TRUE);
  RefreshTreeImages();
  NotifyChecks();
}

// ---------------------------------------------------------------------------
// Commands and views

BOOL CFileListCtrl::BuildContextMenu(CMenu* pMenu) {
  if (!pMenu->CreatePopupMenu()) return FALSE;
  pMenu->AppendMenu(MF_STRING, ID_CONTEXT_PREVIEW, "Preview");
  pMenu->AppendMenu(MF_STRING, ID_CONTEXT_RECOVERY, "Recovery");
  // A pane with a tree shows the folder already, so Locate is offered only where no tree is
  // attached.
  if (!m_pFileTree) {
    CString locate;
    locate.LoadString(291);
    pMenu->AppendMenu(MF_STRING, ID_CONTEXT_LOCATE, locate);
  }
  pMenu->AppendMenu(MF_STRING, ID_CONTEXT_IMAGE_FILES, "Image the selected files' sectors...");
  AppendPropertiesItem(pMenu, ID_CONTEXT_PROPERTIES);
  return TRUE;
}

void CFileListCtrl::ShowContextMenu() {
  if (!m_pNotify) return;
  CMenu menu;
  if (!BuildContextMenu(&menu)) return;
  CPoint pt;
  ::GetCursorPos(&pt);
  // The commands go to the notify window, since this pane's message map has no handler for the
  // ID_CONTEXT ids. The View menu, in contrast, is tracked with the pane as its owner.
  menu.TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, pt.x, pt.y, m_pNotify);
  menu.DestroyMenu();
}

void CFileListCtrl::OnViewButton() {
  if (!m_viewButton.GetSafeHwnd()) return;
  CRect rc;
  m_viewButton.GetWindowRect(&rc);
  m_viewMenu.TrackPopupMenu(TPM_LEFTALIGN | TPM_LEFTBUTTON, rc.left, rc.bottom + 1, this);
}

void CFileListCtrl::OnSelectButton() { SetAllChecks(1); }
void CFileListCtrl::OnDeselectButton() { SetAllChecks(0); }

void CFileListCtrl::OnStateButton() {
  if (AttributesStatesRunner run = GetAttributesStatesRunner()) run(this);
}

void CFileListCtrl::OnViewList() { ShowListView(); }
void CFileListCtrl::OnViewThumbnail() { ShowThumbnailView(); }

void CFileListCtrl::OnPreview() {
  if (m_pNotify && m_pNotify->GetSafeHwnd()) m_pNotify->SendMessage(WM_COMMAND, ID_FILE_PREVIEW, 0);
}

void CFileListCtrl::ShowListView() {
  if (m_viewMenu.GetSafeHmenu())
    m_viewMenu.CheckMenuRadioItem(kViewListId, kViewThumbnailId, kViewListId, MF_BYCOMMAND);
  if (!m_reportList.GetSafeHwnd()) return;
  const int sel = m_thumbView.GetSafeHwnd() ? m_thumbView.GetNextItem(-1, LVNI_SELECTED) : -1;
  // Carries the selection over, while the thumbnail view can still be asked for it. With nothing
  // selected the list keeps its own.
  if (CFileNode* n = GetNodeAt(sel)) m_reportList.FindAndSelect(n);
  m_thumbView.ShowWindow(SW_HIDE);
  // IsWindowVisible is also false while a parent window is hidden, so the mode is then set again
  // even if the list was the current view.
  if (!m_reportList.IsWindowVisible()) {
    m_reportList.ShowWindow(SW_SHOW);
    m_iViewMode = 1;
  }
}

void CFileListCtrl::ShowThumbnailView() {
  if (m_viewMenu.GetSafeHmenu())
    m_viewMenu.CheckMenuRadioItem(kViewListId, kViewThumbnailId, kViewThumbnailId, MF_BYCOMMAND);
  if (!m_thumbView.GetSafeHwnd()) return;
  const int sel = m_reportList.GetNextItem(-1, LVNI_SELECTED);
  if (CFileNode* n = GetNodeAt(sel)) m_thumbView.FindAndSelect(n);
  {
    CSingleLock hold(&m_lock, TRUE);
    // Thumbnails are made afresh at each switch to this view, including rows whose earlier attempt
    // gave no picture.
    ClearCache();
  }
  m_reportList.ShowWindow(SW_HIDE);
  if (!m_thumbView.IsWindowVisible()) {
    m_thumbView.ShowWindow(SW_SHOW);
    m_iViewMode = 2;
  }
  CRect rc;
  GetClientRect(&rc);
  // Runs OnSize with a width one pixel larger than the real one, say 401 for 400, so that
  // MoveWindow really changes the views' size and they lay themselves out again. The pane's own
  // window keeps its size.
  SendMessage(WM_SIZE, SIZE_RESTORED, MAKELPARAM(rc.Width() + 1, rc.Height()));
  // FillViews leaves out the arranging while this view is hidden, so it is made up for here.
  m_thumbView.ArrangeCells();
}

// The flag is cleared before the lock is taken. The loader holds the lock during a whole load, so
// once this returns after switching off, no extraction is running and LoadThumbnail drops later
// items.
void CFileListCtrl::EnableThumbnailExtraction(BOOL bEnable) {
  m_bExtract = bEnable ? 1 : 0;
  if (!bEnable) {
    CSingleLock hold(&m_lock, TRUE);
    m_queue.Clear();
  }
}

size_t CFileListCtrl::QueuedRequests() {
  CSingleLock hold(&m_lock, TRUE);
  return m_queue.Size();
}

size_t CFileListCtrl::CachedThumbnails() {
  CSingleLock hold(&m_lock, TRUE);
  size_t n = 0;
  // An entry with a null image marks a row that was tried and gave no picture; it is not counted.
  for (auto& e : m_cache)
    if (e.second.image) ++n;
  return n;
}

// ---------------------------------------------------------------------------
// Thumbnails

LRESULT CFileListCtrl::OnThumbnailRange(WPARAM wParam, LPARAM lParam) {
  if (!m_thumbView.GetSafeHwnd() || !m_thumbView.IsWindowVisible()) return 0;
  // With extraction off no file may be written: the view keeps its icons.
  if (!m_bExtract) return 0;
  CSingleLock hold(&m_lock, TRUE);
  m_pause = 1;
  // Rows with a cache entry are passed over, also those with a null image, so a file that gave no
  // thumbnail is not extracted again at every repaint.
  m_queue.AddRange(static_cast<int>(wParam), static_cast<int>(lParam),
                   [this](int i) { return m_cache.find(i) != m_cache.end(); });
  m_pause = 0;
  return 0;
}

unsigned __stdcall CFileListCtrl::LoaderThread(void* arg) {
  static_cast<CFileListCtrl*>(arg)->LoaderLoop();
  return 0;
}

void CFileListCtrl::LoaderLoop() {
  // Short of memory a thumbnail is not made: its row keeps the icon.
  lmx::MemoryUseScope use(lmx::MemoryUse::kPreview);
  // Each pass handles one item. After a finished one the next follows at once; with an empty queue
  // or a requeued item the thread sleeps 100 ms, so a busy file is not retried in a tight loop.
  for (;;) {
    bool loaded = false;
    int item = -1;
    if (!m_pause && !m_stop) {
      // Held through the whole load, so the row index stays valid until the result is cached. A
      // folder change or sort on the user-interface thread waits for that one item.
      CSingleLock hold(&m_lock, TRUE);
      try {
        if (m_queue.Pop(&item)) loaded = LoadThumbnail(item);
      } catch (const std::bad_alloc&) {
        loaded = false;
      }
    }
    if (loaded) {
      // Sent with the lock released: SendMessage waits for the user-interface thread, which may
      // itself be waiting for m_lock. The handle is copied because OnDestroy can clear it between
      // the test and the calls, and the count is asked for because the rows may have changed
      // since.
      HWND view = m_hThumbWnd;
      if (view && item < static_cast<int>(::SendMessageA(view, LVM_GETITEMCOUNT, 0, 0)))
        ::SendMessageA(view, LVM_REDRAWITEMS, item, item);
      continue;
    }
    if (m_stop) break;
    ::Sleep(100);
  }
  ::OutputDebugStringA("Exit thread. \n");
  m_exited = 1;
}

// Takes ownership of the image: it is stored, or deleted when the index is out of range. A null
// image is stored too and marks the row as done. The caller holds m_lock.
void CFileListCtrl::CacheEntry(int index, Gdiplus::Image* image) {
  if (index < 0 || index >= static_cast<int>(m_rows.size())) {
    delete image;
    return;
  }
  THUMBNAIL_ENTRY& e = m_cache[index];
  delete e.image;
  e.node = m_rows[index];
  e.image = image;
}

// True means the item is finished, with or without a picture; false means it was put back in the
// queue because its file is in use.
bool CFileListCtrl::LoadThumbnail(int index) {
  if (!m_bExtract) return true;  // dropped: nothing is written while extraction is off
  CFileNode* node = GetNodeAt(index);
  // The node's mutex first, without waiting: a preview of the same file may
  // hold it while its worker waits for this thread's user-interface thread.
  HANDLE mutex = node ? ::CreateMutexA(nullptr, FALSE, NodeMutexName(node).c_str()) : nullptr;
  // Without a node or a mutex the load goes on unguarded; a null node then ends as an entry
  // without a picture.
  if (mutex) {
    const DWORD r = ::WaitForSingleObject(mutex, 0);
    // WAIT_ABANDONED also grants the mutex: its last owner ended without releasing it.
    if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED) {
      ::CloseHandle(mutex);
      m_queue.Requeue(index);
      return false;
    }
  }
  CTempPathNameSignle* holder = CTempPathNameSignle::GetInstance();
  CString path;
  try {
    path = holder->GetTempPathName();
    if (path.IsEmpty() || !ExtractForThumbnail(index, path)) {
      CacheEntry(index, nullptr);
    } else {
      MakeThumbnail(index, path);
    }
  } catch (...) {
    ::OutputDebugStringA("catch breviary image exception.\n");
    try {
      // Marks the row as tried, so it is not requested over and over. Adding the entry can itself
      // run out of memory, hence the inner try.
      CacheEntry(index, nullptr);
    } catch (const std::bad_alloc&) {
      // asked for again when shown
    }
  }
  // Runs after success, failure and exception alike, and before the mutex is released.
  if (!path.IsEmpty()) holder->DeleteTempFiles(path);
  if (mutex) {
    ::ReleaseMutex(mutex);
    ::CloseHandle(mutex);
  }
  return true;
}

// True means go on to MakeThumbnail, not that a file was written: files that are too large or
// encrypted answer true with nothing extracted. False makes the caller store an entry without a
// picture.
bool CFileListCtrl::ExtractForThumbnail(int index, const CString& path) {
  CFileNode* node = GetNodeAt(index);
  IFileProperties* p = node ? node->m_properties : nullptr;
  if (!p) return false;  // a row without properties has no file to show
  if (p->GetSize() > kLargestThumbnailFile || (p->GetAttributes() & FILE_ATTR_ENCRYPTED)) return true;
  CBreviaryImageLoadCallback callback;
  RecoverFileParams params;
  params.result = SAVE_FAILED;
  params.threadResult = 0;
  params.callback = &callback;
  params.device = m_pDevice;
  params.node = node;
  std::string out = NameOfAnsiPath(static_cast<LPCSTR>(path));  // the saver takes names
  // The parameters point into this string's own buffer, so it must stay alive and unchanged until
  // the saver returns.
  params.outputPath = &out[0];
  params.partialFiles = 0;
  if (!m_pDevice || !RecoverFileLocked(&params)) {
    ::OutputDebugStringA("Recover file failed\n");
    return false;
  }
  return true;
}

void CFileListCtrl::MakeThumbnail(int index, const CString& path) {
  const WideText wide = WidePath(NameOfAnsiPath(path).c_str());
  // GDI+ decodes the whole picture as it loads it: a small file that declares
  // a huge picture would take all memory, so such a file keeps its icon.
  uint64_t dw = 0, dh = 0;
  // Only a header that can be read is judged here; when none is found GDI+ decides below whether
  // the file is a picture.
  if (ReadPictureHeaderSize(path, &dw, &dh) && (dw == 0 || dh == 0 || dw * dh > kMaxPreviewPixels)) {
    CacheEntry(index, nullptr);
    return;
  }
  Gdiplus::Image* image = Gdiplus::Image::FromFile(wide.c_str());
  // FromFile can return an object that failed to load, so its status is tested as well as the
  // pointer. Zero sides are turned away before the size is worked out from them.
  if (!image || image->GetLastStatus() != Gdiplus::Ok || image->GetWidth() == 0 || image->GetHeight() == 0) {
    delete image;
    CacheEntry(index, nullptr);
    return;
  }
  unsigned w = 0, h = 0;
  ThumbnailSize(image->GetWidth(), image->GetHeight(), &w, &h);
  Gdiplus::Image* thumb = image->GetThumbnailImage(w, h, nullptr, nullptr);
  // GDI+ keeps the file open as long as the image made from it lives, so it must go before
  // LoadThumbnail deletes the temporary file. The thumbnail is an image of its own.
  delete image;
  if (!thumb || thumb->GetLastStatus() != Gdiplus::Ok) {
    ::OutputDebugStringA("create breviary image failed.\n");
    delete thumb;
    CacheEntry(index, nullptr);
    return;
  }
  // The cache owns the thumbnail from here on and deletes it when the entry is replaced or
  // cleared.
  CacheEntry(index, thumb);
}
