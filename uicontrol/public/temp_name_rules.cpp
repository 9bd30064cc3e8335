/*
 * Swaps or appends a file name's extension by text search, without touching the disk.
 */
#include "uicontrol/public/temp_name_rules.h"

std::string TempNameWithExtension(const std::string& path, const char* ext) {
  const size_t slash = path.find_last_of("\\/");
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.rfind('.');
  // A dot before nameStart belongs to a folder: "c:\a.b\x" becomes "c:\a.b\x.doc".
  if (dot == std::string::npos || dot < nameStart) return path + ext;
  return path.substr(0, dot) + ext;
}
