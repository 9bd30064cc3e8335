// What the device controllers of pages 2, 3 and 4 need of their page's
// device list.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "app/controller/recovery_state_files.h"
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
  // Selects the row of this record, when there is one.
  virtual void SelectRow(const void* /*record*/) {}
  // Page 4's "Full Scan" box; other pages have none.
  virtual void UntickFullScan() {}
  virtual CWnd* GetViewWindow() = 0;
};

// The record of the selected row (null for none or "Previous Recovery...").
template <class Record>
Record* SelectedRowRecord(IDeviceRowsView* view) {
  const int i = view ? view->GetSelectedIndex() : -1;
  return i >= 0 ? static_cast<Record*>(view->GetUserData(i)) : nullptr;
}

// Deletes the selected row when it is one of the controller's image records,
// found by the row's own record (ids repeat once a restored row keeps its
// stored one); forgets it where the controller still points at it.
template <class Record>
void DeleteSelectedImageRow(IDeviceRowsView* view, std::vector<Record*>* images, Record** chosen,
                            Record** selected) {
  const int i = view ? view->GetSelectedIndex() : -1;
  if (i < 0) return;
  Record* record = static_cast<Record*>(view->GetUserData(i));
  auto it = std::find(images->begin(), images->end(), record);
  if (it == images->end()) return;
  view->RemoveRow(i);
  if (*chosen == record) *chosen = nullptr;
  if (*selected == record) *selected = nullptr;
  delete record->pDevice;
  delete record;
  images->erase(it);
}

// Remove on the selected row: "Previous Recovery..." goes with the state files
// it offers (0); a row with a record is left to the caller, who gets the
// record; -1 without a selection.
inline INT_PTR RemoveSelectedRow(IDeviceRowsView* view, IWizardPageController* controller) {
  const int i = view ? view->GetSelectedIndex() : -1;
  if (i < 0) return -1;
  if (void* record = view->GetUserData(i)) return reinterpret_cast<INT_PTR>(record);
  view->RemoveRow(i);
  DeleteLastRecoveryStates(controller);
  return 0;
}
