// The Win32 calls that the disk, volume and image devices make, behind one
// interface so that tests can script what a device answers. A device makes
// them from whichever thread uses it, several at once (a scan's lanes and
// its reading ahead), as the real calls allow: every implementation must too.
#pragma once
#include <cstdint>

#include "platform/win32.h"
#ifdef _WIN32
#include <ntddscsi.h>  // SCSI pass-through
#endif

class IDeviceIo {
 public:
  virtual ~IDeviceIo() {}
  // CreateFile (the wide form, by name) with no security attributes and no template.
  virtual HANDLE OpenDevice(const char* path, DWORD access, DWORD share, DWORD creation, DWORD flags) = 0;
  virtual BOOL CloseDevice(HANDLE h) = 0;
  // DeviceIoControl without overlapped I/O; failures set the last error.
  virtual BOOL Control(HANDLE h, DWORD code, void* in, DWORD inLen, void* out, DWORD outLen,
                       DWORD* returned) = 0;
  // Absolute 64-bit seek from the start.
  virtual BOOL Seek(HANDLE h, uint64_t offset) = 0;
  virtual BOOL Read(HANDLE h, void* buffer, DWORD length, DWORD* read) = 0;
  // A read at an absolute offset; the real calls make it one positioned read.
  virtual BOOL ReadAt(HANDLE h, uint64_t offset, void* buffer, DWORD length, DWORD* read) {
    if (read) *read = 0;
    return Seek(h, offset) && Read(h, buffer, length, read);
  }
  // The allocated stretches of a file from offset on, in order, at most max
  // of them: TRUE with *count of them in out (the first clipped to start at
  // offset) and *reach, the offset up to which they are all there is (~0
  // when no data follows them); FALSE when the file cannot tell (then every
  // byte counts as data).
  struct Stretch {
    uint64_t start, end;
  };
  virtual BOOL AllocatedStretches(HANDLE h, uint64_t offset, Stretch* out, uint32_t max, uint32_t* count,
                                  uint64_t* reach) {
    (void)h;
    (void)offset;
    (void)out;
    (void)max;
    (void)count;
    (void)reach;
    return FALSE;
  }
  // 64-bit size of an open file.
  virtual BOOL FileSize(HANDLE h, uint64_t* size) = 0;
  // GetDiskFreeSpaceA on a root path such as "C:\"; the figures are not needed.
  virtual BOOL DiskFreeSpace(const char* root) = 0;
  // QueryDosDeviceA: the targets of a DOS device name such as "E:"; 0 on failure.
  virtual DWORD QueryDosDevice(const char* name, char* targets, DWORD max) = 0;
  // GetVolumePathNamesForVolumeNameA, looked up in Kernel32 at run time;
  // FALSE when it is missing or fails.
  virtual BOOL VolumePathNames(const char* volumeName, char* names, DWORD length, DWORD* returned) = 0;
  // GetLogicalDrives: bit n set for the letter 'A' + n.
  virtual DWORD LogicalDrives() = 0;
  // GetDriveTypeA on a root such as "E:\" (DRIVE_FIXED, DRIVE_CDROM, ...).
  virtual UINT DriveType(const char* root) = 0;
};

// The real calls.
IDeviceIo* Win32DeviceIo();

// The process-wide device I/O that devices pick up when they are constructed.
IDeviceIo* GetDeviceIo();
// For tests: null puts the real calls back.
void SetDeviceIoForTests(IDeviceIo* io);

inline bool IsValidDeviceHandle(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
