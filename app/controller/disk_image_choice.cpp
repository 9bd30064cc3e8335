#include "app/controller/disk_image_choice.h"

#include "platform/afx/afxdlgs.h"
#include "recovery/disk_image.h"
#include "recovery/state_sections.h"

const char kDiskImageFileFilter[] =
    "All disk images (*.img;*.dd;*.raw;*.bin;*.ima;*.kqi;*.vhd;*.vhdx;*.vdi;*.vmdk;*.e01;*.001;*aa)|"
    "*.img;*.dd;*.raw;*.bin;*.ima;*.kqi;*.vhd;*.vhdx;*.vdi;*.vmdk;*.e01;*.001;*aa|"
    "Raw disk images (*.img;*.dd;*.raw;*.bin;*.ima)|*.img;*.dd;*.raw;*.bin;*.ima|"
    "Lumaret disk images (*.kqi)|*.kqi|"
    "VHD virtual disks (*.vhd)|*.vhd|"
    "VHDX virtual disks (*.vhdx)|*.vhdx|"
    "VDI disk images (*.vdi)|*.vdi|"
    "VMDK virtual disks (*.vmdk)|*.vmdk|"
    "EWF forensic images (*.e01)|*.e01|"
    "Split raw images (*.001;*aa)|*.001;*aa|"
    "All files (*.*)|*.*||";

bool ChooseDiskImageFile(CWnd* owner, CString* path) {
  CFileDialog dlg(TRUE, nullptr, nullptr, OFN_HIDEREADONLY | OFN_ALLOWMULTISELECT, kDiskImageFileFilter, owner);
  if (dlg.DoModal() != IDOK) return false;
  // With several names chosen, the first file (not the folder) is opened.
  POSITION pos = dlg.GetStartPosition();
  if (!pos) return false;
  *path = dlg.GetNextPathName(pos);
  return !path->IsEmpty();
}

std::string DiskImageTitle(const char* path) {
  const char* name = path ? path : "";
  for (const char* p = name; *p; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  if (!IsOwnImagePath(path)) return name;
  CImageFileDeviceWithDecompress probe(path);
  char title[kImagePathSize] = {};
  probe.GetSourceName(title);
  title[sizeof title - 1] = 0;
  return title[0] ? std::string(title) : std::string(name);
}
