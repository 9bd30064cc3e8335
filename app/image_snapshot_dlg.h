// The chooser of the disk to read from a qcow2 image that holds internal
// snapshots: its current state or one snapshot, each row with the
// snapshot's name, id, date and size.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/afx/afxcmn.h"
#include "platform/afx/afxwin.h"
#include "storage/images/qcow2_image.h"

class CImageSnapshotDlg : public CDialog {
 public:
  CImageSnapshotDlg(const std::vector<Qcow2Snapshot>& snapshots, CWnd* pParent = nullptr);
  // After IDOK: -1 for the current state, else the index of the snapshot.
  int m_nChosen = -1;

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;

 private:
  std::vector<Qcow2Snapshot> m_snapshots;
  CListCtrl m_list;
};

// A snapshot's date as the rows show it (UTC), and a disk size in the units
// a reader takes in at a glance.
std::string SnapshotDateText(uint32_t seconds);
std::string SnapshotSizeText(uint64_t bytes);

// What the user chose: -1 the current state, an index into snapshots, or -2
// when the chooser was cancelled. Tests put in their own chooser; null puts
// back the dialog.
typedef std::function<int(CWnd* owner, const std::string& path, const std::vector<Qcow2Snapshot>& snapshots)>
    ImageSnapshotChooser;
void SetImageSnapshotChooser(ImageSnapshotChooser chooser);
int ChooseImageSnapshot(CWnd* owner, const std::string& path, const std::vector<Qcow2Snapshot>& snapshots);
