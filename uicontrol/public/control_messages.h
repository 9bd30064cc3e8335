// Private window messages the controls send to their owners.
#pragma once
#include "platform/afx/afxwin.h"

// Check states changed (grid list, folder tree, file lists); wParam, lParam 0.
#define WM_CHECK_STATE_CHANGED 2024
// The tab strip's selection changed or a tab was closed; wParam, lParam 0.
#define WM_TAB_CHANGED (WM_USER + 1001)
// The thumbnail view asks its pane for items wParam to lParam.
#define WM_THUMBNAIL_RANGE 1124

// Commands of the file list pane to its page.
#define ID_FILE_PREVIEW 1207
#define ID_CONTEXT_PREVIEW 5002
#define ID_CONTEXT_RECOVERY 5003
#define ID_CONTEXT_LOCATE 5004
// The disk-image wizard for the sectors of the ticked files.
#define ID_CONTEXT_IMAGE_FILES 5005
// Properties of the list's current item (file-select page).
#define ID_CONTEXT_PROPERTIES 5001
// Properties of the selected folder or found partition (pages 4, 7, 8, 9).
#define ID_PROPERTIES 32776
