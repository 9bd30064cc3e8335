// An IRSData over one in-memory section, for tests of Save and Load: writes
// append, reads consume, and a read past the end throws like the store does.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "filesystem/irsdata.h"

class MemoryRSData : public IRSData {
 public:
  MemoryRSData() {}
  explicit MemoryRSData(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}

  const std::vector<uint8_t>& Bytes() const { return m_bytes; }
  std::vector<uint8_t>& Bytes() { return m_bytes; }
  size_t Position() const { return m_pos; }
  size_t Remaining() const { return m_bytes.size() - m_pos; }
  void Rewind() { m_pos = 0; }

  bool IsValid() override { return true; }
  bool Open(const char*, bool) override { return true; }
  int Close() override { return 0; }
  bool WriteHeader(const RSFileHeader*) override { return true; }
  bool ReadHeader(RSFileHeader*) override { return true; }
  int GetVersion() override { return 0; }
  bool SetVersion(int) override { return true; }
  bool SetDescription(const char*) override { return true; }
  bool GetDescription(char* buffer, int size) override {
    if (size > 0) buffer[0] = 0;
    return true;
  }
  int BeginSection(const GUID&) override { return 1; }
  int EndSection() override { return 1; }
  uint32_t GetSectionLength() override { return static_cast<uint32_t>(m_bytes.size()); }

  void Read(void* buffer, uint32_t length) override {
    if (length > m_bytes.size() - m_pos) {
      m_pos = m_bytes.size();
      throw CRSException(RS_ERR_SHORT_READ);
    }
    if (length) std::memcpy(buffer, m_bytes.data() + m_pos, length);
    m_pos += length;
  }
  void Write(const void* buffer, uint32_t length) override {
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    m_bytes.insert(m_bytes.end(), p, p + length);
  }

 private:
  std::vector<uint8_t> m_bytes;
  size_t m_pos = 0;
};
