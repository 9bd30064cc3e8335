// The last three steps of every recovery road: the file-select controller
// (page 9), the save-file controller (page 6) and the save-result controller
// (page 5).
#pragma once
#include <string>
#include <vector>

#include "app/controller/file_select_controller.h"
#include "app/wizard/file_save_dlg.h"
#include "filesystem/file_node.h"
#include "storage/storage_device.h"
#include "uicontrol/wizard/wizard_sheet.h"

class CSaveFilePage;
class CSaveResultPage;

class ISaveFileController : public IWizardPageController {
 public:
  virtual int GetRequestedCount() = 0;
  virtual int GetRecoveredCount() = 0;
  virtual CString GetRecoveredPath(int n) = 0;
  virtual int GetRecoveredPathCount() = 0;
};

class CSaveFileController : public ISaveFileController {
 public:
  static CSaveFileController* GetInstance();

  void Show() override;
  void Home() override;
  void Back() override;
  void Next() override;
  void SetPrevious(IWizardPageController* pPrevious) override { m_pPrevious = pPrevious; }
  IWizardPageController* GetPrevious() override { return m_pPrevious; }
  WizardPageStatusId GetStatusId() override { return 6; }
  RECOVERY_MODE GetRecoveryMode() override;
  void Reset() override {}
  int GetRequestedCount() override { return m_iRequested; }
  int GetRecoveredCount() override { return m_iRecovered; }
  CString GetRecoveredPath(int n) override;
  int GetRecoveredPathCount() override { return static_cast<int>(m_paths.size()); }
  // Files of the last run saved with unreadable parts as zeros.
  uint32_t GetPartialCount() const { return m_partialFiles; }
  // The files of the last run saved in part or not saved, with why.
  const std::vector<SAVE_PROBLEM>& GetProblems() const { return m_problems; }
  // The map of the sectors the source failed to read, written beside the
  // recovered files by the last save (empty when every read succeeded).
  const CString& GetFailedReadsMap() const { return m_strFailedReadsMap; }

  // The hand-over from page 9: the tree to save and what is ticked in it.
  void TakeSelection(CFileSystemNode* pRoot, uint64_t u64Bytes, int iFiles);
  void SetPage(CSaveFilePage* pPage) { m_pPage = pPage; }
  CSaveFilePage* GetPage() const { return m_pPage; }

 private:
  void OfferFoundPartitionTable(const std::string& folder);
  CSaveFileController()
      : m_pPage(nullptr), m_pRoot(nullptr), m_pPrevious(nullptr), m_iRequested(0), m_iRecovered(0), m_partialFiles(0) {}
  CSaveFilePage* m_pPage;
  CFileSystemNode* m_pRoot;
  IWizardPageController* m_pPrevious;
  int m_iRequested;
  int m_iRecovered;
  std::vector<CString> m_paths;
  uint32_t m_partialFiles;
  std::vector<SAVE_PROBLEM> m_problems;
  CString m_strFailedReadsMap;
};

class ISaveResultController : public IWizardPageController {};

class CSaveResultController : public ISaveResultController {
 public:
  static CSaveResultController* GetInstance();
  void Show() override;
  void Home() override;
  void Back() override;
  void Next() override {}
  void SetPrevious(IWizardPageController* pPrevious) override { m_pPrevious = pPrevious; }
  IWizardPageController* GetPrevious() override { return m_pPrevious; }
  WizardPageStatusId GetStatusId() override { return 6; }
  RECOVERY_MODE GetRecoveryMode() override;
  void SetPage(CSaveResultPage* pPage) { m_pPage = pPage; }

 private:
  CSaveResultController() : m_pPage(nullptr), m_pPrevious(nullptr) {}
  CSaveResultPage* m_pPage;
  IWizardPageController* m_pPrevious;
};

// Shows the message of a destination-check code.
void ShowPathError(int iCode);
// The same-drive test of the save road, answered by the controller of the
// chosen mode (only the deleted-files mode has one so far).
BOOL IsSourceDrive(const char* pszPath);

// After the disk-image wizard run from page 9: when its last page asked for
// it, the image written becomes a row of the chosen mode's device list, as
// the device pages' own disk images do.
void OpenWrittenImageInDeviceList(const class CImageDiskMasterDlg& wizard, const char* title);
// The sectors the source failed to read (a live disk), written as a rescue
// map in the folder; its path, or empty when every read succeeded.
extern const char kFailedReadsMapName[];
std::string SaveFailedReadsBeside(IStorageDevice* device, const std::string& folder);
