/*
 * Acts on the shortcuts before normal key handling and returns TRUE to use up the key; everything
 * else goes on to CEdit.
 */
#include "app/edit_plus.h"

IMPLEMENT_DYNAMIC(CEditPlus, CEdit)

BOOL CEditPlus::PreTranslateMessage(MSG* pMsg) {
  // GetKeyState's high bit means Ctrl is held; letter keys arrive as capital codes.
  if (pMsg->message == WM_KEYDOWN && (::GetKeyState(VK_CONTROL) & 0x8000)) {
    switch (pMsg->wParam) {
      case 'A':
        SetSel(0, -1, TRUE);
        SendMessage(EM_SCROLLCARET);
        return TRUE;
      case 'C':
        SendMessage(WM_COPY);
        return TRUE;
      case 'V':
        SendMessage(WM_PASTE);
        return TRUE;
      case 'X':
        SendMessage(WM_CUT);
        return TRUE;
      case 'Z':
        SendMessage(EM_UNDO);
        return TRUE;
      default:
        break;
    }
  }
  return CEdit::PreTranslateMessage(pMsg);
}
