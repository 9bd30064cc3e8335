#include "app/controller/disk_image_choice.h"

#include "platform/afx/afxdlgs.h"
#include "platform/name_text.h"
#include "recovery/disk_image.h"
#include "recovery/state_sections.h"

const char kDiskImageFileFilter[] =
    "All disk images (*.img;*.dd;*.raw;*.bin;*.ima;*.kqi;*.vhd;*.vhdx;*.vdi;*.vmdk;*.qcow2;*.qcow;*.e01;*.001;*aa)|"
    "*.img;*.dd;*.raw;*.bin;*.ima;*.kqi;*.vhd;*.vhdx;*.vdi;*.vmdk;*.qcow2;*.qcow;*.e01;*.001;*aa|"
    "Raw disk images (*.img;*.dd;*.raw;*.bin;*.ima)|*.img;*.dd;*.raw;*.bin;*.ima|"
    "Lumaret disk images (*.kqi)|*.kqi|"
    "VHD virtual disks (*.vhd)|*.vhd|"
    "VHDX virtual disks (*.vhdx)|*.vhdx|"
    "VDI disk images (*.vdi)|*.vdi|"
    "VMDK virtual disks (*.vmdk)|*.vmdk|"
    "qcow2 disk images (*.qcow2;*.qcow)|*.qcow2;*.qcow|"
    "EWF forensic images (*.e01)|*.e01|"
    "Split raw images (*.001;*aa)|*.001;*aa|"
    "All files (*.*)|*.*||";

bool ChooseDiskImageFiles(CWnd* owner, std::vector<CString>* paths) {
  CFileDialog dlg(TRUE, nullptr, nullptr, OFN_HIDEREADONLY | OFN_ALLOWMULTISELECT, kDiskImageFileFilter, owner);
  if (dlg.DoModal() != IDOK) return false;
  paths->clear();
  // Every image as a name, so that paths in any script open (the members of
  // an array chosen together included).
  for (const CString& path : dlg.GetPathNamesAsNames())
    if (!path.IsEmpty()) paths->push_back(path);
  return !paths->empty();
}

bool ChooseDiskImageFile(CWnd* owner, CString* path) {
  // With several names chosen, the first file (not the folder) is opened.
  std::vector<CString> paths;
  if (!ChooseDiskImageFiles(owner, &paths)) return false;
  *path = paths.front();
  return true;
}

std::string DiskImageTitle(const char* path) {
  const char* name = path ? path : "";
  for (const char* p = name; *p; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  if (!IsOwnImagePath(path)) return NameToAnsi(NameOfAnsiPath(name).c_str());  // for the narrow rows
  CImageFileDeviceWithDecompress probe(path);
  char title[kImagePathSize] = {};
  probe.GetSourceName(title);
  title[sizeof title - 1] = 0;
  return title[0] ? std::string(title) : std::string(name);
}
