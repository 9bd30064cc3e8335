/*
 * Selects the next file that matches the typed name on each press of Find Next, and closes the
 * dialog once nothing further turns up. OnFindNext builds a filter from the controls and hands it
 * to Search, which tries the rows after the selection, then other folders in the tree, then the
 * visible list from its top. The position lives in the list and tree selections, while
 * m_pStartNode and m_bSearched carry the starting file and an earlier success from one press to
 * the next.
 */
#include "app/findsearch/find_file_dlg.h"

#include "app/findsearch/search_criteria.h"
#include "app/findsearch/search_file_dlg.h"
#include "platform/name_text.h"
#include "res/resource.h"
#include "uicontrol/fileselectcontrol/file_tree_ctrl.h"

BEGIN_MESSAGE_MAP(CFindFileDlg, CSearchSuperDlg)
  ON_BN_CLICKED(IDC_FF_FIND_NEXT, OnFindNext)
  ON_WM_HELPINFO()
END_MESSAGE_MAP()

CFindFileDlg::CFindFileDlg(CFileNode* pCurrentFolder, CFileListCtrl* pFileList, CWnd* pParent)
    : CSearchSuperDlg(IDD_FIND_FILE),
      m_findNext(IDB_FIND_NEXT_N, IDB_FIND_NEXT_H, IDB_FIND_NEXT_P, IDB_FIND_NEXT_D),
      m_close(IDB_FIND_CLOSE_N, IDB_FIND_CLOSE_H, IDB_FIND_CLOSE_P, IDB_FIND_CLOSE_D),
      m_pFileList(pFileList),
      m_pCurrentFolder(pCurrentFolder) {
  m_pParentWnd = pParent;
}

BOOL CFindFileDlg::OnInitDialog() {
  CSearchSuperDlg::OnInitDialog();
  CString caption;
  caption.LoadString(IDS_FIND_FILE_TITLE);
  SetWindowText(caption);
  SendDlgItemMessage(IDC_FF_NAME, EM_LIMITTEXT, 256, 0);
  SetDefID(IDC_FF_FIND_NEXT);
  return TRUE;
}

void CFindFileDlg::DoDataExchange(CDataExchange* pDX) {
  DDX_Control(pDX, IDC_FF_FIND_NEXT, m_findNext);
  DDX_Control(pDX, IDCANCEL, m_close);
  DDX_Text(pDX, IDC_FF_NAME, m_strName);
  DDV_MaxChars(pDX, m_strName, 256);
  DDX_Check(pDX, IDC_FF_MATCH_CASE, m_bMatchCase);
  DDX_Check(pDX, IDC_FF_WHOLE_WORD, m_bWholeWord);
}

void CFindFileDlg::OnOK() { OnFindNext(); }

BOOL CFindFileDlg::OnHelpInfo(HELPINFO* pHelpInfo) {
  ShowDialogHelp(23);
  return CSearchSuperDlg::OnHelpInfo(pHelpInfo);
}

// Null nodes, nodes without properties and directories are rejected before the name is tested, so
// callers can pass on whatever GetNodeAt returns.
bool CFindFileDlg::Accepts(const CFileNameFilter& filter, CFileNode* node) {
  return node && node->m_properties && !(node->m_properties->GetAttributes() & FILE_ATTR_DIRECTORY) &&
         MatchFileName(node->m_properties, &filter, node->GetFileSystemType());
}

CFileNode* CFindFileDlg::CurrentListNode() {
  if (!m_pFileList) return nullptr;
  CListCtrl* view = m_pFileList->GetVisibleView();
  if (!view || !view->GetSafeHwnd()) return nullptr;
  const int selected = view->GetNextItem(-1, LVNI_SELECTED);
  if (selected >= 0) return m_pFileList->GetNodeAt(selected);
  return view->GetItemCount() > 0 ? m_pFileList->GetNodeAt(0) : nullptr;
}

// Scans downwards without wrapping. With row 3 of 10 selected it starts at row 4 when skipSelected
// is set, else at row 3; with no selection it starts at row 0 either way.
int CFindFileDlg::SearchList(const CFileNameFilter& filter, bool skipSelected) {
  CListCtrl* view = m_pFileList ? m_pFileList->GetVisibleView() : nullptr;
  if (!view || !view->GetSafeHwnd()) return FIND_NOTHING;
  const int count = view->GetItemCount();
  if (count <= 0) return FIND_NOTHING;
  int start = view->GetNextItem(-1, LVNI_SELECTED);
  if (start < 0) start = 0;
  else if (skipSelected) ++start;
  for (int i = start; i < count; ++i) {
    CFileNode* node = m_pFileList->GetNodeAt(i);
    if (Accepts(filter, node)) {
      // The row is located even when it proves to be the start node, so the selection ends on that
      // file when the pass closes.
      m_pFileList->LocateNode(node);
      return node == m_pStartNode && m_bSearched ? FIND_BACK_AT_START : FIND_FOUND;
    }
    if (node && node == m_pStartNode) return FIND_BACK_AT_START;
  }
  return FIND_NOTHING;
}

namespace {
// The item after x in the tree's pre-order, wrapping to the first root item.
HTREEITEM NextInWalk(CTreeCtrl& tree, HTREEITEM x) {
  // With roots A and D, and B and C under A, the walk goes A, B, C, D, A: from C the loop climbs
  // to A to find its sibling D, and from D it runs out of parents.
  if (HTREEITEM child = tree.GetChildItem(x)) return child;
  for (HTREEITEM y = x; y; y = tree.GetParentItem(y))
    if (HTREEITEM next = tree.GetNextSiblingItem(y)) return next;
  return tree.GetRootItem();
}
}  // namespace

int CFindFileDlg::Search(const CFileNameFilter& filter) {
  int r = SearchList(filter, true);
  if (r == FIND_FOUND) return FIND_FOUND;
  if (r == FIND_BACK_AT_START) return m_bSearched ? FIND_BACK_AT_START : FIND_NOTHING;
  // Taken before the walk below, because selecting a tree item replaces the rows this reads.
  if (!m_pStartNode) m_pStartNode = CurrentListNode();
  CFileTreeCtrl* treeCtrl = m_pFileList ? m_pFileList->GetFileTreeCtrl() : nullptr;
  if (treeCtrl && treeCtrl->GetSafeHwnd()) {
    CTreeCtrl& tree = treeCtrl->GetTree();
    const HTREEITEM start = tree.GetSelectedItem();
    // Every item once at most: the walk ends where it began.
    const UINT limit = tree.GetCount() + 1;
    HTREEITEM item = start;
    for (UINT visited = 0; item && visited < limit; ++visited) {
      HTREEITEM next = NextInWalk(tree, item);
      if (next == item) break;
      item = next;
      if (!item || item == start) break;
      CFileNode* folder = reinterpret_cast<CFileNode*>(tree.GetItemData(item));
      bool holdsMatch = false;
      // The folder's nodes are tested in memory first, so a folder without a match is passed over
      // without changing the selection.
      for (CFileNode* c = folder ? folder->m_firstChild : nullptr; c && !holdsMatch; c = c->m_nextSibling)
        holdsMatch = Accepts(filter, c);
      if (!holdsMatch) continue;
      tree.SelectItem(item);  // the list shows the folder and selects its first file
      // The first file, just selected, may itself be the match, so it must not be skipped.
      r = SearchList(filter, false);
      if (r == FIND_FOUND) return FIND_FOUND;
      if (r == FIND_BACK_AT_START) break;
    }
  }
  CListCtrl* view = m_pFileList ? m_pFileList->GetVisibleView() : nullptr;
  // The walk stops short of the folder it started in. If it opened no other folder, the rows above
  // the old selection are still untested: with row 5 selected and the match in row 1, this pass
  // finds it.
  if (view && view->GetSafeHwnd() && view->GetItemCount() > 0) {
    m_pFileList->LocateNode(m_pFileList->GetNodeAt(0));
    if (SearchList(filter, false) == FIND_FOUND) return FIND_FOUND;
  }
  return m_bSearched ? FIND_BACK_AT_START : FIND_NOTHING;
}

void CFindFileDlg::OnFindNext() {
  if (!UpdateData(TRUE)) return;
  // The box's text in every script, as a name.
  if (HWND box = ::GetDlgItem(GetSafeHwnd(), IDC_FF_NAME)) m_strName = WindowTextAsName(box).c_str();
  CString pattern = m_strName.IsEmpty() ? CString("*") : m_strName;
  if (!IsPlainNamePattern(pattern, true)) {
    AfxMessageBox(IDS_NO_FILES_FOUND, MB_ICONINFORMATION);
    EndDialog(IDCANCEL);
    return;
  }
  CFileNameFilter filter(pattern, m_bMatchCase != 0, m_bWholeWord != 0, FILE_NAME_FIND, true);
  const int r = Search(filter);
  if (r == FIND_BACK_AT_START) {
    AfxMessageBox(IDS_NO_MORE_FILES, MB_ICONINFORMATION);
    EndDialog(IDCANCEL);
    return;
  }
  if (r == FIND_NOTHING) {
    AfxMessageBox(IDS_NO_FILES_FOUND, MB_ICONINFORMATION);
    EndDialog(IDCANCEL);
    return;
  }
  if (!m_pStartNode) m_pStartNode = CurrentListNode();
  // m_strLastName starts empty and pattern cannot be empty here, so the first success also takes
  // this branch and makes the match just found the start node.
  if (pattern != m_strLastName || m_bMatchCase != m_bLastMatchCase || m_bWholeWord != m_bLastWholeWord) {
    m_strLastName = pattern;
    m_bLastMatchCase = m_bMatchCase;
    m_bLastWholeWord = m_bWholeWord;
    m_pStartNode = CurrentListNode();
  }
  m_bSearched = 1;
}
