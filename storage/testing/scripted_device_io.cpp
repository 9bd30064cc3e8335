/*
 * Answers device calls from scripted descriptions kept by upper-cased path, and hands unscripted
 * handles to the Win32 implementation. Opening a scripted path yields a pointer to a private
 * record with the key, the image's real handle and a position; later calls look that pointer up to
 * tell the two kinds of handle apart. Control replies come from the description, while reads pass
 * through the scripted faults before they reach the image. A recursive lock serialises seeks and
 * reads, and a second lock, taken inside it, guards the handle list and the recorded calls.
 */
#include "storage/testing/scripted_device_io.h"

#include <algorithm>
#include <cctype>
#include <cstring>

ScriptedDeviceIo::ScriptedDeviceIo() {}

ScriptedDeviceIo::~ScriptedDeviceIo() {
  // Handles still open at the end are released here; file is null for a device scripted without an
  // image.
  for (Handle* h : m_handles) {
    if (h->file) Win32DeviceIo()->CloseDevice(h->file);
    delete h;
  }
}

std::string ScriptedDeviceIo::Key(const std::string& path) {
  std::string k = path;
  // toupper is defined only for unsigned char values and EOF, so a negative char has to be
  // converted first.
  for (char& c : k) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return k;
}

ScriptedDevice& ScriptedDeviceIo::Device(const std::string& path) {
  std::lock_guard<std::mutex> hold(m_callLock.lock);
  // The first use of a path creates a default entry, which already opens. Map references survive
  // later insertions, so a test may keep the returned one.
  return m_devices[Key(path)];
}

ScriptedDeviceIo::Handle* ScriptedDeviceIo::Find(HANDLE h) {
  std::lock_guard<std::mutex> hold(m_callLock.lock);
  // Compares addresses without dereferencing h, so a real handle can be passed in; null tells the
  // caller to use the real calls.
  for (Handle* x : m_handles)
    if (x == h) return x;
  return nullptr;
}

ScriptedDevice& ScriptedDeviceIo::ImageFile(const std::string& path) {
  ScriptedDevice& d = Device(path);
  d.imagePath = path;
  d.fileSizeFromImage = true;
  return d;
}

HANDLE ScriptedDeviceIo::OpenDevice(const char* path, DWORD access, DWORD share, DWORD creation, DWORD flags) {
  std::lock_guard<std::mutex> hold(m_callLock.lock);
  // Recorded before the lookup, so refused opens are listed too; a null path is recorded as an
  // empty string.
  opens.push_back({path ? path : "", access, share, creation, flags});
  auto it = m_devices.find(Key(path ? path : ""));
  if (it == m_devices.end()) {
    if (!realDevices && path && std::strncmp(path, "\\\\.\\", 4) == 0) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    return Win32DeviceIo()->OpenDevice(path, access, share, creation, flags);
  }
  const ScriptedDevice& d = it->second;
  if (d.openFails) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE file = nullptr;
  if (!d.imagePath.empty()) {
    // The device is only ever read: the image is opened read-only.
    file = Win32DeviceIo()->OpenDevice(d.imagePath.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL);
    if (!IsValidDeviceHandle(file)) return INVALID_HANDLE_VALUE;
  }
  // The record keeps the upper-cased key, so later lookups need no conversion.
  Handle* h = new Handle{it->first, file};
  m_handles.push_back(h);
  ++openHandles;
  return h;
}

BOOL ScriptedDeviceIo::CloseDevice(HANDLE h) {
  std::unique_lock<std::mutex> hold(m_callLock.lock);
  auto at = std::find(m_handles.begin(), m_handles.end(), static_cast<Handle*>(h));
  if (at == m_handles.end()) {
    hold.unlock();
    return Win32DeviceIo()->CloseDevice(h);
  }
  Handle* x = *at;
  if (x->file) Win32DeviceIo()->CloseDevice(x->file);
  m_handles.erase(at);
  delete x;
  --openHandles;
  return TRUE;
}

BOOL ScriptedDeviceIo::Control(HANDLE h, DWORD code, void* in, DWORD inLen, void* out, DWORD outLen,
                               DWORD* returned) {
  Handle* x = Find(h);
  if (!x) return Win32DeviceIo()->Control(h, code, in, inLen, out, outLen, returned);
  if (returned) *returned = 0;
  const uint8_t* inBytes = static_cast<const uint8_t*>(in);
  // A null input gives an empty copy whatever inLen says.
  const std::vector<uint8_t> input(inBytes, inBytes + (in ? inLen : 0));
  const ScriptedDevice* found = nullptr;
  {
    // The lock covers only the record and the lookup, so a handler may call back into this object
    // without deadlocking. The pointer stays good afterwards because map nodes do not move.
    std::lock_guard<std::mutex> hold(m_callLock.lock);
    controls.push_back({x->key, code, input, outLen});
    auto it = m_devices.find(x->key);
    if (it != m_devices.end()) found = &it->second;
  }
  if (!found) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  const ScriptedDevice& d = *found;
  // All or nothing: a buffer one byte short fails with nothing copied, and returned keeps the 0
  // set above.
  auto reply = [&](const void* data, DWORD n) -> BOOL {
    if (outLen < n) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    if (n) std::memcpy(out, data, n);
    if (returned) *returned = n;
    return TRUE;
  };
  switch (code) {
    case IOCTL_DISK_GET_DRIVE_GEOMETRY:
      if (d.hasGeometry) return reply(&d.geometry, sizeof d.geometry);
      break;
    case IOCTL_DISK_GET_LENGTH_INFO:
      if (d.hasLength) {
        GET_LENGTH_INFORMATION li;
        li.Length.QuadPart = static_cast<LONGLONG>(d.lengthBytes);
        return reply(&li, sizeof li);
      }
      break;
    case IOCTL_SCSI_PASS_THROUGH: {
      if (inLen < sizeof(SCSI_PASS_THROUGH)) break;
      SCSI_PASS_THROUGH spt;
      std::memcpy(&spt, in, sizeof spt);
      int t = spt.TargetId;
      size_t data = spt.DataBufferOffset;
      // Subtracting only once data <= outLen is known keeps the difference from wrapping. With
      // outLen 100, offset 92 leaves exactly 8 bytes and passes; offset 93 leaves 7 and ends in
      // ERROR_NOT_SUPPORTED.
      if (t > 1 || !d.capacityOk[t] || data > outLen || outLen - data < 8) break;
      uint8_t* o = static_cast<uint8_t*>(out) + data;
      uint32_t lba = d.lastLba[t];
      // Big-endian, as SCSI sends it: 0x01020304 becomes 01 02 03 04.
      o[0] = uint8_t(lba >> 24);
      o[1] = uint8_t(lba >> 16);
      o[2] = uint8_t(lba >> 8);
      o[3] = uint8_t(lba);
      o[4] = 0; o[5] = 0; o[6] = 2; o[7] = 0;  // block length 512
      if (returned) *returned = d.capacityReturned[t] ? d.capacityReturned[t] : DWORD(data + 8);
      return TRUE;
    }
    case IOCTL_STORAGE_QUERY_PROPERTY: {
      // A handler answers the properties the descriptor does not.
      auto hd = d.handlers.find(code);
      // Once a handler is registered its result is final: the descriptor is not tried even if it
      // returns FALSE.
      if (hd != d.handlers.end()) {
        DWORD n = 0;
        BOOL ok = hd->second(input, static_cast<uint8_t*>(out), outLen, &n);
        if (returned) *returned = n;
        return ok;
      }
      if (d.hasDescriptor) {
        // Unlike the fixed-size replies, this one is cut to the caller's buffer and still
        // succeeds: a 40-byte descriptor read into 8 bytes gives its first 8.
        DWORD n = static_cast<DWORD>(std::min<size_t>(d.descriptor.size(), outLen));
        if (n) std::memcpy(out, d.descriptor.data(), n);
        if (returned) *returned = n;
        return TRUE;
      }
      break;
    }
    default: {
      auto hd = d.handlers.find(code);
      if (hd != d.handlers.end()) {
        DWORD n = 0;
        BOOL ok = hd->second(input, static_cast<uint8_t*>(out), outLen, &n);
        if (returned) *returned = n;
        return ok;
      }
      auto r = d.replies.find(code);
      if (r != d.replies.end()) return reply(r->second.data(), static_cast<DWORD>(r->second.size()));
      break;
    }
  }
  // Every break above lands here, so a known code without scripted data fails just as an unknown
  // one does.
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

BOOL ScriptedDeviceIo::Seek(HANDLE h, uint64_t offset) {
  std::lock_guard<std::recursive_mutex> hold(m_readLock.lock);
  Handle* x = Find(h);
  if (!x) return Win32DeviceIo()->Seek(h, offset);
  if (!x->file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Kept here as well as in the real handle, because Read checks the scripted sectors against it
  // before touching the image.
  x->position = offset;
  return Win32DeviceIo()->Seek(x->file, offset);
}

BOOL ScriptedDeviceIo::Read(HANDLE h, void* buffer, DWORD length, DWORD* read) {
  std::lock_guard<std::recursive_mutex> hold(m_readLock.lock);
  Handle* x = Find(h);
  if (!x) return Win32DeviceIo()->Read(h, buffer, length, read);
  if (!x->file) {
    if (read) *read = 0;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto d = m_devices.find(x->key);
  if (d != m_devices.end()) {
    // Counted ahead of the scripted faults, so failed reads count too.
    ++d->second.reads;
    // The sectors touched, as a half-open range with the end rounded up. Position 1000 and length
    // 100 give first 1 and end 1611 / 512 = 3, so sectors 1 and 2.
    const uint64_t first = x->position / 512, end = (x->position + length + 511) / 512;
    // Slow before it fails: a failing read is the slowest of all.
    auto slow = d->second.slowSectors.lower_bound(first);
    if (slow != d->second.slowSectors.end() && *slow < end && d->second.onSlowRead)
      d->second.onSlowRead(d->second.slowReadMs);
    // The set is ordered, so if the first entry at or after first lies beyond the range, no bad
    // sector is in it.
    auto bad = d->second.badSectors.lower_bound(first);
    if (bad != d->second.badSectors.end() && *bad < end) {
      const uint64_t badAt = *bad * 512;
      // A start within 48 bytes of the bad sector, or past its beginning, leaves nothing to
      // deliver, so the read fails. This also keeps the subtraction below from wrapping.
      if (!d->second.shortReadsAtBadSectors || badAt <= x->position + 48) {
        if (read) *read = 0;
        SetLastError(ERROR_CRC);
        return FALSE;
      }
      // A 2048-byte read from 0 with sector 2 bad stops at 1024 - 0 - 48 = 976 bytes.
      length = static_cast<DWORD>(badAt - x->position - 48);
    }
    bool weak = false;
    // The loop does not stop at the first weak sector: one read uses up a failure of each it
    // reaches. A read refused above for a bad sector uses up none.
    for (auto w = d->second.failingReads.lower_bound(first); w != d->second.failingReads.end() && w->first < end; ++w)
      if (w->second > 0) {
        --w->second;
        weak = true;
      }
    if (weak) {
      if (read) *read = 0;
      SetLastError(ERROR_CRC);
      return FALSE;
    }
  }
  DWORD got = 0;
  BOOL ok = Win32DeviceIo()->Read(x->file, buffer, length, &got);
  // Advances by the bytes delivered, not those asked for, so a short read leaves it level with the
  // image handle's own pointer.
  x->position += got;
  if (read) *read = got;
  return ok;
}

BOOL ScriptedDeviceIo::ReadAt(HANDLE h, uint64_t offset, void* buffer, DWORD length, DWORD* read) {
  // Held across both steps so that no other thread moves the position between them.
  std::lock_guard<std::recursive_mutex> hold(m_readLock.lock);
  return IDeviceIo::ReadAt(h, offset, buffer, length, read);
}

BOOL ScriptedDeviceIo::FileSize(HANDLE h, uint64_t* size) {
  Handle* x = Find(h);
  if (!x) return Win32DeviceIo()->FileSize(h, size);
  auto d = m_devices.find(x->key);
  if (x->file && d != m_devices.end() && d->second.fileSizeFromImage) return Win32DeviceIo()->FileSize(x->file, size);
  // Disk handles have no file size, as on Windows.
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

UINT ScriptedDeviceIo::DriveType(const char* root) {
  for (const auto& t : driveTypes)
    if (Key(t.first) == Key(root ? root : "")) return t.second;
  return DRIVE_NO_ROOT_DIR;
}

BOOL ScriptedDeviceIo::DiskFreeSpace(const char* root) {
  std::lock_guard<std::mutex> hold(m_callLock.lock);
  diskFreeSpaceRoots.push_back(root);
  for (const std::string& r : accessibleRoots)
    if (Key(r) == Key(root)) return TRUE;
  return FALSE;
}

DWORD ScriptedDeviceIo::QueryDosDevice(const char* name, char* targets, DWORD max) {
  // Names are matched as spelled, without the case folding that device paths get.
  auto it = dosDevices.find(name ? name : "");
  if (it == dosDevices.end() || max < it->second.size() + 2) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  // A list of NUL-terminated targets ended by an empty one.
  std::memcpy(targets, it->second.c_str(), it->second.size() + 1);
  targets[it->second.size() + 1] = 0;
  return static_cast<DWORD>(it->second.size() + 2);
}

BOOL ScriptedDeviceIo::VolumePathNames(const char* volumeName, char* names, DWORD length, DWORD* returned) {
  if (returned) *returned = 0;
  if (!hasVolumePathNames) return FALSE;
  auto it = volumePaths.find(volumeName ? volumeName : "");
  // An unknown volume is an empty list, not a failure: two NULs are written and returned becomes
  // 2.
  std::string first = it == volumePaths.end() ? std::string() : it->second;
  if (length < first.size() + 2) return FALSE;
  std::memcpy(names, first.c_str(), first.size() + 1);
  names[first.size() + 1] = 0;
  if (returned) *returned = static_cast<DWORD>(first.size() + 2);
  return TRUE;
}
