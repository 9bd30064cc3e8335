// The bytes of an image file read at any offset, and the helpers that the
// readers of other tools' disk images share.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "storage/device_io.h"
#include "storage/le_bytes.h"

class IImageBytes {
 public:
  virtual ~IImageBytes() {}
  // True only when all length bytes at offset were read.
  virtual bool ReadAt(uint64_t offset, void* buffer, size_t length) = 0;
  virtual uint64_t Size() = 0;
};

// A file opened read-only through the process-wide device I/O.
class CImageFileBytes : public IImageBytes {
 public:
  explicit CImageFileBytes(const std::string& path);
  ~CImageFileBytes() override;
  bool IsOpen() const { return IsValidDeviceHandle(m_hFile); }
  bool ReadAt(uint64_t offset, void* buffer, size_t length) override;
  uint64_t Size() override { return m_size; }

 private:
  HANDLE m_hFile;
  uint64_t m_size;
  IDeviceIo* m_io;
  std::mutex m_lock;  // a read is a seek and a read on the one handle
};

// Bytes in memory (tests and fuzz targets).
class CMemoryImageBytes : public IImageBytes {
 public:
  explicit CMemoryImageBytes(std::vector<uint8_t> data) : m_data(std::move(data)) {}
  bool ReadAt(uint64_t offset, void* buffer, size_t length) override;
  uint64_t Size() override { return m_data.size(); }

 private:
  std::vector<uint8_t> m_data;
};

// Opens the files an image names beside itself (its parent, its extents).
class IImageFileOpener {
 public:
  virtual ~IImageFileOpener() {}
  // Null when the file cannot be opened.
  virtual std::unique_ptr<IImageBytes> OpenFile(const std::string& path) = 0;
};

namespace imagebytes {
using lebytes::Be32;
using lebytes::Be64;
using lebytes::Le16;
using lebytes::Le32;
using lebytes::Le64;
inline bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// CRC-32C (Castagnoli), as the VHDX headers and region tables carry it.
uint32_t Crc32c(const uint8_t* data, size_t length);
// A GUID's on-disk bytes (first three fields little-endian) equal its text form
// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX".
bool GuidIs(const uint8_t* bytes, const char* text);
// UTF-16 text (little- or big-endian, up to its NUL or count units) as a
// narrow name; empty when it holds a character above 0xFF.
std::string NarrowUtf16(const uint8_t* units, size_t count, bool bigEndian);
// The file that an image names by hint (a path in any form: only its last
// component counts), in the folder of imagePath; empty when the hint names no file.
std::string FileBeside(const std::string& imagePath, const std::string& hint);
}  // namespace imagebytes
