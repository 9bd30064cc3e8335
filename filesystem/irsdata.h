// The recovery-state stream that every Save and Load of the engine writes to
// and reads from, and the exception it throws. Implemented by the state-file
// store (recovery/); header-only so that lower libraries need no link to it.
#pragma once
#include <cstdint>

#include "platform/win32.h"

#pragma pack(push, 1)
struct RSFileHeader {
  uint8_t magic[16];
  int32_t version;
  int32_t descriptionLength;  // 0..100
  char description[100];      // not NUL-terminated
};
#pragma pack(pop)
static_assert(sizeof(RSFileHeader) == 124, "RSFileHeader is 124 bytes");

// Store error codes.
enum {
  RS_ERR_NONE = 0,
  RS_ERR_BAD_HEADER = 2,       // bad header, version or text length
  RS_ERR_WRONG_MODE = 3,       // operation not allowed in this mode
  RS_ERR_SHORT_READ = 5,       // short read or truncated/damaged chunk
  RS_ERR_WRITE_FAILED = 6,
  RS_ERR_NO_SECTION = 7,       // section not found
  RS_ERR_NO_OPEN_SECTION = 8,
};

class IRSException {
 public:
  virtual ~IRSException() {}
  virtual int GetErrorCode() const = 0;
};

class CRSException : public IRSException {
 public:
  explicit CRSException(int code) : m_code(code) {}
  int GetErrorCode() const override { return m_code; }

 private:
  int m_code;
};

class IRSData {
 public:
  virtual ~IRSData() {}
  virtual bool IsValid() = 0;
  virtual bool Open(const char* path, bool create) = 0;
  virtual int Close() = 0;
  virtual bool WriteHeader(const RSFileHeader* header) = 0;
  virtual bool ReadHeader(RSFileHeader* header) = 0;
  virtual int GetVersion() = 0;
  virtual bool SetVersion(int version) = 0;
  virtual bool SetDescription(const char* text) = 0;
  virtual bool GetDescription(char* buffer, int size) = 0;
  virtual int BeginSection(const GUID& id) = 0;
  // Whether a file being read has the section, without opening it or
  // failing: for sections that later versions append.
  virtual bool HasSection(const GUID& id) {
    (void)id;
    return false;
  }
  virtual int EndSection() = 0;
  virtual uint32_t GetSectionLength() = 0;
  // Fills buffer with exactly length bytes of the open section, or throws CRSException.
  virtual void Read(void* buffer, uint32_t length) = 0;
  // Appends length bytes to the open section, or throws CRSException.
  virtual void Write(const void* buffer, uint32_t length) = 0;
};
