// What the device controllers of pages 2, 3 and 4 need of their page's
// device list.
#pragma once
#include <cstdint>

#include "platform/afx/afxwin.h"

struct DEVICE_ROW {
  int iType;            // DEVICE_ICON_KIND
  CString strName;
  uint64_t u64Sectors;  // 0 leaves the capacity empty
  CString strInfo;
  void* pUser;          // the row's record; null for "Previous Recovery..."
};

class IDeviceRowsView {
 public:
  virtual ~IDeviceRowsView() {}
  virtual void RemoveAllRows() = 0;
  virtual void AddRow(const DEVICE_ROW& row) = 0;
  // -1 when no row is selected.
  virtual int GetSelectedIndex() = 0;
  virtual void* GetUserData(int i) = 0;
  virtual void RemoveRow(int i) = 0;
  // Page 4's "Full Scan" box; other pages have none.
  virtual void UntickFullScan() {}
  virtual CWnd* GetViewWindow() = 0;
};
