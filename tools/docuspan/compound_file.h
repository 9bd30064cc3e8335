// A reader of compound documents held in memory: the sector allocation
// table, the directory tree and the streams, every index and length checked
// against the file before it is used.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace docuspan {

class CompoundFile {
 public:
  // False with a one-line reason when the bytes are no compound document
  // or its header, allocation tables or directory cannot be read.
  bool Open(const uint8_t* data, size_t size, std::string* reason);

  // The stream named name (compared without regard to case) among the root
  // storage's children; false when there is none.
  bool HasStream(const char* name) const;
  // Its bytes; false with a reason when its sectors cannot be followed.
  bool ReadStream(const char* name, std::vector<uint8_t>* out, std::string* reason) const;

 private:
  struct Entry {
    std::u16string name;
    uint8_t type = 0;
    uint32_t left = 0, right = 0, child = 0;
    uint32_t start = 0;
    uint64_t size = 0;
  };
  bool ReadChain(const std::vector<uint32_t>& table, uint32_t first, uint64_t sectorBytes, uint64_t want,
                 bool mini, std::vector<uint8_t>* out) const;
  const uint8_t* Sector(uint32_t s) const;
  int FindChild(const char* name) const;

  const uint8_t* m_data = nullptr;
  size_t m_size = 0;
  uint32_t m_shift = 9;
  uint32_t m_miniShift = 6;
  uint32_t m_miniCutoff = 4096;
  uint32_t m_sectorCount = 0;  // whole sectors after the header
  std::vector<uint32_t> m_fat, m_miniFat;
  std::vector<Entry> m_entries;
  std::vector<uint8_t> m_miniStream;
};

}  // namespace docuspan
