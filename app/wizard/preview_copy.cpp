/*
 * Copies one file to a temporary path, has the installed viewer show it and removes the copy.
 * PreviewFile runs the steps in order and stops at the first refusal, so nothing is written before
 * CanPreview and the question about the source volume have passed. The viewer is a single global
 * function pointer; while it is null, PreviewFile returns without a message.
 */
#include "app/wizard/preview_copy.h"

#include "app/controller/save_controllers.h"
#include "app/wizard/recovering_dlg.h"
#include "platform/name_text.h"
#include "res/resource.h"
#include "uicontrol/public/temp_path_name.h"

namespace {
PreviewViewerRunner g_viewer = nullptr;

void Refuse(UINT id, const char* fallback, UINT icon) {
  CString text;
  if (!text.LoadString(id)) text = fallback;
  AfxMessageBox(text, MB_OK | icon);
}
}  // namespace

// The first matching reason wins, and attributes and the size limit are judged only when marked
// valid. The limit is 100 x 1024 x 1024 bytes; a file of exactly that size still passes.
UINT CanPreview(IFileProperties* p) {
  if (!p || p->GetSize() == 0) return IDS_PREVIEW_CANNOT;
  const int valid = p->GetValidFields();
  if (!(valid & VALID_ATTRIBUTES)) return 0;
  if (p->GetAttributes() & FILE_ATTR_DIRECTORY) return IDS_PREVIEW_DIRECTORY;
  if (p->GetAttributes() & FILE_ATTR_ENCRYPTED) return IDS_PREVIEW_ENCRYPTED;
  if (!(valid & VALID_SIZE)) return 0;
  if (p->GetSize() > 104857600ULL) return IDS_PREVIEW_TOO_BIG;
  return 0;
}

void SetPreviewViewerRunner(PreviewViewerRunner runner) { g_viewer = runner; }
BOOL HasPreviewViewer() { return g_viewer != nullptr; }

CString PreviewTempFolder() { return CString(TempFolderAsName().c_str()); }

BOOL ThumbnailsAllowed() { return !IsSourceDrive(PreviewTempFolder()); }

BOOL PreviewFile(IStorageDevice* pDevice, CFileNode* pNode, CWnd* pParent) {
  if (!pNode || !g_viewer) return FALSE;
  IFileProperties* props = pNode->m_properties;
  if (UINT refusal = CanPreview(props)) {
    Refuse(refusal, "Cannot preview this file.", MB_ICONINFORMATION);
    return FALSE;
  }
  const CString folder = PreviewTempFolder();
  if (IsSourceDrive(folder)) {
    // The copy would be written to the volume being recovered.
    CString caution;
    caution.LoadString(IDS_SAME_DRIVE_CAUTION);
    if (AfxMessageBox(caution, MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2) != IDYES) return FALSE;
  }
  // A name of its own: the thumbnail loaders take theirs from the same holder.
  CTempPathNameSignle* holder = CTempPathNameSignle::GetInstance();
  // Without a folder no name is requested, and the empty path leads to the refusal below.
  const CString temp = folder.IsEmpty() ? CString() : holder->GetTempPathName();
  if (temp.IsEmpty()) {
    Refuse(IDS_CANNOT_PREVIEW, "Cannot preview this file.", MB_ICONINFORMATION);
    return FALSE;
  }
  CPreviewLoadingDlg loading(pDevice, pNode, temp, pParent);
  const BOOL copied = loading.DoModal() == 1;
  // A read-only copy could not be deleted below, so its attributes are reset first.
  SetFileAttributesByName(temp, FILE_ATTRIBUTE_NORMAL);
  if (copied) g_viewer(temp, props->GetName());
  // Runs after a failed copy too, so that no partial file stays behind. The viewer must be done
  // with the path when it returns.
  holder->DeleteTempFiles(temp);
  return copied;
}
