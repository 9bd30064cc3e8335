// A string of the program's string table.
#pragma once
#include "platform/afx/afxwin.h"

inline CString LoadResourceText(UINT id) {
  CString s;
  s.LoadString(id);
  return s;
}

// A count of files as the pages show it: "1 file", "2 files".
inline CString FileCountText(long long n) {
  CString s;
  s.Format("%d %s", static_cast<int>(n), n == 1 ? "file" : "files");
  return s;
}
