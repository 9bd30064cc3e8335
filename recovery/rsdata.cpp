// The recovery-state store.
#include "recovery/rsdata.h"

#include <cstring>
#include <new>
#include <thread>
#include <utility>

#include "platform/name_text.h"
#include "recovery/compressor.h"

// {1CB3F4EA-4305-4AB6-B4B8-244A33D913BB} in its in-memory byte order.
const uint8_t RSFileMagic[16] = {0xEA, 0xF4, 0xB3, 0x1C, 0x05, 0x43, 0xB6, 0x4A,
                                 0xB4, 0xB8, 0x24, 0x4A, 0x33, 0xD9, 0x13, 0xBB};

namespace {
// Stores the low byte first whatever the host's byte order: 0x1234 becomes 34 12. The Get
// functions reverse it byte by byte, so p needs no alignment.
void PutU16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint16_t GetU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The three leading fields go low byte first and Data4 as it stands, so a GUID starting 1CB3F4EA
// is stored as EA F4 B3 1C, the same order as RSFileMagic.
void PutGuid(uint8_t* p, const GUID& g) {
  PutU32(p, g.Data1);
  PutU16(p + 4, g.Data2);
  PutU16(p + 6, g.Data3);
  std::memcpy(p + 8, g.Data4, 8);
}
GUID GetGuid(const uint8_t* p) {
  GUID g;
  g.Data1 = GetU32(p);
  g.Data2 = GetU16(p + 4);
  g.Data3 = GetU16(p + 6);
  std::memcpy(g.Data4, p + 8, 8);
  return g;
}

// Fixed layout, free of struct padding: magic at 0, version at 16, description length at 20,
// description at 24, 124 bytes in all. DecodeFileHeader must change together with it. Decoding
// checks nothing; IsValid, GetVersion and GetDescription judge the values.
void EncodeFileHeader(const RSFileHeader& h, uint8_t* p) {
  std::memcpy(p, h.magic, 16);
  PutU32(p + 16, uint32_t(h.version));
  PutU32(p + 20, uint32_t(h.descriptionLength));
  std::memcpy(p + 24, h.description, 100);
}
void DecodeFileHeader(const uint8_t* p, RSFileHeader* h) {
  std::memcpy(h->magic, p, 16);
  h->version = int32_t(GetU32(p + 16));
  h->descriptionLength = int32_t(GetU32(p + 20));
  std::memcpy(h->description, p + 24, 100);
}

// Layout: magic at 0, id at 16, payload length at 32, 36 bytes in all. The length excludes this
// header.
void EncodeSectionHeader(const RSSectionHeader& s, uint8_t* p) {
  std::memcpy(p, s.magic, 16);
  PutGuid(p + 16, s.id);
  PutU32(p + 32, s.length);
}
void DecodeSectionHeader(const uint8_t* p, RSSectionHeader* s) {
  std::memcpy(s->magic, p, 16);
  s->id = GetGuid(p + 16);
  s->length = GetU32(p + 32);
}
}  // namespace

// ---- CRSData ----

CRSData::CRSData(int mode) : CRSData(mode, kRSBufferSize) {}

// CRSData::Write fills the buffer up to kRSBufferSize, so an object that uses it needs bufferBytes
// of at least that.
CRSData::CRSData(int mode, unsigned bufferBytes) : m_mode(mode), m_buffer(new uint8_t[bufferBytes]) {
  std::memset(&m_section, 0, sizeof m_section);
}

// Inside a destructor this is CRSData's own Close, never a derived one. CRSDataEx therefore closes
// in its own destructor first.
CRSData::~CRSData() {
  Close();
  delete[] m_buffer;
}

// The code stays in m_error, so later calls that go through Check throw it again until Open clears
// it.
void CRSData::Fail(int code) {
  m_error = code;
  throw CRSException(code);
}

void CRSData::Check() {
  if (m_error) throw CRSException(m_error);
}

bool CRSData::SeekTo(uint64_t pos) {
  LARGE_INTEGER d;
  d.QuadPart = LONGLONG(pos);
  return SetFilePointerEx(m_file, d, nullptr, FILE_BEGIN) != 0;
}

bool CRSData::SeekToEnd(uint64_t* pos) {
  LARGE_INTEGER d, now;
  d.QuadPart = 0;
  if (!SetFilePointerEx(m_file, d, &now, FILE_END)) return false;
  *pos = uint64_t(now.QuadPart);
  return true;
}

bool CRSData::Tell(uint64_t* pos) {
  LARGE_INTEGER d, now;
  d.QuadPart = 0;
  if (!SetFilePointerEx(m_file, d, &now, FILE_CURRENT)) return false;
  *pos = uint64_t(now.QuadPart);
  return true;
}

// A short count means the end of the file or a failed read; callers compare it with what they
// asked for.
uint32_t CRSData::ReadRaw(void* buffer, uint32_t length) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  uint32_t total = 0;
  while (total < length) {
    DWORD got = 0;
    if (!ReadFile(m_file, p + total, length - total, &got, nullptr) || got == 0) break;
    total += got;
  }
  return total;
}

bool CRSData::WriteRaw(const void* buffer, uint32_t length) {
  if (length == 0) return true;
  DWORD put = 0;
  return WriteFile(m_file, buffer, length, &put, nullptr) && put == length;
}

// Writes at the current file pointer, so the caller seeks first: to the end for a new section, to
// m_sectionOffset for an update.
bool CRSData::WriteSectionHeader() {
  uint8_t raw[kRSSectionHeaderSize];
  EncodeSectionHeader(m_section, raw);
  return WriteRaw(raw, sizeof raw);
}

// Buffered bytes are dropped here, not written; a writer has to flush before this.
void CRSData::ResetSection() {
  m_buffered = 0;
  std::memset(&m_section, 0, sizeof m_section);
  m_sectionOffset = 0;
  m_sectionOpen = false;
  m_payloadRead = 0;
}

// Without create, a writer keeps an existing file and its new sections go after the old ones; with
// create the file is emptied. The buffer and the section's length reach the file through
// EndSection, so end the section before opening another file or closing.
bool CRSData::Open(const char* path, bool create) {
  if (!path || !*path) return false;
  Close();
  // One failure must not disable every later save or restore of the run.
  m_error = 0;
  ResetSection();
  // A writer asks for read access too, because SetVersion and SetDescription read the header back
  // before changing it.
  DWORD access = m_mode == RS_MODE_READ ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  DWORD disposition = m_mode == RS_MODE_READ ? OPEN_EXISTING : create ? CREATE_ALWAYS : OPEN_ALWAYS;
  m_file = CreateFileByName(NameOfAnsiPath(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, disposition,
                            FILE_ATTRIBUTE_NORMAL);
  return m_file != INVALID_HANDLE_VALUE;
}

int CRSData::Close() {
  if (m_file != INVALID_HANDLE_VALUE) {
    CloseHandle(m_file);
    m_file = INVALID_HANDLE_VALUE;
  }
  return 1;
}

// Reads from the current file position without seeking, so it belongs directly after Open. It
// leaves the pointer behind the header.
bool CRSData::IsValid() {
  if (m_file == INVALID_HANDLE_VALUE) return false;
  uint8_t raw[kRSFileHeaderSize];
  if (ReadRaw(raw, sizeof raw) != sizeof raw) return false;
  RSFileHeader h;
  DecodeFileHeader(raw, &h);
  return std::memcmp(h.magic, RSFileMagic, 16) == 0 && h.version >= 1 && h.version <= 4;
}

bool CRSData::ReadHeader(RSFileHeader* header) {
  if (!header || m_file == INVALID_HANDLE_VALUE || !SeekTo(0)) return false;
  uint8_t raw[kRSFileHeaderSize];
  if (ReadRaw(raw, sizeof raw) != sizeof raw) return false;
  DecodeFileHeader(raw, header);
  return true;
}

bool CRSData::WriteHeader(const RSFileHeader* header) {
  if (m_mode != RS_MODE_WRITE || !header || m_file == INVALID_HANDLE_VALUE || !SeekTo(0)) return false;
  uint8_t raw[kRSFileHeaderSize];
  EncodeFileHeader(*header, raw);
  return WriteRaw(raw, sizeof raw);
}

// Returns 0 when no whole header can be read. A version above 4 is stored as an error and thrown
// by Check, so it also blocks later calls until the next Open.
int CRSData::GetVersion() {
  if (m_mode != RS_MODE_READ) Fail(RS_ERR_WRONG_MODE);
  RSFileHeader h;
  if (ReadHeader(&h)) {
    if (h.version <= 4) return h.version;
    m_error = RS_ERR_BAD_HEADER;
  }
  Check();
  return 0;
}

// On an empty file this creates the header, with no description. It has to come before the first
// BeginSection, which appends at the file's end, while FindSection expects sections to start after
// the file header.
bool CRSData::SetVersion(int version) {
  if (m_mode != RS_MODE_WRITE) Fail(RS_ERR_WRONG_MODE);
  RSFileHeader h;
  if (ReadHeader(&h)) {
    h.version = version;
  } else {
    std::memset(&h, 0, sizeof h);
    std::memcpy(h.magic, RSFileMagic, 16);
    h.version = version;
  }
  bool ok = WriteHeader(&h);
  Check();
  return ok;
}

// Needs a header already in the file, so SetVersion goes first. Text over 100 bytes is cut, and no
// terminator is stored: descriptionLength alone marks the end. Null text sets the length to 0.
bool CRSData::SetDescription(const char* text) {
  if (m_mode != RS_MODE_WRITE) Fail(RS_ERR_WRONG_MODE);
  RSFileHeader h;
  bool ok = false;
  if (ReadHeader(&h)) {
    size_t n = text ? std::strlen(text) : 0;
    if (n > sizeof h.description) n = sizeof h.description;
    h.descriptionLength = int32_t(n);
    if (n) std::memcpy(h.description, text, n);
    ok = WriteHeader(&h);
  }
  Check();
  return ok;
}

bool CRSData::GetDescription(char* buffer, int size) {
  if (!buffer || size <= 0) return false;
  if (m_mode != RS_MODE_READ) Fail(RS_ERR_WRONG_MODE);
  RSFileHeader h;
  bool ok = false;
  if (ReadHeader(&h)) {
    // A negative length is as damaged as one above 100.
    if (h.descriptionLength < 0 || h.descriptionLength > 100) Fail(RS_ERR_BAD_HEADER);
    // One byte is left for the terminator: a 40-byte description read into 16 bytes gives 15 bytes
    // and the zero.
    int n = h.descriptionLength < size - 1 ? h.descriptionLength : size - 1;
    std::memcpy(buffer, h.description, size_t(n));
    buffer[n] = '\0';
    ok = true;
  }
  Check();
  return ok;
}

// Walks the section headers from the front, skipping each payload by its stored length. The first
// match wins, so of two sections with the same id the earlier one is found. On success the section
// is open at payload offset 0.
bool CRSData::FindSection(const GUID& id) {
  if (m_file == INVALID_HANDLE_VALUE || !SeekTo(kRSFileHeaderSize)) return false;
  uint64_t pos = kRSFileHeaderSize;
  // Every step moves forward by at least one header, so the walk ends at the file's end.
  for (;;) {
    uint8_t raw[kRSSectionHeaderSize];
    if (ReadRaw(raw, sizeof raw) != sizeof raw) return false;
    RSSectionHeader s;
    DecodeSectionHeader(raw, &s);
    if (std::memcmp(s.magic, RSFileMagic, 16) == 0 && s.id == id) {
      m_section = s;
      m_sectionOffset = pos;
      m_sectionOpen = true;
      m_payloadRead = 0;
      return true;
    }
    // The sum is 64-bit, so a length near 4 GB cannot wrap and send the walk backwards.
    pos += kRSSectionHeaderSize + uint64_t(s.length);
    if (!SeekTo(pos)) return false;
  }
}

// Ends the section being read, if there is one, and leaves none open even when the id is found;
// call BeginSection afterwards to read it.
bool CRSData::HasSection(const GUID& id) {
  if (m_mode != RS_MODE_READ || m_error) return false;
  EndSection();
  const bool found = FindSection(id);
  ResetSection();
  return found;
}

// A writer appends a header with length 0 as a placeholder, which EndSection overwrites once the
// size is known. A reader looks the id up. Failure is thrown, with no section left open.
int CRSData::BeginSection(const GUID& id) {
  EndSection();
  if (m_mode == RS_MODE_WRITE) {
    std::memcpy(m_section.magic, RSFileMagic, 16);
    m_section.id = id;
    m_section.length = 0;
    uint64_t end = 0;
    if (m_file == INVALID_HANDLE_VALUE || !SeekToEnd(&end)) Fail(RS_ERR_WRITE_FAILED);
    m_sectionOffset = end;
    if (!WriteSectionHeader()) {
      ResetSection();
      Fail(RS_ERR_WRITE_FAILED);
    }
    m_sectionOpen = true;
  } else {
    if (!FindSection(id)) {
      ResetSection();
      Fail(RS_ERR_NO_SECTION);
    }
  }
  Check();
  return 1;
}

// A failed Flush only sets m_error. The state is reset before Check throws, so the object is left
// without an open section even on failure.
int CRSData::EndSection() {
  if (m_sectionOpen && m_mode == RS_MODE_WRITE) {
    Flush();
    // The final length goes into the header written by BeginSection.
    if (!SeekTo(m_sectionOffset) || !WriteSectionHeader()) m_error = RS_ERR_WRITE_FAILED;
  }
  ResetSection();
  Check();
  return 1;
}

// For a writer this counts the bytes already in the file, not those still buffered; with CRSDataEx
// it is the packed size, chunk headers included.
uint32_t CRSData::GetSectionLength() {
  if (!m_sectionOpen) Fail(RS_ERR_NO_OPEN_SECTION);
  Check();
  return m_section.length;
}

// Plain payload without chunk headers.
bool CRSData::Flush() {
  // False with m_error unset means there was nothing to write, so callers tell a failure by
  // m_error.
  if (m_buffered == 0) return false;
  uint64_t end = 0;
  if (!SeekToEnd(&end) || !WriteRaw(m_buffer, m_buffered)) {
    m_error = RS_ERR_WRITE_FAILED;
    return false;
  }
  m_section.length += m_buffered;
  m_buffered = 0;
  return true;
}

void CRSData::Write(const void* buffer, uint32_t length) {
  if (m_mode != RS_MODE_WRITE) Fail(RS_ERR_WRONG_MODE);
  if (!m_sectionOpen) Fail(RS_ERR_NO_OPEN_SECTION);
  Check();
  if (length <= kRSBufferSize - m_buffered) {
    std::memcpy(m_buffer + m_buffered, buffer, length);
    m_buffered += length;
    return;
  }
  // What is buffered goes out before the large block, which is written directly, to keep the bytes
  // in the order of the calls.
  if (m_buffered && !Flush()) Check();
  uint64_t end = 0;
  if (!SeekToEnd(&end) || !WriteRaw(buffer, length)) Fail(RS_ERR_WRITE_FAILED);
  m_section.length += length;
}

void CRSData::Read(void* buffer, uint32_t length) {
  if (m_mode != RS_MODE_READ) Fail(RS_ERR_WRONG_MODE);
  if (!m_sectionOpen) Fail(RS_ERR_NO_OPEN_SECTION);
  Check();
  // m_payloadRead never exceeds the length, so the subtraction cannot wrap; adding length to
  // m_payloadRead instead could.
  if (length > m_section.length - m_payloadRead) Fail(RS_ERR_SHORT_READ);
  if (!SeekTo(m_sectionOffset + kRSSectionHeaderSize + m_payloadRead)) Fail(RS_ERR_SHORT_READ);
  uint32_t got = ReadRaw(buffer, length);
  m_payloadRead += got;
  if (got != length) Fail(RS_ERR_SHORT_READ);
}

// ---- CRSDataEx ----

CRSDataEx::CRSDataEx(int mode) : CRSData(mode, mode == RS_MODE_WRITE ? kRSWriteBufferSize : kRSBufferSize) {}

// Close comes first because a pack in hand still uses m_packed and perhaps m_spare. After swaps
// either buffer may be m_buffer; the base destructor frees that one.
CRSDataEx::~CRSDataEx() {
  Close();
  delete[] m_packed;
  delete[] m_spare;
  delete m_decompressor;
}

// Equal m_chunkPos and m_decoded make the next Read decode a fresh chunk instead of using the
// previous section's bytes.
void CRSDataEx::ForgetChunk() {
  m_decoded = 0;
  m_chunkPos = 0;
  m_next = 0;
}

bool CRSDataEx::Open(const char* path, bool create) {
  ForgetChunk();
  return CRSData::Open(path, create);
}

int CRSDataEx::Close() {
  WritePacked();
  m_packer.StopHelpers();
  m_helpersTried = false;
  return CRSData::Close();
}

// The flush must precede the base call, which writes the final length into the header and resets
// the section. Helpers stop only after the last buffer is packed.
int CRSDataEx::EndSection() {
  ForgetChunk();
  if (m_mode == RS_MODE_WRITE && SectionOpen()) Flush();
  m_packer.StopHelpers();
  m_helpersTried = false;
  return CRSData::EndSection();
}

namespace {
// Helpers beside the walk that feeds the buffers: compressing is most of a
// big save's work.
unsigned PackingHelpers() {
  // hardware_concurrency may return 0 when the count is unknown; that gives no helpers, as one
  // core does. Otherwise one core is left for the caller.
  const unsigned cores = std::thread::hardware_concurrency();
  if (cores <= 1) return 0;
  return cores - 1 < CRSChunkPacker::kMostHelpers ? cores - 1 : CRSChunkPacker::kMostHelpers;
}
const size_t kPackedRoom = size_t(kRSWriteBufferSize / kRSChunkSize) * kRSPackedChunkRoom;
}  // namespace

// Completes the pack PackBuffer began and appends it. Nothing in hand counts as success.
bool CRSDataEx::WritePacked() {
  if (!m_packer.InHand()) return true;
  const uint32_t n = m_packer.Finish();
  uint64_t end = 0;
  if (!SeekToEnd(&end) || !WriteRaw(m_packed, n)) {
    m_error = RS_ERR_WRITE_FAILED;
    return false;
  }
  m_section.length += n;
  return true;
}

// Packs the buffer into chunks. With wait the result is in the file on return; without it, the
// pack may stay in hand until the next call.
bool CRSDataEx::PackBuffer(bool wait) {
  // The earlier pack goes out first: it keeps the chunks in order and frees m_packed and the spare
  // buffer for reuse.
  if (!WritePacked()) return false;
  if (m_buffered == 0) return false;
  if (!m_packed) m_packed = new (std::nothrow) uint8_t[kPackedRoom];
  if (!m_packed) {
    // Short of memory: a chunk at a time, through a room of the stack.
    uint8_t room[kRSPackedChunkRoom];
    for (uint32_t at = 0; at < m_buffered; at += kRSChunkSize) {
      m_packer.Begin(m_buffer + at, m_buffered - at < kRSChunkSize ? m_buffered - at : kRSChunkSize, room);
      const uint32_t n = m_packer.Finish();
      uint64_t end = 0;
      if (!SeekToEnd(&end) || !WriteRaw(room, n)) {
        m_error = RS_ERR_WRITE_FAILED;
        return false;
      }
      m_section.length += n;
    }
    m_buffered = 0;
    return true;
  }
  m_packer.Begin(m_buffer, m_buffered, m_packed);
  m_buffered = 0;
  if (!wait) {
    if (!m_spare) m_spare = new (std::nothrow) uint8_t[kRSWriteBufferSize];
    if (m_spare) {
      // The packer goes on reading the old buffer, now m_spare, while Write fills the other. If no
      // spare could be had, the pack is finished below before m_buffer is filled again.
      std::swap(m_buffer, m_spare);
      return true;
    }
  }
  return WritePacked();
}

bool CRSDataEx::Flush() { return PackBuffer(true); }

namespace {
// The fields of a tree's records are a few bytes each, millions of them: copied
// without a call (the 32-bit program's memcpy is a library call).
inline void CopyField(uint8_t* to, const uint8_t* from, uint32_t n) {
  for (; n >= 8; n -= 8, to += 8, from += 8) std::memcpy(to, from, 8);
  if (n & 4) std::memcpy(to, from, 4), to += 4, from += 4;
  if (n & 2) std::memcpy(to, from, 2), to += 2, from += 2;
  if (n & 1) *to = *from;
}
const uint32_t kFieldBytes = 64;
}  // namespace

void CRSDataEx::Write(const void* buffer, uint32_t length) {
  if (m_mode != RS_MODE_WRITE) Fail(RS_ERR_WRONG_MODE);
  if (!SectionOpen()) Fail(RS_ERR_NO_OPEN_SECTION);
  Check();
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  // The comparison is strict so that this path cannot fill the buffer: with 10 bytes free, a
  // 10-byte field takes the loop below, which packs a full buffer.
  if (length <= kFieldBytes && length < kRSWriteBufferSize - m_buffered) {
    CopyField(m_buffer + m_buffered, p, length);
    m_buffered += length;
    return;
  }
  while (length) {
    uint32_t n = kRSWriteBufferSize - m_buffered < length ? kRSWriteBufferSize - m_buffered : length;
    std::memcpy(m_buffer + m_buffered, p, n);
    m_buffered += n;
    p += n;
    length -= n;
    if (m_buffered == kRSWriteBufferSize) {
      // A section of more than a buffer: its buffers are packed beside the
      // writing of the next one.
      if (!m_helpersTried) {
        // Set before the attempt, so a section tries once even if no helper starts. Sections
        // smaller than the buffer never get here and start no threads.
        m_helpersTried = true;
        m_packer.StartHelpers(PackingHelpers());
      }
      if (!PackBuffer(m_packer.Helpers() == 0)) Check();
    }
  }
}

// Moves the unread bytes to the front and tops the buffer up, but not past the section's end,
// where the next header would be taken for a chunk. A short read is not reported here; NextChunk
// notices the missing bytes.
void CRSDataEx::Refill() {
  uint32_t kept = m_buffered - m_next;
  if (kept && m_next) std::memmove(m_buffer, m_buffer + m_next, kept);
  m_next = 0;
  m_buffered = kept;
  uint32_t want = kRSBufferSize - kept;
  uint32_t left = m_section.length - m_payloadRead;
  if (left < want) want = left;
  if (want == 0) return;
  // Read at the section's own offset: header operations in between move the file pointer.
  if (!SeekTo(m_sectionOffset + kRSSectionHeaderSize + m_payloadRead)) return;
  uint32_t got = ReadRaw(m_buffer + kept, want);
  m_buffered += got;
  m_payloadRead += got;
}

// Decodes one chunk into m_chunk. Its two-byte header holds the stored size less one in the low 12
// bits, and 0x8000 marks deflated data: 0x0063 is 100 plain bytes, 0x800F is 16 deflated ones. The
// smallest chunk is thus 3 bytes.
void CRSDataEx::NextChunk() {
  if (m_buffered - m_next < 3) Refill();
  if (m_buffered - m_next < 2) Fail(RS_ERR_SHORT_READ);
  uint16_t h = GetU16(m_buffer + m_next);
  if (h & 0x7000) Fail(RS_ERR_SHORT_READ);  // bits 12 to 14 are never set: a damaged chunk
  // Two header bytes plus the size, stored less one: 0x0063 needs 99 + 3 = 102 bytes.
  uint32_t need = (h & 0xFFFu) + 3;
  if (m_buffered - m_next < need) {
    Refill();
    if (m_buffered - m_next < need) Fail(RS_ERR_SHORT_READ);
  }
  // Taken after the refill, which moves the bytes and resets m_next.
  const uint8_t* stored = m_buffer + m_next + 2;
  uint32_t n = (h & 0xFFFu) + 1;
  if (h & 0x8000) {
    if (!m_decompressor) m_decompressor = CreateDecompressor(COMPRESS_METHOD_ZLIB);
    // The method is known: no decompressor means no memory, not a damaged file.
    if (!m_decompressor) throw std::bad_alloc();
    m_decompressor->Init();
    m_decompressor->SetInput(stored, n);
    m_decompressor->SetOutput(m_chunk, kRSChunkSize);
    int rc = m_decompressor->Decompress();
    uint32_t decoded = kRSChunkSize - m_decompressor->GetAvailOut();
    // Ended before rc is tested, so the throw below does not leave the decompressor's stream open.
    m_decompressor->End();
    // Handing back the deflated bytes as data would only move the damage elsewhere.
    if (rc < 0) Fail(RS_ERR_SHORT_READ);
    m_decoded = decoded;
  } else {
    std::memcpy(m_chunk, stored, n);
    m_decoded = n;
  }
  m_next += need;
  m_chunkPos = 0;
}

// A request may span chunks: with 100 bytes left in the chunk, 150 are read as 100 and then 50
// from the next. Running out throws, with the buffer perhaps partly filled.
void CRSDataEx::Read(void* buffer, uint32_t length) {
  if (m_mode != RS_MODE_READ) Fail(RS_ERR_WRONG_MODE);
  if (!SectionOpen()) Fail(RS_ERR_NO_OPEN_SECTION);
  Check();
  uint8_t* p = static_cast<uint8_t*>(buffer);
  while (length) {
    if (m_chunkPos == m_decoded) NextChunk();
    uint32_t avail = m_decoded - m_chunkPos;
    uint32_t n = avail < length ? avail : length;
    std::memcpy(p, m_chunk + m_chunkPos, n);
    m_chunkPos += n;
    p += n;
    length -= n;
  }
}

// One reader for the whole process, made on the first call: callers share its open file, section
// and stored error, so only one file can be read at a time. The writer below is shared the same
// way.
IRSData* GetRSDataReader() {
  static CRSDataEx reader(RS_MODE_READ);
  return &reader;
}

IRSData* GetRSDataWriter() {
  static CRSDataEx writer(RS_MODE_WRITE);
  return &writer;
}
