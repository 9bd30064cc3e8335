/*
 * Shows the folders of a node tree as a tree control with check boxes, each item carrying its
 * CFileNode pointer as item data. SetRoot fills the control, and a selected folder is passed on to
 * the file list. Toggling a folder changes the nodes on a worker thread while the calling thread
 * keeps handling messages; the check images are then reread from the nodes. The nodes must
 * therefore outlive the items that point to them.
 */
#include "uicontrol/fileselectcontrol/file_tree_ctrl.h"

#include <process.h>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "filesystem/file_node.h"
#include "platform/name_text.h"
#include "uicontrol/fileselectcontrol/browser_runners.h"
#include "uicontrol/fileselectcontrol/file_list_ctrl.h"
#include "uicontrol/public/control_messages.h"
#include "uicontrol/public/public_api.h"

const char kFolderToggleWaitText[] =
    "Please wait a minute for there are too many files in the directory you selected.";

namespace {
const UINT kTreeId = 1314;

// A node without properties counts as no directory, so SetRoot leaves it out.
bool IsDirectory(CFileNode* node) {
  return node && node->m_properties && (node->m_properties->GetAttributes() & FILE_ATTR_DIRECTORY);
}

// The first match wins, so the order ranks the states: a folder that is both raw and deleted gets
// image 3, not 2.
int FolderImage(CFileNode* node) {
  const uint16_t state = node->m_properties ? node->m_properties->GetState() : 0;
  if (state & FILE_STATE_VIRTUAL_FOLDER) return 4;
  if (state & FILE_STATE_RAW_FOLDER) return 3;
  if (state & FILE_STATE_DELETED) return 2;
  return node->IsFileSystemNode() ? 0 : 1;
}

UINT CheckStateImage(CFileNode* node) {
  const uint8_t check = node && node->m_properties ? node->m_properties->GetCheckState() : 0;
  // State image 0 means no image, so the check values shift up by one: 0 gives 1, 1 gives 2,
  // anything else 3. A node without properties shows as 0 does.
  return INDEXTOSTATEIMAGEMASK(check == 0 ? 1 : check == 1 ? 2 : 3);
}

// The folder's name in UTF-16, with a volume's label (a name too) after it.
WideText FolderText(CFileNode* node) {
  WideText text = NameToWide(node->m_properties ? node->m_properties->GetName() : "");
  if (node->IsFileSystemNode()) {
    const char* label = static_cast<CFileSystemNode*>(node)->GetLabel();
    if (label && *label) {
      text += static_cast<WCHAR>(' ');
      text += static_cast<WCHAR>('(');
      text += NameToWide(label);
      text += static_cast<WCHAR>(')');
    }
  }
  return text;
}

// An item whose text is kept in UTF-16, whatever the tree's notifications use.
HTREEITEM InsertFolderItem(CTreeCtrl& tree, CFileNode* node, int image, HTREEITEM parent) {
  WideText text = FolderText(node);
  TVINSERTSTRUCTW ins = {};
  ins.hParent = parent;
  ins.hInsertAfter = TVI_LAST;
  ins.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM | TVIF_STATE;
  // The control copies the text while it handles the message, so a local buffer is enough.
  ins.item.pszText = &text[0];
  ins.item.iImage = image;
  ins.item.iSelectedImage = image;
  ins.item.state = CheckStateImage(node);
  ins.item.stateMask = TVIS_STATEIMAGEMASK;
  ins.item.lParam = reinterpret_cast<LPARAM>(node);
  return reinterpret_cast<HTREEITEM>(
      ::SendMessageW(tree.GetSafeHwnd(), TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&ins)));
}
}  // namespace

IMPLEMENT_DYNCREATE(CFileTreeCtrl, CWnd)

BEGIN_MESSAGE_MAP(CFileTreeCtrl, CWnd)
  ON_WM_CREATE()
  ON_WM_SIZE()
END_MESSAGE_MAP()

CFileTreeCtrl::CFileTreeCtrl()
    : m_pFileList(nullptr), m_pRoot(nullptr), m_pNotify(nullptr), m_pToggledNode(nullptr) {}

CFileTreeCtrl::~CFileTreeCtrl() {}

// The object frees itself with its window, so it must come from new, and no pointer to it may be
// used after that.
void CFileTreeCtrl::PostNcDestroy() { delete this; }

int CFileTreeCtrl::OnCreate(LPCREATESTRUCT lpcs) {
  if (CWnd::OnCreate(lpcs) == -1) return -1;
  if (!m_tree.Create(0x50000027, CRect(0, 0, 200, 200), this, kTreeId)) return -1;
  // The check box style has to be set once the control exists and before it gets items.
  m_tree.ModifyStyle(0, TVS_CHECKBOXES);
  return 0;
}

void CFileTreeCtrl::OnSize(UINT nType, int cx, int cy) {
  CWnd::OnSize(nType, cx, cy);
  if (m_tree.GetSafeHwnd()) m_tree.MoveWindow(0, 0, cx, cy);
}

void CFileTreeCtrl::SetRoot(CFileSystemNode* pRoot) {
  m_pRoot = nullptr;  // the deletion's selection changes show nothing
  m_tree.DeleteAllItems();
  m_pRoot = pRoot;
  if (!pRoot) return;
  // Depth first without recursion: damaged media give very deep trees.
  std::vector<std::pair<CFileNode*, HTREEITEM>> stack;
  // Pushed in reverse, so that siblings are popped in their own order: A, B, C go on as C, B, A.
  // Each entry carries its parent's item, which must exist by then.
  auto pushChildren = [&stack](CFileNode* parent, HTREEITEM item) {
    std::vector<CFileNode*> kids;
    for (CFileNode* c = parent->m_firstChild; c; c = c->m_nextSibling) kids.push_back(c);
    for (auto k = kids.rbegin(); k != kids.rend(); ++k) stack.emplace_back(*k, item);
  };
  pushChildren(pRoot, TVI_ROOT);
  while (!stack.empty()) {
    CFileNode* node = stack.back().first;
    HTREEITEM parent = stack.back().second;
    stack.pop_back();
    // Files get no item, and nothing below them is visited.
    if (!IsDirectory(node)) continue;
    const int image = FolderImage(node);
    HTREEITEM item = InsertFolderItem(m_tree, node, image, parent);
    // If an item cannot be inserted, its subfolders are left out with it.
    if (item) pushChildren(node, item);
  }
  HTREEITEM first = m_tree.GetRootItem();
  if (!first) return;
  for (HTREEITEM top = first; top; top = m_tree.GetNextSiblingItem(top)) {
    std::vector<HTREEITEM> sortStack{top};
    while (!sortStack.empty()) {
      HTREEITEM it = sortStack.back();
      sortStack.pop_back();
      // Sorts direct children only, so every level needs its own call. The top items keep the
      // order of the nodes.
      m_tree.SortChildren(it);
      CFileNode* node = reinterpret_cast<CFileNode*>(m_tree.GetItemData(it));
      // A raw folder's children are sorted, but the levels beneath them are not.
      if (node && node->m_properties && (node->m_properties->GetState() & FILE_STATE_RAW_FOLDER)) continue;
      for (HTREEITEM c = m_tree.GetChildItem(it); c; c = m_tree.GetNextSiblingItem(c)) sortStack.push_back(c);
    }
  }
  // m_pRoot is set by now, so OnFolderSelected lets this selection through to the file list.
  m_tree.SelectItem(first);
  m_tree.SetFocus();
  if (!m_tree.GetNextSiblingItem(first)) m_tree.Expand(first, TVE_EXPAND);
}

void CFileTreeCtrl::OnFolderSelected(HTREEITEM hItem) {
  CFileNode* node = hItem ? reinterpret_cast<CFileNode*>(m_tree.GetItemData(hItem)) : nullptr;
  if (m_pRoot && node && m_pFileList) m_pFileList->ShowFolderOfItem(m_pRoot, hItem, node);
}

void CFileTreeCtrl::SetItemCheckImage(HTREEITEM hItem) {
  CFileNode* node = reinterpret_cast<CFileNode*>(m_tree.GetItemData(hItem));
  m_tree.SetItemState(hItem, CheckStateImage(node), TVIS_STATEIMAGEMASK);
}

// Rereads the images of the item, everything below it and its chain of parents: for B in A/B/C
// that is B, C and A, while B's siblings are left as they are.
void CFileTreeCtrl::RefreshItemAndRelatives(HTREEITEM hItem) {
  if (!hItem) return;
  std::vector<HTREEITEM> stack{hItem};
  while (!stack.empty()) {
    HTREEITEM it = stack.back();
    stack.pop_back();
    SetItemCheckImage(it);
    for (HTREEITEM c = m_tree.GetChildItem(it); c; c = m_tree.GetNextSiblingItem(c)) stack.push_back(c);
  }
  for (HTREEITEM p = m_tree.GetParentItem(hItem); p; p = m_tree.GetParentItem(p)) SetItemCheckImage(p);
}

void CFileTreeCtrl::RefreshCheckImages() {
  for (HTREEITEM top = m_tree.GetRootItem(); top; top = m_tree.GetNextSiblingItem(top)) RefreshItemAndRelatives(top);
}

unsigned __stdcall CFileTreeCtrl::ToggleThread(void* arg) {
  CFileTreeCtrl* self = static_cast<CFileTreeCtrl*>(arg);
  // Set by ToggleFolderCheck before the thread starts and not changed while it runs.
  CFileNode* node = self->m_pToggledNode;
  // The nodes only: each message sent from here to the windows waits until
  // the wait loop takes it, a few for every folder of the tree, so the
  // check images are set on the windows' thread once this one is done.
  if (self->m_pRoot && node) self->m_pRoot->ToggleCheck(node, FALSE);
  return 0;
}

// Returns only when the toggle is done. The main window is disabled meanwhile, so that the
// messages handled in the wait loop cannot bring user input to it and start a second toggle.
void CFileTreeCtrl::ToggleFolderCheck(HTREEITEM hItem) {
  if (!hItem) return;
  CFileNode* node = reinterpret_cast<CFileNode*>(m_tree.GetItemData(hItem));
  CWnd* main = AfxGetMainWnd();
  if (!main || !main->GetSafeHwnd()) main = GetTopLevelParent();
  if (main) main->EnableWindow(FALSE);
  // The box opens only once the toggle has run for the delay: a quick one
  // flashes none, and a shown window's hiding is what costs time where no
  // window manager answers.
  const DWORD delay = GetFolderWaitBoxDelay();
  void* box = delay == 0 ? OpenFolderWaitBox(main, kFolderToggleWaitText) : nullptr;
  bool boxDue = delay != 0;
  m_pToggledNode = node;
  HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, ToggleThread, this, 0, nullptr));
  // If the thread cannot start, no check changes, but the window is still enabled again and the
  // box closed below.
  if (thread) {
    const DWORD started = ::GetTickCount();
    for (;;) {
      DWORD wait = 100;
      if (boxDue) {
        const DWORD ran = ::GetTickCount() - started;
        if (ran >= delay) {
          box = OpenFolderWaitBox(main, kFolderToggleWaitText);
          boxDue = false;
        } else {
          // Shortens the wait so that the box opens on time: with a delay of 250 ms and 200 gone,
          // it waits 50 instead of 100.
          wait = std::min<DWORD>(wait, delay - ran);
        }
      }
      // WAIT_OBJECT_0 means the thread has ended; a timeout or new input goes round the loop
      // again.
      if (::MsgWaitForMultipleObjects(1, &thread, FALSE, wait, QS_ALLINPUT) == WAIT_OBJECT_0) break;
      MSG msg;
      if (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
      }
    }
    ::CloseHandle(thread);
    ::SendMessageA(m_hWnd, WM_SETREDRAW, FALSE, 0);
    RefreshItemAndRelatives(hItem);
    ::SendMessageA(m_hWnd, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
    // Sent rather than posted, so the receiver has dealt with the change before the main window
    // takes input again.
    if (m_pNotify && m_pNotify->GetSafeHwnd()) m_pNotify->SendMessage(WM_CHECK_STATE_CHANGED, 0, 0);
  }
  // Enabled before the box closes, because a disabled window cannot take the activation back.
  if (main) main->EnableWindow(TRUE);
  CloseFolderWaitBox(box);
  if (m_pFileList && thread) {
    // Repaints the list only if the toggled folder is the one shown or one of its parents: with
    // A/B/C shown, toggling A repaints it, toggling a sibling of B does not.
    for (HTREEITEM it = m_pFileList->GetFolderItem(); it; it = m_tree.GetParentItem(it)) {
      if (it == hItem) {
        m_pFileList->GetVisibleView()->Invalidate(TRUE);
        break;
      }
    }
  }
}

BOOL CFileTreeCtrl::BuildContextMenu(CMenu* pMenu) {
  if (!pMenu->CreatePopupMenu()) return FALSE;
  return AppendPropertiesItem(pMenu, ID_PROPERTIES);
}

void CFileTreeCtrl::ShowContextMenu() {
  // The menu's commands go to m_pNotify, so without it there is no menu.
  if (!m_pNotify || !m_tree.GetSafeHwnd() || !m_tree.GetSelectedItem()) return;
  CMenu menu;
  if (!BuildContextMenu(&menu)) return;
  CPoint pt;
  ::GetCursorPos(&pt);
  // Does not return until the menu has closed, so it can be destroyed right after.
  menu.TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, pt.x, pt.y, m_pNotify);
  menu.DestroyMenu();
}
