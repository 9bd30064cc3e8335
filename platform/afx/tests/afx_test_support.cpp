/*
 * Prepares the process that the framework tests share: common controls are initialised, and a
 * message box hook is installed that records a test failure and answers IDCANCEL. PumpPending
 * empties the message queue within a fixed limit. A MessageBoxRecorder swaps in its own hook and
 * restores the previous one on destruction, so nested recorders must end in reverse order.
 */
#include "afx_test_support.h"

#include <gtest/gtest.h>

// The application object every framework test runs under.
CWinApp theTestApp("AfxTests");

namespace {
// Tests must never block on a real message box: fail loudly instead.
class AfxEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    INITCOMMONCONTROLSEX icc = {sizeof(icc), 0xFF};
    InitCommonControlsEx(&icc);
    AfxSetMessageBoxHook([](HWND, LPCSTR text, LPCSTR, UINT) {
      ADD_FAILURE() << "unexpected message box: " << text;
      return IDCANCEL;
    });
  }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new AfxEnvironment);
}  // namespace

void PumpPending() {
  MSG msg;
  for (int i = 0; i < 10000 && ::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
    // The quit message has already been removed from the queue, so it is dropped here.
    if (msg.message == WM_QUIT) break;
    if (!AfxPreTranslateMessage(&msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageA(&msg);
    }
  }
}

MessageBoxRecorder::MessageBoxRecorder(int answer) : m_answer(answer) {
  // The hook captures this, so the recorder must stay in place while its hook is installed.
  m_old = AfxSetMessageBoxHook([this](HWND, LPCSTR text, LPCSTR caption, UINT type) {
    boxes.push_back({text ? text : "", caption ? caption : "", type});
    return m_answer;
  });
}
MessageBoxRecorder::~MessageBoxRecorder() { AfxSetMessageBoxHook(std::move(m_old)); }
