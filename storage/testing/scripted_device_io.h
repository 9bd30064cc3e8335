// A device I/O for tests: named devices ("\\.\PHYSICALDRIVE0", "\\.\E:") whose
// data come from an image file and whose control replies are scripted. Paths
// that are not scripted go to the real calls. Like the real calls it may be
// called from several threads at once (a scan's lanes and reading ahead ask
// for sizes, open handles and read side by side).
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "storage/device_io.h"

struct ScriptedDevice {
  std::string imagePath;  // native path of the data; empty: opens, but reads fail
  bool openFails = false;

  bool hasGeometry = false;
  DISK_GEOMETRY geometry{};
  bool hasLength = false;
  uint64_t lengthBytes = 0;
  // READ CAPACITY(10) per target id 0 and 1: last LBA, and the byte count the
  // call reports (0: the whole reply, header, sense space and data).
  bool capacityOk[2] = {false, false};
  uint32_t lastLba[2] = {0, 0};
  DWORD capacityReturned[2] = {0, 0};
  // IOCTL_STORAGE_QUERY_PROPERTY: the descriptor bytes copied into the reply.
  bool hasDescriptor = false;
  std::vector<uint8_t> descriptor;
  // Any other control code: its reply bytes; ERROR_INSUFFICIENT_BUFFER while
  // the caller's buffer is smaller.
  std::map<DWORD, std::vector<uint8_t>> replies;
  // A control code answered by code that looks at the input (checked before replies).
  typedef std::function<BOOL(const std::vector<uint8_t>& in, uint8_t* out, DWORD outLen, DWORD* returned)>
      Handler;
  std::map<DWORD, Handler> handlers;
  // The handle's file size is the image's (as a volume link to an image under
  // Wine answers); otherwise the size query fails, as for a disk.
  bool fileSizeFromImage = false;
  // Sectors whose read fails with a data error, as a failing disk answers:
  // a read that covers one of them fails whole.
  std::set<uint64_t> badSectors;
  // A read that starts before a bad sector gives what lies before it, less a
  // part of a sector, and succeeds (as a file whose reads are split in
  // pieces answers under Wine); one that starts on a bad sector fails.
  bool shortReadsAtBadSectors = false;
  // Sectors that fail the given number of reads that reach them, then read
  // (a weak sector that answers at the third try: 2).
  std::map<uint64_t, int> failingReads;
  // Sectors that answer slowly: a read reaching one calls onSlowRead with
  // slowReadMs (a test's clock moves on; nothing sleeps).
  std::set<uint64_t> slowSectors;
  uint64_t slowReadMs = 0;
  std::function<void(uint64_t ms)> onSlowRead;
  uint64_t reads = 0;  // Read calls made
};

class ScriptedDeviceIo : public IDeviceIo {
 public:
  ScriptedDeviceIo();
  ~ScriptedDeviceIo() override;

  // Case-insensitive device path.
  ScriptedDevice& Device(const std::string& path);
  // An image file scripted under its own path: its data and size are the file's.
  ScriptedDevice& ImageFile(const std::string& path);

  struct OpenCall {
    std::string path;
    DWORD access, share, creation, flags;
  };
  struct ControlCall {
    std::string path;
    DWORD code;
    std::vector<uint8_t> input;
    DWORD outLen;
  };
  std::vector<OpenCall> opens;
  std::vector<ControlCall> controls;
  std::vector<std::string> diskFreeSpaceRoots;
  std::vector<std::string> accessibleRoots;  // roots for which DiskFreeSpace succeeds
  int openHandles = 0;
  std::map<std::string, std::string> dosDevices;   // "E:" -> first target
  std::map<std::string, std::string> volumePaths;  // volume GUID name -> first path name
  bool hasVolumePathNames = true;
  DWORD logicalDrives = 0;                      // GetLogicalDrives
  std::map<std::string, UINT> driveTypes;       // "E:\\" -> DRIVE_...; others DRIVE_NO_ROOT_DIR
  // Device paths ("\\.\...") that are not scripted fail to open, so that a
  // test never reaches the machine's (or wine's) own disks; other paths go to
  // the real calls.
  bool realDevices = false;

  HANDLE OpenDevice(const char* path, DWORD access, DWORD share, DWORD creation, DWORD flags) override;
  BOOL CloseDevice(HANDLE h) override;
  BOOL Control(HANDLE h, DWORD code, void* in, DWORD inLen, void* out, DWORD outLen, DWORD* returned) override;
  BOOL Seek(HANDLE h, uint64_t offset) override;
  BOOL Read(HANDLE h, void* buffer, DWORD length, DWORD* read) override;
  // The seek and the read as one step, so that threads may read at once.
  BOOL ReadAt(HANDLE h, uint64_t offset, void* buffer, DWORD length, DWORD* read) override;
  BOOL FileSize(HANDLE h, uint64_t* size) override;
  BOOL DiskFreeSpace(const char* root) override;
  DWORD QueryDosDevice(const char* name, char* targets, DWORD max) override;
  BOOL VolumePathNames(const char* volumeName, char* names, DWORD length, DWORD* returned) override;
  DWORD LogicalDrives() override { return logicalDrives; }
  UINT DriveType(const char* root) override;

 private:
  struct Handle {
    std::string key;
    HANDLE file;  // the image's real handle, or null
    uint64_t position = 0;
  };
  static std::string Key(const std::string& path);
  Handle* Find(HANDLE h);
  std::map<std::string, ScriptedDevice> m_devices;
  std::vector<Handle*> m_handles;
  // Locks of each object's own: a copy or an assignment takes none over.
  template <typename M>
  struct OwnLock {
    M lock;
    OwnLock() {}
    OwnLock(const OwnLock&) {}
    OwnLock& operator=(const OwnLock&) { return *this; }
  };
  // A read is a seek and a read on one handle, with the scripted failures it
  // uses up; taken again by the seek and the read of ReadAt.
  OwnLock<std::recursive_mutex> m_readLock;
  // The handles and the calls recorded; never held while a scripted handler runs.
  OwnLock<std::mutex> m_callLock;
};

// Installs a scripted device I/O for the lifetime of the object.
class ScopedDeviceIo {
 public:
  explicit ScopedDeviceIo(IDeviceIo* io) { SetDeviceIoForTests(io); }
  ~ScopedDeviceIo() { SetDeviceIoForTests(nullptr); }
};
