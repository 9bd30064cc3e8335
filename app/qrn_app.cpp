/*
 * Starts and ends the application. InitInstance opens the log first so that later steps can write
 * to it, brings up the rich edit, common control, OLE and GDI+ libraries, then builds the main
 * frame through CreateMainFrame and hands over to OnFrameReady. CreateMainFrame registers the
 * wizard controllers and the dialog runners before the frame exists, and ExitInstance shuts GDI+
 * down with the token kept from start-up.
 */
#include "app/qrn_app.h"

#include <gdiplus.h>

#include <cstdlib>

#include "app/controller/wizard_controllers.h"
#include "app/findsearch/search_file_dlg.h"
#include "app/main_frame.h"
#include "app/preview/preview_runner.h"
#include "app/wizard/build_directory_dlg.h"
#include "app/wizard/preview_copy.h"
#include "app/shell_dialogs.h"
#include "app/startup.h"
#include "platform/kelmtrace/kelmtrace.h"
#include "platform/memory_use.h"
#include "uicontrol/fileselectcontrol/browser_runners.h"
#include "uicontrol/public/trace.h"

BEGIN_MESSAGE_MAP(CQRNApp, CWinApp)
  ON_COMMAND(ID_APP_ABOUT, OnAppAbout)
END_MESSAGE_MAP()

namespace {
void RunAboutBox() {
  CAboutProfessionalDlg dlg;
  dlg.DoModal();
}
}  // namespace

CQRNApp::CQRNApp() : m_gdiplusToken(0) {}

CMainFrame* CreateMainFrame() {
  RegisterWizardControllers();
  SetStateProgressDialog(GetStateProgressDialog());
  SetAboutBoxRunner(RunAboutBox);
  SetAttributesStatesRunner(RunAttributesStates);
  SetFolderWaitBox(OpenFolderToggleWaitBox, CloseFolderToggleWaitBox);
  CMainFrame* frame = new CMainFrame;
  CWinThread* thread = AfxGetThread();
  // The thread's main window is set before LoadFrame, so code that runs while the frame is being
  // created can already find it there. A failed creation takes the pointer back, as the object is
  // gone by then.
  if (thread) thread->m_pMainWnd = frame;
  if (!frame->LoadFrame(128, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, nullptr, nullptr)) {
    if (thread) thread->m_pMainWnd = nullptr;
    return nullptr;  // a frame that failed to create has deleted itself
  }
  frame->SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(128))));
  frame->ShowWindow(SW_SHOW);
  frame->UpdateWindow();
  return frame;
}

BOOL CQRNApp::InitInstance() {
  StartActivityLog();
  LMX_TRACE_FUNCTION();
  // Ceilings on single operations' memory ("search=BYTES,save=BYTES"), to
  // try one that runs out of it.
  if (const char* limits = std::getenv("LMX_MEMORY_LIMIT"))
    if (!lmx::SetMemoryUseLimits(limits)) LogInfo("LMX_MEMORY_LIMIT not understood: %s", limits);
  AfxInitRichEdit();
  INITCOMMONCONTROLSEX icc = {8, 255};
  InitCommonControlsEx(&icc);
  CWinApp::InitInstance();
  if (!AfxOleInit()) return FALSE;
  Gdiplus::GdiplusStartupInput input;
  Gdiplus::GdiplusStartup(&m_gdiplusToken, &input, nullptr);
  // Preview shows the copy in the RTF, office or preview dialog.
  SetPreviewViewerRunner(RunPreviewViewer);
  SetRegistryKey("Local AppWizard-Generated Applications");
  CMainFrame* frame = CreateMainFrame();
  if (!frame) return FALSE;
  OnFrameReady();
  return TRUE;
}

int CQRNApp::ExitInstance() {
  // A zero token means start-up ended before GDI+ was started, for example when OLE failed to
  // initialise.
  if (m_gdiplusToken) Gdiplus::GdiplusShutdown(m_gdiplusToken);
  return CWinApp::ExitInstance();
}

void CQRNApp::OnAppAbout() {
  CAboutDlg dlg;
  dlg.DoModal();
}
