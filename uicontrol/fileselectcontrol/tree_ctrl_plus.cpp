/*
 * Routes mouse, keyboard and selection events of the folder tree to the CFileTreeCtrl that is its
 * parent. The parent is stored when the window is created or subclassed, and each handler finds it
 * with a dynamic_cast, so with no parent or one of another class the event has no effect on a
 * pane. Check changes are not made here: a press on a state icon or the release of Space asks the
 * pane to toggle the folder. Item data holds the CFileNode pointer, which is how a node is traced
 * back to its item.
 */
#include "uicontrol/fileselectcontrol/tree_ctrl_plus.h"

#include <vector>

#include "filesystem/file_node.h"
#include "uicontrol/fileselectcontrol/file_tree_ctrl.h"

IMPLEMENT_DYNAMIC(CTreeCtrlPlus, CTreeCtrl)

BEGIN_MESSAGE_MAP(CTreeCtrlPlus, CTreeCtrl)
  ON_NOTIFY_REFLECT(TVN_SELCHANGEDA, OnSelChanged)
  ON_WM_CREATE()
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONDBLCLK()
  ON_WM_RBUTTONDOWN()
  ON_NOTIFY_REFLECT(NM_RCLICK, OnRClick)
  ON_WM_KEYDOWN()
  ON_WM_KEYUP()
END_MESSAGE_MAP()

CTreeCtrlPlus::CTreeCtrlPlus() : m_pParent(nullptr) {}
CTreeCtrlPlus::~CTreeCtrlPlus() {}

int CTreeCtrlPlus::OnCreate(LPCREATESTRUCT lpcs) {
  if (CTreeCtrl::OnCreate(lpcs) == -1) return -1;
  m_pParent = GetParent();
  return 0;
}

// A control made from a dialog template already exists when it is attached, so OnCreate does not
// run for it and the parent has to be taken here.
void CTreeCtrlPlus::PreSubclassWindow() {
  CTreeCtrl::PreSubclassWindow();
  if (!m_pParent && m_hWnd) m_pParent = CWnd::FromHandle(::GetParent(m_hWnd));
}

// The tree control refers to the image lists without owning them, so they are members that live as
// long as the object. A folder bitmap that fails to load is tolerated, but failing to create
// either list answers FALSE.
BOOL CTreeCtrlPlus::SetImageLists(UINT nCheckBitmapId, UINT nFolderBitmapId) {
  m_normalImages.DeleteImageList();
  m_stateImages.DeleteImageList();
  if (!m_normalImages.Create(16, 16, ILC_COLOR24 | ILC_MASK, 2, 1)) return FALSE;
  CBitmap folders;
  if (folders.LoadBitmap(nFolderBitmapId)) m_normalImages.Add(&folders, RGB(255, 0, 255));
  SetImageList(&m_normalImages, TVSIL_NORMAL);
  if (!m_stateImages.Create(nCheckBitmapId, 16, 1, RGB(255, 0, 0))) return FALSE;
  SetImageList(&m_stateImages, TVSIL_STATE);
  return TRUE;
}

HTREEITEM CTreeCtrlPlus::FindNodeItem(CFileNode* pNode) {
  if (!pNode) return nullptr;
  // Depth first through every item, top-level items included, without recursion.
  std::vector<HTREEITEM> stack;
  for (HTREEITEM top = GetRootItem(); top; top = GetNextSiblingItem(top)) stack.push_back(top);
  // Reversed because the stack pops from the back; with the children pushed in reverse as well,
  // items are visited from top to bottom as displayed.
  std::vector<HTREEITEM> order(stack.rbegin(), stack.rend());
  stack.swap(order);
  while (!stack.empty()) {
    HTREEITEM it = stack.back();
    stack.pop_back();
    if (reinterpret_cast<CFileNode*>(GetItemData(it)) == pNode) return it;
    std::vector<HTREEITEM> kids;
    for (HTREEITEM c = GetChildItem(it); c; c = GetNextSiblingItem(c)) kids.push_back(c);
    for (auto k = kids.rbegin(); k != kids.rend(); ++k) stack.push_back(*k);
  }
  return nullptr;
}

// Answers 1 when the node was selected, else 0 with *phItem untouched. The first root item is
// tested before the full search and is itself expanded, while for any other item just the
// ancestors are.
int CTreeCtrlPlus::SelectNode(CFileNode* pNode, HTREEITEM* phItem) {
  HTREEITEM first = GetRootItem();
  if (first && pNode && reinterpret_cast<CFileNode*>(GetItemData(first)) == pNode) {
    Expand(first, TVE_EXPAND);
    EnsureVisible(first);
    SelectItem(first);
    if (phItem) *phItem = first;
    return 1;
  }
  HTREEITEM found = FindNodeItem(pNode);
  if (!found) return 0;
  // Ancestors are opened before scrolling, as an item under a collapsed parent has no visible
  // place to scroll to.
  for (HTREEITEM p = GetParentItem(found); p; p = GetParentItem(p)) Expand(p, TVE_EXPAND);
  SelectSetFirstVisible(found);
  SelectItem(found);
  if (phItem) *phItem = found;
  return 1;
}

void CTreeCtrlPlus::OnSelChanged(NMHDR* pNMHDR, LRESULT* pResult) {
  NMTREEVIEWA* nm = reinterpret_cast<NMTREEVIEWA*>(pNMHDR);
  *pResult = 0;
  CFileTreeCtrl* pane = dynamic_cast<CFileTreeCtrl*>(m_pParent);
  if (pane) pane->OnFolderSelected(nm->itemNew.hItem);
}

// True means the press was on a check box and is used up. The callers then skip the base handler,
// so ticking a folder does not also select it.
bool CTreeCtrlPlus::MousePress(UINT, CPoint point) {
  UINT flags = 0;
  HTREEITEM item = HitTest(point, &flags);
  if (item && (flags & TVHT_ONITEMSTATEICON)) {
    if (CFileTreeCtrl* pane = dynamic_cast<CFileTreeCtrl*>(m_pParent)) pane->ToggleFolderCheck(item);
    return true;
  }
  return false;
}

void CTreeCtrlPlus::OnLButtonDown(UINT nFlags, CPoint point) {
  if (!MousePress(nFlags, point)) CTreeCtrl::OnLButtonDown(nFlags, point);
}

// Windows sends a double-click message in place of the second press, so without this a quick
// second click on a check box would not toggle it back.
void CTreeCtrlPlus::OnLButtonDblClk(UINT nFlags, CPoint point) {
  if (!MousePress(nFlags, point)) CTreeCtrl::OnLButtonDblClk(nFlags, point);
}

void CTreeCtrlPlus::OnRButtonDown(UINT nFlags, CPoint point) {
  UINT flags = 0;
  HTREEITEM item = HitTest(point, &flags);
  // Selected before the base handler runs, so the context menu opened by OnRClick finds the
  // clicked folder as the current one.
  if (item && (flags & TVHT_ONITEMLABEL)) SelectItem(item);
  CTreeCtrl::OnRButtonDown(nFlags, point);
}

void CTreeCtrlPlus::OnRClick(NMHDR*, LRESULT* pResult) {
  if (CFileTreeCtrl* pane = dynamic_cast<CFileTreeCtrl*>(m_pParent)) pane->ShowContextMenu();
  *pResult = 0;
}

void CTreeCtrlPlus::OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags) {
  // Dropping the press also means that holding Space down does not toggle over and over through
  // key repeat.
  if (nChar == VK_SPACE) return;  // the release toggles
  CTreeCtrl::OnKeyDown(nChar, nRepCnt, nFlags);
}

void CTreeCtrlPlus::OnKeyUp(UINT nChar, UINT nRepCnt, UINT nFlags) {
  if (nChar != VK_SPACE) {
    CTreeCtrl::OnKeyUp(nChar, nRepCnt, nFlags);
    return;
  }
  HTREEITEM sel = GetSelectedItem();
  if (sel)
    if (CFileTreeCtrl* pane = dynamic_cast<CFileTreeCtrl*>(m_pParent)) pane->ToggleFolderCheck(sel);
}
