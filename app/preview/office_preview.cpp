/*
 * Recognises Word and Excel files by the streams inside them, and runs the outside viewer as a
 * child process while the calling thread goes on handling its own messages. PreviewOfficeDocument
 * supplies the program's folder and the round limit; PreviewOfficeDocumentIn then tests the file,
 * builds the command line, starts the viewer and loops until it exits or its window has been
 * missing too long. The test opens the file exclusively, so its storage must be released before
 * the viewer starts.
 */
#include "app/preview/office_preview.h"

#include <objbase.h>

#include <string>
#include <vector>

#include "app/preview/preview_rules.h"
#include "platform/name_text.h"

namespace {

IStorage* OpenCompoundFile(LPCSTR path) {
  if (!path) return nullptr;
  const WideText wide = NameToWide(NameOfAnsiPath(path));
  IStorage* storage = nullptr;
  // A file that is read-only or held open elsewhere gives null here, just as one of another format
  // does. The caller owns the storage and must release it.
  if (FAILED(::StgOpenStorage(wide.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &storage)))
    return nullptr;
  return storage;
}

bool HasStream(IStorage* storage, const wchar_t* name) {
  IStream* stream = nullptr;
  // Compound files require exclusive sharing for the streams opened inside them.
  if (FAILED(storage->OpenStream(name, nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &stream)) || !stream)
    return false;
  stream->Release();
  return true;
}

// Messages taken off the queue and thrown away, so that the program's own windows do not react to
// the user while the viewer is up.
bool DroppedWhileViewing(UINT m) {
  return (m >= 0xA0 && m <= 0xA6) || m == WM_MOVE || m == WM_KEYDOWN || m == WM_KEYUP || m == WM_CHAR ||
         m == WM_SYSCHAR || m == WM_COMMAND || m == WM_SYSCOMMAND || m == WM_MOUSEMOVE;
}

bool RaisesTheViewer(UINT m) {
  return m == WM_ACTIVATE || m == WM_ACTIVATEAPP || m == WM_LBUTTONDOWN || m == WM_LBUTTONUP ||
         m == WM_LBUTTONDBLCLK || m == WM_RBUTTONDOWN || m == WM_RBUTTONUP || m == WM_RBUTTONDBLCLK;
}

CString RunningProgramFolder() {
  const std::string path = ModulePathAsName(nullptr);  // a name
  if (path.empty()) return CString();
  return CString(ProgramFolderOf(path).c_str());
}

}  // namespace

BOOL IsOfficeDocument(LPCSTR path) {
  IStorage* storage = OpenCompoundFile(path);
  if (!storage) return FALSE;
  const bool office = HasStream(storage, L"WordDocument") || HasStream(storage, L"Book") ||
                      HasStream(storage, L"WorkBook");
  storage->Release();
  return office;
}

long PreviewOfficeDocumentIn(const CString& programFolder, LPCSTR path, LPCSTR name, BOOL bSkipCheck,
                             int maxRounds) {
  if (!path) return -1;
  // Tests only that the file opens as a compound file, not which streams it holds.
  if (!bSkipCheck) {
    IStorage* storage = OpenCompoundFile(path);
    if (!storage) return -1;
    storage->Release();
  }
  const std::string shown = name ? name : "";
  // The viewer by its full path, its argument quoted: neither a blank in the
  // program's folder nor anything in the recovered name can change what runs.
  // The folder, the file and its title are names: the line is started, and
  // the viewer's window looked for, through the wide API.
  const std::string viewer = NameOfAnsiPath(static_cast<LPCSTR>(programFolder)) + "Docuspan.exe";
  const std::string line = OfficeViewerCommandLine(viewer, NameOfAnsiPath(path), shown);
  const WideText title = NameToWide(shown.empty() ? std::string("Docuspan") : shown + " - Docuspan");
  const WideText wideLine = NameToWide(line);
  // CreateProcessW may write into the command line, so it gets a mutable copy with its own
  // terminating null.
  std::vector<WCHAR> commandLine(wideLine.begin(), wideLine.end());
  commandLine.push_back(0);
  STARTUPINFOW si = {};
  ::GetStartupInfoW(&si);
  PROCESS_INFORMATION pi = {};
  if (!::CreateProcessW(NameToWide(viewer).c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &si, &pi))
    return -1;

  // Counts the rounds without a visible window and is never reset, so rounds after the window has
  // gone add to those before it came. At 10 ms a round, a limit of 1000 is about ten seconds.
  int rounds = 0;
  while (::WaitForSingleObject(pi.hProcess, 10) == WAIT_TIMEOUT) {
    HWND window = ::FindWindowW(nullptr, L"Docuspan");
    if (!window) window = ::FindWindowW(nullptr, title.c_str());
    if (!window || !::IsWindowVisible(window)) {
      if (++rounds > maxRounds) break;
    }
    MSG msg;
    // Handles at most one message a round, which keeps the program's windows painting.
    if (!::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) continue;
    if (DroppedWhileViewing(msg.message)) continue;
    if (RaisesTheViewer(msg.message)) {
      HWND viewerWindow = ::FindWindowW(nullptr, title.c_str());
      if (!viewerWindow) viewerWindow = ::FindWindowW(nullptr, L"Docuspan");
      if (viewerWindow && ::IsWindowVisible(viewerWindow)) {
        ::SetForegroundWindow(viewerWindow);
        ::ShowWindow(viewerWindow, SW_SHOWNORMAL);
      }
      continue;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
  }
  // A viewer that has exited passes at once. One that outlasted the limit is ended with exit code
  // 100, and the second wait lets that code settle before it is read.
  if (::WaitForSingleObject(pi.hProcess, 100) != WAIT_OBJECT_0) {
    ::TerminateProcess(pi.hProcess, 100);
    ::WaitForSingleObject(pi.hProcess, 5000);
  }
  DWORD code = 0;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return static_cast<long>(code);
}

namespace {
int g_viewerRounds = 1000;
}  // namespace

void SetOfficeViewerRoundsForTests(int rounds) { g_viewerRounds = rounds; }

void PreviewOfficeDocument(LPCSTR path, LPCSTR name, BOOL bSkipCheck) {
  PreviewOfficeDocumentIn(RunningProgramFolder(), path, name, bSkipCheck, g_viewerRounds);
}
