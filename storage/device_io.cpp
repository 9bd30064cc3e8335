/*
 * Carries out device and file access through the Win32 API behind the IDeviceIo interface, and
 * picks the object that the rest of the program calls. Callers get it from GetDeviceIo, which
 * answers with the installed replacement if there is one and the Win32 object otherwise. Reads go
 * either by Seek and then Read, which share the handle's position, or by ReadAt, which carries its
 * own offset. Calls about drive letters and DOS names answer with nothing on hosts that are not
 * Windows.
 */
#include "storage/device_io.h"
#include "platform/name_text.h"

#include <cstring>
#include <vector>

namespace {

class CWin32DeviceIo : public IDeviceIo {
 public:
  HANDLE OpenDevice(const char* path, DWORD access, DWORD share, DWORD creation, DWORD flags) override {
    // Image files may be named in any script; device paths stay as they are.
    return CreateFileByName(NameOfAnsiPath(path).c_str(), access, share, creation, flags);
  }
  BOOL CloseDevice(HANDLE h) override { return CloseHandle(h); }
  BOOL Control(HANDLE h, DWORD code, void* in, DWORD inLen, void* out, DWORD outLen,
               DWORD* returned) override {
    // DeviceIoControl needs somewhere to put the count when no OVERLAPPED is given, so a local
    // takes it and the caller may pass null.
    DWORD n = 0;
    BOOL ok = DeviceIoControl(h, code, in, inLen, out, outLen, &n, nullptr);
    if (returned) *returned = n;
    return ok;
  }
  BOOL Seek(HANDLE h, uint64_t offset) override {
    LARGE_INTEGER li;
    li.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(h, li, nullptr, FILE_BEGIN);
  }
  BOOL Read(HANDLE h, void* buffer, DWORD length, DWORD* read) override {
    DWORD n = 0;
    BOOL ok = ReadFile(h, buffer, length, &n, nullptr);
    if (read) *read = n;
    return ok;
  }
  BOOL ReadAt(HANDLE h, uint64_t offset, void* buffer, DWORD length, DWORD* read) override {
    // A handle opened without FILE_FLAG_OVERLAPPED reads synchronously at
    // the OVERLAPPED's offset: no seek before it.
    OVERLAPPED at;
    std::memset(&at, 0, sizeof at);
    // The 64-bit offset goes in as two halves: 0x100000200 becomes Offset 0x200 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    // On a synchronous handle this also moves the file position, so a later Read needs its own
    // Seek.
    BOOL ok = ReadFile(h, buffer, length, &n, &at);
    // At or past the end such a read fails with ERROR_HANDLE_EOF where a
    // plain read answers 0 bytes: the same short read here.
    if (!ok && GetLastError() == ERROR_HANDLE_EOF) ok = TRUE;
    if (read) *read = n;
    return ok;
  }
  BOOL AllocatedStretches(HANDLE h, uint64_t offset, Stretch* out, uint32_t max, uint32_t* count,
                          uint64_t* reach) override {
    *count = 0;
    // File offsets are signed in the query, and with max 0 there is no room for an answer.
    if (offset > uint64_t(INT64_MAX) || max == 0) return FALSE;
    FILE_ALLOCATED_RANGE_BUFFER query;
    query.FileOffset.QuadPart = static_cast<LONGLONG>(offset);
    // Asks for everything from offset to the largest signed offset, so the sum of the two cannot
    // overflow.
    query.Length.QuadPart = static_cast<LONGLONG>(uint64_t(INT64_MAX) - offset);
    std::vector<FILE_ALLOCATED_RANGE_BUFFER> ranges(max);
    DWORD returned = 0;
    const BOOL all = DeviceIoControl(h, FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof query, ranges.data(),
                                     DWORD(ranges.size() * sizeof ranges[0]), &returned, nullptr);
    // ERROR_MORE_DATA means that the array filled up first; the ranges that did fit are still
    // used.
    if (!all && GetLastError() != ERROR_MORE_DATA) return FALSE;
    const uint32_t n = returned / sizeof ranges[0];
    if (!all && n == 0) return FALSE;
    // End of the last stretch given out. After a partial answer it becomes reach, the point up to
    // which the list is complete; a full answer sets reach to the maximum instead.
    uint64_t last = offset;
    for (uint32_t i = 0; i < n && i < max; ++i) {
      uint64_t start = static_cast<uint64_t>(ranges[i].FileOffset.QuadPart);
      const uint64_t end = start + static_cast<uint64_t>(ranges[i].Length.QuadPart);
      // Keeps stretches ascending and apart, and none starts before offset: for offset 100, a
      // range of 0 to 65536 comes out as 100 to 65536.
      if (start < last) start = last;
      if (end <= start) continue;
      out[(*count)++] = {start, end};
      last = end;
    }
    *reach = all ? ~0ULL : last;
    return TRUE;
  }
  BOOL FileSize(HANDLE h, uint64_t* size) override {
    DWORD high = 0;
    // A low half of 0xFFFFFFFF is also a valid size, as for a file of 4 GiB less one byte. Only
    // the last error tells it from failure, so an old error must be cleared first.
    SetLastError(NO_ERROR);
    DWORD low = GetFileSize(h, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return FALSE;
    *size = (static_cast<uint64_t>(high) << 32) | low;
    return TRUE;
  }
  BOOL DiskFreeSpace(const char* root) override {
    // The figures are dropped; only whether the call succeeds is passed on.
    DWORD spc = 0, bps = 0, freeClusters = 0, clusters = 0;
    return GetDiskFreeSpaceA(root, &spc, &bps, &freeClusters, &clusters);
  }
  DWORD QueryDosDevice(const char* name, char* targets, DWORD max) override {
#ifdef _WIN32
    return QueryDosDeviceA(name, targets, max);
#else
    // The host has no DOS device names.
    (void)name; (void)targets; (void)max;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
#endif
  }
  BOOL VolumePathNames(const char* volumeName, char* names, DWORD length, DWORD* returned) override {
    if (returned) *returned = 0;
#ifdef _WIN32
    typedef BOOL(WINAPI * Fn)(LPCSTR, LPCH, DWORD, PDWORD);
    HMODULE kernel = GetModuleHandleA("Kernel32.dll");
    Fn fn = kernel ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(kernel, "GetVolumePathNamesForVolumeNameA")))
                   : nullptr;
    // The function is looked up at run time, so a system without it gets FALSE and a count of 0.
    if (!fn) return FALSE;
    DWORD n = 0;
    BOOL ok = fn(volumeName, names, length, &n);
    if (returned) *returned = n;
    return ok;
#else
    (void)volumeName; (void)names; (void)length;
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
#endif
  }
  DWORD LogicalDrives() override {
#ifdef _WIN32
    return GetLogicalDrives();
#else
    // CollectLetteredVolumes then finds no letter to try.
    return 0;  // the host has no drive letters
#endif
  }
  UINT DriveType(const char* root) override {
#ifdef _WIN32
    return GetDriveTypeA(root);
#else
    (void)root;
    return DRIVE_NO_ROOT_DIR;
#endif
  }
};

// Null means that no replacement is installed. It is returned by reference so that
// SetDeviceIoForTests can assign to it.
IDeviceIo*& Current() {
  static IDeviceIo* current = nullptr;
  return current;
}

}  // namespace

IDeviceIo* Win32DeviceIo() {
  static CWin32DeviceIo io;
  return &io;
}

IDeviceIo* GetDeviceIo() {
  IDeviceIo* io = Current();
  return io ? io : Win32DeviceIo();
}

// The object is not owned and must outlive its use; null brings back the Win32 one.
void SetDeviceIoForTests(IDeviceIo* io) { Current() = io; }
