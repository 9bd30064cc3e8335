// Dialog data exchange and validation.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include "afximpl.h"

// Moves values between dialog controls and program variables, and checks what the user typed.
// m_bSaveAndValidate sets the direction: true reads the controls, false fills them. A DDX_
// function prepares its control, which records it as the last one used; a DDV_ check names no
// control and relies on that record, so it must directly follow the DDX_ call for its value. A
// failed check shows a message, returns the focus to the recorded control and throws, so the rest
// of the exchange does not run.
CDataExchange::CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
    : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}

// Throws when the dialog has no control with this id, so callers use the returned handle without
// testing it.
HWND CDataExchange::PrepareCtrl(int nIDC) {
  HWND h = ::GetDlgItem(m_pDlgWnd->GetSafeHwnd(), nIDC);
  if (h == nullptr) AfxThrowNotSupportedException();
  m_hWndLastControl = h;
  // Reset for every control, so that the mark of an earlier edit control does not carry over to a
  // list or button.
  m_bEditLastControl = FALSE;
  return h;
}

HWND CDataExchange::PrepareEditCtrl(int nIDC) {
  HWND h = PrepareCtrl(nIDC);
  // Must come after PrepareCtrl, which clears the flag.
  m_bEditLastControl = TRUE;
  return h;
}

// Never returns: the exception unwinds the whole exchange. The focus moves only when saving, as
// loading involves no user input to correct.
void CDataExchange::Fail() {
  if (m_bSaveAndValidate && m_hWndLastControl != nullptr) {
    ::SetFocus(m_hWndLastControl);
    // The range 0 to -1 selects the whole text, so the user can type over the bad entry.
    if (m_bEditLastControl) ::SendMessageA(m_hWndLastControl, EM_SETSEL, 0, -1);
  }
  AfxThrowUserException();
}

namespace {
CString ControlText(HWND h) {
  CString s;
  // The length excludes the terminator, hence n + 1 in the read. It can also be larger than the
  // real text, so ReleaseBuffer afterwards trims the string to what arrived.
  int n = ::GetWindowTextLengthA(h);
  ::GetWindowTextA(h, s.GetBufferSetLength(n), n + 1);
  s.ReleaseBuffer();
  return s;
}

// Sets a control's text only when it differs (no flicker, no EN_CHANGE).
void SetTextIfChanged(HWND h, LPCSTR text) {
  if (ControlText(h) != text) ::SetWindowTextA(h, text);
}

// The framework's message id, or the built-in text when the program's
// string table does not hold it.
CString FrameworkMessage(UINT nID, LPCSTR fallback) {
  CString s;
  if (!s.LoadString(nID)) s = fallback;
  return s;
}

// The message box comes first, so that the focus set by Fail lands on the control after the box
// has closed. Since this never returns, code after a call to it sees only accepted input.
[[noreturn]] void FailWith(CDataExchange* pDX, const CString& text) {
  AfxMessageBox(text, MB_ICONEXCLAMATION);
  pDX->Fail();
}

// Parses a whole decimal number (spaces around it allowed).
bool ParseSigned(const CString& text, long long& out) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  // Blank text is an error, not zero.
  if (!*p) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success; an old ERANGE would otherwise
  // reject a good number.
  errno = 0;
  out = strtoll(p, &end, 10);
  // end == p means that no digit was found, as in "abc".
  if (end == p || errno == ERANGE) return false;
  while (*end == ' ' || *end == '\t') ++end;
  // Only blanks may follow the number: "12 " passes, "12a" and "1.5" do not.
  return *end == 0;
}
bool ParseUnsigned(const CString& text, unsigned long long& out) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  // strtoull accepts a minus sign and wraps the value, turning "-1" into 18446744073709551615, so
  // the sign is refused beforehand.
  if (!*p || *p == '-') return false;
  char* end = nullptr;
  errno = 0;
  out = strtoull(p, &end, 10);
  if (end == p || errno == ERANGE) return false;
  while (*end == ' ' || *end == '\t') ++end;
  return *end == 0;
}

// lo and hi are the limits of T itself, which makes the cast below lossless. For a short, 40000 is
// refused here; the bare cast would store -25536. On failure value keeps its old content.
template <class T>
void TextSigned(CDataExchange* pDX, int nIDC, T& value, long long lo, long long hi) {
  HWND h = pDX->PrepareEditCtrl(nIDC);
  if (pDX->m_bSaveAndValidate) {
    long long v = 0;
    if (!ParseSigned(ControlText(h), v) || v < lo || v > hi)
      FailWith(pDX, FrameworkMessage(AFX_IDP_PARSE_INT, "Please enter an integer."));
    value = (T)v;
  } else {
    char buf[32];
    snprintf(buf, sizeof(buf), "%lld", (long long)value);
    SetTextIfChanged(h, buf);
  }
}

// Works like TextSigned with zero as the implied lower limit. For a BYTE, 300 is refused instead
// of being stored as 44.
template <class T>
void TextUnsigned(CDataExchange* pDX, int nIDC, T& value, unsigned long long hi) {
  HWND h = pDX->PrepareEditCtrl(nIDC);
  if (pDX->m_bSaveAndValidate) {
    unsigned long long v = 0;
    if (!ParseUnsigned(ControlText(h), v) || v > hi)
      FailWith(pDX, FrameworkMessage(AFX_IDP_PARSE_UINT, "Please enter a positive integer."));
    value = (T)v;
  } else {
    char buf[32];
    snprintf(buf, sizeof(buf), "%llu", (unsigned long long)value);
    SetTextIfChanged(h, buf);
  }
}

template <class T>
void TextReal(CDataExchange* pDX, int nIDC, T& value, int digits) {
  HWND h = pDX->PrepareEditCtrl(nIDC);
  if (pDX->m_bSaveAndValidate) {
    CString text = ControlText(h);
    text.Trim();
    char* end = nullptr;
    double v = strtod(text, &end);
    // Empty text needs its own test: strtod consumes nothing there and leaves end at the
    // terminator, which looks like success.
    if (text.IsEmpty() || *end != 0) FailWith(pDX, FrameworkMessage(AFX_IDP_PARSE_REAL, "Please enter a number."));
    value = (T)v;
  } else {
    char buf[64];
    // digits counts significant digits, 15 for double and 6 for float. That shows a float 0.1 as
    // "0.1" without its binary rounding tail, but also shows 1234567 as "1.23457e+06".
    snprintf(buf, sizeof(buf), "%.*g", digits, (double)value);
    SetTextIfChanged(h, buf);
  }
}

template <class T>
void RangeFail(CDataExchange* pDX, T minVal, T maxVal, bool isSigned) {
  CString fmt = FrameworkMessage(AFX_IDP_PARSE_INT_RANGE, "Please enter an integer between %1 and %2.");
  char lo[32], hi[32];
  // The limits are widened according to their signedness; the largest ULONGLONG would print as -1
  // through the signed format.
  if (isSigned) {
    snprintf(lo, sizeof(lo), "%lld", (long long)minVal);
    snprintf(hi, sizeof(hi), "%lld", (long long)maxVal);
  } else {
    snprintf(lo, sizeof(lo), "%llu", (unsigned long long)minVal);
    snprintf(hi, sizeof(hi), "%llu", (unsigned long long)maxVal);
  }
  fmt.Replace("%1", lo);
  fmt.Replace("%2", hi);
  FailWith(pDX, fmt);
}

template <class T>
void MinMax(CDataExchange* pDX, T value, T minVal, T maxVal, bool isSigned) {
  // Loading never fails; only what the user typed is checked.
  if (!pDX->m_bSaveAndValidate) return;
  // Both limits belong to the allowed range.
  if (value < minVal || value > maxVal) RangeFail(pDX, minVal, maxVal, isSigned);
}
}  // namespace

void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, CString& value) {
  HWND h = pDX->PrepareEditCtrl(nIDC);
  if (pDX->m_bSaveAndValidate)
    value = ControlText(h);
  else
    SetTextIfChanged(h, value);
}

void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, LPSTR value, int nMaxLen) {
  HWND h = pDX->PrepareEditCtrl(nIDC);
  if (pDX->m_bSaveAndValidate) {
    // nMaxLen counts the terminator: 10 stores at most 9 characters, and longer input is cut
    // without a message. With 0 or less the buffer is left untouched.
    if (nMaxLen > 0) ::GetWindowTextA(h, value, nMaxLen);
  } else {
    SetTextIfChanged(h, value);
  }
}

void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, int& value) { TextSigned(pDX, nIDC, value, INT_MIN, INT_MAX); }
void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, long& value) { TextSigned(pDX, nIDC, value, LONG_MIN, LONG_MAX); }
void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, short& value) { TextSigned(pDX, nIDC, value, SHRT_MIN, SHRT_MAX); }
void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, LONGLONG& value) {
  TextSigned(pDX, nIDC, value, LLONG_MIN, LLONG_MAX);
}
void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, UINT& value) { TextUnsigned(pDX, nIDC, value, UINT_MAX); }
void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, DWORD& value) { TextUnsigned(pDX, nIDC, value, ULONG_MAX); }
void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, BYTE& value) { TextUnsigned(pDX, nIDC, value, 255); }
void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, ULONGLONG& value) { TextUnsigned(pDX, nIDC, value, ULLONG_MAX); }
void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, double& value) { TextReal(pDX, nIDC, value, 15); }
void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, float& value) { TextReal(pDX, nIDC, value, 6); }

void AFXAPI DDX_Check(CDataExchange* pDX, int nIDC, int& value) {
  HWND h = pDX->PrepareCtrl(nIDC);
  if (pDX->m_bSaveAndValidate) {
    value = (int)::SendMessageA(h, BM_GETCHECK, 0, 0);
  } else {
    // The valid states are 0 unchecked, 1 checked and 2 indeterminate. Other values are shown as
    // unchecked, and the variable itself is not changed.
    int v = (value < 0 || value > 2) ? 0 : value;
    ::SendMessageA(h, BM_SETCHECK, (WPARAM)v, 0);
  }
}

// nIDC names the first button of the group, and value is a position counted from there: with three
// radio buttons in a row and the second one checked, value is 1.
void AFXAPI DDX_Radio(CDataExchange* pDX, int nIDC, int& value) {
  HWND h = pDX->PrepareCtrl(nIDC);
  // This remains the result when no button is checked. In the other direction, -1 matches no index
  // and so clears the whole group.
  if (pDX->m_bSaveAndValidate) value = -1;
  int index = 0;
  // The group: this button and the following ones up to the next WS_GROUP.
  for (int guard = 0; h != nullptr && guard < 1024; ++guard, ++index) {
    if (::SendMessageA(h, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON) {
      if (pDX->m_bSaveAndValidate) {
        if (::SendMessageA(h, BM_GETCHECK, 0, 0) == BST_CHECKED) value = index;
      } else {
        ::SendMessageA(h, BM_SETCHECK, index == value, 0);
      }
    }
    h = ::GetWindow(h, GW_HWNDNEXT);
    // The style is tested only after moving on, because the first button normally has WS_GROUP
    // itself and would end the loop at once. The count of 1024 bounds the walk in any case.
    if (h == nullptr || (::GetWindowLongA(h, GWL_STYLE) & WS_GROUP)) break;
  }
}

// No selection needs no special case: reading gives CB_ERR, which is -1, and setting -1 clears the
// selection.
void AFXAPI DDX_CBIndex(CDataExchange* pDX, int nIDC, int& index) {
  HWND h = pDX->PrepareCtrl(nIDC);
  if (pDX->m_bSaveAndValidate)
    index = (int)::SendMessageA(h, CB_GETCURSEL, 0, 0);
  else
    ::SendMessageA(h, CB_SETCURSEL, (WPARAM)index, 0);
}

void AFXAPI DDX_CBString(CDataExchange* pDX, int nIDC, CString& value) {
  HWND h = pDX->PrepareCtrl(nIDC);
  if (pDX->m_bSaveAndValidate) {
    // The type is a two-bit number, not separate flags: CBS_DROPDOWNLIST is 3 and CBS_DROPDOWN is
    // 2, so the whole value must be compared. A drop-down list has no edit box, so its text is
    // taken from the selected item, or is empty without one.
    if ((::GetWindowLongA(h, GWL_STYLE) & 3) == CBS_DROPDOWNLIST) {
      int i = (int)::SendMessageA(h, CB_GETCURSEL, 0, 0);
      value.Empty();
      if (i != CB_ERR) {
        int n = (int)::SendMessageA(h, CB_GETLBTEXTLEN, i, 0);
        ::SendMessageA(h, CB_GETLBTEXT, i, (LPARAM)value.GetBufferSetLength(n));
        value.ReleaseBuffer();
      }
    } else {
      value = ControlText(h);
    }
  } else {
    // CB_SELECTSTRING accepts an item that merely begins with the text, so "Red" can select
    // "Redwood". The search starts at the top, and the text is set directly only when nothing
    // matches.
    if (::SendMessageA(h, CB_SELECTSTRING, (WPARAM)-1, (LPARAM)(LPCSTR)value) == CB_ERR) SetTextIfChanged(h, value);
  }
}

void AFXAPI DDX_CBStringExact(CDataExchange* pDX, int nIDC, CString& value) {
  HWND h = pDX->PrepareCtrl(nIDC);
  if (pDX->m_bSaveAndValidate) {
    DDX_CBString(pDX, nIDC, value);
  } else {
    // Requires the whole item text to match, ignoring case, which avoids the prefix matches of
    // DDX_CBString. Saving is the same for both and is shared.
    LRESULT i = ::SendMessageA(h, CB_FINDSTRINGEXACT, (WPARAM)-1, (LPARAM)(LPCSTR)value);
    if (i != CB_ERR)
      ::SendMessageA(h, CB_SETCURSEL, (WPARAM)i, 0);
    else
      SetTextIfChanged(h, value);
  }
}

void AFXAPI DDX_LBIndex(CDataExchange* pDX, int nIDC, int& index) {
  HWND h = pDX->PrepareCtrl(nIDC);
  if (pDX->m_bSaveAndValidate)
    index = (int)::SendMessageA(h, LB_GETCURSEL, 0, 0);
  else
    ::SendMessageA(h, LB_SETCURSEL, (WPARAM)index, 0);
}

// Saving without a selection gives an empty string. Loading selects the first item that begins
// with value; there is no edit box to fall back on if none does.
void AFXAPI DDX_LBString(CDataExchange* pDX, int nIDC, CString& value) {
  HWND h = pDX->PrepareCtrl(nIDC);
  if (pDX->m_bSaveAndValidate) {
    int i = (int)::SendMessageA(h, LB_GETCURSEL, 0, 0);
    value.Empty();
    if (i != LB_ERR) {
      int n = (int)::SendMessageA(h, LB_GETTEXTLEN, i, 0);
      ::SendMessageA(h, LB_GETTEXT, i, (LPARAM)value.GetBufferSetLength(n));
      value.ReleaseBuffer();
    }
  } else {
    ::SendMessageA(h, LB_SELECTSTRING, (WPARAM)-1, (LPARAM)(LPCSTR)value);
  }
}

void AFXAPI DDX_Scroll(CDataExchange* pDX, int nIDC, int& value) {
  HWND h = pDX->PrepareCtrl(nIDC);
  if (pDX->m_bSaveAndValidate)
    value = ::GetScrollPos(h, SB_CTL);
  else
    ::SetScrollPos(h, SB_CTL, value, TRUE);
}

void AFXAPI DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
  // The exchange can run many times, but a control is attached just once. On later runs this
  // returns before PrepareCtrl, so the last recorded control stays the earlier one.
  if (rControl.m_hWnd != nullptr) return;
  HWND h = pDX->PrepareCtrl(nIDC);
  if (!rControl.SubclassWindow(h)) AfxThrowNotSupportedException();
}

// Does a different job in each direction: saving rejects text longer than nChars, while loading
// tells the control not to accept more typing. Both need the DDX_ call for the same control right
// before.
void AFXAPI DDV_MaxChars(CDataExchange* pDX, const CString& value, int nChars) {
  if (pDX->m_bSaveAndValidate && value.GetLength() > nChars) {
    CString fmt = FrameworkMessage(AFX_IDP_PARSE_STRING_SIZE, "Enter no more than %1 characters.");
    char n[16];
    snprintf(n, sizeof(n), "%d", nChars);
    fmt.Replace("%1", n);
    FailWith(pDX, fmt);
  } else if (!pDX->m_bSaveAndValidate && pDX->m_hWndLastControl != nullptr && pDX->m_bEditLastControl) {
    // Limit the control itself to the same length.
    char cls[16] = "";
    ::GetClassNameA(pDX->m_hWndLastControl, cls, sizeof(cls));
    // DDX_Text can also serve a combo box, whose limit is set with a different message from that
    // of an edit control.
    UINT msg = lstrcmpiA(cls, "ComboBox") == 0 ? CB_LIMITTEXT : EM_LIMITTEXT;
    ::SendMessageA(pDX->m_hWndLastControl, msg, (WPARAM)nChars, 0);
  }
}

// The last argument of MinMax affects only how the limits are printed in the message; the
// comparison itself uses the value's own type.
void AFXAPI DDV_MinMaxInt(CDataExchange* pDX, int value, int minVal, int maxVal) { MinMax(pDX, value, minVal, maxVal, true); }
void AFXAPI DDV_MinMaxUInt(CDataExchange* pDX, UINT value, UINT minVal, UINT maxVal) {
  MinMax(pDX, value, minVal, maxVal, false);
}
void AFXAPI DDV_MinMaxLong(CDataExchange* pDX, long value, long minVal, long maxVal) {
  MinMax(pDX, value, minVal, maxVal, true);
}
void AFXAPI DDV_MinMaxDWord(CDataExchange* pDX, DWORD value, DWORD minVal, DWORD maxVal) {
  MinMax(pDX, value, minVal, maxVal, false);
}
void AFXAPI DDV_MinMaxShort(CDataExchange* pDX, short value, short minVal, short maxVal) {
  MinMax(pDX, value, minVal, maxVal, true);
}
void AFXAPI DDV_MinMaxByte(CDataExchange* pDX, BYTE value, BYTE minVal, BYTE maxVal) {
  MinMax(pDX, value, minVal, maxVal, false);
}
void AFXAPI DDV_MinMaxLongLong(CDataExchange* pDX, LONGLONG value, LONGLONG minVal, LONGLONG maxVal) {
  MinMax(pDX, value, minVal, maxVal, true);
}
void AFXAPI DDV_MinMaxULongLong(CDataExchange* pDX, ULONGLONG value, ULONGLONG minVal, ULONGLONG maxVal) {
  MinMax(pDX, value, minVal, maxVal, false);
}
// Handled apart from MinMax because its message prints the limits as real numbers: 0.5 and 10 read
// "between 0.5 and 10". Here too both limits are allowed, and loading checks nothing.
void AFXAPI DDV_MinMaxDouble(CDataExchange* pDX, const double& value, double minVal, double maxVal) {
  if (!pDX->m_bSaveAndValidate) return;
  if (value < minVal || value > maxVal) {
    CString fmt = FrameworkMessage(AFX_IDP_PARSE_REAL_RANGE, "Please enter a number between %1 and %2.");
    char lo[32], hi[32];
    snprintf(lo, sizeof(lo), "%g", minVal);
    snprintf(hi, sizeof(hi), "%g", maxVal);
    fmt.Replace("%1", lo);
    fmt.Replace("%2", hi);
    FailWith(pDX, fmt);
  }
}
