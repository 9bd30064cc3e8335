/*
 * Wraps Win32 file calls around a HANDLE the caller keeps, with INVALID_HANDLE_VALUE as the closed
 * state. Both open functions first close what the holder has, so the earlier handle is gone even
 * when the new open fails. Writes go straight to WriteFile on the held handle. Stored paths take a
 * stricter way in: the path's form is tested before the open, the handle's type after it.
 */
#include "storage/file_handle.h"

#include "platform/name_text.h"

BOOL OpenFileHandle(HANDLE* holder, int mode, const char* path) {
  if (*holder != INVALID_HANDLE_VALUE) {
    CloseHandle(*holder);
    *holder = INVALID_HANDLE_VALUE;
  }
  DWORD access = 0, creation = 0;
  switch (mode) {
    case FILE_HANDLE_READ: access = GENERIC_READ; creation = OPEN_EXISTING; break;
    case FILE_HANDLE_WRITE: access = GENERIC_WRITE; creation = OPEN_EXISTING; break;
    case FILE_HANDLE_READWRITE: access = GENERIC_READ | GENERIC_WRITE; creation = OPEN_EXISTING; break;
    case FILE_HANDLE_CREATE: access = GENERIC_READ | GENERIC_WRITE; creation = CREATE_ALWAYS; break;
    case FILE_HANDLE_OPEN_ALWAYS: access = GENERIC_READ | GENERIC_WRITE; creation = OPEN_ALWAYS; break;
    // An unknown mode leaves the holder closed, as the old handle is already gone by here.
    default: return FALSE;
  }
  // Through the wide API: a path past MAX_PATH takes the long form.
  *holder = CreateFileByName(NameOfAnsiPath(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, creation,
                             FILE_ATTRIBUTE_NORMAL);
  return *holder != INVALID_HANDLE_VALUE;
}

BOOL CloseFileHandle(HANDLE* holder) {
  BOOL ok = TRUE;
  if (*holder != INVALID_HANDLE_VALUE && *holder != nullptr) ok = CloseHandle(*holder);
  *holder = INVALID_HANDLE_VALUE;
  return ok;
}

BOOL WriteFileExact(HANDLE* holder, uint32_t length, const void* buffer) {
  if (*holder == INVALID_HANDLE_VALUE) return FALSE;
  DWORD written = 0;
  // A short write gives FALSE, yet the bytes that did get out stay in the file.
  return WriteFile(*holder, buffer, length, &written, nullptr) && written == length;
}

BOOL WriteFileLine(HANDLE* holder, uint32_t length, const char* text) {
  if (length == 0) return FALSE;
  if (!WriteFileExact(holder, length, text)) return FALSE;
  // The length test keeps text[length - 2] inside the buffer; a lone "\n" therefore gets a CR LF
  // of its own.
  if (length >= 2 && text[length - 2] == '\r' && text[length - 1] == '\n') return TRUE;
  static const char kCrLf[2] = {'\r', '\n'};
  return WriteFileExact(holder, 2, kCrLf);
}

bool IsStoredFilePath(const char* path) {
  if (!path) return false;
  const char c = path[0];
  // Tested left to right, so a string as short as "C" stops at its terminator. "C:name" fails: it
  // depends on the drive's current folder.
  if (((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && path[1] == ':' && path[2] == '\\') return true;
#ifndef _WIN32
  if (c == '/') return true;
#endif
  return false;
}

BOOL OpenStoredFileForReading(HANDLE* holder, const char* path, const char** problem) {
  const char* why = nullptr;
  CloseFileHandle(holder);
  if (!IsStoredFilePath(path)) {
    why = "not a full path with a drive letter";
  } else {
    // Opening itself never waits; a pipe is refused before anything is read.
    *holder = CreateFileByName(NameOfAnsiPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    // The type can only be asked of an open handle, so a refused device or pipe has been opened
    // and is closed below.
    if (*holder == INVALID_HANDLE_VALUE)
      why = "cannot be opened";
    else if (GetFileType(*holder) != FILE_TYPE_DISK)
      why = "not a regular file";  // a device (X:\dir\CON) or a pipe
  }
  if (why) {
    CloseFileHandle(holder);
    if (problem) *problem = why;
    return FALSE;
  }
  return TRUE;
}
