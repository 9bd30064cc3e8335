/*
 * Gives the controls their system-facing helpers: CString forms of the plain texts, volume and
 * shell queries, help display and GDI drawing. The shell query runs under the fault guard and
 * falls back to the program's own icon. Help goes through a replaceable function pointer. The
 * drawing code composes pictures in memory DCs and copies the result to the target in one blit.
 */
#include "uicontrol/public/public_api.h"

#include <htmlhelp.h>

#include "platform/name_text.h"
#include "res/resource.h"
#include "uicontrol/public/fault_guard.h"

#include <cstdio>

CString FormatByteSize(__int64 s64Bytes) { return CString(ByteSizeText(s64Bytes).c_str()); }
CString FormatSectorSize(DWORD dwSectors) { return CString(SectorSizeText(dwSectors).c_str()); }
CString FormatFileTime(FILETIME ft) { return CString(FileTimeText(ft).c_str()); }
CString FormatFileSystemType(int iFsType) { return CString(FileSystemTypeText(iFsType).c_str()); }

// Expects a root with its trailing backslash, as GetRootPath writes it. A volume that cannot be
// queried, such as an empty drive, counts as not NTFS.
BOOL IsNTFSVolume(const char* pszRootPath) {
  if (!pszRootPath) return FALSE;
  char volume[260] = {}, fs[260] = {};
  DWORD serial = 0, maxLen = 0, flags = 0;
  if (!GetVolumeInformationA(pszRootPath, volume, sizeof volume, &serial, &maxLen, &flags, fs, sizeof fs))
    return FALSE;
  return strncmp(fs, "NTFS", 4) == 0;
}

namespace {
INT_PTR OpenHtmlHelp(int iContextId) {
  // Beside the program, whatever script its folder is named in.
  std::string path = ModulePathAsName(nullptr);
  const size_t slash = path.rfind('\\');
  // Keeps the folder with its backslash: "c:\app\x.exe" gives "c:\app\lmx.chm". A path without a
  // backslash leaves the bare file name.
  path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "lmx.chm";
  return reinterpret_cast<INT_PTR>(
      HtmlHelpW(nullptr, NameToWide(path).c_str(), HH_HELP_CONTEXT, static_cast<DWORD_PTR>(iContextId)));
}
ShowHelpHook g_showHelp = OpenHtmlHelp;
}  // namespace

ShowHelpHook SetShowHelpHook(ShowHelpHook hook) {
  ShowHelpHook old = g_showHelp;
  // Null brings back the built-in opener, so ShowHelp can call the pointer without a test. The
  // former hook is returned for the caller to restore.
  g_showHelp = hook ? hook : OpenHtmlHelp;
  return old;
}

INT_PTR ShowHelp(int iContextId) { return g_showHelp(iContextId); }

// Copies from the bitmap's top left corner without scaling; rcDraw sets the place and how much is
// copied.
void DrawBitmap(HDC hdc, HBITMAP hBitmap, const CRect& rcDraw) {
  HDC mem = CreateCompatibleDC(hdc);
  HGDIOBJ old = SelectObject(mem, hBitmap);
  BitBlt(hdc, rcDraw.left, rcDraw.top, rcDraw.right - rcDraw.left, rcDraw.bottom - rcDraw.top, mem, 0, 0, SRCCOPY);
  SelectObject(mem, old);
  DeleteDC(mem);
}

SIZE GetBitmapSize(HBITMAP hBitmap) {
  BITMAP bm = {};
  GetObjectA(hBitmap, sizeof bm, &bm);
  SIZE s = {bm.bmWidth, bm.bmHeight};
  return s;
}

// Pixels matching the one at (xKey, yKey) take the background colour of hdc, not what is already
// drawn there. A mask splits the work: backDC supplies the key pixels, copyDC the others, and an
// OR joins them.
void DrawTransparentBitmap(HDC hdc, HBITMAP hBitmap, int xStart, int yStart, int width, int height, int xKey,
                           int yKey) {
  const COLORREF background = GetBkColor(hdc);
  HDC copyDC = CreateCompatibleDC(hdc);
  HDC maskDC = CreateCompatibleDC(hdc);
  HDC backDC = CreateCompatibleDC(hdc);
  HDC sourceDC = CreateCompatibleDC(hdc);
  HBITMAP copyBmp = CreateCompatibleBitmap(hdc, width, height);
  HBITMAP maskBmp = CreateBitmap(width, height, 1, 1, nullptr);
  HBITMAP backBmp = CreateCompatibleBitmap(hdc, width, height);
  HGDIOBJ oldCopy = SelectObject(copyDC, copyBmp);
  HGDIOBJ oldMask = SelectObject(maskDC, maskBmp);
  HGDIOBJ oldBack = SelectObject(backDC, backBmp);
  HGDIOBJ oldSource = SelectObject(sourceDC, hBitmap);

  const COLORREF key = GetPixel(sourceDC, xKey, yKey);
  BitBlt(copyDC, 0, 0, width, height, sourceDC, 0, 0, SRCCOPY);
  SelectObject(sourceDC, oldSource);

  // A blit from colour to monochrome turns pixels of the source DC's background colour white and
  // the others black, so the key has to be that colour during this blit.
  const COLORREF oldBk = SetBkColor(copyDC, key);
  BitBlt(maskDC, 0, 0, width, height, copyDC, 0, 0, SRCCOPY);  // white where the key is
  // Back to white: the monochrome mask's white bits become the copy's
  // background colour when it is blitted onto the copy below.
  SetBkColor(copyDC, oldBk);

  HBRUSH brush = CreateSolidBrush(background);
  // The pen has the brush's colour because Rectangle draws its border with the pen.
  HPEN pen = CreatePen(PS_SOLID, 1, background);
  HGDIOBJ oldBrush = SelectObject(backDC, brush);
  HGDIOBJ oldPen = SelectObject(backDC, pen);
  Rectangle(backDC, 0, 0, width, height);

  // Leaves the background colour at the key pixels and black elsewhere.
  BitBlt(backDC, 0, 0, width, height, maskDC, 0, 0, SRCAND);
  // Inverted, the mask now keeps the picture and blackens the key pixels in copyDC. Each pixel is
  // then black in one of the two bitmaps, which lets the OR below combine them unchanged.
  BitBlt(maskDC, 0, 0, width, height, maskDC, 0, 0, NOTSRCCOPY);
  BitBlt(copyDC, 0, 0, width, height, maskDC, 0, 0, SRCAND);
  BitBlt(copyDC, 0, 0, width, height, backDC, 0, 0, SRCPAINT);
  BitBlt(hdc, xStart, yStart, width, height, copyDC, 0, 0, SRCCOPY);

  // The old objects go back first, since GDI does not delete a bitmap, brush or pen that is still
  // selected into a DC.
  SelectObject(backDC, oldBrush);
  SelectObject(backDC, oldPen);
  SelectObject(copyDC, oldCopy);
  SelectObject(maskDC, oldMask);
  SelectObject(backDC, oldBack);
  DeleteObject(brush);
  DeleteObject(pen);
  DeleteObject(copyBmp);
  DeleteObject(maskBmp);
  DeleteObject(backBmp);
  DeleteDC(copyDC);
  DeleteDC(maskDC);
  DeleteDC(backDC);
  DeleteDC(sourceDC);
}

DWORD_PTR GetShellFileInfo(const char* pszPath, DWORD dwFileAttributes, SHFILEINFOA* psfi, UINT uFlags) {
  if (!psfi) return 0;
  memset(psfi, 0, sizeof *psfi);
  // The guard passes one pointer, so arguments and result travel together in this record.
  struct ShellCall {
    const char* path;
    DWORD attributes;
    SHFILEINFOA* info;
    UINT flags;
    DWORD_PTR result;
  } call = {pszPath, dwFileAttributes, psfi, uFlags, 0};
  // A shell extension that faults must not take the program down.
  GuardedCall ask = [](void* p) {
    ShellCall* c = static_cast<ShellCall*>(p);
    c->result = SHGetFileInfoA(c->path, c->attributes, c->info, sizeof *c->info, c->flags);
  };
  if (RunFaultGuarded(ask, &call) && call.result) return call.result;
  // A call that failed or faulted may have filled part of the record. Clearing it again also
  // leaves iIcon at 0, the index of the icon added to the new list below.
  memset(psfi, 0, sizeof *psfi);
  HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR32, 0, 4);
  ImageList_SetBkColor(list, RGB(255, 255, 255));
  HICON icon = LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(61232));
  if (icon) ImageList_AddIcon(list, icon);
  psfi->hIcon = icon;
  return reinterpret_cast<DWORD_PTR>(list);
}

// The target DC is kept by pointer and must outlive this object. The new bitmap does not hold the
// target's picture, so the caller has to paint the whole cx by cy area before the destructor
// copies it.
CacheDC::CacheDC(CDC* pDC, int cx, int cy) : m_pDC(pDC), m_pOldBitmap(nullptr) {
  m_dcMem.CreateCompatibleDC(pDC);
  // Made compatible with pDC, not m_dcMem: a new memory DC holds a monochrome bitmap, and the
  // buffer would lose its colours.
  m_bitmap.CreateCompatibleBitmap(pDC, cx, cy);
  m_pOldBitmap = m_dcMem.SelectObject(&m_bitmap);
}

// The copy happens when the object goes out of scope, and its size is read back from the bitmap.
CacheDC::~CacheDC() {
  BITMAP bm = {};
  m_bitmap.GetBitmap(&bm);
  m_pDC->BitBlt(0, 0, bm.bmWidth, bm.bmHeight, &m_dcMem, 0, 0, SRCCOPY);
  m_dcMem.SelectObject(m_pOldBitmap);
  m_bitmap.DeleteObject();
  m_dcMem.DeleteDC();
}

void CMaskedBitmap::Draw(CDC* pDC) {
  BITMAP bm = {};
  GetBitmap(&bm);
  CDC mem;
  mem.CreateCompatibleDC(pDC);
  CBitmap* old = mem.SelectObject(this);
  pDC->BitBlt(0, 0, bm.bmWidth, bm.bmHeight, &mem, 0, 0, SRCCOPY);
  mem.SelectObject(old);
}

// Builds the result off screen from a copy of the destination, so the target changes in a single
// blit. Here x and y are in the target's logical units.
void CMaskedBitmap::DrawTransparent(CDC* pDC, int x, int y, COLORREF crKey) {
  BITMAP bm = {};
  GetBitmap(&bm);
  POINT size = {bm.bmWidth, bm.bmHeight};
  POINT origin = {0, 0};
  HDC attrib = pDC->m_hAttribDC ? pDC->m_hAttribDC : pDC->m_hDC;
  // The bitmap's size is in pixels but the blits take logical units. The memory DCs get the
  // target's mapping mode so that the converted numbers fit them too.
  DPtoLP(attrib, &size, 1);
  DPtoLP(attrib, &origin, 1);
  const int mapMode = pDC->GetMapMode();

  CDC image, mask, picture, screen;
  image.CreateCompatibleDC(pDC);
  mask.CreateCompatibleDC(pDC);
  picture.CreateCompatibleDC(pDC);
  screen.CreateCompatibleDC(pDC);
  image.SetMapMode(mapMode);
  mask.SetMapMode(mapMode);
  picture.SetMapMode(mapMode);
  screen.SetMapMode(mapMode);
  CBitmap* oldImage = image.SelectObject(this);

  CBitmap maskBmp, pictureBmp, screenBmp;
  maskBmp.CreateBitmap(bm.bmWidth, bm.bmHeight, 1, 1, nullptr);
  pictureBmp.CreateCompatibleBitmap(pDC, bm.bmWidth, bm.bmHeight);
  screenBmp.CreateCompatibleBitmap(pDC, bm.bmWidth, bm.bmHeight);
  CBitmap* oldMask = mask.SelectObject(&maskBmp);
  CBitmap* oldPicture = picture.SelectObject(&pictureBmp);
  CBitmap* oldScreen = screen.SelectObject(&screenBmp);

  // Makes the crKey pixels white in the monochrome mask and the others black.
  image.SetBkColor(crKey);
  mask.BitBlt(origin.x, origin.y, size.x, size.y, &image, origin.x, origin.y, SRCCOPY);
  picture.BitBlt(origin.x, origin.y, size.x, size.y, &image, origin.x, origin.y, SRCCOPY);
  picture.BitBlt(origin.x, origin.y, size.x, size.y, &mask, origin.x, origin.y, 0x220326);
  screen.BitBlt(origin.x, origin.y, size.x, size.y, pDC, x, y, SRCCOPY);
  // Keeps the destination where the mask is white and blackens the places the picture will fill.
  screen.BitBlt(origin.x, origin.y, size.x, size.y, &mask, origin.x, origin.y, SRCAND);
  // XOR with black changes nothing, so this step relies on the picture being black at the crKey
  // pixels and the screen copy being black everywhere else.
  screen.BitBlt(origin.x, origin.y, size.x, size.y, &picture, origin.x, origin.y, SRCINVERT);
  pDC->BitBlt(x, y, size.x, size.y, &screen, origin.x, origin.y, SRCCOPY);

  image.SelectObject(oldImage);
  mask.SelectObject(oldMask);
  picture.SelectObject(oldPicture);
  screen.SelectObject(oldScreen);
}

// The label is looked up under ID_PROPERTIES, but the new item sends nId. A missing menu, popup or
// text leaves the default label.
BOOL AppendPropertiesItem(CMenu* pMenu, UINT nId) {
  if (!pMenu) return FALSE;
  CString text = "Properties";
  CMenu resource;
  if (resource.LoadMenu(IDR_PROPERTIES_MENU)) {
    // The popup belongs to the loaded menu, so its text is copied out before DestroyMenu.
    if (CMenu* popup = resource.GetSubMenu(0)) {
      CString loaded;
      if (popup->GetMenuString(ID_PROPERTIES, loaded, MF_BYCOMMAND) > 0) text = loaded;
    }
    resource.DestroyMenu();
  }
  return pMenu->AppendMenu(MF_STRING, nId, text);
}
