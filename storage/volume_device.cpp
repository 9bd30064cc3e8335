#include "storage/volume_device.h"

#include <cctype>
#include <cstdio>
#include <cstring>

int ReadAllAt(IDeviceIo* io, HANDLE h, uint64_t offset, uint8_t* buffer, DWORD length) {
  for (DWORD done = 0; done < length;) {
    DWORD read = 0;
    if (!io->ReadAt(h, offset + done, buffer + done, length - done, &read)) return -1;
    if (read == 0 || read > length - done) return 0;  // nothing more: the end of the data
    done += read;
  }
  return 1;
}

int TryWholeSectors(IDeviceIo* io, HANDLE h, uint8_t* buffer, uint64_t first, uint64_t count) {
  if (count > 0xFFFFFFFFULL / kSectorSize || first > ~0ULL / kSectorSize) return 0;
  return ReadAllAt(io, h, first * kSectorSize, buffer, static_cast<DWORD>(count * kSectorSize));
}

// ---- CVolumeDevice

int CVolumeDevice::ReadOnce(uint8_t* buffer, uint64_t first, uint64_t count) {
  if (!IsOpen()) return -1;
  std::lock_guard<std::mutex> hold(m_readLock);
  return TryWholeSectors(m_io, m_hDevice, buffer, first, count);
}

CVolumeDevice::CVolumeDevice(char driveLetter)
    : m_hDevice(nullptr), m_cDriveLetter(driveLetter), m_io(GetDeviceIo()) {
  Open();
}

CVolumeDevice::~CVolumeDevice() { Close(); }

BOOL CVolumeDevice::IsOpen() const { return IsValidDeviceHandle(m_hDevice); }

BOOL CVolumeDevice::Open() {
  if (IsOpen()) Close();
  int upper = std::toupper(static_cast<unsigned char>(m_cDriveLetter));
  if (upper < 'A' || upper > 'Z') return FALSE;
  char path[16];
  std::snprintf(path, sizeof path, "\\\\.\\%c:", m_cDriveLetter);
  // Read access only: the source is never written, so it is never opened for writing.
  m_hDevice = m_io->OpenDevice(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  return IsOpen();
}

BOOL CVolumeDevice::Close() {
  if (IsOpen()) m_io->CloseDevice(m_hDevice);
  m_hDevice = nullptr;
  return TRUE;
}

BOOL CVolumeDevice::ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) {
  if (!IsOpen()) return FALSE;
  std::lock_guard<std::mutex> hold(m_readLock);
  return ReadKeepingGoodSectors(
      [this](uint8_t* b, uint64_t f, uint64_t c) {
        int r = TryWholeSectors(m_io, m_hDevice, b, f, c);
        if (r < 0) {
          // A volume answers a read past its end with an error: that is the
          // end of the data, not an unreadable sector.
          if (m_knownSectors == 0) m_knownSectors = GetTotalSectors();
          if (m_knownSectors != 0 && f + c > m_knownSectors) {
            if (f >= m_knownSectors) return 0;
            if (TryWholeSectors(m_io, m_hDevice, b, f, m_knownSectors - f) > 0) return 0;
          }
        }
        return r;
      },
      buffer, first, count, &m_failures);
}

uint64_t CVolumeDevice::GetTotalSectors() {
  if (!IsOpen()) return 0;
  DISK_GEOMETRY g;
  std::memset(&g, 0, sizeof g);
  DWORD returned = 0;
  if (m_io->Control(m_hDevice, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g, &returned)) {
    uint64_t total = uint64_t(g.Cylinders.QuadPart) * g.TracksPerCylinder * g.SectorsPerTrack;
    if (total) return total;
  }
  // A volume linked to an image (as under Wine) answers no geometry: its
  // length, else the handle's size, bounds the readers instead.
  GET_LENGTH_INFORMATION length;
  std::memset(&length, 0, sizeof length);
  if (m_io->Control(m_hDevice, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length, &returned) &&
      length.Length.QuadPart > 0)
    return uint64_t(length.Length.QuadPart) / kSectorSize;
  uint64_t size = 0;
  if (m_io->FileSize(m_hDevice, &size)) return size / kSectorSize;
  return 0;
}

uint32_t CVolumeDevice::GetMediaType() {
  if (!IsOpen()) return 0;
  DISK_GEOMETRY g;
  std::memset(&g, 0, sizeof g);
  DWORD returned = 0;
  if (!m_io->Control(m_hDevice, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g, &returned)) return 0;
  return static_cast<uint32_t>(g.MediaType);
}

BOOL CVolumeDevice::IsAccessible() {
  char root[8];
  std::snprintf(root, sizeof root, "%c:\\", m_cDriveLetter);
  return m_io->DiskFreeSpace(root);
}

// ---- CImageFileDevice

CImageFileDevice::CImageFileDevice(const char* path) : m_hFile(nullptr), m_io(GetDeviceIo()), m_reads(m_io) {
  std::memset(m_szPath, 0, sizeof m_szPath);
  if (path == nullptr) return;
  size_t n = std::strlen(path);
  if (n >= 1 && n <= 259) std::memcpy(m_szPath, path, n);
  Open();
}

CImageFileDevice::~CImageFileDevice() { Close(); }

BOOL CImageFileDevice::IsOpen() const { return IsValidDeviceHandle(m_hFile); }

BOOL CImageFileDevice::Open() {
  if (IsOpen()) Close();
  // What the last open learnt of the file's holes is not kept.
  m_bHolesKnown = true;
  m_llKnownTo = 0;
  m_stretches.clear();
  m_llFileSize = ~0ULL;
  if (m_szPath[0] == 0) return FALSE;
  m_hFile = m_io->OpenDevice(m_szPath, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  m_reads.Reset(m_hFile, m_szPath, GENERIC_READ, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL, ReadQueueDepthFor(false));
  return IsOpen();
}

BOOL CImageFileDevice::Close() {
  m_reads.Close();
  if (IsOpen()) m_io->CloseDevice(m_hFile);
  m_hFile = nullptr;
  m_llTotal = ~0ULL;
  return TRUE;
}

BOOL CImageFileDevice::ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) {
  if (!IsOpen()) return FALSE;
  // Until a read fails there is no run of failures to keep: a read that
  // succeeds, or ends at the end of the data, needs no lock.
  CReadHandles::Lease handle(m_reads);
  int tried = 1;
  if (!m_bFailed) {
    tried = TryWithHoles(handle.get(), buffer, first, count, nullptr);
    if (tried > 0) return TRUE;
    if (tried == 0) return FALSE;
    m_bFailed = true;
  }
  std::lock_guard<std::mutex> hold(m_readLock);
  bool firstTry = true;
  return ReadKeepingGoodSectors(
      [&](uint8_t* b, uint64_t f, uint64_t c) {
        // The failed try above is not made again.
        const bool again = firstTry && tried < 0 && b == buffer && f == first && c == count;
        firstTry = false;
        if (again) return -1;
        const int r = TryWithHoles(handle.get(), b, f, c, nullptr);
        if (r < 0) m_bFailed = true;
        return r;
      },
      buffer, first, count, &m_failures);
}

int CImageFileDevice::ReadOnce(uint8_t* buffer, uint64_t first, uint64_t count) {
  if (!IsOpen()) return -1;
  CReadHandles::Lease handle(m_reads);
  return TryWithHoles(handle.get(), buffer, first, count, nullptr);
}

int CImageFileDevice::TryReadBeside(uint8_t* buffer, uint64_t first, uint64_t count) {
  // A file that failed a read is read one request at a time from then on.
  if (!IsOpen() || m_bFailed) return kTriedNot;
  bool hole = false;
  CReadHandles::Lease handle(m_reads);
  if (TryWithHoles(handle.get(), buffer, first, count, &hole) <= 0) return kTriedNot;
  return hole ? kTriedHole : kTriedRead;
}

CImageFileDevice::Piece CImageFileDevice::NextPiece(uint64_t pos, uint64_t stop, uint64_t* end) {
  std::lock_guard<std::mutex> hold(m_holesLock);
  if (!m_bHolesKnown) return kPieceUnknown;
  // What the file tells is kept from its start on, each stretch asked
  // once: reads all over the file (a save) ask no more than one pass.
  while (pos >= m_llKnownTo) {
    const uint32_t kAsked = 256;
    const size_t kMostKept = size_t(1) << 20;
    const size_t kept = m_stretches.size();
    m_stretches.resize(kept + kAsked);
    uint32_t got = 0;
    uint64_t reach = 0;
    if (kept >= kMostKept ||
        !m_io->AllocatedStretches(m_hFile, m_llKnownTo, m_stretches.data() + kept, kAsked, &got, &reach) ||
        reach <= m_llKnownTo) {
      m_bHolesKnown = false;
      std::vector<IDeviceIo::Stretch>().swap(m_stretches);
      return kPieceUnknown;
    }
    m_stretches.resize(kept + got);
    m_llKnownTo = reach;
  }
  // The first stretch that ends after pos.
  size_t lo = 0, hi = m_stretches.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (m_stretches[mid].end <= pos) lo = mid + 1;
    else hi = mid;
  }
  if (lo < m_stretches.size() && m_stretches[lo].start <= pos) {
    *end = stop < m_stretches[lo].end ? stop : m_stretches[lo].end;
    return kPieceData;
  }
  // A hole up to the next stretch, or to what is known; past the last
  // stretch of all it runs to the end of the file.
  uint64_t e = lo < m_stretches.size() ? m_stretches[lo].start : m_llKnownTo;
  if (e == ~0ULL) {
    if (m_llFileSize == ~0ULL && !m_io->FileSize(m_hFile, &m_llFileSize)) {
      m_llFileSize = ~0ULL;
      return kPieceError;
    }
    if (stop > m_llFileSize) return kPieceEnd;  // past the end of the file
    e = stop;
  }
  *end = e > stop ? stop : e;
  return kPieceHole;
}

int CImageFileDevice::TryWithHoles(HANDLE h, uint8_t* buffer, uint64_t first, uint64_t count, bool* allHole) {
  if (count > 0xFFFFFFFFULL / kSectorSize || first > ~0ULL / kSectorSize ||
      first * kSectorSize > ~0ULL - count * kSectorSize)
    return TryWholeSectors(m_io, h, buffer, first, count);
  const uint64_t offset = first * kSectorSize, stop = offset + count * kSectorSize;
  for (uint64_t pos = offset; pos < stop;) {
    uint64_t end = stop;
    switch (NextPiece(pos, stop, &end)) {
      case kPieceUnknown:
        if ((pos | stop) % kSectorSize != 0) return -1;
        return TryWholeSectors(m_io, h, buffer + (pos - offset), pos / kSectorSize, (stop - pos) / kSectorSize);
      case kPieceEnd:
        return 0;
      case kPieceError:
        return -1;
      case kPieceData: {
        const int r = ReadAllAt(m_io, h, pos, buffer + (pos - offset), static_cast<DWORD>(end - pos));
        if (r <= 0) return r;
        break;
      }
      case kPieceHole:
        if (allHole && pos == offset && end == stop) {
          *allHole = true;
          return 1;
        }
        std::memset(buffer + (pos - offset), 0, size_t(end - pos));
        break;
    }
    pos = end;
  }
  return 1;
}

uint64_t CImageFileDevice::GetTotalSectors() {
  if (!IsOpen()) return 0;
  const uint64_t known = m_llTotal;
  if (known != ~0ULL) return known;
  uint64_t size = 0;
  if (!m_io->FileSize(m_hFile, &size)) return 0;
  m_llTotal = size / kSectorSize;
  return size / kSectorSize;
}

bool CVolumeDevice::GetFailedReads(CSectorRangeList* failed, CSectorRangeList* skipped) {
  std::lock_guard<std::mutex> hold(m_readLock);
  if (failed) *failed = m_failures.failed;
  if (skipped) *skipped = m_failures.skipped;
  return true;
}

bool CImageFileDevice::GetFailedReads(CSectorRangeList* failed, CSectorRangeList* skipped) {
  std::lock_guard<std::mutex> hold(m_readLock);
  if (failed) *failed = m_failures.failed;
  if (skipped) *skipped = m_failures.skipped;
  return true;
}
