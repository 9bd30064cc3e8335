// The save page's folder tree: the shell namespace from the desktop down,
// filled as folders are expanded, showing only places files can be written
// to, and telling the owner the path of every selected item.
#pragma once
#include <shlobj.h>

#include "platform/afx/afxwin.h"

// The owner's selection handler: its context and the selected path.
typedef int (*SHELL_SELCHANGE_CALLBACK)(void* pContext, CString strPath);

class CShellTreeCtrl : public CTreeCtrl {
  DECLARE_DYNAMIC(CShellTreeCtrl)

 public:
  CShellTreeCtrl();
  ~CShellTreeCtrl() override;

  void SetSelChangeCallback(SHELL_SELCHANGE_CALLBACK callback, void* pContext);
  void Refresh();
  void ExpandMyComputer();

  // The item's file-system path, empty for items without one.
  CString GetItemPath(HTREEITEM hItem);

 protected:
  afx_msg void OnDeleteItem(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg void OnSelChanged(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg void OnItemExpanding(NMHDR* pNMHDR, LRESULT* pResult);
  DECLARE_MESSAGE_MAP()

 private:
  void SetSystemImageList();
  void AddRoot();
  int GetIconIndex(UINT uFlags, LPCITEMIDLIST pidl);
  CString GetDisplayName(IShellFolder* pFolder, LPCITEMIDLIST pidl);
  IShellFolder* GetItemFolder(HTREEITEM hItem);
  BOOL HasSubfolders(IShellFolder* pFolder);
  void FillChildren(HTREEITEM hItem, LPCITEMIDLIST pidl, IShellFolder* pFolder);
  void FillItem(TVINSERTSTRUCTA* tvis, IShellFolder* pFolder, LPITEMIDLIST pidlAbsolute, LPCITEMIDLIST pidlLast);
  BOOL ShouldShow(LPCITEMIDLIST pidlAbsolute, IShellFolder* pFolder);
  CString ResolveShortcut(const CString& path);
  BOOL SameLastId(IShellFolder* pFolder, LPCITEMIDLIST last, int csidl);
  // Paths and display names are names (UTF-8, platform/name_text.h).
  static CString PathOf(LPCITEMIDLIST pidl);
  HTREEITEM InsertNamedItem(TVINSERTSTRUCTA* tvis);
  LPITEMIDLIST Concat(LPCITEMIDLIST a, LPCITEMIDLIST b);
  static LPCITEMIDLIST LastId(LPCITEMIDLIST pidl);
  static UINT IdListSize(LPCITEMIDLIST pidl);
  static int CALLBACK CompareItems(LPARAM a, LPARAM b, LPARAM folder);

  SHELL_SELCHANGE_CALLBACK m_pfnCallback;
  void* m_pContext;
  IMalloc* m_pMalloc;
  IShellFolder* m_pDesktop;
  CString m_strNetHood;
  CString m_strControlPanel;
  DWORD m_dwExtraFlags;
};
