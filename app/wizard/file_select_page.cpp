/*
 * Puts a recovered file tree on screen and carries out the commands on it: find, search, preview,
 * save, locate, properties and imaging. SetFileTree gives the root to the tree pane, and the lists
 * and search results then refer to nodes the page owns, so ClearFileTree empties the views before
 * it frees them. Tick and tab messages lead to UpdateTotals, which recounts from the root. Preview
 * and single-file save find their node through GetSelectedListNode in the list of the front tab.
 * The controller supplies the source device and may be null. OnDestroy must release the tree while
 * the child windows still exist.
 */
#include "app/wizard/file_select_page.h"

#include <cstring>

#include "app/findsearch/find_file_dlg.h"
#include "app/findsearch/search_file_dlg.h"
#include "app/imagewizard/image_disk_master_dlg.h"
#include "app/properties/properties_dlg.h"
#include "app/resource_text.h"
#include "app/wizard/preview_copy.h"
#include "app/wizard/recovering_dlg.h"
#include "app/wizard/save_pages.h"
#include "app/wizard/volume_select_page.h"
#include "platform/name_text.h"
#include "recovery/file_saver.h"
#include "recovery/rescue_plan.h"
#include "res/resource.h"
#include "uicontrol/public/public_api.h"

namespace {
const COLORREF kPanel = RGB(188, 229, 255);
const UINT kTabStripId = 1314;

void Tell(UINT id, UINT icon) { AfxMessageBox(LoadResourceText(id), MB_OK | icon); }
}  // namespace

BEGIN_MESSAGE_MAP(CFileSelectPage, CWizardPage)
  ON_WM_CREATE()
  ON_WM_DESTROY()
  ON_BN_CLICKED(IDC_FIND_FILES, OnFind)
  ON_BN_CLICKED(IDC_SEARCH_FILES, OnSearch)
  ON_COMMAND(ID_FILE_PREVIEW, OnPreview)
  ON_COMMAND(ID_CONTEXT_PREVIEW, OnPopupPreview)
  ON_COMMAND(ID_CONTEXT_RECOVERY, OnRecoverFile)
  ON_COMMAND(ID_CONTEXT_LOCATE, OnLocate)
  ON_COMMAND(ID_CONTEXT_IMAGE_FILES, OnImageSelectedFiles)
  ON_COMMAND(ID_PROPERTIES, OnTreeProperties)
  ON_COMMAND(ID_CONTEXT_PROPERTIES, OnListProperties)
  ON_BN_CLICKED(IDC_TROUBLESHOOTING, OnTroubleshooting)
  ON_MESSAGE(WM_CHECK_STATE_CHANGED, OnCheckStateChanged)
  ON_MESSAGE(WM_TAB_CHANGED, OnTabChanged)
END_MESSAGE_MAP()

CFileSelectPage::CFileSelectPage()
    : m_findButton(IDB_FIND_N, IDB_FIND_H, IDB_FIND_P, IDB_FIND_D),
      m_searchButton(IDB_SEARCH_N, IDB_SEARCH_H, IDB_SEARCH_P, IDB_SEARCH_D),
      m_previewButton(IDB_PREVIEW_N, IDB_PREVIEW_H, IDB_PREVIEW_P, IDB_PREVIEW_D),
      m_troubleButton(IDB_TROUBLE_N, IDB_TROUBLE_H, IDB_TROUBLE_P, IDB_TROUBLE_D),
      m_pContainer(nullptr),
      m_pSearchList(nullptr),
      m_pController(nullptr),
      m_pRoot(nullptr) {
  // A positive height asks for a cell of 15 units including its leading, which fits the
  // 18-unit-high prompt strip in DrawPage.
  m_font.CreateFont(15, 0, 0, 0, FW_NORMAL, FALSE, FALSE, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                    DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, "Arial");
}

// The panes are gone by now (their windows deleted them); the tree was freed
// while they still existed (OnDestroy).
CFileSelectPage::~CFileSelectPage() {
  // A window still open is destroyed here and not left to the base destructor, because virtual
  // dispatch would by then stop at the base class and OnDestroy, which frees the tree, would not
  // run.
  if (GetSafeHwnd()) DestroyWindow();
}

BOOL CFileSelectPage::PreCreateWindow(CREATESTRUCT& cs) {
  if (!CWizardPage::PreCreateWindow(cs)) return FALSE;
  // Clipping the children keeps DrawPage's panel fill from painting over the tab strip and the
  // buttons.
  cs.style |= WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
  cs.dwExStyle = 0;
  return TRUE;
}

// Shared by the browser's list and the search list, so that both offer the same check images and
// buttons and notify the same window.
void CFileSelectPage::SetUpList(CFileListCtrl* pList) {
  pList->m_reportList.CreateStateImageList(IDB_LIST_CHECKS);
  pList->CreateViewButton();
  pList->CreateSelectButton();
  pList->CreateDeselectButton();
  pList->CreateStateButton();
  pList->SetNotifyWindow(this);
}

// The container is added before the search list, and that order matches the numbers given to
// AddTab: 0 here, 1 in OnSearch. The search list exists from the start but gets a tab only once a
// search is confirmed. If the strip cannot be created, both pane pointers stay null, which the
// getters and commands have to expect.
void CFileSelectPage::CreateTabAndPanes() {
  if (!m_tab.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 0, 0), this, kTabStripId)) return;
  m_pContainer = new CFileSelectCtrlContainer;
  m_tab.AddWindow(m_pContainer);
  if (!m_pContainer->GetSafeHwnd()) {
    m_pContainer = nullptr;  // a failed creation deletes the frame
  } else {
    CFileTreeCtrl* tree = m_pContainer->GetFileTreeCtrl();
    CFileListCtrl* list = m_pContainer->GetFileListCtrl();
    if (tree) {
      tree->GetTree().SetImageLists(IDB_LIST_CHECKS, IDB_FOLDER_PICTURES);
      tree->SetNotifyWindow(this);
      tree->SetFileListCtrl(list);
    }
    if (list) {
      SetUpList(list);
      // Completes the link in both directions. The tree may be null here, since the two panes are
      // tested separately.
      list->SetFileTreeCtrl(tree);
    }
  }
  m_pSearchList = new CFileListCtrl;
  m_tab.AddWindow(m_pSearchList);
  // As with the container, only the pointer is dropped and nothing is deleted, because the object
  // goes with its window.
  if (!m_pSearchList->GetSafeHwnd())
    m_pSearchList = nullptr;
  else
    SetUpList(m_pSearchList);
  m_tab.AddTab("Files", 0);
  m_tab.SelectTab(0);
}

// The buttons start with empty rectangles and are placed by SetPosition. BS_OWNERDRAW leaves their
// look to the four bitmaps each was given in the constructor.
void CFileSelectPage::CreateButtons() {
  const DWORD style = WS_CHILD | WS_VISIBLE | BS_OWNERDRAW;
  const CRect none(0, 0, 0, 0);
  m_findButton.Create("", style, none, this, IDC_FIND_FILES);
  m_searchButton.Create("", style, none, this, IDC_SEARCH_FILES);
  // This button carries a command id. BN_CLICKED is notification code 0, so its click arrives
  // through the ON_COMMAND entry for ID_FILE_PREVIEW, the same one that OnPopupPreview uses.
  m_previewButton.Create("", style, none, this, ID_FILE_PREVIEW);
  m_troubleButton.Create("", style, none, this, IDC_TROUBLESHOOTING);
  m_findButton.SetPosition(40, 0);
  m_searchButton.SetPosition(186, 0);
  m_previewButton.SetPosition(300, 0);
  m_troubleButton.SetPosition(414, 0);
  // Preview needs a viewer.
  m_previewButton.EnableWindow(HasPreviewViewer());
}

int CFileSelectPage::OnCreate(LPCREATESTRUCT lpCreateStruct) {
  if (CWizardPage::OnCreate(lpCreateStruct) == -1) return -1;
  CreateTabAndPanes();
  CreateButtons();
  return 0;
}

void CFileSelectPage::OnDestroy() {
  // While the panes and their loaders still exist: afterwards the lists
  // have deleted themselves with their windows.
  ClearFileTree();
  if (m_pController) m_pController->ViewDestroyed(this);
  // Both go with their windows.
  m_pContainer = nullptr;
  // A parent gets WM_DESTROY before its children do, so both panes still exist at this point.
  // Clearing the pointers now means that a handler running later in the teardown finds null and
  // not a deleted object.
  m_pSearchList = nullptr;
  CWizardPage::OnDestroy();
}

// WM_INITMENUPOPUP arrives just before a popup is shown, with the menu's handle in wParam, so the
// entry is greyed in time. A menu without that id is left unchanged.
LRESULT CFileSelectPage::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // The lists' context menus are tracked with this page as their owner.
  if (message == WM_INITMENUPOPUP && !HasPreviewViewer())
    ::EnableMenuItem(reinterpret_cast<HMENU>(wParam), ID_CONTEXT_PREVIEW, MF_BYCOMMAND | MF_GRAYED);
  return CWizardPage::WindowProc(message, wParam, lParam);
}

// The margins match DrawPage. In a client area of 800 x 600 the strip is 702 x 510 at (49, 64) and
// ends at y = 574, exactly where the 26-unit line with the totals begins.
void CFileSelectPage::OnClientSize(int w, int h) {
  if (m_tab.GetSafeHwnd()) m_tab.MoveWindow(49, 64, w - 98, h - 90);
}

void CFileSelectPage::DrawPage(CDC* pDC) {
  CRect rc;
  GetClientRect(&rc);
  const int w = rc.Width(), h = rc.Height();
  CBrush brush;
  brush.CreateSolidBrush(kPanel);
  CBrush* oldBrush = pDC->SelectObject(&brush);
  CPen* oldPen = static_cast<CPen*>(pDC->SelectStockObject(NULL_PEN));
  // The rectangle drawn next covers everything from y = 60 down, so only the upper corners stay
  // rounded. The null pen leaves both shapes without an outline.
  pDC->RoundRect(43, 41, w - 43, h, 10, 10);
  pDC->Rectangle(43, 60, w - 43, h);
  // The local brush is deleted when the function ends, and GDI does not delete an object that is
  // still selected into a device context, so the old ones go back first.
  pDC->SelectObject(oldPen);
  pDC->SelectObject(oldBrush);
  CFont* oldFont = pDC->SelectObject(&m_font);
  pDC->SetBkColor(kPanel);
  CRect top(56, 44, w - 56, 62);
  pDC->DrawText(LoadResourceText(IDS_FILE_SELECT_PROMPT), &top, DT_LEFT | DT_SINGLELINE);
  CRect bottom(56, h - 26, w - 56, h);
  // Both lines share one rectangle, the totals aligned left and the selection right.
  pDC->DrawText(m_strTotals, &bottom, DT_LEFT | DT_SINGLELINE | DT_VCENTER);
  pDC->DrawText(m_strSelection, &bottom, DT_RIGHT | DT_SINGLELINE | DT_VCENTER);
  pDC->SelectObject(oldFont);
}

// Takes ownership of pRoot. It must not be the tree already shown, because ClearFileTree frees
// that one before the new root is stored. Null just clears the page.
void CFileSelectPage::SetFileTree(CFileSystemNode* pRoot) {
  ClearFileTree();
  if (!pRoot) return;
  IStorageDevice* device = m_pController ? m_pController->GetSourceDevice() : nullptr;
  // A temporary folder on the source volume would take the thumbnails'
  // copies: the lists show icons then.
  const BOOL thumbnails = ThumbnailsAllowed();
  // Done before SetRoot, so that the lists have the right device and thumbnail setting before the
  // new nodes can reach them. Either list is null if its pane could not be created.
  for (CFileListCtrl* list : {GetFileList(), m_pSearchList}) {
    if (!list) continue;
    list->SetSourceDevice(device);
    list->EnableThumbnailExtraction(thumbnails);
  }
  m_pRoot = pRoot;
  if (CFileTreeCtrl* tree = GetFileTree()) tree->SetRoot(pRoot);
  UpdateTotals();
  // Must follow UpdateTotals, which has just written a selection line of its own; the next tick or
  // tab change replaces this text again.
  m_strSelection = LoadResourceText(IDS_NOTHING_SELECTED);
  // A search tab left from the previous tree has lost its results, since ClearFileTree emptied
  // that list.
  if (m_tab.GetSafeHwnd() && m_tab.GetTabCount() > 1) m_tab.DeleteTab(1);
  if (GetSafeHwnd()) Invalidate();
}

void CFileSelectPage::ClearFileTree() {
  // The lists first, so that no thumbnail loader holds a node of the tree.
  if (CFileListCtrl* list = GetFileList()) list->DeleteAllItems();
  if (m_pSearchList) m_pSearchList->DeleteAllItems();
  // The tree's items keep node pointers as their item data, so they have to go before the nodes
  // are freed. When no tree is shown, FreeFileTree is handed null.
  if (CFileTreeCtrl* tree = GetFileTree()) tree->SetRoot(nullptr);
  FreeFileTree(m_pRoot);
  m_pRoot = nullptr;
}

// Counts the whole tree afresh, so ticks made in either tab are included. The summary is zeroed
// first, so that without a tree both lines report zero.
void CFileSelectPage::UpdateTotals() {
  FILE_SELECTION_SUMMARY s;
  std::memset(&s, 0, sizeof s);
  if (m_pRoot) m_pRoot->GetSelectionSummary(&s);
  m_strTotals.Format("Total %s in %s", (LPCSTR)FormatByteSize(static_cast<__int64>(s.bytes)),
                     (LPCSTR)FileCountText(s.files));
  m_strSelection.Format("Selected %s in %s", (LPCSTR)FormatByteSize(static_cast<__int64>(s.checkedBytes)),
                        (LPCSTR)FileCountText(s.checkedFiles));
  if (GetSafeHwnd()) Invalidate();
}

LRESULT CFileSelectPage::OnCheckStateChanged(WPARAM, LPARAM) {
  UpdateTotals();
  return 0;
}

LRESULT CFileSelectPage::OnTabChanged(WPARAM, LPARAM) {
  UpdateTotals();
  // Ticks made in the search results belong to nodes the folder tree shows too, so its check
  // images are brought up to date when tab 0 comes to the front.
  if (m_tab.GetSelectedTab() == 0)
    if (CFileTreeCtrl* tree = GetFileTree()) tree->RefreshCheckImages();
  return 0;
}

void CFileSelectPage::OnFind() {
  if (!m_pRoot) return;
  // The front tab decides what the dialog works on: the search list with no root, or the root
  // together with the browser's list.
  if (m_tab.GetSelectedTab() == 1) {
    CFindFileDlg dlg(nullptr, m_pSearchList, this);
    dlg.DoModal();
  } else {
    CFindFileDlg dlg(m_pRoot, GetFileList(), this);
    dlg.DoModal();
  }
}

void CFileSelectPage::OnSearch() {
  if (!m_pRoot) return;
  // Where the browser's file list stands.
  CFileNode* location = m_pRoot;
  CFileListCtrl* list = GetFileList();
  CFileTreeCtrl* tree = GetFileTree();
  // The search starts in the folder whose contents the browser's list shows, and at the root when
  // there is none.
  if (list && tree && list->GetFolderItem())
    if (CFileNode* shown = reinterpret_cast<CFileNode*>(tree->GetTree().GetItemData(list->GetFolderItem())))
      location = shown;
  SEARCH_RESULT result;
  CSearchFileDlg dlg(location, m_pRoot, &result, this);
  if (dlg.DoModal() == IDOK && m_pSearchList) {
    // Removing the old tab first keeps it to one search tab at a time.
    if (m_tab.GetTabCount() > 1) m_tab.DeleteTab(1);
    CString title;
    // A name pattern or a type's name, shown in the code page.
    const std::string shown = NameToAnsi(NameOfAnsiPath(dlg.GetSearchName()).c_str());
    title.Format("Search Files (%s) ", shown.c_str());
    // The fixed text takes 16 characters, so a 14-character name gives exactly 30 and keeps the
    // first form, while 15 gives 31 and switches. The second form prints at most 26 characters of
    // the name, which limits the title to 14 + 26 + 4 = 44.
    if (title.GetLength() > 30) title.Format("Search Files (%.26s...)", shown.c_str());
    m_tab.AddTab(title, 1);
    m_tab.SelectTab(1);
    m_pSearchList->SetNodes(m_pRoot, result.vecNodes);
  }
  UpdateTotals();
  result.Clear();
}

// Falls back to the browser's list while the strip has no window. The result may be null, so
// callers test it.
CFileListCtrl* CFileSelectPage::ActiveList() {
  return m_tab.GetSafeHwnd() && m_tab.GetSelectedTab() == 1 ? m_pSearchList : GetFileList();
}

CFileNode* CFileSelectPage::GetSelectedListNode(UINT nNoneStringId) {
  CFileListCtrl* list = ActiveList();
  CFileNode* node = nullptr;
  if (list) {
    CListCtrl* view = list->GetVisibleView();
    // The selection is read from the view now visible. Starting at -1 finds the first selected
    // item, so further selected items are ignored; -1 comes back when there is none.
    const int item = view && view->GetSafeHwnd() ? view->GetNextItem(-1, LVNI_SELECTED) : -1;
    if (item >= 0) node = list->GetNodeAt(item);
  }
  if (!node) Tell(nNoneStringId, MB_ICONINFORMATION);
  return node;
}

void CFileSelectPage::OnPreview() {
  // Tested again although the button and the menu entry are disabled, since WM_COMMAND can be sent
  // without either.
  if (!HasPreviewViewer()) return;
  CFileNode* node = GetSelectedListNode(IDS_PREVIEW_NOTHING_SELECTED);
  if (!node) return;
  PreviewFile(m_pController ? m_pController->GetSourceDevice() : nullptr, node, this);
}

void CFileSelectPage::OnPopupPreview() { SendMessage(WM_COMMAND, ID_FILE_PREVIEW, 0); }

// Saves the one selected file, whatever is ticked. The checks on drive, encryption and space come
// after the dialog, because they depend on the target chosen there, and before the copy, so that a
// refusal writes nothing.
void CFileSelectPage::OnRecoverFile() {
  CFileNode* node = GetSelectedListNode(IDS_RECOVER_SELECT_FILE);
  if (!node || !node->m_properties) return;
  IFileProperties* props = node->m_properties;
  // The file dialog can change the process's current directory, so it is noted here and put back
  // after a completed save.
  char currentDir[MAX_PATH + 1] = {0};
  ::GetCurrentDirectoryA(sizeof currentDir, currentDir);

  // Names from disk may hold separators or "..": suggest one clean component.
  const CString name = SuggestedSaveName(props);
  const int dot = name.ReverseFind('.');
  // For "photo.jpg" this gives ".jpg", the filter pattern "*.jpg" and the default extension "jpg",
  // which the dialog expects without its dot.
  const CString ext = dot >= 0 ? name.Mid(dot) : name;
  SHFILEINFOA info;
  std::memset(&info, 0, sizeof info);
  // SHGFI_USEFILEATTRIBUTES makes the shell go by the name alone, as no such file need exist on
  // disk. If the call fails, the zeroed structure leaves the type name empty.
  GetShellFileInfo(name, FILE_ATTRIBUTE_NORMAL, &info, SHGFI_TYPENAME | SHGFI_USEFILEATTRIBUTES);
  CString filter;
  filter.Format("%s (*%s)|*%s|All Files (*.*)|*.*||", info.szTypeName, (LPCSTR)ext, (LPCSTR)ext);
  const CString defExt = ext.GetLength() > 0 && ext[0] == '.' ? ext.Mid(1) : ext;
  CFileDialog dlg(FALSE, defExt, name, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, filter, nullptr);
  dlg.SetFileNameAsName(CleanNameComponent(props->GetName()).c_str());  // every script
  if (dlg.DoModal() != IDOK) return;
  const CString target = dlg.GetPathNameAsName();
  IStorageDevice* device = m_pController ? m_pController->GetSourceDevice() : nullptr;

  // Writing to the volume being recovered can overwrite data not yet read from it, so No is the
  // default answer.
  if (IsSourceDrive(target) &&
      AfxMessageBox(LoadResourceText(IDS_RECOVER_SAME_DRIVE), MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2) != IDYES)
    return;
  // The attributes count only when marked valid. An encrypted file is refused when the target's
  // root is known and is not NTFS; if the root cannot be found, the save goes on.
  if ((props->GetValidFields() & VALID_ATTRIBUTES) && (props->GetAttributes() & FILE_ATTR_ENCRYPTED)) {
    char root[MAX_PATH] = {0};
    if (GetRootPath(target, root, sizeof root) && !IsNTFSVolume(root)) {
      Tell(IDS_RECOVER_ENCRYPTED_NTFS, MB_ICONEXCLAMATION);
      return;
    }
  }
  // Asked as page 6 asks, so that shares and quotas count.
  if (!HasSpaceFor(target, props->GetSize())) {
    Tell(IDS_RECOVER_NO_SPACE, MB_ICONEXCLAMATION);
    return;
  }
  // The target is replaced only by a complete copy; a failure leaves it.
  if (RecoverOneFileSafely(device, node, target, this) != 1) return;
  ::SetCurrentDirectoryA(currentDir);
  Tell(IDS_RECOVER_COMPLETE, MB_ICONINFORMATION);
}

void CFileSelectPage::OnLocate() {
  if (!m_pSearchList || m_tab.GetSelectedTab() != 1) return;
  const int item = m_pSearchList->GetCurrentItem();
  CFileNode* node = item >= 0 ? m_pSearchList->GetNodeAt(item) : nullptr;
  CFileTreeCtrl* tree = GetFileTree();
  if (!node || !tree) return;
  CFileNode* parent = node->m_parent;
  // Selecting the parent comes before LocateNode, so that the browser can move to the folder that
  // holds the node before the node is looked up in its list.
  if (parent) tree->GetTree().SelectNode(parent, nullptr);
  tree->RefreshCheckImages();
  tree->GetTree().SetFocus();
  m_tab.SelectTab(0);
  if (CFileListCtrl* list = GetFileList()) list->LocateNode(node);
}

// Goes by the tree's selection, where OnListProperties takes the front list's current item. With
// nothing selected the dialog still opens, with a null node.
void CFileSelectPage::OnTreeProperties() {
  CFileTreeCtrl* tree = GetFileTree();
  CFileNode* node = nullptr;
  if (tree && tree->GetTree().GetSafeHwnd()) {
    HTREEITEM item = tree->GetTree().GetSelectedItem();
    if (item) node = reinterpret_cast<CFileNode*>(tree->GetTree().GetItemData(item));
  }
  CPropertiesDlg dlg(this);
  dlg.m_pNode = node;
  dlg.DoModal();
}

void CFileSelectPage::OnListProperties() {
  CFileListCtrl* list = ActiveList();
  const int item = list ? list->GetCurrentItem() : -1;
  CPropertiesDlg dlg(this);
  dlg.m_pNode = list ? list->GetNodeAt(item) : nullptr;  // null shows an empty list
  dlg.DoModal();
}

void CFileSelectPage::OnTroubleshooting() { OpenTroubleshootingPage(); }

void CFileSelectPage::OnImageSelectedFiles() {
  IStorageDevice* device = m_pController ? m_pController->GetSourceDevice() : nullptr;
  if (!m_pRoot || !device) return;
  // A failing disk gives up what the user wants first: those files' sectors
  // (and the tables that list them again) are imaged in passes, nothing else.
  const std::vector<RescueSpan> areas = FindRescueFileAreas(m_pRoot, device);
  if (areas.empty()) {
    AfxMessageBox("Tick the files whose sectors are to be imaged first.", MB_OK | MB_ICONINFORMATION);
    return;
  }
  CImageDiskMasterDlg wizard(device, "Selected files", 255, this);
  wizard.SetFileAreas(areas);
  // The wizard lives on this stack frame, so the pointer is valid only while DoModal runs and is
  // cleared straight after. The wizard itself must outlive the dialog, because the written image
  // is taken from it below.
  m_pImageWizard = &wizard;
  wizard.DoModal();
  m_pImageWizard = nullptr;
  OpenWrittenImageInDeviceList(wizard, "Selected files");
}
