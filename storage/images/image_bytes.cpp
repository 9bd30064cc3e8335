/*
 * Reads an image's bytes at an offset, from an open file or from memory, and decodes the
 * checksums, GUIDs and file names that such images carry. Both readers test the range against the
 * size before they touch the data, and a true answer means a full buffer. The file reader's
 * callers share one handle and its position, so a lock covers the seek and the reads after it. The
 * name helpers answer an empty string for a name they cannot use.
 */
#include "storage/images/image_bytes.h"

#include <cstring>

CImageFileBytes::CImageFileBytes(const std::string& path) : m_hFile(nullptr), m_size(0), m_io(GetDeviceIo()) {
  // A refused path leaves the object closed, which the caller learns from IsOpen.
  if (path.empty() || path.size() > 259) return;
  m_hFile = m_io->OpenDevice(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (!IsOpen()) return;
  if (!m_io->FileSize(m_hFile, &m_size)) {
    m_io->CloseDevice(m_hFile);
    m_hFile = nullptr;
  }
}

CImageFileBytes::~CImageFileBytes() {
  if (IsOpen()) m_io->CloseDevice(m_hFile);
}

bool CImageFileBytes::ReadAt(uint64_t offset, void* buffer, size_t length) {
  // Subtracting from the size keeps offset + length from wrapping round for an offset near 2^64.
  if (!IsOpen() || offset > m_size || length > m_size - offset) return false;
  std::lock_guard<std::mutex> hold(m_lock);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  if (!m_io->Seek(m_hFile, offset)) return false;
  while (length > 0) {
    // One read takes a DWORD length, so 2.5 GiB goes as 1, 1 and 0.5 GiB; the file position
    // carries on between them.
    const DWORD step = length > (1u << 30) ? (1u << 30) : DWORD(length);
    DWORD got = 0;
    if (!m_io->Read(m_hFile, out, step, &got) || got != step) return false;
    out += step;
    length -= step;
  }
  return true;
}

bool CMemoryImageBytes::ReadAt(uint64_t offset, void* buffer, size_t length) {
  if (offset > m_data.size() || length > m_data.size() - offset) return false;
  // An empty vector has no element to take the address of, so a read of nothing stops here.
  if (length) std::memcpy(buffer, &m_data[size_t(offset)], length);
  return true;
}

namespace imagebytes {

uint32_t Crc32c(const uint8_t* data, size_t length) {
  static uint32_t table[256];
  static std::once_flag made;
  std::call_once(made, [] {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
      table[i] = c;
    }
  });
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

namespace {
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool GuidIs(const uint8_t* bytes, const char* text) {
  uint8_t big[16];
  int n = 0;
  for (const char* p = text; *p && n < 32; ++p) {
    if (*p == '-') continue;
    const int v = Hex(*p);
    if (v < 0) return false;
    if (n % 2 == 0) big[n / 2] = uint8_t(v << 4);
    else big[n / 2] = uint8_t(big[n / 2] | v);
    ++n;
  }
  if (n != 32) return false;
  // Text that begins 00112233-4455 lies on disk as 33 22 11 00 55 44; the last eight bytes keep
  // their order.
  static const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i)
    if (bytes[i] != big[order[i]]) return false;
  return true;
}

std::string NarrowUtf16(const uint8_t* units, size_t count, bool bigEndian) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    const uint16_t u = bigEndian ? uint16_t((units[2 * i] << 8) | units[2 * i + 1]) : Le16(units + 2 * i);
    if (u == 0) break;
    if (u > 0xFF) return std::string();
    out.push_back(char(u));
  }
  return out;
}

std::string FileBeside(const std::string& imagePath, const std::string& hint) {
  // Both separators count on any platform: "C:\vm\base.img" named by "/data/top.img" gives
  // "/data/base.img".
  size_t cut = hint.find_last_of("/\\");
  std::string name = cut == std::string::npos ? hint : hint.substr(cut + 1);
  // A drive-relative hint ("C:name").
  if (name.size() >= 2 && name[1] == ':') name = name.substr(2);
  if (name.empty() || name == "." || name == "..") return std::string();
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20) return std::string();
  const size_t dir = imagePath.find_last_of("/\\");
  return dir == std::string::npos ? name : imagePath.substr(0, dir + 1) + name;
}

}  // namespace imagebytes
