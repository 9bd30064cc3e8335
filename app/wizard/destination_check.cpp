/*
 * Judges a typed destination in two separate calls and turns a code into a message. Both calls
 * first normalise the text into a copy that ends in a backslash. The first then treats it as a
 * drive or a share path and queries the volume, while the second creates and removes an empty
 * file. System access goes through the IDestinationIo passed in, so the same decisions run over a
 * substitute.
 */
#include "app/wizard/destination_check.h"

#include <cctype>
#include <cstring>

#include "platform/name_text.h"

const char kTestFileName[] = "!t_1_e_s_2_3_t.tst";

namespace {

class CRealDestinationIo : public IDestinationIo {
 public:
  DWORD LogicalDrives() override {
#ifdef _WIN32
    return ::GetLogicalDrives();
#else
    // With no drive bit set, CheckDestinationPath answers DEST_NO_DRIVE for a drive path that
    // passes the symbol check.
    return 0;
#endif
  }
  UINT DriveType(const char* root) override {
#ifdef _WIN32
    return ::GetDriveTypeA(root);
#else
    (void)root;
    return DRIVE_NO_ROOT_DIR;
#endif
  }
  DWORD VolumeInformationError(const char* path) override {
#ifdef _WIN32
    WCHAR name[MAX_PATH + 1], fs[MAX_PATH + 1];
    DWORD serial = 0, maxLength = 0, flags = 0;
    if (::GetVolumeInformationW(NameToWide(path).c_str(), name, MAX_PATH + 1, &serial, &maxLength, &flags, fs,
                                MAX_PATH + 1))
      return 0;
    DWORD e = ::GetLastError();
    // A failure must not come back as 0, which means success, so a missing error code is replaced.
    return e ? e : ERROR_GEN_FAILURE;
#else
    (void)path;
    return ERROR_PATH_NOT_FOUND;
#endif
  }
  DWORD FileAttributes(const char* path) override { return GetFileAttributesByName(path); }
  DWORD CreateNewFile(const char* path) override {
    HANDLE h = CreateFileByName(path, GENERIC_READ, 0, CREATE_NEW, 0);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD e = ::GetLastError();
      return e ? e : ERROR_GEN_FAILURE;
    }
    ::CloseHandle(h);
    return 0;
  }
  BOOL RemoveFile(const char* path) override { return DeleteFileByName(path); }
};

// Starts at index 2 to step over a drive's colon or a share's leading backslashes. The test for 0
// is needed because strchr also finds the terminator of its own list.
bool HasForbiddenSymbol(const std::string& path) {
  for (size_t i = 2; i < path.size(); ++i)
    if (std::strchr("/*?:\"<>|", path[i]) && path[i] != 0) return true;
  return false;
}

// The limit of 0x80 keeps a locale's accented letters out, so the letter can serve as a bit number
// later.
bool IsDriveStart(const std::string& p) {
  return p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' &&
         static_cast<unsigned char>(p[0]) < 0x80;
}

// The working copy of steps 1 to 3, or a code.
int Normalise(const std::string& text, std::string* out) {
  // The limit counts bytes before the closing backslash is added: 245 pass and may become 246.
  if (text.size() > 245) return DEST_TOO_LONG;
  // Tested before the minimum length, so that empty text gets its own code.
  if (text.empty()) return DEST_EMPTY;
  std::string p = text;
  if (p.size() < 2) return DEST_INVALID_PATH;
  if (p.back() != '\\') p += '\\';
  // Refuses each component that begins with a dot, which covers . and .. as in C:\a\..\b.
  if (p.find("\\.") != std::string::npos) return DEST_INVALID_PATH;
  *out = p;
  return DEST_OK;
}

// The share root of a path that starts with "\\": up to and including the
// second separator after the server name, or the whole path.
std::string ShareRoot(const std::string& p) {
  size_t first = p.find('\\', 2);
  if (first == std::string::npos) return p;
  size_t second = p.find('\\', first + 1);
  return second == std::string::npos ? p : p.substr(0, second + 1);
}

// Where the test file goes; empty when the folder does not exist yet.
std::string TestFolder(const std::string& p, IDestinationIo* io) {
  if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\') return ShareRoot(p);
  if (p.size() == 3) return p;  // a drive root
  // The attributes are asked without the closing backslash, but p is returned with it so that a
  // file name can be appended directly.
  std::string folder = p.substr(0, p.size() - 1);
  DWORD a = io->FileAttributes(folder.c_str());
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) return std::string();
  return p;
}

}  // namespace

IDestinationIo* RealDestinationIo() {
  static CRealDestinationIo io;
  return &io;
}

int CheckDestinationPath(const std::string& text, IDestinationIo* io) {
  std::string p;
  int code = Normalise(text, &p);
  if (code != DEST_OK) return code;
  if (IsDriveStart(p)) {
    if (HasForbiddenSymbol(p)) return DEST_INVALID_SYMBOL;
    // D gives 3, so the test below looks at the bit of value 8.
    const int letter = std::toupper(static_cast<unsigned char>(p[0])) - 'A';
    if (!(io->LogicalDrives() & (DWORD(1) << letter))) return DEST_NO_DRIVE;
    const std::string root = p.substr(0, 3);
    const UINT type = io->DriveType(root.c_str());
    // Decided before the volume query, so an empty optical drive is reported as not writable
    // rather than as lacking a disk.
    if (type == DRIVE_CDROM) return DEST_NOT_WRITABLE;
    switch (io->VolumeInformationError(p.c_str())) {
      case ERROR_NOT_READY: return type == DRIVE_REMOVABLE ? DEST_NO_MEDIUM : DEST_NOT_READY;
      case ERROR_UNRECOGNIZED_VOLUME: return DEST_NOT_FORMATTED;
      case ERROR_INVALID_NAME: return DEST_INVALID_PATH;
      // Other errors pass too: p is the whole path, and a volume query on a subfolder can fail
      // merely because it is not a root.
      default: return DEST_OK;
    }
  }
  // Normalise refuses text shorter than two bytes, so p[1] exists.
  if (p[0] == '\\' && p[1] == '\\') {
    if (HasForbiddenSymbol(p)) return DEST_INVALID_SYMBOL;
    switch (DWORD e = io->VolumeInformationError(ShareRoot(p).c_str())) {
      case ERROR_NOT_READY:
        return io->DriveType(p.substr(0, 3).c_str()) == DRIVE_REMOVABLE ? DEST_NO_MEDIUM : DEST_NOT_READY;
      case ERROR_UNRECOGNIZED_VOLUME: return DEST_NOT_FORMATTED;
      case ERROR_INVALID_NAME:
      case ERROR_BAD_NETPATH: return DEST_INVALID_PATH;
      case ERROR_DIR_NOT_ROOT: return int(e);
      default: return DEST_OK;
    }
  }
  return DEST_NOT_ABSOLUTE;
}

int TestDestinationWrite(const std::string& text, IDestinationIo* io) {
  std::string p;
  // The exact syntax code is dropped here; CheckDestinationPath is the call that reports it.
  if (Normalise(text, &p) != DEST_OK) return DEST_INVALID_PATH;
  const std::string folder = TestFolder(p, io);
  if (folder.empty()) return DEST_OK;
  // A file of the test name may be the user's: take another name then, and
  // delete only the file made here.
  std::string name = kTestFileName;
  // Tries the plain name first and then the numbers 1 to 99, which makes 100 attempts.
  for (int n = 1; n <= 100; ++n) {
    const std::string path = folder + name;
    DWORD e = io->CreateNewFile(path.c_str());
    if (e == 0) return io->RemoveFile(path.c_str()) ? DEST_OK : DEST_NOT_WRITABLE;
    // Only a name already in use is worth another try; other errors end the test at once.
    if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) return DEST_NOT_WRITABLE;
    name = "!t_1_e_s_2_3_t" + std::to_string(n) + ".tst";
  }
  return DEST_NOT_WRITABLE;
}

// String ids are the code plus 147 for codes 1 to 12. Everything else falls to the default,
// including 0 and ERROR_DIR_NOT_ROOT, so ask only after a failure.
DESTINATION_MESSAGE DestinationMessage(int code) {
  switch (code) {
    case 1: return {148, "No disk in the drive!", MB_ICONINFORMATION};
    case 2: return {149, "The specified drive does not exist!", MB_ICONINFORMATION};
    case 3: return {150, "The drive is not formatted!", MB_ICONINFORMATION};
    case 4: return {151, "Invalid path name!", MB_ICONEXCLAMATION};
    case 5: return {152, "The drive is a RAM disk!", MB_ICONINFORMATION};
    case 6: return {153, "The drive is not ready!", MB_ICONINFORMATION};
    case 7: return {154, "The drive is not writable!", MB_ICONINFORMATION};
    case 8: return {155, "Invalid path name!", MB_ICONEXCLAMATION};
    case 9: return {156, "Invalid parameter!", MB_ICONEXCLAMATION};
    case 10: return {157, "Invalid symbol!", MB_ICONEXCLAMATION};
    case 11: return {158, "Path too long!", MB_ICONINFORMATION};
    case 12: return {159, "Please select a folder to save the recovered files!", MB_ICONINFORMATION};
    default: return {160, "Unknown error!", MB_ICONEXCLAMATION};
  }
}
