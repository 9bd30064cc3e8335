/*
 * Joins the wizard's pages to the controller singletons that drive them. For a page made here, a
 * factory creates the object and a binder stores it in its controller, once as the page and, where
 * needed, once as the view the controller works through, then returns that controller.
 * RegisterWizardControllers hands these functions to CWizardSheet and gives the recovery-state
 * code a getter for each stored status. It has to run before the sheet needs these pages and
 * before a saved state is restored.
 */
#include "app/controller/wizard_controllers.h"

#include <new>

#include "app/controller/complete_device_controller.h"
#include "app/controller/delete_volume_controller.h"
#include "app/controller/found_partition_controllers.h"
#include "app/controller/lost_disk_controller.h"
#include "app/controller/recovery_mode_controller.h"
#include "app/controller/recovery_state_files.h"
#include "app/controller/save_controllers.h"
#include "app/properties/properties_dlg.h"
#include "app/wizard/device_rows_page.h"
#include "app/wizard/file_select_page.h"
#include "app/wizard/save_pages.h"
#include "app/wizard/volume_select_page.h"

namespace {
// The cast is checked at run time: a page of another class leaves the controller with a null page,
// and the controller is returned all the same.
IWizardPageController* BindModeController(CWizardPage* pPage) {
  CRecoveryModeSelectController* c = CRecoveryModeSelectController::GetInstance();
  c->SetPage(dynamic_cast<CRecoveryModeSelectPage*>(pPage));
  return c;
}

IWizardPageController* BindVolumeController(CWizardPage* pPage) {
  CDeleteRecoveryPartitionDeviceSelectController* c = CDeleteRecoveryPartitionDeviceSelectController::GetInstance();
  c->SetPage(pPage);
  // The same object is handed over a second time through its list interface; a page that lacks the
  // interface gives a null view.
  c->SetListView(dynamic_cast<IVolumeListView*>(pPage));
  return c;
}

IWizardPageController* BindFileSelectController(CWizardPage* pPage) {
  CFileSelectController* c = CFileSelectController::GetInstance();
  c->SetPage(pPage);
  c->SetView(dynamic_cast<IFileSelectView*>(pPage));
  return c;
}

IWizardPageController* BindSaveFileController(CWizardPage* pPage) {
  CSaveFileController* c = CSaveFileController::GetInstance();
  // With a null page here, CSaveFileController::Next returns at once and TakeSelection drops the
  // totals, so the page made for this step must really be a CSaveFilePage.
  c->SetPage(dynamic_cast<CSaveFilePage*>(pPage));
  return c;
}

IWizardPageController* BindSaveResultController(CWizardPage* pPage) {
  CSaveResultController* c = CSaveResultController::GetInstance();
  c->SetPage(dynamic_cast<CSaveResultPage*>(pPage));
  return c;
}

// When memory runs out, the nothrow form gives a null page instead of throwing bad_alloc, so the
// caller has to test for null. The other factories here work the same way.
CWizardPage* MakeVolumeSelectPage() { return new (std::nothrow) CDeleteRecoveryPartitionDeviceSelectPage(); }
CWizardPage* MakeFileSelectPage() { return new (std::nothrow) CFileSelectPage(); }
IWizardPageController* BindCompleteDeviceController(CWizardPage* pPage) {
  CCompleteRecoveryPartitionDeviceSelectController* c = CCompleteRecoveryPartitionDeviceSelectController::GetInstance();
  c->SetPage(pPage);
  // The complete-device, lost-disk and lost-partition pages are all reached through
  // CDeviceRowsPage, so each of their classes must derive from it.
  c->SetListView(dynamic_cast<CDeviceRowsPage*>(pPage));
  return c;
}

IWizardPageController* BindLostDiskController(CWizardPage* pPage) {
  CLostRecoveryDiskDeviceSelectController* c = CLostRecoveryDiskDeviceSelectController::GetInstance();
  c->SetPage(pPage);
  c->SetListView(dynamic_cast<CDeviceRowsPage*>(pPage));
  return c;
}

IWizardPageController* BindLostPartitionController(CWizardPage* pPage) {
  CLostRecoveryPartitionDeviceSelectController* c = CLostRecoveryPartitionDeviceSelectController::GetInstance();
  c->SetPage(pPage);
  c->SetListView(dynamic_cast<CDeviceRowsPage*>(pPage));
  return c;
}

// Serves both scan controllers. A controller used here needs GetInstance, SetPage and a
// SetPageView that takes the common scan page class.
template <class Controller>
IWizardPageController* BindScanPartitionController(CWizardPage* pPage) {
  Controller* c = Controller::GetInstance();
  c->SetPage(pPage);
  c->SetPageView(dynamic_cast<CScanPartitionDeviceSelectPage*>(pPage));
  return c;
}

CWizardPage* MakeCompleteDevicePage() { return new (std::nothrow) CCompleteRecoveryPartitionDeviceSelectPage(); }
CWizardPage* MakeLostDiskPage() { return new (std::nothrow) CLostRecoveryDiskDeviceSelectPage(); }
CWizardPage* MakeLostPartitionPage() { return new (std::nothrow) CLostRecoveryPartitionDeviceSelectPage(); }
void ShowFoundPartitionProperties(CWnd* pParent, CSearchedPartitionInfo* pInfo) {
  CScanPartitionPropertiesDlg dlg(pParent);
  // Set before DoModal, which does not return until the dialog is closed. The dialog only borrows
  // the record, so it must stay alive that long.
  dlg.m_pSearchedInfo = pInfo;
  dlg.DoModal();
}

// The scan pages live below the application: their Option and Properties
// reach it through handlers.
CWizardPage* WithHandlers(CScanPartitionDeviceSelectPage* pPage, CScanPartitionDeviceSelectPage::OptionHandler onOption) {
  // A failed allocation arrives here as null and is passed on, so the scan factories report it
  // just as the plain ones do.
  if (!pPage) return nullptr;
  pPage->SetPropertiesHandler(ShowFoundPartitionProperties);
  pPage->SetOptionHandler(onOption);
  return pPage;
}

// The option handler looks its controller up when it is called, not when the page is made. The
// handler must name the controller of the same mode as the page, since the compiler accepts
// either.
CWizardPage* MakeCompleteScanPage() {
  return WithHandlers(new (std::nothrow) CCompleteRecoveryScanPartitionDeviceSelectPage(),
                      [] { CCompleteRecoveryScanPartitionDeviceSelectController::GetInstance()->ShowAdvancedSettings(); });
}
CWizardPage* MakeLostScanPage() {
  return WithHandlers(new (std::nothrow) CLostRecoveryScanPartitionDeviceSelectPage(),
                      [] { CLostRecoveryScanPartitionDeviceSelectController::GetInstance()->ShowAdvancedSettings(); });
}

CWizardPage* MakeSaveFilePage() { return new (std::nothrow) CSaveFilePage(); }
CWizardPage* MakeSaveResultPage() { return new (std::nothrow) CSaveResultPage(); }

}  // namespace

// Statuses 0 and 1 belong to complete recovery, 2 to 4 to partition recovery, and 5 is the file
// list that both lead to. A restored chain finds its controllers by these numbers, so a number
// must stay with its controller: a stored 4 has to bring back the partition-mode scan.
void RegisterWizardControllers() {
  // The controllers a stored status names when a recovery state is restored.
  SetStatusController(0, [] { return static_cast<IWizardPageController*>(
                                  CCompleteRecoveryPartitionDeviceSelectController::GetInstance()); });
  // The cast gives the lambda the return type that StatusControllerGetter requires; without it the
  // lambda would return the derived pointer and would not convert. Registering does not call the
  // getter, so no controller is created by it.
  SetStatusController(1, [] { return static_cast<IWizardPageController*>(
                                  CCompleteRecoveryScanPartitionDeviceSelectController::GetInstance()); });
  SetStatusController(2, [] { return static_cast<IWizardPageController*>(
                                  CLostRecoveryDiskDeviceSelectController::GetInstance()); });
  SetStatusController(3, [] { return static_cast<IWizardPageController*>(
                                  CLostRecoveryPartitionDeviceSelectController::GetInstance()); });
  SetStatusController(4, [] { return static_cast<IWizardPageController*>(
                                  CLostRecoveryScanPartitionDeviceSelectController::GetInstance()); });
  SetStatusController(5, [] { return static_cast<IWizardPageController*>(CFileSelectController::GetInstance()); });
  // The mode page is the only one given a binder but no factory in this function.
  CWizardSheet::SetControllerBinder(WIZARD_PAGE_MODE, BindModeController);
  // Pages whose work calls into the application are made here.
  CWizardSheet::SetPageFactory(WIZARD_PAGE_DELETE_VOLUME, MakeVolumeSelectPage);
  CWizardSheet::SetPageFactory(WIZARD_PAGE_FILE_SELECT, MakeFileSelectPage);
  CWizardSheet::SetPageFactory(WIZARD_PAGE_SAVE_FILE, MakeSaveFilePage);
  CWizardSheet::SetPageFactory(WIZARD_PAGE_SAVE_RESULT, MakeSaveResultPage);
  CWizardSheet::SetControllerBinder(WIZARD_PAGE_DELETE_VOLUME, BindVolumeController);
  // A page's factory and binder must agree on its class. A mismatch still compiles, because both
  // sides pass a plain CWizardPage, and shows only as a null view in the controller.
  CWizardSheet::SetPageFactory(WIZARD_PAGE_COMPLETE_DEVICE, MakeCompleteDevicePage);
  CWizardSheet::SetPageFactory(WIZARD_PAGE_LOST_DISK, MakeLostDiskPage);
  CWizardSheet::SetPageFactory(WIZARD_PAGE_LOST_PARTITION, MakeLostPartitionPage);
  CWizardSheet::SetPageFactory(WIZARD_PAGE_COMPLETE_SCAN_PARTITION, MakeCompleteScanPage);
  CWizardSheet::SetPageFactory(WIZARD_PAGE_LOST_SCAN_PARTITION, MakeLostScanPage);
  CWizardSheet::SetControllerBinder(WIZARD_PAGE_COMPLETE_DEVICE, BindCompleteDeviceController);
  CWizardSheet::SetControllerBinder(WIZARD_PAGE_LOST_DISK, BindLostDiskController);
  CWizardSheet::SetControllerBinder(WIZARD_PAGE_LOST_PARTITION, BindLostPartitionController);
  CWizardSheet::SetControllerBinder(WIZARD_PAGE_SAVE_RESULT, BindSaveResultController);
  CWizardSheet::SetControllerBinder(WIZARD_PAGE_SAVE_FILE, BindSaveFileController);
  // Naming the template with its controller yields an ordinary function of the same form as the
  // other binders. The two scan pages differ only in this argument, so it must match the page on
  // the same call.
  CWizardSheet::SetControllerBinder(WIZARD_PAGE_COMPLETE_SCAN_PARTITION,
                                    BindScanPartitionController<CCompleteRecoveryScanPartitionDeviceSelectController>);
  CWizardSheet::SetControllerBinder(WIZARD_PAGE_LOST_SCAN_PARTITION,
                                    BindScanPartitionController<CLostRecoveryScanPartitionDeviceSelectController>);
  CWizardSheet::SetControllerBinder(WIZARD_PAGE_FILE_SELECT, BindFileSelectController);
}
