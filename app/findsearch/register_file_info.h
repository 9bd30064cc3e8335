// The table of file types registered with the system: type name -> the
// extensions that carry it (".htm;.html"), in case-insensitive key order.
// Filled once by the main frame from the subkeys of HKEY_CLASSES_ROOT.
#pragma once
#include <map>
#include <string>

#include "platform/win32.h"

#ifdef _WIN32
#include <shellapi.h>
#endif

// Where the table's names come from: the registry and the shell in the
// program, a script in tests.
class IRegisterFileSource {
 public:
  enum EnumResult { kKey, kSkip, kNoMoreItems };
  virtual ~IRegisterFileSource() {}
  // Name of subkey number dwIndex of HKEY_CLASSES_ROOT.
  virtual EnumResult EnumKey(DWORD dwIndex, std::string* pName) = 0;
  // The shell's type name of a file with that name, "" when it has none.
  virtual std::string TypeName(const char* pcName) = 0;
};

class SystemRegisterFileInfo {
 public:
  // Keys compared on upper-cased copies, byte by byte.
  struct NoCaseLess {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  typedef std::map<std::string, std::string, NoCaseLess> TypeMap;

  static SystemRegisterFileInfo* GetInstance();
  // Test reset of the process-wide table.
  static void ResetInstance();

  // Fills the table from the registry (the program's single call at start-up).
  void EnumRegisterFileTypes();
  void EnumRegisterFileTypes(IRegisterFileSource& source);

#ifdef _WIN32
  // Type name of an extension into info.szTypeName (first letter upper-cased
  // when it is a lower-case letter).
  static void GetTypeName(SHFILEINFOA* info, const char* pcExName);
  void AddType(const SHFILEINFOA& info, const char* pcExName);
#endif
  void AddType(const std::string& strTypeName, const char* pcExName);

  const TypeMap& Types() const { return m_mapTypes; }
  // The extension list of a type, "" when it is not a key.
  std::string GetExtensions(const std::string& strTypeName) const;

 private:
  TypeMap m_mapTypes;
};

// The source of the program: RegEnumKeyExA over HKEY_CLASSES_ROOT and the
// shell's type names (win32 build only).
IRegisterFileSource* SystemRegistrySource();
