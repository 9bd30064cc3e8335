#include "uicontrol/shelltreectrl/shell_tree_ctrl.h"

#include <shellapi.h>
#include <shobjidl.h>

#include <cstring>

#include "platform/name_text.h"
#include "uicontrol/public/public_api.h"

IMPLEMENT_DYNAMIC(CShellTreeCtrl, CTreeCtrl)

BEGIN_MESSAGE_MAP(CShellTreeCtrl, CTreeCtrl)
  ON_NOTIFY_REFLECT(TVN_DELETEITEMA, OnDeleteItem)
  ON_NOTIFY_REFLECT(TVN_SELCHANGEDA, OnSelChanged)
  ON_NOTIFY_REFLECT(TVN_ITEMEXPANDINGA, OnItemExpanding)
END_MESSAGE_MAP()

CShellTreeCtrl::CShellTreeCtrl()
    : m_pfnCallback(nullptr), m_pContext(nullptr), m_pMalloc(nullptr), m_pDesktop(nullptr), m_dwExtraFlags(0) {
  ::SHGetMalloc(&m_pMalloc);
  ::SHGetDesktopFolder(&m_pDesktop);
  char path[MAX_PATH] = {};
  if (::SHGetSpecialFolderPathA(nullptr, path, CSIDL_NETHOOD, FALSE)) m_strNetHood = AnsiToName(path).c_str();
  LPITEMIDLIST controls = nullptr;
  if (m_pDesktop && SUCCEEDED(::SHGetSpecialFolderLocation(nullptr, CSIDL_CONTROLS, &controls)) && controls) {
    m_strControlPanel = GetDisplayName(m_pDesktop, controls);
    if (m_pMalloc) m_pMalloc->Free(controls);
  }
}

CShellTreeCtrl::~CShellTreeCtrl() {
  if (m_pDesktop) m_pDesktop->Release();
  if (m_pMalloc) m_pMalloc->Release();
}

void CShellTreeCtrl::SetSelChangeCallback(SHELL_SELCHANGE_CALLBACK callback, void* pContext) {
  m_pfnCallback = callback;
  m_pContext = pContext;
}

UINT CShellTreeCtrl::IdListSize(LPCITEMIDLIST pidl) {
  if (!pidl) return 0;
  UINT size = 0;
  const BYTE* p = reinterpret_cast<const BYTE*>(pidl);
  for (;;) {
    USHORT cb = 0;
    std::memcpy(&cb, p + size, sizeof cb);
    if (cb == 0) break;
    size += cb;
  }
  return size;
}

LPCITEMIDLIST CShellTreeCtrl::LastId(LPCITEMIDLIST pidl) {
  if (!pidl) return nullptr;
  const BYTE* p = reinterpret_cast<const BYTE*>(pidl);
  const BYTE* last = p;
  for (;;) {
    USHORT cb = 0;
    std::memcpy(&cb, p, sizeof cb);
    if (cb == 0) break;
    last = p;
    p += cb;
  }
  return reinterpret_cast<LPCITEMIDLIST>(last);
}

LPITEMIDLIST CShellTreeCtrl::Concat(LPCITEMIDLIST a, LPCITEMIDLIST b) {
  const UINT sa = IdListSize(a), sb = IdListSize(b);
  BYTE* out = static_cast<BYTE*>(m_pMalloc->Alloc(sa + sb + sizeof(USHORT)));
  if (!out) return nullptr;
  if (sa) std::memcpy(out, a, sa);
  if (sb) std::memcpy(out + sa, b, sb);
  std::memset(out + sa + sb, 0, sizeof(USHORT));
  return reinterpret_cast<LPITEMIDLIST>(out);
}

CString CShellTreeCtrl::PathOf(LPCITEMIDLIST pidl) {
  WCHAR path[MAX_PATH] = {};
  if (!pidl || !::SHGetPathFromIDListW(pidl, path)) return CString();
  size_t n = 0;
  while (n < MAX_PATH && path[n]) ++n;
  return CString(NameFromWide(path, n).c_str());
}

HTREEITEM CShellTreeCtrl::InsertNamedItem(TVINSERTSTRUCTA* tvis) {
  // The item's text is a name: the tree takes it in UTF-16.
  WideText text = NameToWide(tvis->item.pszText ? tvis->item.pszText : "");
  TVINSERTSTRUCTW wide;
  std::memcpy(&wide, tvis, sizeof wide);
  wide.item.pszText = &text[0];
  return reinterpret_cast<HTREEITEM>(::SendMessageW(m_hWnd, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&wide)));
}

CString CShellTreeCtrl::GetItemPath(HTREEITEM hItem) {
  return hItem ? PathOf(reinterpret_cast<LPCITEMIDLIST>(GetItemData(hItem))) : CString();
}

int CShellTreeCtrl::GetIconIndex(UINT uFlags, LPCITEMIDLIST pidl) {
  SHFILEINFOA info = {};
  GetShellFileInfo(reinterpret_cast<const char*>(pidl), 0, &info,
                   SHGFI_PIDL | SHGFI_SYSICONINDEX | SHGFI_SMALLICON | uFlags);
  return info.iIcon;
}

CString CShellTreeCtrl::GetDisplayName(IShellFolder* pFolder, LPCITEMIDLIST pidl) {
  STRRET sr = {};
  if (!pFolder || FAILED(pFolder->GetDisplayNameOf(pidl, SHGDN_NORMAL, &sr))) return CString();
  switch (sr.uType) {
    case STRRET_WSTR: {
      size_t n = 0;
      while (sr.pOleStr[n]) ++n;
      const std::string name = NameFromWide(sr.pOleStr, n);
      if (m_pMalloc) m_pMalloc->Free(sr.pOleStr);
      return CString(name.c_str());
    }
    case STRRET_OFFSET:
      return CString(AnsiToName(reinterpret_cast<const char*>(pidl) + sr.uOffset).c_str());
    case STRRET_CSTR:
      return CString(AnsiToName(sr.cStr).c_str());
    default:
      return CString();
  }
}

void CShellTreeCtrl::SetSystemImageList() {
  LPITEMIDLIST desktop = nullptr;
  if (FAILED(::SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &desktop))) return;
  SHFILEINFOA info = {};
  HIMAGELIST list = reinterpret_cast<HIMAGELIST>(GetShellFileInfo(
      reinterpret_cast<const char*>(desktop), 0, &info, SHGFI_PIDL | SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
  if (list) SendMessage(TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(list));
  m_pMalloc->Free(desktop);
}

void CShellTreeCtrl::AddRoot() {
  LPITEMIDLIST desktop = nullptr;
  if (FAILED(::SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &desktop)) || !desktop) return;
  CString text = GetDisplayName(m_pDesktop, desktop);
  TVINSERTSTRUCTA tvis = {};
  tvis.hParent = TVI_ROOT;
  tvis.hInsertAfter = TVI_LAST;
  tvis.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_CHILDREN | TVIF_PARAM;
  tvis.item.pszText = const_cast<char*>(static_cast<LPCSTR>(text));
  tvis.item.iImage = tvis.item.iSelectedImage = GetIconIndex(0, desktop);
  tvis.item.cChildren = 1;
  tvis.item.lParam = reinterpret_cast<LPARAM>(desktop);
  HTREEITEM root = InsertNamedItem(&tvis);
  if (root) Expand(root, TVE_EXPAND);
  else m_pMalloc->Free(desktop);
}

void CShellTreeCtrl::Refresh() {
  DeleteAllItems();
  m_dwExtraFlags = 0;
  if (!m_pDesktop || !m_pMalloc) return;
  SetSystemImageList();
  AddRoot();
}

void CShellTreeCtrl::ExpandMyComputer() {
  LPITEMIDLIST drives = nullptr;
  if (!m_pDesktop || FAILED(::SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &drives)) || !drives) return;
  LPCITEMIDLIST last = LastId(drives);
  HTREEITEM root = GetRootItem();
  // Up to the last child: a tree without a My Computer item ends the walk.
  for (HTREEITEM c = root ? GetChildItem(root) : nullptr; c; c = GetNextSiblingItem(c)) {
    LPCITEMIDLIST pidl = reinterpret_cast<LPCITEMIDLIST>(GetItemData(c));
    if (pidl && HRESULT_CODE(m_pDesktop->CompareIDs(0, LastId(pidl), last)) == 0) {
      Expand(c, TVE_EXPAND);
      break;
    }
  }
  m_pMalloc->Free(drives);
}

IShellFolder* CShellTreeCtrl::GetItemFolder(HTREEITEM hItem) {
  IShellFolder* folder = nullptr;
  if (hItem && GetParentItem(hItem)) {
    LPCITEMIDLIST pidl = reinterpret_cast<LPCITEMIDLIST>(GetItemData(hItem));
    if (pidl && SUCCEEDED(m_pDesktop->BindToObject(pidl, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&folder))) &&
        folder)
      return folder;
  }
  m_pDesktop->AddRef();
  return m_pDesktop;
}

BOOL CShellTreeCtrl::HasSubfolders(IShellFolder* pFolder) {
  IEnumIDList* e = nullptr;
  if (FAILED(pFolder->EnumObjects(m_hWnd, SHCONTF_FOLDERS | SHCONTF_INCLUDEHIDDEN | m_dwExtraFlags, &e)) || !e)
    return FALSE;
  LPITEMIDLIST one = nullptr;
  ULONG fetched = 0;
  BOOL any = e->Next(1, &one, &fetched) == S_OK && fetched == 1;
  if (one) m_pMalloc->Free(one);
  e->Release();
  return any;
}

BOOL CShellTreeCtrl::SameLastId(IShellFolder* pFolder, LPCITEMIDLIST last, int csidl) {
  LPITEMIDLIST special = nullptr;
  if (FAILED(::SHGetSpecialFolderLocation(nullptr, csidl, &special)) || !special) return FALSE;
  const HRESULT hr = pFolder->CompareIDs(0, last, LastId(special));
  m_pMalloc->Free(special);
  return SUCCEEDED(hr) && HRESULT_CODE(hr) == 0;
}

BOOL CShellTreeCtrl::ShouldShow(LPCITEMIDLIST pidlAbsolute, IShellFolder* pFolder) {
  const CString path = PathOf(pidlAbsolute);
  const int len = path.GetLength();
  if (len > 0 && path[len - 1] != '\\') {
    const int slash = path.ReverseFind('\\');
    if (path.Mid(slash + 1).Find('.') >= 0) {
      HANDLE h = CreateFileByName(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  OPEN_EXISTING, 0);
      if (h != INVALID_HANDLE_VALUE) {
        ::CloseHandle(h);
        return FALSE;  // a file
      }
    }
  }
  LPCITEMIDLIST last = LastId(pidlAbsolute);
  SFGAOF attr = SFGAO_FOLDER;
  if (FAILED(pFolder->GetAttributesOf(1, &last, &attr)) || !(attr & SFGAO_FOLDER)) return len > 0;
  for (int csidl : {CSIDL_CONTROLS, CSIDL_BITBUCKET, CSIDL_INTERNET})
    if (SameLastId(pFolder, last, csidl)) return FALSE;
  if (len == 3 && path[1] == ':' && ::GetDriveTypeA(path) == DRIVE_CDROM) return FALSE;
  return path.Find("::{") < 0;
}

void CShellTreeCtrl::FillItem(TVINSERTSTRUCTA* tvis, IShellFolder* pFolder, LPITEMIDLIST pidlAbsolute,
                              LPCITEMIDLIST pidlLast) {
  static CString text;  // the tree copies it on insertion
  const CString path = PathOf(pidlAbsolute);
  const CString display = GetDisplayName(pFolder, pidlLast);
  const int len = path.GetLength();
  if (len == 0) {
    text = display;
  } else if (path[len - 1] != '\\') {
    const int slash = path.ReverseFind('\\');
    text = slash >= 0 && slash < len - 1 ? path.Mid(slash + 1) : display;
  } else if (::GetDriveTypeA(path) == DRIVE_REMOVABLE) {
    text = "Removable (" + path.Left(len - 1) + ")";
  } else {
    text = display;
  }
  SFGAOF attr = SFGAO_HASSUBFOLDER | SFGAO_FOLDER | SFGAO_SHARE | SFGAO_LINK;
  if (FAILED(pFolder->GetAttributesOf(1, &pidlLast, &attr))) attr = 0;
  tvis->item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_CHILDREN | TVIF_PARAM | TVIF_STATE;
  tvis->item.pszText = const_cast<char*>(static_cast<LPCSTR>(text));
  tvis->item.cChildren = (attr & SFGAO_HASSUBFOLDER) ? 1 : 0;
  tvis->item.iImage = GetIconIndex(0, pidlAbsolute);
  tvis->item.iSelectedImage = (attr & SFGAO_FOLDER) ? GetIconIndex(SHGFI_OPENICON, pidlAbsolute) : tvis->item.iImage;
  tvis->item.state = 0;
  tvis->item.stateMask = TVIS_OVERLAYMASK;
  if (attr & SFGAO_SHARE) tvis->item.state = INDEXTOOVERLAYMASK(1);
  else if (attr & SFGAO_LINK) tvis->item.state = INDEXTOOVERLAYMASK(2);
  tvis->item.lParam = reinterpret_cast<LPARAM>(pidlAbsolute);
}

int CALLBACK CShellTreeCtrl::CompareItems(LPARAM a, LPARAM b, LPARAM folder) {
  IShellFolder* f = reinterpret_cast<IShellFolder*>(folder);
  const HRESULT hr =
      f->CompareIDs(0, LastId(reinterpret_cast<LPCITEMIDLIST>(a)), LastId(reinterpret_cast<LPCITEMIDLIST>(b)));
  if (FAILED(hr)) return 0;  // a failed comparison counts as equal
  return static_cast<short>(HRESULT_CODE(hr));
}

void CShellTreeCtrl::FillChildren(HTREEITEM hItem, LPCITEMIDLIST pidl, IShellFolder* pFolder) {
  IEnumIDList* e = nullptr;
  if (FAILED(pFolder->EnumObjects(m_hWnd, SHCONTF_FOLDERS | SHCONTF_INCLUDEHIDDEN | m_dwExtraFlags, &e)) || !e)
    return;
  LPITEMIDLIST child = nullptr;
  ULONG fetched = 0;
  while (e->Next(1, &child, &fetched) == S_OK && fetched == 1 && child) {
    LPITEMIDLIST absolute = Concat(pidl, child);
    TVINSERTSTRUCTA tvis = {};
    tvis.hParent = hItem;
    tvis.hInsertAfter = TVI_LAST;
    bool inserted = false;
    if (absolute) {
      FillItem(&tvis, pFolder, absolute, LastId(absolute));
      if (CString(tvis.item.pszText) != m_strControlPanel && ShouldShow(absolute, pFolder))
        inserted = InsertNamedItem(&tvis) != nullptr;
      if (!inserted) m_pMalloc->Free(absolute);
    }
    m_pMalloc->Free(child);
    child = nullptr;
  }
  e->Release();
  TVSORTCB sort = {};
  sort.hParent = hItem;
  sort.lpfnCompare = CompareItems;
  sort.lParam = reinterpret_cast<LPARAM>(pFolder);
  SortChildrenCB(&sort);
}

void CShellTreeCtrl::OnItemExpanding(NMHDR* pNMHDR, LRESULT* pResult) {
  NMTREEVIEWA* nm = reinterpret_cast<NMTREEVIEWA*>(pNMHDR);
  *pResult = 0;
  HCURSOR old = ::SetCursor(::LoadCursor(nullptr, IDC_WAIT));
  HTREEITEM item = nm->itemNew.hItem;
  IShellFolder* folder = GetItemFolder(item);
  if (!HasSubfolders(folder)) {
    TVITEMA tv = {};
    tv.mask = TVIF_CHILDREN;
    tv.hItem = item;
    tv.cChildren = 0;
    SetItem(&tv);
  } else if ((nm->action & TVE_EXPAND) && !GetChildItem(item)) {
    FillChildren(item, reinterpret_cast<LPCITEMIDLIST>(GetItemData(item)), folder);
  }
  folder->Release();
  ::SetCursor(old ? old : ::LoadCursor(nullptr, IDC_ARROW));
}

CString CShellTreeCtrl::ResolveShortcut(const CString& path) {
  CString result;
  const HRESULT init = ::CoInitialize(nullptr);
  IShellLinkA* link = nullptr;
  if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                   reinterpret_cast<void**>(&link))) && link) {
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) && file) {
      const WideText wide = NameToWide(static_cast<LPCSTR>(path));
      if (SUCCEEDED(file->Load(wide.c_str(), STGM_READ))) {
        char target[1025] = {}, args[1025] = {};
        link->GetPath(target, 1024, nullptr, SLGP_RAWPATH);
        link->GetArguments(args, 1024);
        result = AnsiToName(target).c_str();
        // A folder path ends at its target: a blank only before arguments.
        if (args[0]) {
          result += " ";
          result += args;
        }
      }
      file->Release();
    }
    link->Release();
  }
  if (SUCCEEDED(init)) ::CoUninitialize();
  return result;
}

void CShellTreeCtrl::OnSelChanged(NMHDR* pNMHDR, LRESULT* pResult) {
  NMTREEVIEWA* nm = reinterpret_cast<NMTREEVIEWA*>(pNMHDR);
  *pResult = 0;
  HCURSOR old = ::SetCursor(::LoadCursor(nullptr, IDC_WAIT));
  HTREEITEM item = nm->itemNew.hItem;
  LPCITEMIDLIST pidl = item ? reinterpret_cast<LPCITEMIDLIST>(GetItemData(item)) : nullptr;
  CString path = PathOf(pidl);
  if (path.IsEmpty() && pidl) {
    IShellFolder* folder = GetItemFolder(item);
    path = GetDisplayName(folder, LastId(pidl));
    folder->Release();
    if (path.IsEmpty()) path = GetDisplayName(m_pDesktop, LastId(pidl));
  }
  if (m_pfnCallback) {
    // An empty network-neighbourhood path would match every path.
    if (!m_strNetHood.IsEmpty() && path.Find(m_strNetHood) >= 0) {
      CString target = ResolveShortcut(path);
      if (!target.IsEmpty()) path = target;
    }
    m_pfnCallback(m_pContext, path);
  }
  ::SetCursor(old ? old : ::LoadCursor(nullptr, IDC_ARROW));
}

void CShellTreeCtrl::OnDeleteItem(NMHDR* pNMHDR, LRESULT* pResult) {
  NMTREEVIEWA* nm = reinterpret_cast<NMTREEVIEWA*>(pNMHDR);
  LPITEMIDLIST pidl = reinterpret_cast<LPITEMIDLIST>(nm->itemOld.lParam);
  if (pidl && m_pMalloc) m_pMalloc->Free(pidl);
  *pResult = 0;
}
