// MD5 (RFC 1321), the digest forensic images store of the media they hold.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

class CMd5 {
 public:
  CMd5();
  void Update(const void* data, size_t length);
  // The 16-byte digest; the object is spent after it.
  void Final(uint8_t digest[16]);
  static std::string Hex(const uint8_t digest[16]);

 private:
  void Block(const uint8_t* p);
  uint32_t m_state[4];
  uint64_t m_bytes = 0;
  uint8_t m_tail[64];
  size_t m_tailLength = 0;
};
