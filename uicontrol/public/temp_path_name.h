// The process-wide holder of the temporary files into which a recovered file
// is saved before it is previewed or made into a thumbnail. Every call of
// GetTempPathName hands out a name of its own ("~@!XXXX.tmp" in the
// temporary folder, not yet created; a name, as the folder may be named in
// any script) that no other caller is given while it
// is outstanding; each user deletes only its own name, and the holder
// deletes what is left at exit.
#pragma once
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/afx/afxwin.h"

class CTempPathNameSignle {
 public:
  virtual ~CTempPathNameSignle();
  static CTempPathNameSignle* GetInstance();

  // A new name, also the calling thread's current path; empty when the
  // temporary folder cannot be used.
  CString GetTempPathName();
  // Deletes the files of the calling thread's current path (the ".tmp" and
  // its ".doc" and ".xls" forms).
  void DeleteTempFiles();
  // Deletes the files of one name handed out earlier, whoever holds it.
  void DeleteTempFiles(const CString& path);
  // Deletes the files of every outstanding name.
  void DeleteAllTempFiles();
  size_t OutstandingCount();

 protected:
  CTempPathNameSignle();

 private:
  static void DeleteFilesOf(const std::string& path);

  std::mutex m_lock;
  std::set<std::string> m_outstanding;
  std::map<DWORD, std::string> m_current;  // by thread id
};
