// The line models behind the text and hex preview views: a window of at most
// 1 MiB of the file (re-read by path whenever a read falls outside it), the
// text view's line index and the page texts. No window code, so both builds
// test it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

const uint32_t kPreviewWindowBytes = 0x100000;     // 1 MiB
const uint32_t kPreviewMaxFileBytes = 0x6400000;   // 100 MiB
const uint32_t kPreviewLineBytes = 160;            // longest text line

// The window over the file.
class CPreviewWindow {
 public:
  CPreviewWindow();
  virtual ~CPreviewWindow();

  // Opens the file, takes its size and reads the first window; false for a
  // file that cannot be opened, is 4 GiB or more or above 100 MiB.
  bool LoadWindow(const std::string& path);
  // Index in Data() of the bytes [offset, offset + length), reading another
  // window when needed; -1 when they cannot be read.
  long ReadWindow(uint32_t offset, uint32_t length);
  const uint8_t* Data() const { return m_buffer; }
  // Back to the initial state, buffer freed.
  void Reset();

  uint32_t FileSize() const { return m_fileSize; }
  uint32_t Capacity() const { return m_capacity; }
  uint32_t WindowStart() const { return m_windowStart; }
  uint32_t WindowEnd() const { return m_windowEnd; }
  const std::string& Path() const { return m_path; }

 protected:
  // File access, replaceable by tests. The length in bytes, false when the
  // file cannot be opened.
  virtual bool FileLength(const std::string& path, uint64_t* length);
  // Reads up to len bytes at offset: the count read, or -1 when the file
  // cannot be opened or the seek does not land.
  virtual long ReadAt(const std::string& path, uint32_t offset, uint8_t* buf, uint32_t len);

 private:
  CPreviewWindow(const CPreviewWindow&) = delete;
  CPreviewWindow& operator=(const CPreviewWindow&) = delete;

  std::string m_path;
  uint8_t* m_buffer;
  uint32_t m_capacity;
  uint32_t m_fileSize;
  uint32_t m_windowStart;
  uint32_t m_windowEnd;
};

// What both views share: the window, the line count, lines per page.
class CPreviewLineModel {
 public:
  explicit CPreviewLineModel(CPreviewWindow* window) : m_window(window), m_lineCount(0), m_linesPerPage(1) {}
  virtual ~CPreviewLineModel() {}

  virtual uint32_t OffsetToLine(uint32_t offset) const = 0;
  virtual uint32_t LineToOffset(uint32_t line) const = 0;
  // Opens the window and builds the lines; false leaves the model empty.
  virtual bool Load(const std::string& path) = 0;
  virtual std::string GetPageText(int firstLine) = 0;
  virtual void Reset();

  // The first line of the page that starts at firstLine, moved back so a
  // full page shows where the file allows.
  int PageStart(int firstLine) const;

  int LineCount() const { return m_lineCount; }
  void SetLineCount(int n) { m_lineCount = n; }
  int LinesPerPage() const { return m_linesPerPage; }
  void SetLinesPerPage(int n) { m_linesPerPage = n > 0 ? n : 1; }
  CPreviewWindow* Window() const { return m_window; }

 protected:
  CPreviewWindow* m_window;
  int m_lineCount;
  int m_linesPerPage;
};

class CTextLineModel : public CPreviewLineModel {
 public:
  explicit CTextLineModel(CPreviewWindow* window);
  ~CTextLineModel() override;

  uint32_t OffsetToLine(uint32_t offset) const override;
  uint32_t LineToOffset(uint32_t line) const override;
  bool Load(const std::string& path) override;
  std::string GetPageText(int firstLine) override;
  void Reset() override;

  // The line starts followed by the file size (LineCount() + 1 entries).
  const uint32_t* Index() const { return m_index; }
  size_t IndexSize() const { return m_indexSize; }

 protected:
  // Memory for the index, replaceable by tests; null when there is none.
  virtual uint32_t* AllocateIndex(size_t entries);

 private:
  // Walks the file; with out null only counts the entries. Answers the
  // entry count (at most capacity when out is given).
  size_t WalkLines(uint32_t* out, size_t capacity);
  bool BuildLineIndex();

  uint32_t* m_index;  // malloc'd
  size_t m_indexSize;
};

class CHexLineModel : public CPreviewLineModel {
 public:
  explicit CHexLineModel(CPreviewWindow* window) : CPreviewLineModel(window) {}
  uint32_t OffsetToLine(uint32_t offset) const override;
  uint32_t LineToOffset(uint32_t line) const override;
  bool Load(const std::string& path) override;
  std::string GetPageText(int firstLine) override;
};

extern const char kHexPageHeader[];
