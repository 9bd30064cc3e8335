// A push button drawn from four bitmaps (normal, hover, pushed, disabled)
// with its own hover tracking and an optional hover prompt.
#pragma once
#include "platform/afx/afxwin.h"
#include "uicontrol/public/public_api.h"

// Receiver of a button's hover prompt.
class IButtonPromptChange {
 public:
  // Virtual, so that deleting a receiver through this interface runs the destructor of the
  // implementing class.
  virtual ~IButtonPromptChange() {}
  // The control ID tells a receiver that serves several buttons which of them the call concerns.
  virtual void ShowPrompt(UINT nCtrlID, const CString& strPromptText) = 0;
  virtual void RestorePrompt(UINT nCtrlID) = 0;
};

class CButtonPlus : public CButton {
  DECLARE_DYNAMIC(CButtonPlus)

 public:
  CButtonPlus();
  CButtonPlus(UINT uNormal, UINT uHover, UINT uPush, UINT uDisable);
  ~CButtonPlus() override;

  int InitMembers();
  void OwerLoadBitmap(UINT uNormal, UINT uHover, UINT uPush, UINT uDisable);
  void SetPrompt(IButtonPromptChange* pPromptReceiver, const CString& strPromptText);
  void SetPosition(int x, int y);
  CSize GetBitmapSize();

  BOOL IsHovering() const { return m_bHover; }
  // Returns the button's own pointer, not a copy: callers must not free it, or use it once the
  // button is gone.
  const char* GetPromptText() const { return m_pszPrompt; }

  BOOL PreCreateWindow(CREATESTRUCT& cs) override;
  void PreSubclassWindow() override;
  // Windows asks for this drawing only when the button has the BS_OWNERDRAW style, which
  // CDeviceSelectPage::AddButton passes to Create.
  void DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct) override;

 protected:
  afx_msg void OnMouseMove(UINT nFlags, CPoint point);
  afx_msg LRESULT OnMouseHover(WPARAM wParam, LPARAM lParam);
  afx_msg LRESULT OnMouseLeave(WPARAM wParam, LPARAM lParam);
  afx_msg void OnLButtonUp(UINT nFlags, CPoint point);
  afx_msg BOOL OnEraseBkgnd(CDC* pDC);
  afx_msg BOOL OnSetCursor(CWnd* pWnd, UINT nHitTest, UINT message);
  DECLARE_MESSAGE_MAP()

 private:
  int m_iInitResult;
  CMaskedBitmap* m_pNormal;
  CMaskedBitmap* m_pHover;
  CMaskedBitmap* m_pPush;
  CMaskedBitmap* m_pDisable;
  BOOL m_bHover;
  BOOL m_bTracking;
  IButtonPromptChange* m_pPromptReceiver;
  char* m_pszPrompt;
};
