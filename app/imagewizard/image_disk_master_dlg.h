// The disk-image creation wizard: a banner, seven pages and the steps
// between them; the run writes the image on the user-interface thread.
#pragma once
#include <cstdint>
#include <vector>

#include "app/imagewizard/image_disk_run_dlg.h"
#include "app/imagewizard/interface_dialog.h"
#include "app/imagewizard/sector_select_ctrl.h"
#include "recovery/rescue_imager.h"
#include "storage/storage_device.h"
#include "uicontrol/wizard/button_plus.h"

struct IMAGE_DISK_SUMMARY {
  char szSourceTitle[260];
  uint64_t u64TotalSectors;
  uint64_t u64FirstSector;
  uint64_t u64LastSector;
  char szImagePath[260];
  int nLevel;
};

// The region's sector count: its first and last sectors both belong to it.
inline uint64_t ImageRegionSectors(const IMAGE_DISK_SUMMARY& s) { return s.u64LastSector - s.u64FirstSector + 1; }

// Step 0.
class CImageDiskModeChooseDlg : public CInterfaceDialog {
 public:
  CImageDiskModeChooseDlg();
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* pMsg) override;
  BOOL IsAdvanced() const { return m_bAdvanced; }
  void ShowSource(LPCSTR title);

 protected:
  afx_msg void OnAdvanced();
  DECLARE_MESSAGE_MAP()

 private:
  BOOL m_bAdvanced = FALSE;
  CFont m_font;
};

// Step 1.
class CImageDiskDiskInfo : public CInterfaceDialog {
 public:
  CImageDiskDiskInfo();
  // With selected, the region shown is those sectors (a file selection's), not the whole region.
  void ShowSummary(const IMAGE_DISK_SUMMARY& summary,
                   const std::vector<RescueSpan>& selected = std::vector<RescueSpan>());
  void ShowLevel(int level);
  void SetPrevStep(int step) { m_nPrevStep = step; }
  int GetNextPage() override { return 5; }
  int GetPrevPage() override { return m_nPrevStep; }

 private:
  int m_nPrevStep = 2;
};

// The path rule, the browse button and the length check of both destination pages.
class CImageDiskPathPage : public CInterfaceDialog {
 public:
  CImageDiskPathPage(UINT nIDTemplate, int editId, int browseId);
  BOOL OnInitDialog() override;
  // The path after the path rule (the page keeps the result).
  CString GetPath();
  void SetPath(LPCSTR path);
  // The path the save dialog confirmed, with its overwrite prompt.
  const CString& GetBrowsedPath() const { return m_strBrowsed; }
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 protected:
  void OnBrowse();
  void OnPathChanged();
  int m_editId, m_browseId;
  CString m_strPath, m_strBrowsed;
  CButtonPlus m_browse;
  bool m_bUpdating = false;
};

// Step 2.
class CImageDiskPathChooseDlg : public CImageDiskPathPage {
 public:
  CImageDiskPathChooseDlg();
  int GetNextPage() override { return 1; }
  BOOL PreTranslateMessage(MSG* pMsg) override;
};

// Step 3.
class CImageDiskADPathChooseDlg : public CImageDiskPathPage {
 public:
  CImageDiskADPathChooseDlg();
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* pMsg) override;
  int GetNextPage() override { return 4; }
  void ReadCompression(int* method, int* level);
  uint32_t ReadSliceSize();
  bool ReadUsedFirst();
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 private:
  int m_nLevelIndex = 0, m_nSliceIndex = 0;
};

// Step 6.
class CImageDiskSuccessDlg : public CInterfaceDialog {
 public:
  CImageDiskSuccessDlg();
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* pMsg) override;
};

class CImageDiskMasterDlg : public CInterfaceDialog {
 public:
  CImageDiskMasterDlg(IStorageDevice* source, LPCSTR title, int heads, CWnd* pParent = nullptr);
  ~CImageDiskMasterDlg() override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* pMsg) override;
  void OnCancel() override;

  IMAGE_DISK_SUMMARY m_summary;
  BOOL bOpenInDeviceList = FALSE;

  // For tests and screenshots.
  int GetCurrentStep() const { return nCurrentStep; }
  CInterfaceDialog* GetPage(int step) { return m_pages[step]; }
  CDIskImagePublicDlg& Banner() { return m_banner; }
  CImageDiskRunDlg& RunPage() { return m_run; }
  CImageDiskSetRegionDlg& RegionPage() { return m_region; }
  CImageDiskPathChooseDlg& PathPage() { return m_path; }
  CImageDiskADPathChooseDlg& AdvancedPage() { return m_adPath; }
  uint32_t GetPartSectors() const { return m_nPartSectors; }
  int GetMethod() const { return m_nMethod; }
  int GetLevel() const { return m_nLevel; }
  bool GetUsedFirst() const { return m_bUsedFirst; }
  // Images only these sectors of the source (a file selection's), after the
  // metadata its file systems need to list them; the rest stays not tried.
  void SetFileAreas(const std::vector<RescueSpan>& spans) { m_fileAreas = spans; }
  const std::vector<RescueSpan>& GetFileAreas() const { return m_fileAreas; }

 protected:
  afx_msg void OnNext();
  afx_msg void OnBack();
  afx_msg void OnCancelButton();
  afx_msg void OnClose();
  afx_msg BOOL OnHelpInfo(HELPINFO* pHelpInfo);
  DECLARE_MESSAGE_MAP()

 private:
  void ShowStep(int step);
  void SetBannerTitle(UINT id);
  void TakeSettings();
  bool ReadRegion();
  bool CheckDestination(CImageDiskPathPage* page);
  bool TestWrite(const CString& path, const CString& browsedPath);
  void EndWizard();
  void FillSummary(int fromStep);
  void RunImaging();
  std::vector<RescueSpan> RegionSpans(const std::vector<RescueSpan>& spans) const;
  int StartWriter();
  int RescueAndWrite();
  // The success page names how many sectors could not be read, if any.
  void ShowUnreadableSectors();

  IStorageDevice* m_pSource;
  uint64_t m_u64SourceSectors;
  char m_szSourceTitle[260];
  int nHeads;
  int nCurrentStep = 0;
  DWORD dwFreeMB = 0;
  uint32_t m_nPartSectors = 0x7FFFF8;
  int m_nMethod = 0;
  int m_nLevel = -1;
  bool m_bUsedFirst = false;
  std::vector<RescueSpan> m_fileAreas;  // empty: the whole region
  CString m_strTitle;

  CDIskImagePublicDlg m_banner;
  CImageDiskModeChooseDlg m_welcome;
  CImageDiskDiskInfo m_info;
  CImageDiskPathChooseDlg m_path;
  CImageDiskADPathChooseDlg m_adPath;
  CImageDiskSetRegionDlg m_region;
  CImageDiskRunDlg m_run;
  CImageDiskSuccessDlg m_success;
  CInterfaceDialog* m_pages[7];
  CButtonPlus m_next, m_back, m_cancel;
  bool m_bEnded = false;
  bool m_outOfMemory = false;  // the last run stopped for want of memory
};
