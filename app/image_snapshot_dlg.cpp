/*
 * Asks which state of a disk image to read and turns the chosen row into an index.
 * ChooseImageSnapshot calls the replacement chooser when one is set, and otherwise runs the
 * dialog. Row 0 is the current state, so snapshot i sits in row i + 1 and OnOK takes that 1 off
 * again.
 */
#include "app/image_snapshot_dlg.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "app/resource_text.h"
#include "res/resource.h"

namespace {

// A local static is built at its first use, so it is ready even for a call made during static
// initialization.
ImageSnapshotChooser& Chooser() {
  static ImageSnapshotChooser chooser;
  return chooser;
}

}  // namespace

std::string SnapshotDateText(uint32_t seconds) {
  if (seconds == 0) return "-";
  // Civil date from days since 1970 (no gmtime: its range and thread
  // safety differ between the C runtimes this is built with).
  const int64_t days = int64_t(seconds / 86400), rest = int64_t(seconds % 86400);
  // Counts from 1 March of year 0, which puts the leap day at the end of a year. Day 1 gives z =
  // 719469, era 4 and doe 135081, then yoe 369, doy 307 and mp 10: 2 January 1970.
  const int64_t z = days + 719468, era = z / 146097, doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d UTC", int(year), int(month), int(day),
                int(rest / 3600), int(rest / 60 % 60), int(rest % 60));
  return text;
}

// 1536 bytes show as "1.5 KB" and 1048576 as "1.0 MB". The loop stops at the last unit, so larger
// values stay in PB.
std::string SnapshotSizeText(uint64_t bytes) {
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB"};
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  double v = double(bytes) / 1024;
  int unit = 0;
  while (v >= 1024 && unit < 4) {
    v /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", v, kUnits[unit]);
  return text;
}

CImageSnapshotDlg::CImageSnapshotDlg(const std::vector<Qcow2Snapshot>& snapshots, CWnd* pParent)
    : CDialog(IDD_IMAGE_SNAPSHOT, pParent), m_snapshots(snapshots) {}

BOOL CImageSnapshotDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetDlgItemText(IDC_SNAPSHOT_MESSAGE, LoadResourceText(IDS_IMAGE_SNAPSHOT_ASK));
  m_list.SubclassDlgItem(IDC_SNAPSHOT_LIST, this);
  m_list.SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
  m_list.InsertColumn(0, "Name", LVCFMT_LEFT, 170);
  m_list.InsertColumn(1, "ID", LVCFMT_LEFT, 40);
  m_list.InsertColumn(2, "Date", LVCFMT_LEFT, 160);
  m_list.InsertColumn(3, "Size", LVCFMT_RIGHT, 80);
  m_list.InsertItem(0, LoadResourceText(IDS_IMAGE_SNAPSHOT_CURRENT));
  for (size_t i = 0; i < m_snapshots.size(); ++i) {
    const Qcow2Snapshot& s = m_snapshots[i];
    const int row = int(i) + 1;
    m_list.InsertItem(row, s.name.c_str());
    m_list.SetItemText(row, 1, s.id.c_str());
    m_list.SetItemText(row, 2, SnapshotDateText(s.dateSeconds).c_str());
    m_list.SetItemText(row, 3, SnapshotSizeText(s.diskBytes).c_str());
  }
  m_list.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  return TRUE;
}

void CImageSnapshotDlg::OnOK() {
  const int row = m_list.GetNextItem(-1, LVNI_SELECTED);
  // Row 0 and an empty selection, where GetNextItem gives -1, both mean the current state.
  m_nChosen = row <= 0 || row > int(m_snapshots.size()) ? -1 : row - 1;
  CDialog::OnOK();
}

void SetImageSnapshotChooser(ImageSnapshotChooser chooser) { Chooser() = std::move(chooser); }

int ChooseImageSnapshot(CWnd* owner, const std::string& path, const std::vector<Qcow2Snapshot>& snapshots) {
  if (Chooser()) return Chooser()(owner, path, snapshots);
  CImageSnapshotDlg dlg(snapshots, owner);
  if (dlg.DoModal() != IDOK) return -2;
  return dlg.m_nChosen;
}
