// The window framework layer: the umbrella header. Include this (and
// afxcmn.h, afxext.h, afxdlgs.h as needed) instead of <windows.h> in the
// user-interface code.
//
//   afxdefs.h   system headers, framework ids and macros
//   afxstr.h    CString, string-table loading
//   afxobj.h    CObject, run-time classes, exceptions
//   afxcoll.h   CArray, CList, CMap and the concrete collections
//   afxtypes.h  CPoint, CSize, CRect
//   afxmsg.h    message maps (BEGIN_MESSAGE_MAP, ON_*)
//   afxwnd.h    CCmdTarget, CWnd: routing, reflection, handle maps, creation
//   afxgdi.h    CGdiObject, CPen, CBrush, CFont, CBitmap, CRgn, CDC and its kinds
//   afxmenu.h   CMenu
//   afxctrl.h   CButton, CStatic, CEdit, CListBox, CComboBox, CScrollBar
//   afxdlg.h    CDialog, CPropertyPage, data exchange
//   afxapp.h    CWinThread, CWinApp, message boxes, wait cursor, start-up
//   afxframe.h  CFrameWnd, CView, CScrollView, CCreateContext
//   afxfile.h   CFile, CFileException, CFileFind
//   afxmt.h     CCriticalSection, CSingleLock, CMutex, CEvent
//   afxcmn.h    common controls, CImageList, CRichEditCtrl, CToolTipCtrl
//   afxext.h    CSplitterWnd
//   afxdlgs.h   CFileDialog
#pragma once
#include "afxdefs.h"
#include "afxstr.h"
#include "afxobj.h"
#include "afxcoll.h"
#include "afxtypes.h"
#include "afxmsg.h"
#include "afxwnd.h"
#include "afxgdi.h"
#include "afxmenu.h"
#include "afxctrl.h"
#include "afxdlg.h"
#include "afxapp.h"
#include "afxframe.h"
#include "afxcmn.h"
#include "afxext.h"
#include "afxdlgs.h"
#include "afxfile.h"
#include "afxmt.h"
