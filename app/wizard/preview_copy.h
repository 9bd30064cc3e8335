// The extraction half of a preview: the checks, the temporary copy of the
// file under its loading dialog, the hand-over to a viewer and the removal
// of the copy. The viewer itself is set by the preview dialogs' own code;
// without one there is nothing to preview.
#pragma once
#include "filesystem/file_node.h"
#include "platform/afx/afxwin.h"
#include "storage/storage_device.h"

// 0 when the file may be previewed, else the id of the refusal's string.
UINT CanPreview(IFileProperties* pProperties);

// Shows the copy at pszTempPath of the file named pszName.
// pszName: the file's name in the tree's form (UTF-8).
typedef void (*PreviewViewerRunner)(const char* pszTempPath, const char* pszName);
void SetPreviewViewerRunner(PreviewViewerRunner runner);
BOOL HasPreviewViewer();

// The folder temporary copies go to (a name, ending in its separator); whether thumbnails may be made there
// (not when it lies on the volume being recovered).
CString PreviewTempFolder();
BOOL ThumbnailsAllowed();

// The whole command: TRUE when the viewer was given a copy. Every refusal is
// one message; a temporary folder on the source volume asks first (No is
// the default and ends it).
BOOL PreviewFile(IStorageDevice* pDevice, CFileNode* pNode, CWnd* pParent);
