// The recovery-state files of a run.
#include "app/controller/recovery_state_files.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "platform/kelmtrace/kelmtrace.h"
#include "platform/memory_use.h"
#include "platform/name_text.h"
#include "platform/worker.h"
#include "recovery/rsdata.h"
#include "recovery/state_sections.h"
#include "storage/volume_recognition.h"

namespace {

// Indexed by recovery mode. Entry 0 stays null because that mode keeps no state files.
const char* const kTempNames[3] = {nullptr, "cstemp.rdf", "lpstemp.rdf"};
const char* const kLastNames[3] = {nullptr, "cslast.rdf", "lpslast.rdf"};

// The full paths, indexed by mode like the names; they may be used only once built is true.
struct Paths {
  bool built = false;
  char temp[3][kStatePathSize];
  char last[3][kStatePathSize];
};
Paths& GetPaths() {
  static Paths paths;
  return paths;
}
std::string& ProgramFolderOverride() {
  static std::string folder;
  return folder;
}

// Whether the mode's temporary file holds a complete save of this run: until
// then a status write must not make it a file that the next run offers.
bool g_completeSave[3] = {false, false, false};

// Indexed by page status, 0 to 5; LoadControllerChain uses it to turn stored numbers back into
// controllers.
StatusControllerGetter g_controllers[6] = {};
IStateProgressDialog* g_dialog = nullptr;

// The full save's parameter block.
IWizardPageController* g_saveController = nullptr;
IDIRBuildCallback* g_saveProgress = nullptr;
bool g_saveResult = false;
bool g_saveOutOfMemory = false;
lmx::DoneFlag g_saveDone;

// Guards the arrays indexed by mode: GetRecoveryStatePath returns null for other modes, which
// makes saving and loading stop early.
bool HasStateFiles(RECOVERY_MODE mode) { return mode == RECOVERY_MODE_COMPLETE || mode == RECOVERY_MODE_PARTITION; }

// The page order of each mode, device page first.
const WizardPageStatusId kCompleteOrder[] = {0, 1, 5};
const WizardPageStatusId kPartitionOrder[] = {2, 3, 4, 5};

// Accepts a stored chain only if it starts at the mode's device page and then moves forward. Pages
// may be skipped but not repeated or reversed: for partition recovery 2, 4, 5 passes, while 2, 4,
// 3 throws.
void CheckChainOrder(const std::vector<WizardPageStatusId>& stored, RECOVERY_MODE mode) {
  const WizardPageStatusId* order = mode == RECOVERY_MODE_COMPLETE ? kCompleteOrder : kPartitionOrder;
  const size_t n = mode == RECOVERY_MODE_COMPLETE ? 3 : 4;
  if (stored.empty() || stored[0] != order[0]) throw CRSException(RS_ERR_SHORT_READ);
  size_t at = 0;
  for (size_t i = 1; i < stored.size(); ++i) {
    // The search starts after the last match, which is what rejects repeats and backward steps.
    size_t next = at + 1;
    while (next < n && order[next] != stored[i]) ++next;
    if (next >= n) throw CRSException(RS_ERR_SHORT_READ);
    at = next;
  }
}

void Step(IDIRBuildCallback* progress, int n) {
  if (progress) progress->Step(n);
}

}  // namespace

void SetStatusController(WizardPageStatusId status, StatusControllerGetter getter) {
  if (status >= 0 && status < 6) g_controllers[status] = getter;
}

// A null or empty folder goes back to the program's own folder. Clearing built makes the next
// request compute the paths again.
void SetProgramFolderForTests(const char* folder) {
  ProgramFolderOverride() = folder ? folder : "";
  GetPaths().built = false;
}

void ResetRecoveryStateFilesForTests() {
  GetPaths().built = false;
  for (bool& b : g_completeSave) b = false;
}

// Builds the four paths on first use and remembers them. built is set only after all of them fit,
// so a failed attempt is repeated on the next call.
bool InitRecoveryStatePaths() {
  Paths& paths = GetPaths();
  if (paths.built) return true;
  char folder[kStatePathSize];
  if (!ProgramFolderOverride().empty()) {
    if (ProgramFolderOverride().size() >= sizeof folder) return false;
    std::strcpy(folder, ProgramFolderOverride().c_str());
  } else {
    // A name: rsdata opens it through the wide API.
    const std::string module = ModulePathAsName(nullptr);
    if (module.empty() || module.size() >= sizeof folder) return false;
    std::strcpy(folder, module.c_str());
    // Cuts after the last backslash and keeps it: "C:\Apps\tool.exe" becomes "C:\Apps\", to which
    // the file names are appended.
    char* slash = std::strrchr(folder, '\\');
    if (!slash) return false;
    slash[1] = 0;
  }
  for (int mode = 1; mode <= 2; ++mode) {
    // A cut path would name another file.
    if (std::snprintf(paths.temp[mode], kStatePathSize, "%s%s", folder, kTempNames[mode]) >= int(kStatePathSize) ||
        std::snprintf(paths.last[mode], kStatePathSize, "%s%s", folder, kLastNames[mode]) >= int(kStatePathSize))
      return false;
  }
  paths.built = true;
  return true;
}

// Null means that the mode keeps no state or the paths could not be built; callers must check for
// it.
const char* GetRecoveryStatePath(RECOVERY_MODE mode, bool last) {
  if (!HasStateFiles(mode) || !InitRecoveryStatePaths()) return nullptr;
  return last ? GetPaths().last[mode] : GetPaths().temp[mode];
}

// The version in a state file tells how far the run had come. The device pages, 0 and 2, give
// version 0, which marks a file with nothing to restore. The numbers are not in page order: the
// last page, status 5, is version 2.
int StatusToVersion(WizardPageStatusId status) {
  switch (status) {
    case 1: return 1;
    case 3: return 3;
    case 4: return 4;
    case 5: return 2;
    default: return 0;
  }
}

// Inverse of StatusToVersion for the versions that can be restored.
WizardPageStatusId VersionToHighestStatus(int version) {
  switch (version) {
    case 1: return 1;
    case 2: return 5;
    case 3: return 3;
    case 4: return 4;
    default: return kPageNotSaved;
  }
}

void WriteControllerStatus(IWizardPageController* controller, IRSData* writer) {
  writer->SetVersion(StatusToVersion(controller->GetStatusId()));
}

// Records in the temporary file which page the user is on, so that a later restore stops there.
// Until this run has a complete save it writes 0 instead. Returns false when the mode has no state
// files or the file does not open.
bool SetCurrentControllerStatus(IWizardPageController* controller) {
  if (!controller) return false;
  const RECOVERY_MODE mode = controller->GetRecoveryMode();
  const char* path = GetRecoveryStatePath(mode, false);
  if (!path) return false;
  IRSData* writer = GetRSDataWriter();
  bool ok = false;
  try {
    if (writer->Open(path, false)) {
      if (g_completeSave[mode])
        WriteControllerStatus(controller, writer);
      else
        writer->SetVersion(0);
      ok = true;
    }
  } catch (const IRSException& e) {
    ReleaseTrace("Failed to set current controller status! Error code:%d.", e.GetErrorCode());
    ok = false;
  }
  writer->Close();
  return ok;
}

// Makes the temporary file of the previous run the last one, which is the file that GetResultInfo
// and LoadRecoveryStates read. If there is no temporary file, or it is not valid, the last file
// stays as it is and the call still returns true.
bool ReplaceLastRecoveryStates(IWizardPageController* controller) {
  if (!controller) return false;
  const RECOVERY_MODE mode = controller->GetRecoveryMode();
  const char* temp = GetRecoveryStatePath(mode, false);
  const char* last = GetRecoveryStatePath(mode, true);
  if (!temp || !last) return false;
  IRSData* reader = GetRSDataReader();
  if (!reader->Open(temp, false)) return true;
  const bool valid = reader->IsValid();
  // Closed before the move, because Windows may refuse to rename a file that is still open.
  reader->Close();
  if (!valid) return true;
  g_completeSave[mode] = false;
  // Names: the program's folder may be named in any script.
  if (!MoveFileByName(NameOfAnsiPath(temp).c_str(), NameOfAnsiPath(last).c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ReleaseTrace("Failed to repalce file, Error code:%d", int(GetLastError()));
    return false;
  }
  return true;
}

// Writes the count and then the status numbers, device page first: a chain of pages 2, 3 and 4 is
// stored as 3, 2, 3, 4.
void SaveControllerChain(const ControllerChain& chain, IRSData* writer) {
  writer->BeginSection(kControllerChainSection);
  rsio::PutU32(writer, uint32_t(chain.size()));
  for (IWizardPageController* c : chain) rsio::PutU32(writer, uint32_t(c->GetStatusId()));
  writer->EndSection();
}

// Rebuilds the chain from the stored numbers and throws on a bad count, a bad order or a page
// without a controller. Pages beyond highest are left out.
void LoadControllerChain(ControllerChain* chain, IRSData* reader, WizardPageStatusId highest, RECOVERY_MODE mode) {
  chain->clear();
  reader->BeginSection(kControllerChainSection);
  const int32_t count = int32_t(rsio::GetU32(reader));
  // No mode has more than four saved pages.
  if (count < 0 || count > 4) throw CRSException(RS_ERR_SHORT_READ);
  std::vector<WizardPageStatusId> stored;
  for (int32_t i = 0; i < count; ++i) stored.push_back(int32_t(rsio::GetU32(reader)));
  reader->EndSection();
  // This check also proves that each number is between 0 and 5, so it has to come before
  // g_controllers is indexed.
  CheckChainOrder(stored, mode);
  for (WizardPageStatusId s : stored) {
    // With version 3 the highest status is 3, so a stored 2, 3, 4, 5 restores pages 2 and 3 only.
    if (s > highest) continue;
    IWizardPageController* c = g_controllers[s] ? g_controllers[s]() : nullptr;
    if (!c) throw CRSException(RS_ERR_SHORT_READ);
    chain->push_back(c);
  }
}

// Writes the state of the chain that ends at controller into the mode's temporary file. Sections
// follow chain order, which is the order LoadRecoveryStates reads them in, so both loops must
// change together.
bool SaveRecoveryStates(IWizardPageController* controller, IDIRBuildCallback* progress) {
  g_saveOutOfMemory = false;
  if (progress) progress->Begin("Saving recovery states...", 100);
  if (!controller) return false;
  const RECOVERY_MODE mode = controller->GetRecoveryMode();
  const char* path = GetRecoveryStatePath(mode, false);
  if (!path) return false;
  IRSData* writer = GetRSDataWriter();
  if (!writer->Open(path, true)) return false;
  // Cleared before anything is written, so that a status write during or after a failed save
  // cannot give the file a version to restore.
  g_completeSave[mode] = false;
  bool ok = false;
  try {
    // Version 0 until every section is written: a save that fails or is cut
    // off leaves a file that is neither offered nor moved over the last one.
    writer->SetVersion(0);
    Step(progress, 5);
    ControllerChain chain;
    // Walks back from the current page and inserts at the front, which puts the device page first.
    // Pages with kPageNotSaved, such as the mode page, are passed over.
    for (IWizardPageController* c = controller; c; c = c->GetPrevious()) {
      bool seen = false;
      for (IWizardPageController* k : chain) seen = seen || k == c;
      if (seen) break;  // linked in a ring
      if (c->GetStatusId() != kPageNotSaved) chain.insert(chain.begin(), c);
    }
    SaveControllerChain(chain, writer);
    Step(progress, 5);
    for (IWizardPageController* c : chain) {
      c->SaveState(writer, progress);
      Step(progress, 10);
    }
    // Comes last, as this version is what turns the file into one that can be restored.
    WriteControllerStatus(controller, writer);
    ok = true;
  } catch (const IRSException& e) {
    ReleaseTrace("RS Exception:%d", e.GetErrorCode());
    ok = false;
  } catch (const std::bad_alloc&) {
    // Its version stays 0, so the file saved before is the one kept.
    LogInfo("%s", kStateSaveOutOfMemoryText);
    g_saveOutOfMemory = true;
    ok = false;
  }
  writer->Close();
  g_completeSave[mode] = ok;
  if (progress) progress->End();
  return ok;
}

// Restores the last file page by page and returns the controller of the page to show, or null. It
// only loads and links; RestorePreviousRecovery does the showing.
IWizardPageController* LoadRecoveryStates(IWizardPageController* controller, IDIRBuildCallback* progress) {
  if (!controller) return nullptr;
  IRSData* reader = GetRSDataReader();
  const RECOVERY_MODE mode = controller->GetRecoveryMode();
  const char* last = GetRecoveryStatePath(mode, true);
  const char* temp = GetRecoveryStatePath(mode, false);
  if (!last || !temp) return nullptr;
  if (!reader->Open(last, false)) return nullptr;
  // Only a file of the store with a version to restore (magic and version
  // checked) is loaded; anything else could not be a state this program wrote.
  if (!reader->IsValid()) {
    reader->Close();
    return nullptr;
  }
  if (progress) progress->Begin("Loading recovery states...", 100);
  ControllerChain chain;
  IWizardPageController* result = nullptr;
  bool ok = false;
  try {
    const WizardPageStatusId highest = VersionToHighestStatus(reader->GetVersion());
    Step(progress, 5);
    LoadControllerChain(&chain, reader, highest, mode);
    Step(progress, 5);
    // Each page is linked to the one before it prior to LoadState. The first is normally the
    // starting controller itself, and the comparison keeps it from becoming its own previous page.
    IWizardPageController* previous = controller;
    ok = !chain.empty();
    for (IWizardPageController* c : chain) {
      if (c != previous) c->SetPrevious(previous);
      if (!c->LoadState(reader, progress)) {
        ok = false;
        break;
      }
      Step(progress, 10);
      previous = c;
    }
  } catch (const IRSException& e) {
    ReleaseTrace("Failed to restore last recvoery states. Error code:%d.", e.GetErrorCode());
    ok = false;
  } catch (const std::bad_alloc&) {
    // A part that cannot keep what it loaded gives up the whole restore; the
    // file tree keeps its part itself.
    ReleaseTrace("Failed to restore last recvoery states: not enough memory.");
    ok = false;
  }
  reader->Close();
  if (ok) {
    // After a successful load the last file is copied over the temporary one, which then counts as
    // this run's complete save, so later status writes can update it. If the copy fails, the
    // restored pages are still used.
    result = chain.back();
    if (CopyFileByName(NameOfAnsiPath(last).c_str(), NameOfAnsiPath(temp).c_str(), FALSE))
      g_completeSave[mode] = true;
  } else {
    for (IWizardPageController* c : chain) {
      const WizardPageStatusId s = c->GetStatusId();
      // The device pages, 0 and 2, are left out: on the disk page Reset would free the records
      // that its visible rows still point to.
      if (s == 1 || s == 3 || s == 4 || s == 5) c->Reset();
    }
  }
  if (progress) progress->End();
  return result;
}

// Reads the description of the last state file for the previous-result row. The buffer is emptied
// first, so a missing or invalid file leaves an empty string; use the text only when the result is
// true.
bool GetResultInfo(IWizardPageController* controller, char buffer[kResultInfoSize]) {
  buffer[0] = 0;
  if (!controller) return false;
  const char* last = GetRecoveryStatePath(controller->GetRecoveryMode(), true);
  if (!last) return false;
  IRSData* reader = GetRSDataReader();
  if (!reader->Open(last, false)) return false;
  bool valid = false;
  try {
    valid = reader->IsValid();
    if (valid) reader->GetDescription(buffer, int(kResultInfoSize));
  } catch (const IRSException& e) {
    ReleaseTrace("Failed to get reuslt info, Error code:%d", e.GetErrorCode());
    valid = false;
  }
  reader->Close();
  return valid;
}

// A failure to write the description is logged and swallowed here, so it does not by itself end
// the save through an exception.
int SetResultInfo(IRSData* writer, const char* text) {
  try {
    writer->SetDescription(text);
  } catch (const IRSException& e) {
    ReleaseTrace("Failed to set reuslt info, Error code:%d", e.GetErrorCode());
  }
  return 1;
}

bool DeleteLastRecoveryStates(IWizardPageController* controller) {
  if (!controller) return false;
  const char* last = GetRecoveryStatePath(controller->GetRecoveryMode(), true);
  return last && DeleteFileByName(NameOfAnsiPath(last).c_str());
}

void FormatVolumeResultInfo(const PARTITION_DEVICE_INFO* row, char buffer[kResultInfoSize]) {
  if (row->nKind != VOLUME_ROW_VOLUME) {
    // VolumeImageTitle works on a copy so that the caller's row stays untouched. The copy must
    // live until the text is formatted, as the title may point into it.
    PARTITION_DEVICE_INFO copy = *row;
    KtFormat(buffer, kResultInfoSize, "Results for \r\nImage File \"%.*s\"", int(kRowTextSize),
                  VolumeImageTitle(&copy));
    return;
  }
  const char letter = row->cDriveLetter ? row->cDriveLetter : '*';
  // The precision limits the label to its field, so a label that fills the field needs no
  // terminator.
  KtFormat(buffer, kResultInfoSize, "Results for \r\nPartition \"%c: %.*s (%s)\"", letter,
                int(sizeof row->szLabel), row->szLabel, GetFileSystemTypeName(int(row->fsType)));
}

void FormatDiskResultInfo(const DISK_DEVICE_INFO* row, char buffer[kResultInfoSize]) {
  if (row->nKind == DISK_ROW_PHYSICAL)
    KtFormat(buffer, kResultInfoSize, "Results for \r\nDisk \"%.*s\"", int(kDiskDescriptionSize),
                  row->disk.szDescription);
  else
    KtFormat(buffer, kResultInfoSize, "Results for \r\nImage File \"%.*s\"", int(kRowTextSize),
                  row->image.szTitle);
}

void SetStateProgressDialog(IStateProgressDialog* dialog) { g_dialog = dialog; }

const char kStateSaveOutOfMemoryText[] =
    "Not enough memory to save the recovery state. The files listed can still be recovered; the state saved before "
    "is kept.";

bool StateSaveRanOutOfMemory() { return g_saveOutOfMemory; }

// Body of the save thread. Its input and result pass through the g_save variables, so only one
// save may run at a time.
void SaveRecoveryStatesThreadProc(void*) {
  {
    // The inner block ends this scope before the done flag is set, so the waiting thread does not
    // continue while it is still active.
    lmx::MemoryUseScope use(lmx::MemoryUse::kStateSave);
    try {
      g_saveResult = SaveRecoveryStates(g_saveController, g_saveProgress);
    } catch (const std::bad_alloc&) {
      // Catches an allocation failure outside the try block of SaveRecoveryStates; an exception
      // that left the thread function would end the process.
      g_saveOutOfMemory = true;
      g_saveResult = false;
    }
  }
  g_saveDone.Set();
}

// Runs the save on its own thread while the caller pumps messages, so the windows keep responding.
// It returns only when the save has ended, which keeps controller and the progress object in use
// for no longer than the call.
bool SaveRecoveryStatesWithProgress(IWizardPageController* controller) {
  IStateProgressDialog* dialog = g_dialog;
  g_saveProgress = dialog ? dialog->Open("Save recovery states") : nullptr;
  g_saveController = controller;
  g_saveResult = false;
  g_saveOutOfMemory = false;
  // Must come before the thread starts: a flag still set by an earlier save would end the wait at
  // once.
  g_saveDone.Reset();
  try {
    std::thread(SaveRecoveryStatesThreadProc, nullptr).detach();
  } catch (const std::system_error&) {
    // No thread will set the flag in this case. Setting it here ends the wait, and g_saveResult is
    // still false.
    g_saveDone.Set();
  }
  Sleep(10);
  lmx::PumpUntilDone(g_saveDone, lmx::PumpMode::Sleep10OneMessage);
  if (dialog) dialog->Close();
  // Told only after the progress box has closed; the text explains that the earlier state is kept.
  if (g_saveOutOfMemory && dialog) dialog->Tell(kStateSaveOutOfMemoryText);
  return g_saveResult;
}

// Loads on the calling thread, unlike the save, and shows the last restored page once the progress
// box is closed. False means that nothing was shown, and the caller reports it.
bool RestorePreviousRecovery(IWizardPageController* controller) {
  IStateProgressDialog* dialog = g_dialog;
  IDIRBuildCallback* progress = dialog ? dialog->Open("Restore previous recovery") : nullptr;
  IWizardPageController* last = LoadRecoveryStates(controller, progress);
  if (dialog) dialog->Close();
  if (last) last->Show();
  return last != nullptr;
}
