// Hand-made NTFS FILE records for the decoder tests.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ntfstest {

// Writes the low byte first, whatever the byte order of the host. There is no bounds check: the
// caller must leave room at o for the whole value.
inline void Put16(std::vector<uint8_t>& b, size_t o, uint16_t v) {
  b[o] = v & 0xFF;
  b[o + 1] = v >> 8;
}
// GCC 12 at -O2 loses the size of a record copied before these writes and takes it for empty.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
inline void Put32(std::vector<uint8_t>& b, size_t o, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[o + i] = (v >> (8 * i)) & 0xFF;
}
inline void Put64(std::vector<uint8_t>& b, size_t o, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[o + i] = (v >> (8 * i)) & 0xFF;
}
#pragma GCC diagnostic pop

// Call the Add methods in the order the attributes should have in the record, then Finish once. A
// second Finish would save the update sequence number over the real sector tails. Nothing checks
// that the attributes fit, so the size must be chosen large enough for them and the end marker.
class RecordBuilder {
 public:
  explicit RecordBuilder(int size = 1024, uint16_t flags = 1, uint32_t number = 40) : m_buf(size, 0) {
    std::memcpy(m_buf.data(), "FILE", 4);
    Put16(m_buf, 4, 48);                                      // update-sequence offset
    Put16(m_buf, 6, static_cast<uint16_t>(size / 512 + 1));   // count
    Put64(m_buf, 8, 0x1234);                                  // LSN
    Put16(m_buf, 16, 1);                                      // sequence
    Put16(m_buf, 18, 1);                                      // links
    // The first attribute follows the update sequence array, rounded up to 8: 48 + 6 = 54 gives 56
    // for 1024 bytes, and 48 + 18 = 66 gives 72 for 4096.
    m_pos = Align8(48 + 2 * (size / 512 + 1));
    Put16(m_buf, 20, static_cast<uint16_t>(m_pos));           // first attribute
    Put16(m_buf, 22, flags);
    Put32(m_buf, 28, static_cast<uint32_t>(size));
    Put32(m_buf, 44, number);
  }
  // The live buffer, for fields without a setter. Sector tails must be changed before Finish,
  // which moves them into the array.
  std::vector<uint8_t>& Bytes() { return m_buf; }
  size_t Pos() const { return m_pos; }
  // Changes the header field alone; attributes are still written at m_pos.
  void SetFirstAttribute(uint16_t off) { Put16(m_buf, 20, off); }
  void SetBase(uint64_t ref) { Put64(m_buf, 32, ref); }

  // Returns the attribute's offset.
  size_t AddResident(uint32_t type, const std::vector<uint8_t>& value, const std::u16string& name = u"",
                     uint16_t flags = 0) {
    // A resident header takes 24 bytes, then come the name and the value, each starting on a
    // multiple of 8. The name $I30 puts the value at 24 + 8 = 32.
    size_t nameOff = 24, valOff = Align8(24 + 2 * name.size());
    size_t len = Align8(valOff + value.size());
    size_t o = Begin(type, len, false, name, nameOff, flags);
    Put32(m_buf, o + 16, static_cast<uint32_t>(value.size()));
    Put16(m_buf, o + 20, static_cast<uint16_t>(valOff));
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (!value.empty()) std::memcpy(&m_buf[o + valOff], value.data(), value.size());
    return o;
  }
  size_t AddNonResident(uint32_t type, const std::vector<uint8_t>& pairs, uint64_t lowVcn, uint64_t highVcn,
                        uint64_t alloc, uint64_t size, uint64_t init, const std::u16string& name = u"",
                        uint16_t flags = 0) {
    // A non-resident header takes 64 bytes, so four bytes of pairs without a name make 68, rounded
    // up to 72. The VCNs and sizes are stored as given, which lets a test make them disagree with
    // the pairs.
    size_t nameOff = 64, mpOff = Align8(64 + 2 * name.size());
    size_t len = Align8(mpOff + pairs.size());
    size_t o = Begin(type, len, true, name, nameOff, flags);
    Put64(m_buf, o + 16, lowVcn);
    Put64(m_buf, o + 24, highVcn);
    Put16(m_buf, o + 32, static_cast<uint16_t>(mpOff));
    Put64(m_buf, o + 40, alloc);
    Put64(m_buf, o + 48, size);
    Put64(m_buf, o + 56, init);
    std::memcpy(&m_buf[o + mpOff], pairs.data(), pairs.size());
    return o;
  }
  size_t AddStdInfo(uint32_t attrs, uint64_t created = 100, uint64_t written = 200, uint64_t accessed = 300) {
    std::vector<uint8_t> v(72, 0);
    Put64(v, 0, created);
    Put64(v, 8, written);
    // The third time, between written and accessed, is fixed. A decoder that takes the wrong slot
    // returns 250.
    Put64(v, 16, 250);
    Put64(v, 24, accessed);
    Put32(v, 32, attrs);
    return AddResident(0x10, v);
  }
  static std::vector<uint8_t> FileNameValue(uint64_t parent, const std::u16string& name, int ns = 1,
                                            uint32_t flags = 0x20, uint64_t size = 0) {
    std::vector<uint8_t> v(66 + 2 * name.size(), 0);
    // Sequence number 1 goes into the top 16 bits, so a reader has to mask the reference to get
    // the record number.
    Put64(v, 0, parent | (1ULL << 48));
    Put64(v, 8, 11);
    Put64(v, 16, 12);
    Put64(v, 24, 13);
    Put64(v, 32, 14);
    Put64(v, 40, size);
    Put64(v, 48, size);
    Put32(v, 56, flags);
    // The length is one byte and counts UTF-16 units, so names must stay within 255.
    v[64] = static_cast<uint8_t>(name.size());
    v[65] = static_cast<uint8_t>(ns);
    for (size_t i = 0; i < name.size(); ++i) Put16(v, 66 + 2 * i, name[i]);
    return v;
  }
  size_t AddFileName(uint64_t parent, const std::u16string& name, int ns = 1, uint32_t flags = 0x20,
                     uint64_t size = 0) {
    return AddResident(0x30, FileNameValue(parent, name, ns, flags, size));
  }
  // Writes the end marker and puts the record into its on-disk form.
  std::vector<uint8_t>& Finish(uint16_t usn = 0x0007) {
    Put32(m_buf, m_pos, 0xFFFFFFFF);
    // The end marker takes 4 bytes and 4 more keep the used size a multiple of 8.
    Put32(m_buf, 24, static_cast<uint32_t>(m_pos + 8));
    int count = m_buf[6] | (m_buf[7] << 8);
    Put16(m_buf, 48, usn);
    for (int i = 0; i + 1 < count; ++i) {
      // For each sector the last two bytes are first saved in the array and then replaced by the
      // sequence number; the other order would lose them. In a 1024-byte record these are the
      // bytes at 510 and 1022, saved at 50 and 52.
      size_t end = i * 512 + 510;
      m_buf[50 + 2 * i] = m_buf[end];
      m_buf[51 + 2 * i] = m_buf[end + 1];
      Put16(m_buf, end, usn);
    }
    return m_buf;
  }

 private:
  static size_t Align8(size_t n) { return (n + 7) & ~size_t(7); }
  // Writes the part common to both attribute kinds and the name, then moves m_pos past the whole
  // attribute. The returned start lets the caller fill in the rest.
  size_t Begin(uint32_t type, size_t len, bool nonResident, const std::u16string& name, size_t nameOff,
               uint16_t flags) {
    size_t o = m_pos;
    Put32(m_buf, o, type);
    Put32(m_buf, o + 4, static_cast<uint32_t>(len));
    m_buf[o + 8] = nonResident ? 1 : 0;
    m_buf[o + 9] = static_cast<uint8_t>(name.size());
    Put16(m_buf, o + 10, static_cast<uint16_t>(name.empty() ? 0 : nameOff));
    Put16(m_buf, o + 12, flags);
    for (size_t i = 0; i < name.size(); ++i) Put16(m_buf, o + nameOff + 2 * i, name[i]);
    m_pos += len;
    return o;
  }
  std::vector<uint8_t> m_buf;
  // Where the next attribute or the end marker goes. It stays a multiple of 8 because each length
  // added is one.
  size_t m_pos;
};

}  // namespace ntfstest
