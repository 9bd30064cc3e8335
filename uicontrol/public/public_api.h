// Shared helpers of the controls: size, time and file-system texts, bitmap
// drawing, the NTFS volume test, help display and shell file information.
#pragma once
#include "platform/afx/afxwin.h"
#include "uicontrol/public/format_text.h"

CString FormatByteSize(__int64 s64Bytes);
CString FormatSectorSize(DWORD dwSectors);
CString FormatFileTime(FILETIME ft);
CString FormatFileSystemType(int iFsType);

BOOL IsNTFSVolume(const char* pszRootPath);
// Opens "lmx.chm" beside the program at the context id; answers the help
// window's handle as an integer.
INT_PTR ShowHelp(int iContextId);
// The replaceable help opener (tests record the context id instead).
typedef INT_PTR (*ShowHelpHook)(int iContextId);
ShowHelpHook SetShowHelpHook(ShowHelpHook hook);

// Appends the "Properties" item of the popup menu 318 to a menu, with the
// command nId (the text stays "Properties" when the resource is missing).
BOOL AppendPropertiesItem(CMenu* pMenu, UINT nId);

void DrawBitmap(HDC hdc, HBITMAP hBitmap, const CRect& rcDraw);
SIZE GetBitmapSize(HBITMAP hBitmap);
void DrawTransparentBitmap(HDC hdc, HBITMAP hBitmap, int xStart, int yStart, int width, int height, int xKey,
                           int yKey);

// SHGetFileInfoA with a fall-back: when the shell gives nothing (or faults),
// the program's icon 61232 in a fresh 16 x 16 image list. Never 0 for a
// non-null record.
DWORD_PTR GetShellFileInfo(const char* pszPath, DWORD dwFileAttributes, SHFILEINFOA* psfi, UINT uFlags);

// A double buffer over a window's DC: draw into m_dcMem, the destructor
// copies the picture to the target at (0, 0).
class CacheDC {
 public:
  CacheDC(CDC* pDC, int cx, int cy);
  ~CacheDC();
  CDC* m_pDC;
  CDC m_dcMem;
  CBitmap m_bitmap;

 private:
  CBitmap* m_pOldBitmap;
};

class CMaskedBitmap : public CBitmap {
 public:
  ~CMaskedBitmap() override {}
  // The whole bitmap at the DC's (0, 0).
  void Draw(CDC* pDC);
  // The bitmap at (x, y) with every pixel of crKey left transparent.
  void DrawTransparent(CDC* pDC, int x, int y, COLORREF crKey);
};
