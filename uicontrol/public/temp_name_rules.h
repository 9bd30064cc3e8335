// How the temporary names of the previews are formed, without the system:
// the ".doc" and ".xls" forms of a name change only the file name's
// extension, never a folder's.
#pragma once
#include <string>

// path with the extension of its last component replaced by ext (".doc");
// a name without one gets ext appended.
std::string TempNameWithExtension(const std::string& path, const char* ext);
