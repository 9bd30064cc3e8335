/*
 * Turns a file on disk into pages of text or hex lines while keeping at most one window of its
 * bytes in memory. A model's Load has the window take the file's size and first bytes, then sets
 * the line count: the text model walks the file and stores line starts, the hex model divides by
 * 16. GetPageText fetches each line through ReadWindow, which answers an index into the one shared
 * buffer and may refill that buffer, so an index is good until the next ReadWindow call. A failed
 * Load resets model and window together.
 */
#include "uicontrol/fileselectcontrol/preview_model.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/name_text.h"

namespace {

bool SeekTo(FILE* f, uint64_t offset) {
#ifdef _WIN32
  return _fseeki64(f, static_cast<long long>(offset), SEEK_SET) == 0;
#else
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// The format must take exactly one unsigned value. The longest result here is eight hex digits and
// two tabs, which fits buf with its terminator.
void AppendFormat(std::string* out, const char* format, unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, format, value);
  out->append(buf);
}

}  // namespace

const char kHexPageHeader[] = "Offset  \t\t\t0\t1\t2\t3\t4\t5\t6\t7\t8\t9\tA\tB\tC\tD\tE\tF\r\n";

// ---- window ----

CPreviewWindow::CPreviewWindow()
    : m_buffer(nullptr), m_capacity(0), m_fileSize(0), m_windowStart(0), m_windowEnd(0) {}

CPreviewWindow::~CPreviewWindow() { std::free(m_buffer); }

// m_path keeps its value. The null buffer is what marks the window as unloaded and makes
// ReadWindow answer -1.
void CPreviewWindow::Reset() {
  std::free(m_buffer);
  m_buffer = nullptr;
  m_capacity = m_fileSize = m_windowStart = m_windowEnd = 0;
}

bool CPreviewWindow::FileLength(const std::string& path, uint64_t* length) {
  FILE* f = OpenFileByName(path.c_str(), "rb");
  if (!f) return false;
#ifdef _WIN32
  bool ok = _fseeki64(f, 0, SEEK_END) == 0;
  long long n = ok ? _ftelli64(f) : -1;
#else
  bool ok = fseeko(f, 0, SEEK_END) == 0;
  long long n = ok ? static_cast<long long>(ftello(f)) : -1;
#endif
  std::fclose(f);
  if (n < 0) return false;
  *length = static_cast<uint64_t>(n);
  return true;
}

// The file is opened and closed for each read, so no handle is held between reads. A short count,
// 0 at the end of the file, is not an error here; ReadWindow compares it with what was asked for.
long CPreviewWindow::ReadAt(const std::string& path, uint32_t offset, uint8_t* buf, uint32_t len) {
  FILE* f = OpenFileByName(path.c_str(), "rb");
  if (!f) return -1;
  long got = -1;
  if (SeekTo(f, offset)) got = static_cast<long>(std::fread(buf, 1, len, f));
  std::fclose(f);
  return got;
}

bool CPreviewWindow::LoadWindow(const std::string& path) {
  Reset();
  m_path = path;
  uint64_t length = 0;
  if (!FileLength(path, &length)) return false;
  // Tested while the length is still 64-bit, since the cast below would drop the high part. A file
  // of exactly kPreviewMaxFileBytes is accepted.
  if (length >= (1ULL << 32) || length > kPreviewMaxFileBytes) return false;
  m_fileSize = static_cast<uint32_t>(length);
  m_capacity = m_fileSize < kPreviewWindowBytes ? m_fileSize : kPreviewWindowBytes;
  // An empty file still gets one byte: malloc(0) may return null, and a null buffer means that
  // nothing is loaded.
  m_buffer = static_cast<uint8_t*>(std::malloc(m_capacity ? m_capacity : 1));
  if (!m_buffer) {
    Reset();
    return false;
  }
  long got = ReadAt(path, 0, m_buffer, m_capacity);
  if (got < 0) {
    Reset();
    return false;
  }
  m_windowEnd = static_cast<uint32_t>(got);
  return true;
}

long CPreviewWindow::ReadWindow(uint32_t offset, uint32_t length) {
  if (!m_buffer) return -1;
  // Summed in 64 bits, so that an offset near the top of the 32-bit range cannot wrap and seem to
  // lie inside the window.
  const uint64_t end = static_cast<uint64_t>(offset) + length;
  if (offset >= m_windowStart && end <= m_windowEnd) return static_cast<long>(offset - m_windowStart);
  // A miss refills the buffer from offset itself, so the answer is then index 0. With a window of
  // 0 to 1048576, 16 bytes at 1048570 would end at 1048586, so the window moves to start at
  // 1048570.
  long got = ReadAt(m_path, offset, m_buffer, m_capacity);
  if (got < 0) {
    // The buffer's contents are unknown now: an empty window.
    m_windowStart = m_windowEnd = 0;
    return -1;
  }
  m_windowStart = offset;
  m_windowEnd = offset + static_cast<uint32_t>(got);
  // Too few bytes answer -1, but the window keeps what was read and can still serve a shorter
  // request from it.
  return static_cast<uint32_t>(got) >= length ? 0 : -1;
}

// ---- shared ----

void CPreviewLineModel::Reset() {
  // The model does not own the window and leaves deleting it to others. Lines per page fall back
  // to 1 as well, so they must be set again after a failed Load.
  m_window->Reset();
  m_lineCount = 0;
  m_linesPerPage = 1;
}

int CPreviewLineModel::PageStart(int firstLine) const {
  const int n = m_linesPerPage;
  if (firstLine < 0) firstLine = 0;
  if (static_cast<int64_t>(firstLine) + n > m_lineCount) firstLine = m_lineCount - n;
  return firstLine < 0 ? 0 : firstLine;
}

// ---- text ----

CTextLineModel::CTextLineModel(CPreviewWindow* window)
    : CPreviewLineModel(window), m_index(nullptr), m_indexSize(0) {}

CTextLineModel::~CTextLineModel() { std::free(m_index); }

void CTextLineModel::Reset() {
  std::free(m_index);
  m_index = nullptr;
  m_indexSize = 0;
  CPreviewLineModel::Reset();
}

uint32_t* CTextLineModel::AllocateIndex(size_t entries) {
  return static_cast<uint32_t*>(std::malloc(entries * sizeof(uint32_t)));
}

// Runs twice per index, first to count and then to store, so both passes must take the same
// decisions. b is the byte before the current line's start, except on the first line, where it is
// 0; a full first line therefore holds 160 bytes and a later one 159 (160 to 318).
size_t CTextLineModel::WalkLines(uint32_t* out, size_t capacity) {
  size_t count = 0;
  uint32_t last = 0;
  auto append = [&](uint32_t v) {
    // Entries past capacity are counted but not stored, which is why BuildLineIndex clamps the
    // result.
    if (out && count < capacity) out[count] = v;
    ++count;
    last = v;
  };
  append(0);
  const uint32_t size = m_window->FileSize();
  uint32_t b = 0;
  uint32_t r = 0;
  // Every byte but the last is looked at; a 1-byte file has one line.
  if (size > 1) {
    uint32_t i = 0;
    while (i + 1 < size) {
      long at = m_window->ReadWindow(i, 1);
      // After a failed read the walk stops, and the closing entry below makes the rest of the file
      // one long line.
      if (at < 0) break;
      // The bytes already in the window, without asking for each.
      const uint8_t* data = m_window->Data() + at;
      uint32_t avail = m_window->WindowEnd() - i;
      uint32_t k = 0;
      for (; k < avail && i + 1 < size; ++k) {
        const uint8_t c = data[k];
        // r counts the unbroken run of bytes from 0x80 up. An odd count means that the current
        // byte opens a pair, an even one that it completes it.
        if (c >= 0x80)
          ++r;
        else
          r = 0;
        if (i - b + 1 == kPreviewLineBytes) {
          if (r & 1) {
            // i holds the lead byte of a double-byte character: it begins
            // the next line, and is looked at again as its first byte.
            --r;
            append(i);
            b = i - 1;
            break;
          }
          append(i + 1);
          b = i;
        } else if (c == 0x0A) {
          append(i + 1);
          b = i;
        }
        ++i;
      }
    }
  }
  // The file size closes the index without adding an empty line after a final line feed: "a", LF,
  // "b", LF gives 0, 2, 4, which is two lines. An empty file keeps just the entry 0.
  if (last < size) append(size);
  return count;
}

bool CTextLineModel::BuildLineIndex() {
  std::free(m_index);
  m_index = nullptr;
  m_indexSize = 0;
  // Counted first, then allocated once: a file of line feeds needs four
  // bytes per byte of file, and no growing vector doubles that.
  const size_t entries = WalkLines(nullptr, 0);
  uint32_t* index = AllocateIndex(entries);
  if (!index) return false;
  size_t filled = WalkLines(index, entries);
  if (filled > entries) filled = entries;
  // A second walk that ended earlier (a read failed) still ends on the size.
  if (filled < entries && index[filled - 1] < m_window->FileSize()) index[filled++] = m_window->FileSize();
  m_index = index;
  m_indexSize = filled;
  return true;
}

bool CTextLineModel::Load(const std::string& path) {
  if (!m_window->LoadWindow(path) || !BuildLineIndex()) {
    Reset();
    return false;
  }
  // The closing entry is not a line, so an empty file has an index of one entry and 0 lines.
  m_lineCount = static_cast<int>(m_indexSize - 1);
  return true;
}

uint32_t CTextLineModel::OffsetToLine(uint32_t offset) const {
  if (offset >= m_window->FileSize() || m_lineCount <= 0) return 0;
  uint32_t low = 0;
  uint32_t high = static_cast<uint32_t>(m_lineCount);
  while (high - low > 1) {
    uint32_t mid = low + (high - low) / 2;
    if (m_index[mid] <= offset)
      low = mid;
    else
      high = mid;
  }
  return low;
}

uint32_t CTextLineModel::LineToOffset(uint32_t line) const {
  if (!m_index || m_indexSize == 0 || line >= static_cast<uint32_t>(m_lineCount)) return 0;
  return m_index[line];
}

std::string CTextLineModel::GetPageText(int firstLine) {
  std::string text;
  if (m_lineCount <= 0) return text;
  const int f = PageStart(firstLine);
  int end = f + m_linesPerPage;
  if (end > m_lineCount) end = m_lineCount;
  for (int line = f; line < end; ++line) {
    const uint32_t start = m_index[line];
    uint32_t length = m_index[line + 1] - start;
    // A line ends within 160 bytes unless indexing stopped early; then
    // only its first 160 bytes are shown.
    if (length > kPreviewLineBytes) length = kPreviewLineBytes;
    long at = m_window->ReadWindow(start, length);
    if (at < 0) continue;
    char buf[kPreviewLineBytes + 2] = {};
    std::memcpy(buf, m_window->Data() + at, length);
    // Zero bytes must become spaces too, or append would stop at the first one. The unsigned cast
    // keeps bytes from 0x80 up from counting as negative and being blanked.
    for (uint32_t k = 0; k < length; ++k)
      if (static_cast<uint8_t>(buf[k]) < 30) buf[k] = ' ';
    text.append(buf);
    text.append("\t\r\n");
  }
  return text;
}

// ---- hex ----

bool CHexLineModel::Load(const std::string& path) {
  if (!m_window->LoadWindow(path)) {
    Reset();
    return false;
  }
  const uint32_t size = m_window->FileSize();
  // Rounded up, so 17 bytes make two lines. No index is needed, since line n starts at n * 16.
  m_lineCount = static_cast<int>(size / 16 + (size % 16 ? 1 : 0));
  return true;
}

uint32_t CHexLineModel::OffsetToLine(uint32_t offset) const {
  return offset < m_window->FileSize() ? offset / 16 : 0;
}

uint32_t CHexLineModel::LineToOffset(uint32_t line) const {
  return line < static_cast<uint32_t>(m_lineCount) ? line * 16 : 0;
}

std::string CHexLineModel::GetPageText(int firstLine) {
  std::string text = kHexPageHeader;
  if (m_lineCount <= 0) return text;
  const uint32_t size = m_window->FileSize();
  const int f = PageStart(firstLine);
  int end = f + m_linesPerPage;
  if (end > m_lineCount) end = m_lineCount;
  for (int line = f; line < end; ++line) {
    const uint32_t a = static_cast<uint32_t>(line) * 16;
    char chars[18] = {};
    std::string row;
    if (static_cast<uint64_t>(a) + 16 < size) {
      long at = m_window->ReadWindow(a, 16);
      if (at < 0) continue;
      std::memcpy(chars, m_window->Data() + at, 16);
      AppendFormat(&row, "%08X\t", a);
      for (int k = 0; k < 16; ++k) AppendFormat(&row, "\t%02X", static_cast<uint8_t>(chars[k]));
    } else {
      const uint32_t n = size - a;
      long at = m_window->ReadWindow(a, n);
      if (at < 0) continue;
      std::memcpy(chars, m_window->Data() + at, n);
      AppendFormat(&row, "%08X\t\t", a);
      for (uint32_t k = 0; k < n; ++k) AppendFormat(&row, "%02X\t", static_cast<uint8_t>(chars[k]));
      // Missing bytes get a blank cell each, which keeps the character column behind the hex
      // cells.
      for (uint32_t k = n; k < 16; ++k) row.append(" \t");
    }
    for (int k = 0; k < 16; ++k)
      if (static_cast<uint8_t>(chars[k]) < 30) chars[k] = '.';
    // Bytes past the end of a short last line stay zero, ending the text.
    const uint32_t shown = static_cast<uint64_t>(a) + 16 < size ? 16 : size - a;
    // The loop above also put dots in the unused slots of a short line, so this terminator is what
    // cuts the text to the bytes that exist.
    chars[shown] = '\0';
    row.append("\t\t");
    row.append(chars);
    row.append("\t\r\n");
    text += row;
  }
  return text;
}
