/*
 * Reads a physical disk through IDeviceIo and finds its size and identity. Open hands the disk's
 * handle to the pool m_reads, and GetTotalSectors stores the total that bounds the three read
 * paths. ReadSectors runs one request at a time and keeps a record of failures; ReadOnce and
 * TryReadBeside just try and report, each on a leased handle. A negative result inside ReadSectors
 * sets m_bFailed, which turns off reading beside until the next Open. GetDiskIdentity stands apart
 * and opens a handle of its own.
 */
#include "storage/disk_device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "storage/volume_device.h"

// 44 bytes with 4-byte pointers; DataBufferOffset is pointer-sized and aligned.
static_assert(sizeof(SCSI_PASS_THROUGH) == (sizeof(void*) == 4 ? 44 : 56), "SCSI_PASS_THROUGH header size");
static_assert(sizeof(DISK_GEOMETRY) == 24, "DISK_GEOMETRY is 24 bytes");

namespace {

// READ CAPACITY(10) through pass-through: header, sense space, then the data.
// The header is 44 bytes with 4-byte pointers, 56 with 8-byte ones.
const DWORD kSenseOffset = sizeof(SCSI_PASS_THROUGH);
const DWORD kSenseLength = 32;
const DWORD kPassThroughInput = kSenseOffset + kSenseLength;  // 76 (32-bit)
const DWORD kCapacityData = 8;
const DWORD kPassThroughOutput = kPassThroughInput + kCapacityData;  // 84 (32-bit)

// Storage device descriptor as returned by IOCTL_STORAGE_QUERY_PROPERTY.
const DWORD kDescriptorBuffer = 551;
// Byte positions inside the descriptor. The four text fields hold no text themselves but an offset
// from the descriptor's start, which DescriptorText follows.
const DWORD kDescriptorSizeField = 4;
const DWORD kVendorOffsetField = 12;
const DWORD kProductOffsetField = 16;
const DWORD kRevisionOffsetField = 20;
const DWORD kSerialOffsetField = 24;
const DWORD kBusTypeField = 28;

uint32_t GetLe32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void PutText(char (&field)[260], const std::string& text) {
  // Cuts the text to 259 characters so that the NUL fits. Bytes after the NUL are not touched: the
  // caller must have zeroed the record, since identities are compared whole.
  size_t n = text.size() < sizeof field - 1 ? text.size() : sizeof field - 1;
  std::memcpy(field, text.data(), n);
  field[n] = 0;
}

// The descriptor text at the offset stored in offsetField; empty when the
// offset lies at or beyond the end of the buffer.
std::string DescriptorText(const uint8_t* desc, DWORD offsetField) {
  uint32_t offset = GetLe32(desc + offsetField);
  if (offset >= kDescriptorBuffer) return std::string();
  // The check above keeps this subtraction from wrapping, and the remaining length stops a text
  // that has no NUL.
  return TrimDeviceText(reinterpret_cast<const char*>(desc) + offset, kDescriptorBuffer - offset);
}

}  // namespace

// "ST500  X" gives "ST500 ": the scan stops at index 6, the second blank, so the first one stays.
// These texts end up in saved identities, so trimming differently would stop old records from
// matching.
std::string TrimDeviceText(const char* text, size_t available) {
  size_t end = 0;
  while (end < available && text[end] != 0) {
    if (end > 0 && text[end] == ' ' && text[end - 1] == ' ') break;
    ++end;
  }
  size_t begin = 0;
  while (begin < end && text[begin] == ' ') ++begin;
  return std::string(text + begin, end - begin);
}

// m_reads is built from m_io, which works because m_io is declared before it in the class. A
// failed open is not reported here; callers find out through IsOpen.
CDiskDevice::CDiskDevice(int diskNumber)
    : m_hDevice(nullptr), m_nDiskNumber(diskNumber), m_llTotalSectors(0), m_io(GetDeviceIo()), m_reads(m_io) {
  Open();
}

CDiskDevice::~CDiskDevice() { Close(); }

BOOL CDiskDevice::IsOpen() const { return IsValidDeviceHandle(m_hDevice); }

BOOL CDiskDevice::Open() {
  if (IsOpen()) Close();
  if (m_nDiskNumber < 0 || m_nDiskNumber > 19) return FALSE;
  char path[64];
  std::snprintf(path, sizeof path, "\\\\.\\PHYSICALDRIVE%d", m_nDiskNumber);
  // Read access only: the source is never written, so it is never opened for writing.
  m_hDevice = m_io->OpenDevice(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  // Both answers belong to one open: the reads beside get another chance, and Seeks asks the disk
  // again.
  m_bFailed = false;
  m_seeks = -1;
  // The depth is settled when the reads beside begin (ReadsBeside).
  m_reads.Reset(m_hDevice, path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_ATTRIBUTE_NORMAL, 1);
  return IsOpen();
}

BOOL CDiskDevice::Close() {
  // The pool was given m_hDevice in Open, so it is closed before that handle is.
  m_reads.Close();
  if (IsOpen()) m_io->CloseDevice(m_hDevice);
  m_hDevice = nullptr;
  return TRUE;
}

int CDiskDevice::GetDiskNumber() const {
  return m_nDiskNumber >= 0 && m_nDiskNumber <= 20 ? m_nDiskNumber : -1;
}

BOOL CDiskDevice::ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) {
  const uint64_t total = m_llTotalSectors.load();
  if (first >= total) return FALSE;
  // Compared by subtraction, so a huge count cannot overflow: with 1000 sectors, first 990 and
  // count 20 leave 10.
  if (count > total - first) count = total - first;
  if (!IsOpen()) return FALSE;
  CReadHandles::Lease handle(m_reads);
  // Guards m_failures, which the read below updates and GetFailedReads copies under the same lock.
  std::lock_guard<std::mutex> hold(m_readLock);
  return ReadKeepingGoodSectors(
      [this, &handle](uint8_t* b, uint64_t f, uint64_t c) {
        const int r = TryWholeSectors(m_io, handle.get(), b, f, c);
        if (r < 0) m_bFailed = true;  // from now on one request at a time
        return r;
      },
      buffer, first, count, &m_failures);
}

// The answer is kept in m_seeks as 0 or 1. A query that fails or answers too little is kept as 0
// as well, so it is not repeated before the next Open.
bool CDiskDevice::Seeks() {
  const int known = m_seeks;
  if (known >= 0) return known != 0;
  bool seeks = false;
  if (IsOpen()) {
    // StorageDeviceSeekPenaltyProperty (7), PropertyStandardQuery; the
    // answer: version, size, then IncursSeekPenalty.
    uint8_t query[12] = {7};
    uint8_t answer[12] = {};
    DWORD returned = 0;
    // The flag is the ninth byte, so the bytes returned and both header fields must reach at least
    // 9 before it is believed.
    if (m_io->Control(m_hDevice, IOCTL_STORAGE_QUERY_PROPERTY, query, sizeof query, answer, sizeof answer,
                      &returned) &&
        returned >= 9 && GetLe32(answer) >= 9 && GetLe32(answer + 4) >= 9)
      seeks = answer[8] != 0;
  }
  m_seeks = seeks ? 1 : 0;
  return seeks;
}

bool CDiskDevice::ReadsBeside() {
  if (!IsOpen() || m_bFailed) return false;
  const unsigned depth = ReadQueueDepthFor(Seeks());
  if (depth <= 1) return false;
  // Open starts the pool with a depth of 1; this is where it grows.
  m_reads.SetDepth(depth);
  return true;
}

int CDiskDevice::TryReadBeside(uint8_t* buffer, uint64_t first, uint64_t count) {
  const uint64_t total = m_llTotalSectors.load();
  // Unlike ReadSectors, a range that runs past the end is refused rather than clipped. A failed
  // try is not recorded either: the caller just learns that nothing was read.
  if (!IsOpen() || m_bFailed || first >= total || count > total - first) return kTriedNot;
  CReadHandles::Lease handle(m_reads);
  return TryWholeSectors(m_io, handle.get(), buffer, first, count) > 0 ? kTriedRead : kTriedNot;
}

int CDiskDevice::ReadOnce(uint8_t* buffer, uint64_t first, uint64_t count) {
  const uint64_t total = m_llTotalSectors.load();
  if (first >= total) return 0;
  if (!IsOpen()) return -1;
  const uint64_t n = std::min(count, total - first);
  // A handle no other read is using: tries may run beside each other once
  // ReadsBeside allowed more handles than the disk's own.
  CReadHandles::Lease handle(m_reads);
  const int r = TryWholeSectors(m_io, handle.get(), buffer, first, n);
  // A clipped read that succeeds still reports 0, because the caller's range was not filled: with
  // 100 sectors, first 98 and count 4 read two sectors and return 0.
  return r > 0 && n < count ? 0 : r;
}

BOOL CDiskDevice::GetGeometry(DISK_GEOMETRY* geometry) {
  if (!IsOpen()) return FALSE;
  DWORD returned = 0;
  return m_io->Control(m_hDevice, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, geometry, sizeof *geometry,
                       &returned);
}

uint32_t CDiskDevice::GetTracksPerCylinder() {
  DISK_GEOMETRY g;
  std::memset(&g, 0, sizeof g);
  if (!GetGeometry(&g)) return 255;
  return g.TracksPerCylinder;
}

uint64_t CDiskDevice::ReadCapacity(UCHAR targetId) {
  uint8_t in[kPassThroughInput];
  std::memset(in, 0, sizeof in);
  SCSI_PASS_THROUGH spt;
  std::memset(&spt, 0, sizeof spt);
  spt.Length = sizeof spt;
  spt.PathId = 0;
  spt.TargetId = targetId;
  spt.Lun = 0;
  spt.CdbLength = 10;
  spt.SenseInfoLength = 0;
  spt.DataIn = SCSI_IOCTL_DATA_IN;
  spt.DataTransferLength = kCapacityData;
  spt.TimeOutValue = 4;
  // The data follows the header and the reserved sense space, in the output buffer too, which is
  // why the answer is picked up at kPassThroughInput below.
  spt.DataBufferOffset = kPassThroughInput;
  spt.SenseInfoOffset = kSenseOffset;
  spt.Cdb[0] = 0x25;  // READ CAPACITY(10)
  std::memcpy(in, &spt, sizeof spt);

  uint8_t out[512];
  std::memset(out, 0, sizeof out);
  DWORD returned = 0;
  if (!m_io->Control(m_hDevice, IOCTL_SCSI_PASS_THROUGH, in, sizeof in, out, kPassThroughOutput, &returned) ||
      returned != kPassThroughOutput)
    return 0;
  const uint8_t* lba = out + kPassThroughInput;
  // The address is big-endian. The 1 is added in 64 bits, so a last address of 0xFFFFFFFF gives
  // 2^32 and not 0.
  uint32_t last = (uint32_t(lba[0]) << 24) | (uint32_t(lba[1]) << 16) | (uint32_t(lba[2]) << 8) | lba[3];
  return uint64_t(last) + 1;
}

uint64_t CDiskDevice::GetTotalSectors() {
  if (!IsOpen()) return 0;
  DISK_GEOMETRY g;
  std::memset(&g, 0, sizeof g);
  // Leaving here keeps the total stored earlier, so reads stay bounded by the old size.
  if (!GetGeometry(&g)) return 0;
  uint64_t cylinder = uint64_t(g.TracksPerCylinder) * g.SectorsPerTrack;
  uint64_t chs = uint64_t(g.Cylinders.QuadPart) * cylinder;

  uint64_t size = 0;
  GET_LENGTH_INFORMATION length;
  std::memset(&length, 0, sizeof length);
  DWORD returned = 0;
  // The length is taken only when it is no smaller than the geometry's whole cylinders; otherwise
  // the geometry is the base and READ CAPACITY may extend it.
  if (m_io->Control(m_hDevice, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length, &returned) &&
      uint64_t(length.Length.QuadPart) / kSectorSize >= chs) {
    size = uint64_t(length.Length.QuadPart) / kSectorSize;
  } else {
    // Some drivers report only whole cylinders: a capacity within the next
    // cylinder is the real end of the disk.
    size = chs;
    uint64_t capacities[2] = {ReadCapacity(0), ReadCapacity(1)};
    for (uint64_t capacity : capacities) {
      // With 1000 cylinders of 255 x 63 = 16,065 sectors, chs is 16,065,000, and a capacity from
      // 16,065,001 to 16,081,064 is accepted. The first target id that fits wins.
      if (capacity > chs && capacity < chs + cylinder) {
        size = capacity;
        break;
      }
    }
  }
  m_llTotalSectors = size;
  return size;
}

BOOL CDiskDevice::DeviceIoControlAlloc(uint8_t** out, DWORD code, DWORD* returned) {
  *out = nullptr;
  if (returned) *returned = 0;
  if (!IsOpen()) return FALSE;
  // Tries 5952 bytes, then 9792, and so on up to 1,046,592, the last step under the limit.
  for (DWORD size = kControlBufferStart; size <= kControlBufferLimit; size += kControlBufferStep) {
    uint8_t* buffer = new uint8_t[size];
    std::memset(buffer, 0, size);
    DWORD n = 0;
    if (m_io->Control(m_hDevice, code, nullptr, 0, buffer, size, &n)) {
      *out = buffer;
      if (returned) *returned = n;
      return TRUE;
    }
    // Fetched before delete[], which could change the last error.
    DWORD error = GetLastError();
    delete[] buffer;
    if (error != ERROR_INSUFFICIENT_BUFFER) return FALSE;
  }
  return FALSE;
}

// The names are copied into DISK_IDENTITY, so rewording one would make saved records differ from
// fresh ones.
const char* CDiskDevice::GetBusTypeName(uint32_t busType) {
  switch (busType) {
    case 1: return "SCSI Disk Device";
    case 2: return "ATAPI Bus";
    case 3: return "ATA Bus";
    case 4: return "1394 Disk Device";
    case 5: return "SSA Disk Device";
    case 6: return "FIBER Disk Device";
    case 7: return "USB Device";
    case 8: return "RAID Disk Device";
    default: return "";
  }
}

BOOL CDiskDevice::GetDiskIdentity(DISK_IDENTITY* identity) {
  std::memset(identity, 0, sizeof *identity);
  char path[64];
  std::snprintf(path, sizeof path, "\\\\.\\physicaldrive%d", m_nDiskNumber);
  // Opened separately, so the identity can be read while this object is closed.
  HANDLE h = m_io->OpenDevice(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
  if (!IsValidDeviceHandle(h)) return FALSE;

  uint8_t* desc = new uint8_t[kDescriptorBuffer];
  std::memset(desc, 0, kDescriptorBuffer);
  // The descriptor's size field is filled in beforehand, low byte first: 551 is 0x27, 0x02.
  desc[kDescriptorSizeField] = kDescriptorBuffer & 0xFF;
  desc[kDescriptorSizeField + 1] = (kDescriptorBuffer >> 8) & 0xFF;
  uint8_t query[12];  // StorageDeviceProperty, PropertyStandardQuery
  std::memset(query, 0, sizeof query);
  DWORD returned = 0;
  BOOL ok = m_io->Control(h, IOCTL_STORAGE_QUERY_PROPERTY, query, sizeof query, desc, kDescriptorBuffer,
                          &returned);
  if (ok) {
    identity->BusType = GetLe32(desc + kBusTypeField);
    PutText(identity->BusTypeName, GetBusTypeName(identity->BusType));
    PutText(identity->Product, DescriptorText(desc, kProductOffsetField));
    PutText(identity->Revision, DescriptorText(desc, kRevisionOffsetField));
    PutText(identity->Vendor, DescriptorText(desc, kVendorOffsetField));
    PutText(identity->SerialNumber, DescriptorText(desc, kSerialOffsetField));
  }
  delete[] desc;
  m_io->CloseDevice(h);
  return ok ? TRUE : FALSE;
}

bool CDiskDevice::GetFailedReads(CSectorRangeList* failed, CSectorRangeList* skipped) {
  std::lock_guard<std::mutex> hold(m_readLock);
  if (failed) *failed = m_failures.failed;
  if (skipped) *skipped = m_failures.skipped;
  return true;
}
