// A string of the program's string table.
#pragma once
#include "platform/afx/afxwin.h"

inline CString LoadResourceText(UINT id) {
  CString s;
  s.LoadString(id);
  return s;
}
