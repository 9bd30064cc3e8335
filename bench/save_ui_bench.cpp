// What the recovery dialog costs: one large file saved through CRecoveringDlg
// and through RecoverFolder alone (no dialog, no callback), from an image
// file made here. Windows builds only; run under wine.
//   save_ui_bench [MiB]   default: 1024
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/wizard/deleted_files_view.h"
#include "app/wizard/recovering_dlg.h"
#include "recovery/file_saver.h"
#include "storage/volume_device.h"

// Every round builds a one-file tree over a generated image and saves it twice, first by calling
// RecoverFolder directly and then through CRecoveringDlg, and the two times are compared. The
// source image is written first, and one device stays open on it for all rounds. Each save gets
// its own tree and its own output folder, both removed before the next save. The application
// object must have its module handle before the first dialog runs.
CWinApp theBenchApp(nullptr);

namespace {
using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

// Root > one ticked file system > one file over the whole image.
CFileSystemNode* MakeTree(uint64_t bytes) {
  CFileSystemNode* root = CreateRootNode();
  CFileSystemNode* fs = NewFileSystemNode();
  fs->SetFileSystemInfo(0, 8);
  fs->SetFileSystemType(FS_RAW);
  // The file system node carries folder properties of its own, with an unknown start and a length
  // of 0.
  CRAWFileProperties* folder = new CRAWFileProperties();
  folder->SetName("bench");
  folder->SetDataExtent(kUnknown64, 0);
  folder->m_attributes = FILE_ATTR_DIRECTORY;
  fs->m_properties = folder;
  CRAWFileProperties* file = new CRAWFileProperties();
  file->SetName("big.bin");
  // The extent starts at byte 0 and covers the whole image, so the saver has to read all of the
  // source.
  file->SetDataExtent(0, bytes);
  CFileNode* node = NewFileNode();
  node->m_properties = file;
  fs->AddChild(node);
  root->AddChild(fs);
  // The tick is set only once the file hangs under the node, and the summary is worked out last so
  // that it sees the finished tree.
  root->ToggleCheck(fs, FALSE);
  root->UpdateSelectionSummary();
  return root;
}

// GetTempPathA ends its result with a backslash, so the tag can follow directly. The process id
// keeps two running copies apart, and the closing backslash lets callers append file names.
std::string TempFolder(const char* tag) {
  char base[MAX_PATH];
  GetTempPathA(sizeof base, base);
  std::string dir = std::string(base) + tag + std::to_string(GetCurrentProcessId()) + "\\";
  CreateDirectoryA(dir.c_str(), nullptr);
  return dir;
}

// Empties the folder depth first, since RemoveDirectoryA takes only an empty one. The path must
// end with a backslash because names are appended to it as they are.
void RemoveTree(const std::string& dir) {
  WIN32_FIND_DATAA fd;
  HANDLE f = FindFirstFileA((dir + "*").c_str(), &fd);
  if (f != INVALID_HANDLE_VALUE) {
    do {
      std::string n = fd.cFileName;
      // Following these two entries would recurse into the same folder or climb into its parent.
      if (n == "." || n == "..") continue;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveTree(dir + n + "\\");
      else
        DeleteFileA((dir + n).c_str());
    } while (FindNextFileA(f, &fd));
    // An open search handle would keep the folder from being removed.
    FindClose(f);
  }
  RemoveDirectoryA(dir.c_str());
}
}  // namespace

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const uint64_t bytes = mib << 20;
  theBenchApp.SetModuleInfo(GetModuleHandleA(nullptr), const_cast<LPSTR>(""), SW_SHOW);
  INITCOMMONCONTROLSEX icc = {sizeof icc, 0xFF};
  InitCommonControlsEx(&icc);

  const std::string work = TempFolder("lmx-save-bench");
  const std::string image = work + "source.img";
  {
    HANDLE h = CreateFileA(image.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    std::vector<uint8_t> chunk(1 << 20);
    for (uint64_t m = 0; m < mib; ++m) {
      // The sector number i >> 9 is mixed in so that sectors differ: in MiB 0, sector 0 starts
      // with 0 and sector 1 with (3584 ^ 1) & 255 = 1.
      for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = uint8_t((i * 7 + m) ^ (i >> 9));
      DWORD w = 0;
      WriteFile(h, chunk.data(), DWORD(chunk.size()), &w, nullptr);
    }
    // The file was opened with share mode 0, so the device below can open it only after this
    // close.
    CloseHandle(h);
  }
  CImageFileDevice device(image.c_str());
  std::printf("source: %llu MiB\n", static_cast<unsigned long long>(mib));

  double plain = 0, dialog = 0, bestPlain = 1e30, bestDialog = 1e30;
  const int rounds = 5;  // the best of each: writes to the page cache are noisy
  for (int round = 0; round < rounds; ++round) {
    {
      CFileSystemNode* root = MakeTree(bytes);
      const std::string out = TempFolder("lmx-save-plain");
      char dest[kSavePathSize], folder[kSaveFolderBufferSize] = {0};
      std::snprintf(dest, sizeof dest, "%s", out.c_str());
      RecoverFolderParams params;
      // The clock starts after the tree and folder exist, so only the save is timed.
      auto t = Clock::now();
      RecoverFolder(nullptr, &device, root->m_firstChild, &params, dest, folder);
      plain = Seconds(t);
      FreeFileTree(root);
      RemoveTree(out);
    }
    {
      CFileSystemNode* root = MakeTree(bytes);
      const std::string out = TempFolder("lmx-save-dialog");
      auto t = Clock::now();
      CRecoveringDlg dlg(root, &device, out.c_str(), nullptr);
      // DoModal returns when the dialog closes, so its window's creation and teardown are part of
      // the time.
      dlg.DoModal();
      dialog = Seconds(t);
      FreeFileTree(root);
      RemoveTree(out);
    }
    std::printf("round %d: RecoverFolder alone %.2f s (%.0f MiB/s), through CRecoveringDlg %.2f s (%.0f MiB/s): UI cost %+.1f%%\n",
                round + 1, plain, mib / plain, dialog, mib / dialog, (dialog / plain - 1) * 100);
    if (plain < bestPlain) bestPlain = plain;
    if (dialog < bestDialog) bestDialog = dialog;
  }
  std::printf("best of %d: RecoverFolder alone %.2f s, through CRecoveringDlg %.2f s: UI cost %+.1f%%\n", rounds,
              bestPlain, bestDialog, (bestDialog / bestPlain - 1) * 100);
  // Closed first, because an image still held open could keep its folder from being deleted.
  device.Close();
  RemoveTree(work);
  return 0;
}
