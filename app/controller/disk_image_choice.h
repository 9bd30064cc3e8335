// The one file dialog every device page opens a disk image with, and the
// name an opened image's row shows.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/afx/afxwin.h"
#include "storage/volumes/stacked_volumes.h"

// "All disk images" (every extension the readers know) first, then each
// kind, then all files.
extern const char kDiskImageFileFilter[];

// Asks what a qcow2 image needs beside its path before it is opened: which
// disk of one that holds internal snapshots (its current state or a
// snapshot), and, when the backing file it names is not beside it, where
// that is (a file dialog naming the stored name). Other images are opened
// as they are. The answers are
// remembered for the path, so every later opening reads the same disk.
// False when the user cancelled.
bool AskImageChoices(CWnd* owner, const char* path);

// The file dialog over owner; false when the user chose nothing.
bool ChooseDiskImageFile(CWnd* owner, CString* path);
// The same, every name chosen (the members of an array or a volume group);
// each is asked for what it needs (AskImageChoices).
bool ChooseDiskImageFiles(CWnd* owner, std::vector<CString>* paths);

// The title of an image's row: the source name the program's own image
// keeps, else (and for every other image) the file's name.
std::string DiskImageTitle(const char* path);
// " (snapshot NAME)" when a qcow2 snapshot was chosen for the image, else "".
std::string ImageSnapshotSuffix(const char* path);

// The arrays and logical volumes whose members are the images (and the
// partitions on them); when none holds md or LVM metadata the user may have
// an array searched for by what it holds. An image that does not open is
// told and ends it (*told set); so is what was found but does not read.
std::vector<StackedVolume> AssembleImageMembers(const std::vector<CString>& paths, bool* told);

// The file dialog over owner for one or several images: one chosen is handed
// to openOne; several are assembled into *volumes (as AssembleImageMembers)
// and true is returned. False when the user chose nothing or a single image.
bool ChooseImageMembers(CWnd* owner, const std::function<void(const CString&)>& openOne,
                        std::vector<StackedVolume>* volumes, bool* told);
// Tells that the members held no volume, unless the assembly told already.
void TellNoImageVolume(bool told);
// What reopening an assembled volume from a state file had to say (member
// images missing, a degraded read), told once; nothing when all was well.
void TellAssembledReopen(CWnd* owner);
