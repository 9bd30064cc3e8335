// Which recovery-state file a run writes or reads, and when: complete and
// partition recovery each keep a temporary file that the run writes as the
// user goes on and a last file with the previous run's state, offered as
// "Previous Recovery...". Store failures are caught here and come back as
// false or null.
#pragma once
#include <vector>

#include "filesystem/dirbuild_callback.h"
#include "filesystem/irsdata.h"
#include "recovery/device_rows.h"
#include "storage/device_collection.h"
#include "uicontrol/wizard/wizard_controller.h"

const unsigned kStatePathSize = 520;
const unsigned kResultInfoSize = 260;

// The controller instance of a stored status (0 to 5). The application binds
// the page singletons, tests their own controllers.
typedef IWizardPageController* (*StatusControllerGetter)();
void SetStatusController(WizardPageStatusId status, StatusControllerGetter getter);

// The program folder the paths are built in, with its trailing separator;
// null goes back to the folder of the program file.
void SetProgramFolderForTests(const char* folder);
// Forgets the paths and what the run has saved so far.
void ResetRecoveryStateFilesForTests();

bool InitRecoveryStatePaths();
// The mode's temporary or last file; null for a mode without state files or
// when the paths cannot be built.
const char* GetRecoveryStatePath(RECOVERY_MODE mode, bool last);

// The header version a status is written as, and the highest status a stored
// version restores.
int StatusToVersion(WizardPageStatusId status);
WizardPageStatusId VersionToHighestStatus(int version);

void WriteControllerStatus(IWizardPageController* controller, IRSData* writer);
bool SetCurrentControllerStatus(IWizardPageController* controller);
bool ReplaceLastRecoveryStates(IWizardPageController* controller);
bool SaveRecoveryStates(IWizardPageController* controller, IDIRBuildCallback* progress);
// Whether the last save stopped because memory ran out.
bool StateSaveRanOutOfMemory();
IWizardPageController* LoadRecoveryStates(IWizardPageController* controller, IDIRBuildCallback* progress);

typedef std::vector<IWizardPageController*> ControllerChain;
void SaveControllerChain(const ControllerChain& chain, IRSData* writer);
// Only a chain that starts with the mode's device page, holds each status once
// and follows the mode's page order is taken; anything else throws
// CRSException 5 before a controller is looked up.
void LoadControllerChain(ControllerChain* chain, IRSData* reader, WizardPageStatusId highest, RECOVERY_MODE mode);

bool GetResultInfo(IWizardPageController* controller, char buffer[kResultInfoSize]);
int SetResultInfo(IRSData* writer, const char* text);
bool DeleteLastRecoveryStates(IWizardPageController* controller);
// The texts of the chosen row that the device pages store with SetResultInfo.
void FormatVolumeResultInfo(const PARTITION_DEVICE_INFO* row, char buffer[kResultInfoSize]);
void FormatDiskResultInfo(const DISK_DEVICE_INFO* row, char buffer[kResultInfoSize]);

// The directory-build progress dialog as the full save and the restore use it.
class IStateProgressDialog {
 public:
  virtual ~IStateProgressDialog() {}
  // Disables the main window and shows the dialog with the title, its Cancel
  // hidden and cancel requests ignored; answers its callback.
  virtual IDIRBuildCallback* Open(const char* title) = 0;
  // Ends the dialog and enables the main window.
  virtual void Close() = 0;
  // Tells the user something went wrong, after Close.
  virtual void Tell(const char* text) { (void)text; }
};
// Said when a save ran out of memory (the state saved before is kept).
extern const char kStateSaveOutOfMemoryText[];
// Set by the application; without one both run without progress.
void SetStateProgressDialog(IStateProgressDialog* dialog);

// The full save on a worker thread while this thread pumps messages.
bool SaveRecoveryStatesWithProgress(IWizardPageController* controller);
// The worker: runs the save with the parameters left in process-wide
// variables, stores the result and sets the done flag.
void SaveRecoveryStatesThreadProc(void* unused);
// The restore on this thread; the last restored controller is shown.
bool RestorePreviousRecovery(IWizardPageController* controller);
