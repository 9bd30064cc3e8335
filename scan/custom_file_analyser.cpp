/*
 * Turns user-written script text into lists of byte signatures and compares sectors with them.
 * Loading a folder gives each script file to a header object, which runs it through a short-lived
 * parser: the whole text is checked first, then the name is read, then the signatures are copied
 * out, so matching needs neither the file nor its text. A sector goes to the headers in the order
 * they were found; the first whose signatures all agree supplies a name, and that name becomes a
 * type id. A script that fails a check is dropped and the others stay loaded.
 */
#include "scan/custom_file_analyser.h"

#include <cstdio>
#include <cstring>

#include "platform/name_text.h"
#include "scan/raw/raw_format.h"

namespace {

// The enum below indexes this table, so both must keep the same order. The words before a colon
// are compared without regard to case, but the key names are searched for exactly as spelled here.
const char* const kWords[] = {"REMARK", "FILEINFO", "FILESIGN", "EXTNAME", "OFFSET", "TYPE", "BYTE", "CHAR", "VALUE"};
enum { kRemark, kFileInfo, kFileSign, kExtName, kOffset, kType, kByte, kChar, kValue };

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && IsBlank(s[a])) ++a;
  while (b > a && IsBlank(s[b - 1])) --b;
  return s.substr(a, b - a);
}

bool SameNoCase(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 32);
    if (y >= 'a' && y <= 'z') y = char(y - 32);
    if (x != y) return false;
  }
  return true;
}

// A static inside a function is built on first use, so the folder can be set or read even while
// other globals are still being constructed.
std::string& TestFolder() {
  static std::string folder;
  return folder;
}

}  // namespace

void SetCustomScriptFolderForTests(const std::string& folder) { TestFolder() = folder; }

// ---------------------------------------------------------------- CScriptProcess

BOOL CScriptProcess::Open(const char* path) {
  Close();
  // Read only, and others may read it too: a read-only script loads.
  m_hFile = CreateFileByName(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (m_hFile == INVALID_HANDLE_VALUE) return FALSE;
  m_bOpen = TRUE;
  DWORD high = 0;
  DWORD low = GetFileSize(m_hFile, &high);
  // A failed GetFileSize gives 0xFFFFFFFF in the low half, which also counts as too long. The high
  // half matters because a file of 4 GB plus 10 bytes has a low half of just 10.
  m_bTooLong = high != 0 || low > kMaxScriptBytes;
  char buffer[kMaxScriptBytes];
  DWORD got = 0;
  // A script that is too long is not read, yet Open still succeeds; Validate is what refuses it. A
  // failed read leaves empty text, which Validate refuses as well.
  if (!m_bTooLong && low > 0 && !ReadFile(m_hFile, buffer, low, &got, nullptr)) got = 0;
  m_text.assign(buffer, got);
  size_t nul = m_text.find('\0');
  if (nul != std::string::npos) m_text.resize(nul);
  return TRUE;
}

void CScriptProcess::OpenText(const std::string& text) {
  Close();
  m_bOpen = TRUE;
  m_bTooLong = text.size() > kMaxScriptBytes;
  m_text = m_bTooLong ? std::string() : text;
  size_t nul = m_text.find('\0');
  if (nul != std::string::npos) m_text.resize(nul);
}

void CScriptProcess::Close() {
  if (m_hFile != INVALID_HANDLE_VALUE) CloseHandle(m_hFile);
  m_hFile = INVALID_HANDLE_VALUE;
  m_bOpen = FALSE;
  m_bTooLong = false;
  m_text.clear();
}

// One bad line refuses the whole script. A blank line has no keyword and so counts as bad,
// including the empty last line that a closing CR LF produces.
BOOL CScriptProcess::Validate() {
  if (!m_bOpen || m_bTooLong) return FALSE;
  std::string line;
  for (uint32_t n = 0; GetLine(n, &line); ++n)
    if (!ParseLine(line)) return FALSE;
  return TRUE;
}

BOOL CScriptProcess::GetLine(uint32_t n, std::string* out) {
  size_t at = 0;
  for (uint32_t i = 0; i < n; ++i) {
    size_t end = m_text.find("\r\n", at);
    if (end == std::string::npos) return FALSE;
    at = end + 2;
  }
  size_t end = m_text.find("\r\n", at);
  *out = Trim(m_text.substr(at, end == std::string::npos ? std::string::npos : end - at));
  return TRUE;
}

std::string CScriptProcess::GetKeyword(const std::string& line) {
  size_t colon = line.find(':');
  if (colon == std::string::npos) return std::string();
  return Trim(line.substr(0, colon));
}

// Takes the first place where the key's text occurs; if no '=' follows there, later occurrences
// are not tried. Blanks around '=' are skipped, so "OFFSET = 0x10 TYPE=BYTE" gives "0x10" for
// OFFSET. An empty result stands for a missing key as well as a missing value.
std::string CScriptProcess::GetKeyValue(const std::string& line, const char* key) {
  size_t at = line.find(key);
  if (at == std::string::npos) return std::string();
  size_t i = at + std::strlen(key);
  while (i < line.size() && IsBlank(line[i])) ++i;
  if (i >= line.size() || line[i] != '=') return std::string();
  ++i;
  while (i < line.size() && IsBlank(line[i])) ++i;
  if (i < line.size() && line[i] == '"') {
    // A quoted value runs to the last quote on the line, quotes included, so it may hold blanks
    // and further quotes. Another quoted value later on the line would be taken into it.
    size_t last = line.rfind('"');
    return line.substr(i, last - i + 1);  // a lone quote is the whole value
  }
  size_t end = i;
  while (end < line.size() && !IsBlank(line[end]) && line[end] != '\n' && line[end] != '\r') ++end;
  return line.substr(i, end - i);
}

// Parses into locals that are thrown away: this is the check alone, and Load parses the same lines
// again to keep the results.
BOOL CScriptProcess::ParseLine(const std::string& line) {
  std::string keyword = GetKeyword(line);
  if (SameNoCase(keyword, kWords[kFileInfo])) {
    char name[256];
    return ParseFileInfo(line, name);
  }
  if (SameNoCase(keyword, kWords[kFileSign])) {
    CUSTOM_SIGNATURE entry;
    return ParseFileSign(line, &entry);
  }
  return SameNoCase(keyword, kWords[kRemark]) ? TRUE : FALSE;
}

BOOL CScriptProcess::ReadExtName(char* out) {
  out[0] = 0;
  std::string line;
  // The first FILEINFO line decides the name; later ones must still pass Validate but are not
  // used.
  for (uint32_t n = 0; GetLine(n, &line); ++n)
    if (SameNoCase(GetKeyword(line), kWords[kFileInfo])) return ParseFileInfo(line, out);
  return FALSE;
}

BOOL CScriptProcess::ParseFileInfo(const std::string& line, char* out) {
  std::string value = GetKeyValue(line, kWords[kExtName]);
  // Three characters are the least that leave one between the quotes. The size test comes first
  // because front and back need a non-empty string.
  if (value.size() < 3 || value.front() != '"' || value.back() != '"') return FALSE;
  std::string name = value.substr(1, value.size() - 2);
  if (name.empty() || name.size() > 16) return FALSE;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    out[i] = c >= 'a' && c <= 'z' ? char(c - 32) : c;
  }
  out[name.size()] = 0;
  return TRUE;
}

BOOL CScriptProcess::ParseFileSign(const std::string& line, CUSTOM_SIGNATURE* entry) {
  if (Trim(line).empty()) return FALSE;
  std::memset(entry, 0, sizeof(*entry));
  uint32_t offset = 0, length = 0;
  if (!ParseOffset(line, &offset) || !ParseLength(line, &length)) return FALSE;
  if (!ParseValue(line, entry->value, sizeof(entry->value))) return FALSE;
  entry->offset = offset;
  entry->length = length;
  return TRUE;
}

// The limit is 512 - 16: with at most 16 bytes compared, a signature ends within a 512-byte
// sector. Matches relies on this and does no range check of its own.
BOOL CScriptProcess::ParseOffset(const std::string& line, uint32_t* out) {
  uint32_t v = 0;
  if (!ParseHexNumber(GetKeyValue(line, kWords[kOffset]), &v) || v > 496) return FALSE;
  *out = v;
  return TRUE;
}

BOOL CScriptProcess::ParseLength(const std::string& line, uint32_t* out) {
  std::string type = GetKeyValue(line, kWords[kType]);
  std::string value = GetKeyValue(line, kWords[kValue]);
  // An unquoted value ends at the first blank, so "0x50, 0x4B" arrives here as "0x50,". Refusing a
  // final comma keeps such a cut list from passing as a shorter signature.
  if (type.empty() || value.empty() || value.back() == ',') return FALSE;
  uint32_t length = 0;
  if (SameNoCase(type, kWords[kChar])) {
    if (value.size() < 2) return FALSE;
    // Two characters are the quotes: "PK" in quotes has size 4 and length 2. Empty quotes give
    // length 0, which is allowed here and weighed in Load.
    length = uint32_t(value.size() - 2);
  } else if (SameNoCase(type, kWords[kByte])) {
    length = 1;
    std::string rest = value;
    // Counts one byte more for each run of commas, as ParseByteValue does when it splits the list,
    // so length and stored bytes agree. "0x50,0x4B" gives 2 and leaves "0x4B", which just fits the
    // four-character limit below.
    for (size_t comma; (comma = rest.find(',')) != std::string::npos;) {
      size_t i = comma;
      while (i < rest.size() && (IsBlank(rest[i]) || rest[i] == ',')) ++i;
      rest = rest.substr(i);
      ++length;
    }
    if (rest.size() > 4) return FALSE;
  } else {
    return FALSE;
  }
  if (length > 16) return FALSE;
  *out = length;
  return TRUE;
}

BOOL CScriptProcess::ParseValue(const std::string& line, uint8_t* buffer, uint32_t size) {
  std::string type = GetKeyValue(line, kWords[kType]);
  std::string value = GetKeyValue(line, kWords[kValue]);
  if (type.empty() || value.empty()) return FALSE;
  std::memset(buffer, 0, size);
  if (SameNoCase(type, kWords[kChar])) return ParseCharValue(value, buffer, size);
  if (SameNoCase(type, kWords[kByte])) return ParseByteValue(value, buffer, size < 16 ? size : 16);
  return FALSE;
}

BOOL CScriptProcess::ParseCharValue(const std::string& value, uint8_t* buffer, uint32_t size) {
  size_t first = value.find('"');
  if (first == std::string::npos) return FALSE;
  // Takes out the opening quote, so the position of the last quote is then the number of
  // characters to copy: PK" has its quote at 2.
  std::string rest = value.substr(0, first) + value.substr(first + 1);
  size_t last = rest.rfind('"');
  if (last == std::string::npos || last > 16 || last > size) return FALSE;
  std::memcpy(buffer, rest.data(), last);
  return TRUE;
}

BOOL CScriptProcess::ParseByteValue(const std::string& value, uint8_t* buffer, uint32_t count) {
  std::string rest = value;
  // Succeeds once the list is used up within count values; a longer list falls out of the loop and
  // is refused.
  for (uint32_t i = 0; i < count; ++i) {
    size_t end = 0;
    while (end < rest.size() && !IsBlank(rest[end]) && rest[end] != ',') ++end;
    uint32_t v = 0;
    if (!ParseHexNumber(rest.substr(0, end), &v) || v > 0xFF) return FALSE;
    buffer[i] = uint8_t(v);
    while (end < rest.size() && (IsBlank(rest[end]) || rest[end] == ',')) ++end;
    rest = rest.substr(end);
    if (rest.empty()) return TRUE;
  }
  return FALSE;
}

BOOL CScriptProcess::ParseHexNumber(const std::string& text, uint32_t* out) {
  // Ten characters are "0x" and eight digits, so the sum cannot overflow 32 bits. "0x1F0" goes 1,
  // 31, 496, the highest offset ParseOffset takes.
  if (text.size() < 3 || text.size() > 10) return FALSE;
  if (text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return FALSE;
  uint32_t v = 0;
  for (size_t i = 2; i < text.size(); ++i) {
    char c = text[i];
    uint32_t d;
    if (c >= '0' && c <= '9') d = uint32_t(c - '0');
    else if (c >= 'a' && c <= 'f') d = uint32_t(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = uint32_t(c - 'A' + 10);
    else return FALSE;
    v = v * 16 + d;
  }
  *out = v;
  return TRUE;
}

BOOL CScriptProcess::NextFileSign(uint32_t* index, CUSTOM_SIGNATURE* entry) {
  std::string line;
  while (GetLine(*index, &line)) {
    // The index moves on before the parse, so the next call starts behind this line. A line that
    // fails to parse also returns FALSE and would end the caller's loop early, which is why Load
    // validates first.
    ++*index;
    if (SameNoCase(GetKeyword(line), kWords[kFileSign])) return ParseFileSign(line, entry);
  }
  return FALSE;
}

// ---------------------------------------------------------------- CCustomHeader

BOOL CCustomHeader::LoadScript(const char* path) {
  CScriptProcess script;
  if (!script.Open(path)) return FALSE;
  return Load(script);
}

BOOL CCustomHeader::LoadScriptText(const std::string& text) {
  CScriptProcess script;
  script.OpenText(text);
  return Load(script);
}

BOOL CCustomHeader::Load(CScriptProcess& script) {
  // The old name and signatures go first, so a failed reload cannot go on matching with them:
  // without signatures Matches returns FALSE.
  m_szExtName[0] = 0;
  m_signatures.clear();
  if (!script.Validate()) return FALSE;
  // Without a name the type would share a slot with the next named one.
  if (!script.ReadExtName(m_szExtName) || m_szExtName[0] == 0) return FALSE;
  uint32_t index = 0;
  uint32_t compared = 0;
  CUSTOM_SIGNATURE entry;
  while (script.NextFileSign(&index, &entry)) {
    m_signatures.push_back(entry);
    compared += entry.length;
  }
  // A script that compares no byte would match every sector.
  if (compared == 0) {
    m_signatures.clear();
    return FALSE;
  }
  return TRUE;
}

// All signatures must agree, and the sector must hold 512 readable bytes.
BOOL CCustomHeader::Matches(const uint8_t* sector) const {
  if (m_signatures.empty()) return FALSE;
  for (const CUSTOM_SIGNATURE& s : m_signatures)
    if (std::memcmp(sector + s.offset, s.value, s.length) != 0) return FALSE;  // offset + length <= 512
  return TRUE;
}

void CCustomHeader::GetExtName(char* out) const { std::memcpy(out, m_szExtName, sizeof(m_szExtName)); }

// ---------------------------------------------------------------- CCustomHeaderManage

BOOL CCustomHeaderManage::LoadFolder(const char* folder) {
  Clear();
  std::string base = folder ? folder : "";
  if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
  // Names: the folder beside the program, and the scripts, may be in any script.
  const std::vector<FOUND_NAME> found = FindFilesByName((base + "*.fhs").c_str());
  // FALSE means that no name was found. TRUE does not promise a usable script, since every one of
  // them may have been refused; GetCount tells.
  if (found.empty()) return FALSE;
  for (const FOUND_NAME& f : found) {
    if (f.attributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    CCustomHeader* h = new CCustomHeader();
    if (h->LoadScript((base + f.name).c_str()))
      m_headers.push_back(h);
    else delete h;
  }
  return TRUE;
}

BOOL CCustomHeaderManage::Match(const uint8_t* sector, char* name) const {
  for (CCustomHeader* h : m_headers)
    if (h->Matches(sector)) {
      h->GetExtName(name);
      return TRUE;
    }
  return FALSE;
}

void CCustomHeaderManage::Clear() {
  // The manager owns its headers, those handed over through Add included, so they must come from
  // new and not be deleted elsewhere.
  for (CCustomHeader* h : m_headers) delete h;
  m_headers.clear();
}

// ---------------------------------------------------------------- CustomFileAnalyser

CustomFileAnalyser::CustomFileAnalyser() { m_manage.LoadFolder(GetScriptFolder().c_str()); }

std::string CustomFileAnalyser::GetScriptFolder() {
  if (!TestFolder().empty()) return TestFolder();
  // Drive and folder of the program (a name), then the script folder.
  const std::string p = ModulePathAsName(nullptr);
  if (p.empty()) return "CustomFileScript";
  const size_t slash = p.find_last_of("\\/");
  // Keeps the separator: "C:\Tools\app.exe" has its last one at 8, so nine characters stay and the
  // result is "C:\Tools\CustomFileScript". A path with no separator gives a relative name.
  const std::string folder = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
  return folder + "CustomFileScript";
}

BOOL CustomFileAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  char name[256];
  if (!m_manage.Match(sector, name)) return FALSE;
  // The hit is written only after an id was obtained, so a failed match leaves it as it was.
  uint32_t id = GetUserRawTypeId(name);
  if (id == 0) return FALSE;  // every user slot is taken
  hit->dwFileType = id;
  hit->llFileSize = RawMaxFileSize();
  return TRUE;
}

BOOL CustomFileAnalyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) {
  (void)device;
  hit->llFileSize = RawMaxFileSize();
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
// Id 0 names what no built-in analyser claims; every id of no record is the
// user scripts' too.
const RawFormat kCustomFormats[] = {
    {0, "Raw", "Raw", nullptr, kRawTreeNone, 0, &kRawCustomAnalyser, nullptr},
};
}  // namespace

// No signature key: its scripts look anywhere.
extern const RawAnalyserClass kRawCustomAnalyser = {
    MakeRawAnalyser<CustomFileAnalyser>, &typeid(CustomFileAnalyser), nullptr, kCustomFormats, 1, nullptr, 0,
    nullptr};
