// Whether a typed destination folder can take the recovered files: the
// syntax and drive checks, and (asked only after the same-drive question)
// a test write that never touches a file it did not create.
#pragma once
#include <string>

#include "platform/win32.h"

// The volume and file calls of the checks, replaceable for tests.
class IDestinationIo {
 public:
  virtual ~IDestinationIo() {}
  virtual DWORD LogicalDrives() = 0;
  virtual UINT DriveType(const char* root) = 0;
  // GetVolumeInformationA: 0 when it succeeded, else its last error.
  virtual DWORD VolumeInformationError(const char* path) = 0;
  // INVALID_FILE_ATTRIBUTES when the name does not exist.
  virtual DWORD FileAttributes(const char* path) = 0;
  // Creates the file only when no file of that name exists (and closes it):
  // 0, or the last error (ERROR_FILE_EXISTS when one does).
  virtual DWORD CreateNewFile(const char* path) = 0;
  virtual BOOL RemoveFile(const char* path) = 0;
};
IDestinationIo* RealDestinationIo();

enum {
  DEST_OK = 0,
  DEST_NO_MEDIUM = 1,
  DEST_NO_DRIVE = 2,
  DEST_NOT_FORMATTED = 3,
  DEST_INVALID_PATH = 4,
  DEST_NOT_READY = 6,
  DEST_NOT_WRITABLE = 7,
  DEST_NOT_ABSOLUTE = 8,
  DEST_INVALID_SYMBOL = 10,
  DEST_TOO_LONG = 11,
  DEST_EMPTY = 12,
};

// The syntax and drive checks (no write): one of the codes above, or
// ERROR_DIR_NOT_ROOT (144) as a share's volume query returned it.
int CheckDestinationPath(const std::string& text, IDestinationIo* io = RealDestinationIo());
// The test write in the destination (its folder, or the drive or share root):
// 0, or 7 when a test file could be neither created nor removed. A folder that
// does not exist yet passes (the saver creates it).
int TestDestinationWrite(const std::string& text, IDestinationIo* io = RealDestinationIo());

// The message of a code: string id, text and MB_ICON* flag.
struct DESTINATION_MESSAGE {
  UINT stringId;
  const char* text;
  UINT icon;
};
DESTINATION_MESSAGE DestinationMessage(int code);

extern const char kTestFileName[];
