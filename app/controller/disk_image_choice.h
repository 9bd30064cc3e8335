// The one file dialog every device page opens a disk image with, and the
// name an opened image's row shows.
#pragma once
#include <string>
#include <vector>

#include "platform/afx/afxwin.h"

// "All disk images" (every extension the readers know) first, then each
// kind, then all files.
extern const char kDiskImageFileFilter[];

// The file dialog over owner; false when the user chose nothing.
bool ChooseDiskImageFile(CWnd* owner, CString* path);
// The same, every name chosen (the members of an array or a volume group).
bool ChooseDiskImageFiles(CWnd* owner, std::vector<CString>* paths);

// The title of an image's row: the source name the program's own image
// keeps, else (and for every other image) the file's name.
std::string DiskImageTitle(const char* path);
