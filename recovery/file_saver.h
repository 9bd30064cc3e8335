// Writing copies of recovered files from the source device into a destination
// folder. The source device is only read; names from the disk are cleaned
// before they become part of a path, so they never leave the destination.
#pragma once
#include <cstdint>
#include <string>

#include "platform/win32.h"
#include "platform/worker.h"
#include "recovery/file_recover_callback.h"

class CFileNode;
class IDataRunList;
class IStorageDevice;

// Results of one file's save.
enum {
  SAVE_OK = 0,
  SAVE_FAILED = 1,
  SAVE_CANCELLED = 2,
};

// Told of each ticked file that was not saved, with why.
class IFileSaveFailures {
 public:
  virtual void FileFailed(const char* name, const char* reason) = 0;
  // A file that was saved, but only in part (the rest as zeros).
  virtual void FileSavedInPart(const char* name, const char* reason) {
    (void)name;
    (void)reason;
  }

 protected:
  ~IFileSaveFailures() {}
};

// Paths are UTF-8 (platform/name_text.h) and may pass MAX_PATH: folders
// nested as deep as on the source are made in place.
const size_t kSavePathSize = 32768;
const int kSaveFolderBufferSize = 4096;

struct FILE_SAVE_CONTEXT {
  IFileRecoverCallback* callback;  // may be null
  IStorageDevice* device;
  uint64_t startSector;
  int sectorsPerCluster;
  // Set while one file is saved when some of its data could not be read or
  // its runs end before its size: such a file is saved, but only in part.
  bool filePartial;
  uint64_t fileUnreadableSectors = 0;  // of the file being saved, as the devices noted them
  uint32_t partialFiles = 0;  // files of this save that were written in part
  const char* partialReason = nullptr;  // why the file being saved is partial
  const char* failReason = nullptr;  // why the last file failed
  uint32_t failedFiles = 0;          // ticked files of this save that were not saved
  IFileSaveFailures* failures = nullptr;  // may be null
  // Threads that create and write the files of a folder save side by side
  // (1: this thread alone). The reports still come in the walk's order.
  unsigned writers = 1;
};

// Writer threads of a folder save when none are asked for.
const unsigned kDefaultSaveWriters = 4;
const unsigned kMostSaveWriters = 16;

// Logged when a save stops because memory ran out.
extern const char kSaveOutOfMemoryLine[];
// What the user is told then, after saved files.
std::string SaveOutOfMemoryText(int saved);

struct RecoverFileParams {
  int result;  // SAVE_*
  lmx::DoneFlag done;
  int threadResult;  // 1 when the file was saved
  IFileRecoverCallback* callback;
  IStorageDevice* device;
  CFileNode* node;
  char* outputPath;
  uint32_t partialFiles;
  bool outOfMemory = false;  // not saved: memory ran out (result SAVE_FAILED)
};

struct RecoverFolderParams {
  int result;  // 0 the walk ended, 2 cancelled
  lmx::DoneFlag done;
  int threadResult;  // 1 when the folder was processed
  IFileRecoverCallback* callback;
  IStorageDevice* device;
  CFileNode* folder;
  char* destination;
  char* outputFolder;  // may be null; receives the top-level folder's path
  int outputFolderSize;
  uint32_t partialFiles;
  uint32_t failedFiles = 0;
  IFileSaveFailures* failures = nullptr;  // may be null
  unsigned writers = 0;                   // 0: kDefaultSaveWriters
  bool outOfMemory = false;               // the save stopped there (result 2)
};

// One file to one path; async runs it on a worker while this thread pumps messages.
BOOL RecoverFile(IFileRecoverCallback* callback, IStorageDevice* device, CFileNode* node,
                 RecoverFileParams* params, char* outputPath, int async);
// The save of one node, serialised by the named mutex "File<node address>".
BOOL RecoverFileLocked(RecoverFileParams* params);
// Name of the mutex held around the save of one node for a preview, a single
// file or a thumbnail: "File" and the node's address in lower-case hex.
std::string NodeMutexName(const CFileNode* node);
// The ticked part of a folder's subtree below destination, on a worker thread.
BOOL RecoverFolder(IFileRecoverCallback* callback, IStorageDevice* device, CFileNode* folder,
                   RecoverFolderParams* params, char* destination, char* outputFolder);
BOOL RecoverFolderTree(RecoverFolderParams* params);

// The bytes the caller may still write below a folder; false when that cannot
// be asked (the save then goes ahead). Tests replace the query (null puts the
// real one back).
typedef bool (*SaveSpaceQuery)(const char* folder, uint64_t* available);
void SetSaveSpaceQueryForTests(SaveSpaceQuery query);

// Why a file was saved only in part.
extern const char kPartUnreadable[];  // "unreadable data saved as zeros"
extern const char kPartMissing[];     // the runs end before the size
extern const char kPartOutside[];     // a run or extent lies outside the volume
// Marks the file being saved as partial; an unreadable part outweighs a missing one.
void MarkFilePartial(FILE_SAVE_CONTEXT* ctx, const char* reason);
// The reason a write or create failed with error, or otherwise.
const char* WriteFailureReason(DWORD error, const char* otherwise);

// Internal steps, exposed for the tests.
int SaveFolderChildren(FILE_SAVE_CONTEXT* ctx, const char* root, CFileNode* folder, const char* outFolder);
BOOL MakeUniqueFolder(char* path, size_t size);
BOOL ReserveOutputFile(char* outPath, const char* name, const char* root, const char* folder);
DWORD MakeNumberedFileName(char* outPath, const char* name, const char* folder);
DWORD ReserveFlatFile(char* outPath, const char* name, const char* root);
int SaveFileData(FILE_SAVE_CONTEXT* ctx, CFileNode* node, const char* outputPath);
int CopyRunsToFile(FILE_SAVE_CONTEXT* ctx, HANDLE out, IDataRunList* runs, uint64_t bytes, bool holes);

// A name from the disk as one safe path component: "." and ".." and device
// names are renamed, separators, wildcards, stream colons and control
// characters become '_', trailing dots and blanks are kept visible.
std::string CleanNameComponent(const char* name);

// Creates every missing folder of a path that ends with a separator.
BOOL EnsureFolderPath(const char* path);
// Whether a folder of the path that exists is a link or junction (a save
// below it would land where it points).
bool PathLeadsThroughLink(const char* path);
// Creates path as a new folder, or the first free numbered name beside it
// (path then names it); never an existing folder or a link.
BOOL CreateFreshFolder(char* path, size_t size);
