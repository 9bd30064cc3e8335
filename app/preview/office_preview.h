// Word and Excel files: told by their compound-file streams, and shown in
// the outside viewer Docuspan (beside the program) while the program waits.
#pragma once
#include "platform/afx/afxwin.h"

// Paths and names are names (UTF-8; a path in the code page is taken too),
// so the document's folder and its title may be in any script.
BOOL IsOfficeDocument(LPCSTR path);
void PreviewOfficeDocument(LPCSTR path, LPCSTR name, BOOL bSkipCheck);
// The rounds PreviewOfficeDocument waits for the viewer's window (1000; a
// loaded test machine can take longer to start it).
void SetOfficeViewerRoundsForTests(int rounds);
// The same with the viewer looked for in programFolder (with its trailing
// backslash), at most maxRounds rounds without a visible viewer window: the
// viewer's exit code, 100 when it was ended, -1 when none ran.
long PreviewOfficeDocumentIn(const CString& programFolder, LPCSTR path, LPCSTR name, BOOL bSkipCheck,
                             int maxRounds = 1000);
