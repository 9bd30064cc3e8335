// A holder of one Windows file handle: open by mode, close, exact and line writes.
#pragma once
#include <cstdint>

#include "platform/win32.h"

// Modes of OpenFileHandle.
enum {
  FILE_HANDLE_READ = 0,         // GENERIC_READ, OPEN_EXISTING
  FILE_HANDLE_WRITE = 1,        // GENERIC_WRITE, OPEN_EXISTING
  FILE_HANDLE_READWRITE = 2,    // read and write, OPEN_EXISTING
  FILE_HANDLE_CREATE = 3,       // read and write, CREATE_ALWAYS
  FILE_HANDLE_OPEN_ALWAYS = 4,  // read and write, OPEN_ALWAYS
};

// The holder is the handle itself, INVALID_HANDLE_VALUE when closed.
// Closes a still-open handle first; TRUE when the new handle is valid.
BOOL OpenFileHandle(HANDLE* holder, int mode, const char* path);
// Nonzero unless closing fails; the holder is closed afterwards.
BOOL CloseFileHandle(HANDLE* holder);
// One write of length bytes; TRUE only when all of them were written.
BOOL WriteFileExact(HANDLE* holder, uint32_t length, const void* buffer);
// Writes the text and then CR LF unless the text already ends with CR LF.
// A length of 0 writes nothing.
BOOL WriteFileLine(HANDLE* holder, uint32_t length, const char* text);

// Paths read back from the program's own files (part lists, state files) are
// opened only in one form: a full path with a drive letter ("X:\..."); the
// host build, which has no drive letters, takes a path from its root too.
bool IsStoredFilePath(const char* path);
// Opens a stored path for reading. The path must have the form above and name
// a regular file: relative paths, devices, pipes and folders are refused (a
// pipe never gets a read that would wait). FALSE with a short reason in
// *problem ("not a full path with a drive letter", ...) when one is given.
BOOL OpenStoredFileForReading(HANDLE* holder, const char* path, const char** problem);
