#include "uicontrol/public/temp_path_name.h"

#include <vector>

CTempPathNameSignle::CTempPathNameSignle() {}

CTempPathNameSignle::~CTempPathNameSignle() { DeleteAllTempFiles(); }

CTempPathNameSignle* CTempPathNameSignle::GetInstance() {
  static CTempPathNameSignle instance;
  return &instance;
}

CString CTempPathNameSignle::GetTempPathName() {
  char folder[MAX_PATH + 1] = {};
  DWORD n = ::GetTempPathA(MAX_PATH, folder);
  if (n == 0 || n >= MAX_PATH) return CString();
  if (n > 0 && folder[n - 1] == '\\') folder[n - 1] = '\0';
  char name[MAX_PATH + 16] = {};
  // Creates the empty file: it stays as the name's reservation.
  if (!::GetTempFileNameA(folder, "~@!", 0, name)) return CString();
  std::lock_guard<std::mutex> hold(m_lock);
  m_outstanding.insert(name);
  m_current[::GetCurrentThreadId()] = name;
  return CString(name);
}

void CTempPathNameSignle::DeleteFilesOf(const std::string& path) {
  if (path.empty()) return;
  std::string variants[3] = {path, path, path};
  for (int k = 1; k < 3; ++k) {
    const char* to = k == 1 ? ".doc" : ".xls";
    for (size_t at = variants[k].find(".tmp"); at != std::string::npos; at = variants[k].find(".tmp", at + 4))
      variants[k].replace(at, 4, to);
  }
  for (const std::string& v : variants) {
    ::SetFileAttributesA(v.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileA(v.c_str());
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
