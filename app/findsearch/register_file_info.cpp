/*
 * Collects registered type names and their extensions into one process-wide table.
 * EnumRegisterFileTypes pulls key names from a source, asks it for their type names and files the
 * pairs through AddType, which joins the extensions of one type. It works against the interface,
 * so the registry and shell calls stay outside the loop.
 */
#include "app/findsearch/register_file_info.h"

#include <cstring>
#include <memory>

namespace {
// Changes ASCII letters only, whatever the locale; other bytes are compared as they are.
std::string Upper(const std::string& s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return u;
}

bool EqualNoCase(const std::string& a, const char* b) { return Upper(a) == Upper(b); }

std::unique_ptr<SystemRegisterFileInfo>& Holder() {
  static std::unique_ptr<SystemRegisterFileInfo> instance;
  return instance;
}
}  // namespace

bool SystemRegisterFileInfo::NoCaseLess::operator()(const std::string& a, const std::string& b) const {
  return Upper(a).compare(Upper(b)) < 0;
}

SystemRegisterFileInfo* SystemRegisterFileInfo::GetInstance() {
  std::unique_ptr<SystemRegisterFileInfo>& h = Holder();
  if (!h) h.reset(new SystemRegisterFileInfo());
  return h.get();
}

// Destroys the table, so pointers from an earlier GetInstance dangle; the next GetInstance starts
// an empty one.
void SystemRegisterFileInfo::ResetInstance() { Holder().reset(); }

// Adding ".htm" and then ".html" under one type gives ".htm;.html". The first spelling of the type
// name stays as the key, and a repeated extension is appended again.
void SystemRegisterFileInfo::AddType(const std::string& strTypeName, const char* pcExName) {
  TypeMap::iterator it = m_mapTypes.find(strTypeName);
  if (it == m_mapTypes.end())
    m_mapTypes.insert(std::make_pair(strTypeName, std::string(pcExName)));
  else
    it->second.append(";").append(pcExName);
}

std::string SystemRegisterFileInfo::GetExtensions(const std::string& strTypeName) const {
  TypeMap::const_iterator it = m_mapTypes.find(strTypeName);
  return it == m_mapTypes.end() ? std::string() : it->second;
}

void SystemRegisterFileInfo::EnumRegisterFileTypes(IRegisterFileSource& source) {
  for (DWORD index = 0;; ++index) {
    std::string name;
    IRegisterFileSource::EnumResult r = source.EnumKey(index, &name);
    if (r == IRegisterFileSource::kNoMoreItems) break;
    // A skipped index still advances. An unreadable key costs that key alone, and a source has to
    // return kNoMoreItems in the end to stop the loop.
    if (r != IRegisterFileSource::kKey || name.empty()) continue;
    if (name[0] == '*') {
      // The two all-files entries stand once each, whatever the registry holds.
      if (!m_mapTypes.count(".00(All Files)")) AddType(".00(All Files)", "*");
      std::string shellName = source.TypeName("*");
      // The ".00" and ".01" prefixes sort these two entries ahead of type names that begin with a
      // letter or digit.
      std::string key = ".01" + (shellName.empty() ? std::string("File") : shellName);
      if (!m_mapTypes.count(key)) AddType(key, "*");
    } else if (name[0] == '.') {
      if (EqualNoCase(name, ".Folder")) continue;
      std::string type = source.TypeName(name.c_str());
      if (type.empty() || EqualNoCase(type, "FOLDER File") || EqualNoCase(type, "msrating.dll,-3000") ||
          EqualNoCase(type, "msrating.dll,-3001"))
        continue;
      AddType(type, name.c_str());
    }
  }
}

#ifdef _WIN32
void SystemRegisterFileInfo::GetTypeName(SHFILEINFOA* info, const char* pcExName) {
  // Cleared first so that a failed shell call leaves an empty type name, which the enumeration
  // skips.
  memset(info, 0, sizeof *info);
  SHGetFileInfoA(pcExName, FILE_ATTRIBUTE_NORMAL, info, sizeof *info, SHGFI_USEFILEATTRIBUTES | SHGFI_TYPENAME);
  char& c = info->szTypeName[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

void SystemRegisterFileInfo::AddType(const SHFILEINFOA& info, const char* pcExName) {
  AddType(std::string(info.szTypeName), pcExName);
}

namespace {
class RegistrySource : public IRegisterFileSource {
 public:
  EnumResult EnumKey(DWORD dwIndex, std::string* pName) override {
    char name[255];
    // Goes in as the buffer size with the terminator and comes back as the length without it, so
    // it is set afresh for each call.
    DWORD cch = sizeof name;
    LONG r = RegEnumKeyExA(HKEY_CLASSES_ROOT, dwIndex, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) return kNoMoreItems;
    if (r != ERROR_SUCCESS) return kSkip;
    pName->assign(name, cch);
    return kKey;
  }
  std::string TypeName(const char* pcName) override {
    SHFILEINFOA info;
    SystemRegisterFileInfo::GetTypeName(&info, pcName);
    return std::string(info.szTypeName);
  }
};
}  // namespace

IRegisterFileSource* SystemRegistrySource() {
  static RegistrySource source;
  return &source;
}

void SystemRegisterFileInfo::EnumRegisterFileTypes() { EnumRegisterFileTypes(*SystemRegistrySource()); }
#endif
