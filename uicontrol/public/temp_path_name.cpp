#include "uicontrol/public/temp_path_name.h"

#include <vector>

#include "platform/name_text.h"
#include "uicontrol/public/temp_name_rules.h"

CTempPathNameSignle::CTempPathNameSignle() {}

CTempPathNameSignle::~CTempPathNameSignle() { DeleteAllTempFiles(); }

CTempPathNameSignle* CTempPathNameSignle::GetInstance() {
  static CTempPathNameSignle instance;
  return &instance;
}

CString CTempPathNameSignle::GetTempPathName() {
  std::string folder = TempFolderAsName();
  if (folder.empty()) return CString();
  folder.pop_back();  // the separator
  const WideText wideFolder = NameToWide(folder);
  if (wideFolder.size() >= MAX_PATH - 14) return CString();  // no room for the file's own name
  std::lock_guard<std::mutex> hold(m_lock);
  // The system creates the file so that no other program gets the name; it
  // is removed again, and a name still handed out here is never given twice.
  for (int attempt = 0; attempt < 64; ++attempt) {
    WCHAR wide[MAX_PATH + 16] = {};
    if (!::GetTempFileNameW(wideFolder.c_str(), L"~@!", 0, wide)) return CString();
    size_t n = 0;
    while (wide[n]) ++n;
    const std::string name = NameFromWide(wide, n);
    if (m_outstanding.count(name)) continue;  // its holder writes it
    SetFileAttributesByName(name.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileByName(name.c_str());
    m_outstanding.insert(name);
    m_current[::GetCurrentThreadId()] = name;
    return CString(name.c_str());
  }
  return CString();
}

void CTempPathNameSignle::DeleteFilesOf(const std::string& path) {
  if (path.empty()) return;
  // The viewers may have left the same name with ".doc" or ".xls".
  const std::string variants[3] = {path, TempNameWithExtension(path, ".doc"), TempNameWithExtension(path, ".xls")};
  for (const std::string& v : variants) {
    SetFileAttributesByName(v.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileByName(v.c_str());
  }
}

void CTempPathNameSignle::DeleteTempFiles() {
  std::string path;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_current.find(::GetCurrentThreadId());
    if (it == m_current.end()) return;
    path = it->second;
    m_outstanding.erase(path);
  }
  DeleteFilesOf(path);
}

void CTempPathNameSignle::DeleteTempFiles(const CString& path) {
  std::string p = static_cast<LPCSTR>(path);
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_outstanding.erase(p);
  }
  DeleteFilesOf(p);
}

void CTempPathNameSignle::DeleteAllTempFiles() {
  std::set<std::string> all;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    all.swap(m_outstanding);
  }
  for (const std::string& p : all) DeleteFilesOf(p);
}

size_t CTempPathNameSignle::OutstandingCount() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_outstanding.size();
}
