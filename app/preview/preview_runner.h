// The viewer of a preview's temporary copy: the RTF dialog, the office
// viewer or the preview dialog, by what the copy is.
#pragma once

// Shows the copy at pszTempPath of the file named pszName, modally.
void RunPreviewViewer(const char* pszTempPath, const char* pszName);
