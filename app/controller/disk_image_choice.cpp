/*
 * Lets the user pick disk image files, settles what must be known before they open, and assembles
 * several of them into arrays or logical volumes. ChooseDiskImageFiles runs AskImageChoices on
 * each path, which stores a snapshot or parent choice by path; this has to come before the image
 * is opened for use. AssembleImageMembers then opens the images, collects candidate members and
 * joins them. Its "told" flag passes between the functions and their callers so that the user gets
 * one message about a failure, not two.
 */
#include "app/controller/disk_image_choice.h"

#include "app/image_snapshot_dlg.h"
#include "app/resource_text.h"
#include "platform/afx/afxdlgs.h"
#include "platform/name_text.h"
#include "recovery/assembled_volumes.h"
#include "recovery/disk_image.h"
#include "recovery/state_sections.h"
#include "res/resource.h"
#include "storage/images/image_bytes.h"
#include "storage/images/qcow2_image.h"
#include "storage/images/virtual_disk.h"
#include "storage/volumes/md_parameter_search.h"
#include "storage/volumes/stacked_volume_collection.h"

// Pairs of shown text and patterns split by '|', closed by "||". A new format needs its pattern in
// the first pair as well as in its own. Split images are matched by the name of their first piece.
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

// False means cancelled or nothing chosen, and the caller should stop quietly. A cancelled dialog
// leaves *paths as it was, but a cancelled question about one image comes after it was filled.
bool ChooseDiskImageFiles(CWnd* owner, std::vector<CString>* paths) {
  CFileDialog dlg(TRUE, nullptr, nullptr, OFN_HIDEREADONLY | OFN_ALLOWMULTISELECT, kDiskImageFileFilter, owner);
  if (dlg.DoModal() != IDOK) return false;
  paths->clear();
  // Every image as a name, so that paths in any script open (the members of
  // an array chosen together included).
  for (const CString& path : dlg.GetPathNamesAsNames())
    if (!path.IsEmpty()) paths->push_back(path);
  // The questions for all images come before any is assembled, and cancelling one gives up the
  // whole selection.
  for (const CString& path : *paths)
    if (!AskImageChoices(owner, path)) return false;
  return !paths->empty();
}

// False only when the user cancels. A file that does not open or has no choices to make gives
// true, and its fault is reported when it is really opened.
bool AskImageChoices(CWnd* owner, const char* path) {
  if (!path || IsOwnImagePath(path)) return true;
  ImageChoices choices;
  {
    // The block ends this reader's life before the image is opened again below.
    CImageFileBytes bytes(path);
    if (!bytes.IsOpen() || !IsQcow2(&bytes)) return true;
    std::vector<Qcow2Snapshot> snapshots;
    std::string problem;
    // A table that cannot be read is told when the image is opened.
    if (ReadQcow2Snapshots(&bytes, &snapshots, &problem) && !snapshots.empty()) {
      const int chosen = ChooseImageSnapshot(owner, path, snapshots);
      // -2 is a cancel; another negative answer leaves the snapshot empty, so the image is read in
      // its current state.
      if (chosen == -2) return false;
      if (chosen >= 0 && size_t(chosen) < snapshots.size()) {
        choices.snapshot = snapshots[size_t(chosen)].id;
        choices.snapshotName = snapshots[size_t(chosen)].name;
      }
    }
  }
  // The parent the image names, asked for while it is not found (a chosen
  // file that does not do is told when the image is opened).
  std::string problem, missing;
  // Opened only to learn whether a parent is missing; the problem text is dropped here, as the
  // real opening reports it.
  std::unique_ptr<IStorageDevice> probe(OpenImageFileDevice(path, choices, &problem, nullptr, &missing));
  if (!probe && !missing.empty()) {
    CString title;
    title.Format(IDS_IMAGE_BACKING_MISSING, missing.c_str());
    CFileDialog dlg(TRUE, nullptr, nullptr, OFN_HIDEREADONLY | OFN_FILEMUSTEXIST, kDiskImageFileFilter, owner);
    dlg.m_ofn.lpstrTitle = title;
    if (dlg.DoModal() != IDOK) return false;
    choices.parent = dlg.GetPathNameAsName();
  }
  probe.reset();
  // Kept under the path, where ImageSnapshotSuffix looks it up.
  RememberImageChoices(path, choices);
  return true;
}

bool ChooseDiskImageFile(CWnd* owner, CString* path) {
  // With several names chosen, the first file (not the folder) is opened.
  std::vector<CString> paths;
  // Success promises at least one path, which makes taking the front one valid.
  if (!ChooseDiskImageFiles(owner, &paths)) return false;
  *path = paths.front();
  return true;
}

std::string ImageSnapshotSuffix(const char* path) {
  const ImageChoices choices = RememberedImageChoices(path ? path : "");
  if (choices.snapshot.empty()) return std::string();
  // The id stands in for an unnamed snapshot: id "3" named "clean" gives " (snapshot clean)",
  // without a name " (snapshot 3)".
  return " (snapshot " + (choices.snapshotName.empty() ? choices.snapshot : choices.snapshotName) + ")";
}

std::string DiskImageTitle(const char* path) {
  const char* name = path ? path : "";
  // Moves name past each separator of either kind, so "D:\img/disk.vhd" ends as "disk.vhd".
  for (const char* p = name; *p; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  if (!IsOwnImagePath(path)) {
    std::string title = NameToAnsi(NameOfAnsiPath(name).c_str());  // for the narrow rows
    return title + ImageSnapshotSuffix(path);
  }
  CImageFileDeviceWithDecompress probe(path);
  char title[kImagePathSize] = {};
  // The program's own images carry the name of what they were made from; the file name serves when
  // that is empty.
  probe.GetSourceName(title);
  title[sizeof title - 1] = 0;
  return title[0] ? std::string(title) : std::string(name);
}

// An empty result with *told false means nothing was found and the caller should say so; with
// *told true the user already knows.
std::vector<StackedVolume> AssembleImageMembers(const std::vector<CString>& paths, bool* told) {
  *told = false;
  std::vector<StackedMember> members, whole;
  std::vector<StackedVolume> volumes;
  std::vector<std::string> chosen;
  std::vector<std::shared_ptr<IStorageDevice>> images;
  for (const CString& path : paths) {
    std::string problem;
    // Shared ownership, because the same image is held by the member candidates, the whole-image
    // list and the recipe list.
    std::shared_ptr<IStorageDevice> image(OpenDiskImageFile(path, &problem));
    if (!image) {
      AfxMessageBox(LoadResourceText(IDS_IMAGE_INVALID) + CString("\r\n\r\n") + path +
                        (problem.empty() ? CString() : CString("\r\n") + problem.c_str()),
                    MB_OK);
      *told = true;
      return volumes;
    }
    AddImageCandidates(image, DiskImageTitle(path), &members);
    // Candidates come from what the image holds, while the search below needs each image as one
    // whole member, so both lists are filled.
    whole.push_back({image, DiskImageTitle(path)});
    chosen.push_back(std::string(static_cast<const char*>(path)));
    images.push_back(image);
  }
  AssembleStackedVolumes(members, &volumes);
  // Members whose metadata is gone: the array is found by what it holds.
  if (volumes.empty() &&
      AfxMessageBox(LoadResourceText(IDS_ARRAY_SEARCH_OFFER), MB_YESNO | MB_ICONQUESTION) == IDYES) {
    CWaitCursor wait;
    // Only on the user's consent, and only when the metadata led to no volume at all.
    AssembleSearchedArray(whole, kMdSearchAnyLevel, &volumes, nullptr, 3);
  }
  // Each volume keeps how it was made, so that a state file reopens it.
  AttachAssembledRecipes(&volumes, chosen, images);
  bool readable = false;
  // One volume with a device is enough to go on; those without one stay in the list beside it.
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

// True only when *volumes was filled. False covers both a cancel and a single image, which openOne
// has already dealt with, so the caller has nothing left to do.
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

// Takes the flag AssembleImageMembers set, and stays silent if the reason was already shown.
void TellNoImageVolume(bool told) {
  if (!told) AfxMessageBox(LoadResourceText(IDS_IMAGE_NO_VOLUME), MB_OK | MB_ICONINFORMATION);
}

// Silent when there is no note; without an owner window the message falls back to the
// application's own box.
void TellAssembledReopen(CWnd* owner) {
  const std::string note = TakeAssembledReopenNote();
  if (note.empty()) return;
  if (owner)
    owner->MessageBox(note.c_str(), "Lumaret", MB_OK | MB_ICONWARNING);
  else
    AfxMessageBox(note.c_str(), MB_OK | MB_ICONWARNING);
}
