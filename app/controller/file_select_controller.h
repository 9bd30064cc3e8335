// Page 9's controller: takes the recovered-file tree from the controller
// before it, hands it to its page, writes the run's recovery state in
// complete and partition recovery, and passes the ticked selection on.
// Everything but its four window actions (Show, Home, Back, Next, in
// save_controllers.cpp) builds without windows, so the recovery-state chain
// is tested with this controller itself.
#pragma once
#include "filesystem/file_node.h"
#include "storage/storage_device.h"
#include "uicontrol/wizard/wizard_controller.h"

class CWnd;
class CWizardPage;

// What the file-select controller needs of page 9 (the browser); the page
// owns the tree it shows.
class IFileSelectView {
 public:
  virtual ~IFileSelectView() {}
  virtual void SetFileTree(CFileSystemNode* pRoot) = 0;
  virtual void ClearFileTree() = 0;
  virtual CWnd* GetViewWindow() = 0;
};

class IFileSelectController : public IWizardPageController {};

class CFileSelectController : public IFileSelectController {
 public:
  static CFileSelectController* GetInstance();

  void Show() override;
  void Home() override;
  void Back() override;
  void Next() override;
  // A window action: the tree of the state file came back only in part
  // (memory ran out); the user is told how many files it holds.
  void TellLoadedInPart(uint64_t files);
  void SetPrevious(IWizardPageController* pPrevious) override { m_pPrevious = pPrevious; }
  IWizardPageController* GetPrevious() override { return m_pPrevious; }
  // The tree of the state file, under a fresh "Root"; 0 when none came back.
  BOOL LoadState(IRSData* pReader, IDIRBuildCallback* pProgress) override;
  BOOL SaveState(IRSData* pWriter, IDIRBuildCallback* pProgress) override;
  WizardPageStatusId GetStatusId() override { return 5; }
  RECOVERY_MODE GetRecoveryMode() override;
  SELECTED_DEVICE GetSelectedDevice() override;
  void Reset() override;

  // Takes a built tree (the view, from then on owned by page 9, or by this
  // controller while page 9 has no browser); in complete and partition
  // recovery the run's state is written with it.
  void SetRootNode(CFileSystemNode* pRoot);
  CFileSystemNode* GetRootNode() const { return m_pRoot; }
  IStorageDevice* GetSourceDevice();
  void SetView(IFileSelectView* pView) { m_pView = pView; }
  // The page's window is going: it has freed the tree it showed.
  void ViewDestroyed(IFileSelectView* pView) {
    if (m_pView != pView) return;
    m_pView = nullptr;
    m_pRoot = nullptr;
  }
  void SetPage(CWizardPage* pPage) { m_pPage = pPage; }

 private:
  CFileSelectController() : m_pView(nullptr), m_pPage(nullptr), m_pRoot(nullptr), m_pPrevious(nullptr) {}
  // Replaces the shown tree by pRoot (null: none).
  void TakeRoot(CFileSystemNode* pRoot);
  IFileSelectView* m_pView;
  CWizardPage* m_pPage;
  CFileSystemNode* m_pRoot;
  IWizardPageController* m_pPrevious;
};
