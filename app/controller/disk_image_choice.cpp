#include "app/controller/disk_image_choice.h"

#include "app/resource_text.h"
#include "platform/afx/afxdlgs.h"
#include "platform/name_text.h"
#include "recovery/assembled_volumes.h"
#include "recovery/disk_image.h"
#include "recovery/state_sections.h"
#include "res/resource.h"
#include "storage/volumes/md_parameter_search.h"
#include "storage/volumes/stacked_volume_collection.h"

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

std::vector<StackedVolume> AssembleImageMembers(const std::vector<CString>& paths, bool* told) {
  *told = false;
  std::vector<StackedMember> members, whole;
  std::vector<StackedVolume> volumes;
  std::vector<std::string> chosen;
  std::vector<std::shared_ptr<IStorageDevice>> images;
  for (const CString& path : paths) {
    std::string problem;
    std::shared_ptr<IStorageDevice> image(OpenDiskImageFile(path, &problem));
    if (!image) {
      AfxMessageBox(LoadResourceText(IDS_IMAGE_INVALID) + CString("\r\n\r\n") + path +
                        (problem.empty() ? CString() : CString("\r\n") + problem.c_str()),
                    MB_OK);
      *told = true;
      return volumes;
    }
    AddImageCandidates(image, DiskImageTitle(path), &members);
    whole.push_back({image, DiskImageTitle(path)});
    chosen.push_back(std::string(static_cast<const char*>(path)));
    images.push_back(image);
  }
  AssembleStackedVolumes(members, &volumes);
  // Members whose metadata is gone: the array is found by what it holds.
  if (volumes.empty() &&
      AfxMessageBox(LoadResourceText(IDS_ARRAY_SEARCH_OFFER), MB_YESNO | MB_ICONQUESTION) == IDYES) {
    CWaitCursor wait;
    AssembleSearchedArray(whole, kMdSearchAnyLevel, &volumes, nullptr, 3);
  }
  // Each volume keeps how it was made, so that a state file reopens it.
  AttachAssembledRecipes(&volumes, chosen, images);
  bool readable = false;
  for (const StackedVolume& v : volumes) readable = readable || v.device != nullptr;
  if (!readable && !volumes.empty()) {
    // What was found and why it does not read, said plainly.
    CString text;
    for (const StackedVolume& v : volumes) text += CString(StackedVolumeTitle(v).c_str()) + "\r\n";
    AfxMessageBox(text, MB_OK | MB_ICONINFORMATION);
    *told = true;
  }
  return volumes;
}

bool ChooseImageMembers(CWnd* owner, const std::function<void(const CString&)>& openOne,
                        std::vector<StackedVolume>* volumes, bool* told) {
  std::vector<CString> paths;
  if (!ChooseDiskImageFiles(owner, &paths)) return false;
  if (paths.size() == 1) {
    openOne(paths.front());
    return false;
  }
  *volumes = AssembleImageMembers(paths, told);
  return true;
}

void TellNoImageVolume(bool told) {
  if (!told) AfxMessageBox(LoadResourceText(IDS_IMAGE_NO_VOLUME), MB_OK | MB_ICONINFORMATION);
}

void TellAssembledReopen(CWnd* owner) {
  const std::string note = TakeAssembledReopenNote();
  if (note.empty()) return;
  if (owner)
    owner->MessageBox(note.c_str(), "Lumaret", MB_OK | MB_ICONWARNING);
  else
    AfxMessageBox(note.c_str(), MB_OK | MB_ICONWARNING);
}
