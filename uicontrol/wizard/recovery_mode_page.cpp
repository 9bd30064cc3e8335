/*
 * Draws three mode buttons on a picture and turns a click into a recovery mode for the controller.
 * The constructor loads pictures and texts; OnCreate makes the button windows and gives each its
 * mode's title as prompt, with this page as receiver. ShowPrompt makes that title current and
 * RestorePrompt brings the default back; both invalidate the page, and the next erase runs
 * DrawPage, which finds the description by comparing the current title with the string table. A
 * click goes through ChooseMode, which sets the mode and then calls Next.
 */
#include "uicontrol/wizard/recovery_mode_page.h"

#include <cstdio>
#include <cstring>
#include <new>

BEGIN_MESSAGE_MAP(CRecoveryModeSelectPage, CWizardPage)
  ON_WM_CREATE()
  ON_BN_CLICKED(kModeDeletedButtonId, OnModeDeleted)
  ON_BN_CLICKED(kModeCompleteButtonId, OnModeComplete)
  ON_BN_CLICKED(kModePartitionButtonId, OnModePartition)
END_MESSAGE_MAP()

namespace {
// A string-table text in a heap buffer of exactly its length plus one.
char* LoadHeapString(UINT id) {
  CString s;
  if (!s.LoadString(id)) return nullptr;
  const int n = s.GetLength();
  // The zero fill supplies the terminator, since memcpy copies just the n characters. Null comes
  // back for a missing id and for a failed allocation alike.
  char* p = static_cast<char*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, n + 1));
  if (p) memcpy(p, static_cast<const char*>(s), n);
  return p;
}

void FreeHeapString(char*& p) {
  if (p) HeapFree(GetProcessHeap(), 0, p);
  p = nullptr;
}

int BitmapWidth(CBitmap* b) {
  if (!b || !b->GetSafeHandle()) return 0;
  BITMAP bm = {};
  b->GetBitmap(&bm);
  return bm.bmWidth;
}
}  // namespace

CRecoveryModeSelectPage::CRecoveryModeSelectPage()
    : m_pModePicture(nullptr),
      m_pCommentPicture(nullptr),
      m_pDeletedButton(nullptr),
      m_pCompleteButton(nullptr),
      m_pPartitionButton(nullptr),
      m_pszDefaultTitle(nullptr),
      m_pszCurrentTitle(nullptr),
      m_pszDefaultDescription(nullptr),
      m_pszDeletedDescription(nullptr),
      m_pszCompleteDescription(nullptr),
      m_pszPartitionDescription(nullptr),
      m_pController(nullptr),
      m_iInitResult(0) {
  do {
    m_pModePicture = new (std::nothrow) CBitmap;
    m_pCommentPicture = new (std::nothrow) CBitmap;
    m_pDeletedButton = new (std::nothrow) CButtonPlus(139, 140, 141, 0);
    m_pCompleteButton = new (std::nothrow) CButtonPlus(142, 143, 144, 0);
    m_pPartitionButton = new (std::nothrow) CButtonPlus(145, 146, 147, 0);
    if (!m_pModePicture || !m_pCommentPicture || !m_pDeletedButton || !m_pCompleteButton || !m_pPartitionButton) {
      m_iInitResult = 270;
      break;
    }
    if (!m_pModePicture->LoadBitmap(130) || !m_pCommentPicture->LoadBitmap(131)) {
      m_iInitResult = 271;
      break;
    }
    struct Text {
      char** slot;
      UINT id;
      int code;
    } texts[] = {{&m_pszDefaultTitle, 193, 272},      {&m_pszCurrentTitle, 193, 273},
                 {&m_pszDefaultDescription, 194, 274}, {&m_pszDeletedDescription, 195, 275},
                 {&m_pszCompleteDescription, 196, 276}, {&m_pszPartitionDescription, 197, 277}};
    for (const Text& t : texts) {
      *t.slot = LoadHeapString(t.id);
      if (!*t.slot) {
        m_iInitResult = t.code;
        // Leaves just the for loop, which is enough because nothing follows it in the do block.
        // Later slots stay null, as the initialiser list set them.
        break;
      }
    }
  } while (false);
  if (m_iInitResult != 0) {
    char text[128];
    // The code is printed in hex: a failed allocation, 270, reads 0x10e.
    snprintf(text, sizeof text, "Init CRecoveryModeSelectPage is false error=0x%x,GetLastError=%d", m_iInitResult,
             static_cast<int>(GetLastError()));
    AfxMessageBox(text);
  }
}

CRecoveryModeSelectPage::~CRecoveryModeSelectPage() {
  // The window goes first, taking the child buttons' windows with it while the CButtonPlus objects
  // still exist. The pointers below are null or owned here, so a page whose constructor stopped
  // partway is released the same way.
  if (GetSafeHwnd()) DestroyWindow();
  delete m_pModePicture;
  delete m_pCommentPicture;
  delete m_pDeletedButton;
  delete m_pCompleteButton;
  delete m_pPartitionButton;
  FreeHeapString(m_pszDefaultTitle);
  FreeHeapString(m_pszCurrentTitle);
  FreeHeapString(m_pszDefaultDescription);
  FreeHeapString(m_pszDeletedDescription);
  FreeHeapString(m_pszCompleteDescription);
  FreeHeapString(m_pszPartitionDescription);
}

CButtonPlus* CRecoveryModeSelectPage::GetModeButton(UINT nId) const {
  switch (nId) {
    case kModeDeletedButtonId:
      return m_pDeletedButton;
    case kModeCompleteButtonId:
      return m_pCompleteButton;
    case kModePartitionButtonId:
      return m_pPartitionButton;
  }
  return nullptr;
}

int CRecoveryModeSelectPage::OnCreate(LPCREATESTRUCT lpCreateStruct) {
  if (CWizardPage::OnCreate(lpCreateStruct) == -1) return -1;
  // These three ids must stay the ones GetCurrentDescription compares against: the prompt text is
  // what links a button to its description.
  CString prompts[3];
  prompts[0].LoadString(199);
  prompts[1].LoadString(200);
  prompts[2].LoadString(201);
  CButtonPlus* buttons[3] = {m_pDeletedButton, m_pCompleteButton, m_pPartitionButton};
  const UINT ids[3] = {kModeDeletedButtonId, kModeCompleteButtonId, kModePartitionButtonId};
  for (int i = 0; i < 3; ++i) {
    if (!buttons[i]) continue;
    buttons[i]->Create("", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(0, 0, 0, 0), this, ids[i]);
    buttons[i]->SetPrompt(this, prompts[i]);
  }
  return 0;
}

// Centres the picture but never starts left of the client area: a picture 600 wide sits at 100 in
// a client width of 800 and at 0 in 500. DrawPage and OnClientSize both use it, which keeps the
// buttons in place on the picture.
int CRecoveryModeSelectPage::PictureLeft(int iClientWidth, CBitmap* pBitmap) const {
  const int x = (iClientWidth - BitmapWidth(pBitmap)) / 2;
  return x > 0 ? x : 0;
}

void CRecoveryModeSelectPage::OnClientSize(int iClientWidth, int) {
  const int x0 = PictureLeft(iClientWidth, m_pModePicture);
  const int y0 = 0;
  if (m_pDeletedButton && m_pDeletedButton->GetSafeHwnd()) m_pDeletedButton->SetPosition(x0 + 80, y0 + 50);
  if (m_pCompleteButton && m_pCompleteButton->GetSafeHwnd()) m_pCompleteButton->SetPosition(x0 + 230, y0 + 50);
  if (m_pPartitionButton && m_pPartitionButton->GetSafeHwnd()) m_pPartitionButton->SetPosition(x0 + 370, y0 + 50);
}

// Matches by text, not by id, so two modes with equal titles would both get the first one's
// description.
CString CRecoveryModeSelectPage::GetCurrentDescription() const {
  const CString title(GetCurrentTitle());
  struct Pair {
    UINT titleId;
    const char* description;
  } pairs[] = {{198, m_pszDefaultDescription},
               {199, m_pszDeletedDescription},
               {200, m_pszCompleteDescription},
               {201, m_pszPartitionDescription}};
  for (const Pair& p : pairs) {
    CString s;
    s.LoadString(p.titleId);
    if (title == s) return CString(p.description ? p.description : "");
  }
  return CString();
}

void CRecoveryModeSelectPage::DrawPage(CDC* pDC) {
  CRect client;
  GetClientRect(&client);
  const int x0 = PictureLeft(client.Width(), m_pModePicture);
  if (m_pModePicture && m_pModePicture->GetSafeHandle())
    DrawBitmap(pDC->GetSafeHdc(), static_cast<HBITMAP>(m_pModePicture->GetSafeHandle()),
               CRect(x0, client.top, client.right, client.bottom));
  const int x1 = PictureLeft(client.Width(), m_pCommentPicture);
  if (m_pCommentPicture && m_pCommentPicture->GetSafeHandle())
    DrawBitmap(pDC->GetSafeHdc(), static_cast<HBITMAP>(m_pCommentPicture->GetSafeHandle()),
               CRect(x1, 190, client.right, client.bottom));
  pDC->SetBkColor(RGB(239, 235, 239));
  // With the comment picture at x1 = 100, t.left is 165 and the frame runs from 125 to 745 across
  // and from 206 to 308 down.
  CRect t(x1 + 65, 198, client.right - 65, client.bottom - 8);
  POINT frame[5] = {{t.left - 40, t.top + 8},
                    {t.left - 40, t.top + 110},
                    {t.left + 580, t.top + 110},
                    {t.left + 580, t.top + 8},
                    {t.left - 40, t.top + 8}};
  pDC->Polyline(frame, 5);
  pDC->DrawText(GetCurrentTitle(), -1, &t, 0);

  CFont font;
  font.CreatePointFont(100, "Arial", pDC);
  CFont* oldFont = pDC->SelectObject(&font);
  pDC->SetBkMode(TRANSPARENT);
  CString description = GetCurrentDescription();
  if (!description.IsEmpty()) {
    CRect d(t.left - 20, t.top + 30, t.left + 580, t.top + 110);
    pDC->DrawText(description, -1, &d, DT_WORDBREAK);
  }
  // The DC must let go of the font before its destructor deletes it on return.
  pDC->SelectObject(oldFont);
}

// Copies before it frees, so pszTitle may point into the current title, and a failed allocation
// leaves the old title in place. pszTitle must not be null.
void CRecoveryModeSelectPage::SetCurrentTitle(const char* pszTitle) {
  const size_t n = strlen(pszTitle);
  char* p = static_cast<char*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, n + 1));
  if (!p) return;
  memcpy(p, pszTitle, n);
  FreeHeapString(m_pszCurrentTitle);
  m_pszCurrentTitle = p;
}

void CRecoveryModeSelectPage::ShowPrompt(UINT, const CString& strPromptText) {
  SetCurrentTitle(strPromptText);
  // TRUE asks for an erase, and the erase is where the page is painted; with FALSE the old title
  // would stay on screen.
  Invalidate(TRUE);
}

// The default title is copied, not shared, because the two buffers are freed separately.
void CRecoveryModeSelectPage::RestorePrompt(UINT) {
  SetCurrentTitle(m_pszDefaultTitle ? m_pszDefaultTitle : "");
  Invalidate(TRUE);
}

// Without a controller, or with one that does not take a mode, a click does nothing. The mode is
// set before Next, so the controller has it when it moves on.
void CRecoveryModeSelectPage::ChooseMode(RECOVERY_MODE eMode) {
  IRecoveryModeSelectController* c = dynamic_cast<IRecoveryModeSelectController*>(m_pController);
  if (!c) return;
  c->SetRecoveryMode(eMode);
  c->Next();
}

void CRecoveryModeSelectPage::OnModeDeleted() { ChooseMode(RECOVERY_MODE_DELETED); }
void CRecoveryModeSelectPage::OnModeComplete() { ChooseMode(RECOVERY_MODE_COMPLETE); }
void CRecoveryModeSelectPage::OnModePartition() { ChooseMode(RECOVERY_MODE_PARTITION); }
