// File types that the user describes in "*.fhs" scripts in the
// "CustomFileScript" folder beside the program: each script names an
// extension and lists byte signatures at fixed offsets of a file's first
// sector. Hits get the ids 1000 to 1999, given out by extension name.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "scan/raw_analyser.h"

struct CUSTOM_SIGNATURE {
  uint32_t offset;    // in the sector, at most 496
  uint32_t length;    // bytes compared, at most 16
  uint8_t value[260];
};

// Reads and checks one script file; the file is open while the object lives.
class CScriptProcess {
 public:
  static const uint32_t kMaxScriptBytes = 1024;
  CScriptProcess() : m_hFile(INVALID_HANDLE_VALUE), m_bOpen(FALSE) {}
  ~CScriptProcess() { Close(); }
  CScriptProcess(const CScriptProcess&) = delete;
  CScriptProcess& operator=(const CScriptProcess&) = delete;

  BOOL Open(const char* path);
  // For tests and fuzzing: the script's text as if read from a file.
  void OpenText(const std::string& text);
  void Close();
  BOOL Validate();
  BOOL GetLine(uint32_t n, std::string* out);
  std::string GetKeyword(const std::string& line);
  std::string GetKeyValue(const std::string& line, const char* key);
  BOOL ParseLine(const std::string& line);
  BOOL ReadExtName(char* out);  // out: 256 bytes
  BOOL ParseFileInfo(const std::string& line, char* out);
  BOOL ParseFileSign(const std::string& line, CUSTOM_SIGNATURE* entry);
  BOOL ParseOffset(const std::string& line, uint32_t* out);
  BOOL ParseLength(const std::string& line, uint32_t* out);
  BOOL ParseValue(const std::string& line, uint8_t* buffer, uint32_t size);
  BOOL ParseCharValue(const std::string& value, uint8_t* buffer, uint32_t size);
  BOOL ParseByteValue(const std::string& value, uint8_t* buffer, uint32_t count);
  BOOL ParseHexNumber(const std::string& text, uint32_t* out);
  BOOL NextFileSign(uint32_t* index, CUSTOM_SIGNATURE* entry);

 private:
  HANDLE m_hFile;
  BOOL m_bOpen;
  bool m_bTooLong = false;
  std::string m_text;  // up to the first NUL
};

// One script: its extension name and signatures.
class CCustomHeader {
 public:
  CCustomHeader() { m_szExtName[0] = 0; }
  BOOL LoadScript(const char* path);
  // The same from text, for tests and fuzzing.
  BOOL LoadScriptText(const std::string& text);
  BOOL Matches(const uint8_t* sector) const;
  void GetExtName(char* out) const;  // out: 256 bytes
  const std::vector<CUSTOM_SIGNATURE>& Signatures() const { return m_signatures; }

 private:
  BOOL Load(CScriptProcess& script);
  char m_szExtName[256];
  std::vector<CUSTOM_SIGNATURE> m_signatures;
};

// The loaded scripts of a folder, in the order they were found.
class CCustomHeaderManage {
 public:
  CCustomHeaderManage() {}
  ~CCustomHeaderManage() { Clear(); }
  CCustomHeaderManage(const CCustomHeaderManage&) = delete;
  CCustomHeaderManage& operator=(const CCustomHeaderManage&) = delete;
  BOOL LoadFolder(const char* folder);
  BOOL Match(const uint8_t* sector, char* name) const;  // name: 256 bytes
  void Clear();
  size_t GetCount() const { return m_headers.size(); }
  void Add(CCustomHeader* h) { m_headers.push_back(h); }

 private:
  std::vector<CCustomHeader*> m_headers;
};

class CustomFileAnalyser : public IRawFileAnalyser {
 public:
  CustomFileAnalyser();
  // User types carry no length: the file is taken as long as the maximum, as
  // a stream that is not parsed (cut at the device end by the search).
  BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) override;
  BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) override;
  bool HasScripts() const { return m_manage.GetCount() != 0; }
  CCustomHeaderManage* Scripts() { return &m_manage; }
  // The "CustomFileScript" folder beside the program, or the folder set for tests.
  static std::string GetScriptFolder();

 private:
  CCustomHeaderManage m_manage;
};

// For tests: the script folder to use instead of the one beside the program
// (empty: back to that one).
void SetCustomScriptFolderForTests(const std::string& folder);
