// Docuspan.exe, the office viewer the preview starts on Word and Excel
// files: started with one argument "path|name" (split at the first "|"),
// read from the wide command line, so both may be in any script.
// Appends the argument as received, one line in UTF-8, to "Docuspan.log" beside
// itself, and shows a window titled "<name> - Docuspan" (or "Docuspan" for
// an empty name) with the document's text, read-only, until it is closed: a
// Word document's paragraphs, or each sheet of a workbook with its cells; a
// file it cannot read shows its path and why.
#include <windows.h>
// windows.h first
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/common/program_folder.h"
#include "tools/docuspan/office_text.h"

using lmx_tools::ProgramFolder;

namespace {

const int kTextId = 100;
// Previews are limited far below this; a bigger file is not read at all.
const DWORD kMaxFileBytes = 512u << 20;

HFONT g_font = nullptr;

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
  return out;
}

// The first argument as the runtime would split the line, in UTF-16.
std::wstring Argument() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  const std::wstring arg = argv && argc >= 2 ? argv[1] : L"";
  if (argv) LocalFree(argv);
  return arg;
}

void AppendLog(const std::wstring& line) {
  HANDLE f = CreateFileW((ProgramFolder() + L"Docuspan.log").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  const std::string data = Utf8(line) + "\r\n";
  DWORD written = 0;
  WriteFile(f, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
  CloseHandle(f);
}

// The file's bytes, or false with the reason it cannot be read.
bool ReadDocument(const std::wstring& path, std::vector<uint8_t>* bytes, std::string* reason) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    *reason = "The file cannot be opened.";
    return false;
  }
  LARGE_INTEGER size = {};
  bool ok = GetFileSizeEx(f, &size) != FALSE;
  if (ok && size.QuadPart > kMaxFileBytes) {
    CloseHandle(f);
    *reason = "The file is too large to show.";
    return false;
  }
  if (ok) {
    bytes->resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    ok = bytes->empty() || (ReadFile(f, bytes->data(), static_cast<DWORD>(bytes->size()), &got, nullptr) &&
                            got == bytes->size());
  }
  CloseHandle(f);
  if (!ok) *reason = "The file cannot be read.";
  return ok;
}

// The text shown, UTF-16 with CR LF line ends.
std::wstring ShownText(const std::wstring& path) {
  std::vector<uint8_t> bytes;
  std::string reason;
  docuspan::OfficeText text;
  if (ReadDocument(path, &bytes, &reason)) {
    text = docuspan::ExtractOfficeText(bytes.data(), bytes.size());
  } else {
    text.reason = reason;
  }
  // The document's text is in UTF-8.
  std::wstring shown;
  const std::vector<std::string> lines = docuspan::ViewerLines(text, std::string());
  if (text.kind == docuspan::OfficeText::kUnread) shown = path + L"\r\n";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (text.kind == docuspan::OfficeText::kUnread && i == 0) continue;  // the path, shown above
    const std::string& line = lines[i];
    if (!line.empty()) {
      const int n = MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0);
      if (n > 0) {
        std::wstring w(static_cast<size_t>(n), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), &w[0], n);
        shown += w;
      }
    }
    if (i + 1 < lines.size()) shown += L"\r\n";
  }
  return shown;
}

// One tab stop interval wide enough for the widest field that a tab ends
// (at most 300 pixels), so a sheet's columns line up.
void SetColumnStops(HWND text, HFONT font, const std::wstring& shown) {
  HDC dc = GetDC(text);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW tm = {};
  GetTextMetricsW(dc, &tm);
  LONG widest = 0;
  size_t start = 0;
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] == L'\r' || shown[i] == L'\n') {
      start = i + 1;
    } else if (shown[i] == L'\t') {
      SIZE size = {0, 0};
      if (i > start && GetTextExtentPoint32W(dc, shown.c_str() + start, static_cast<int>(i - start), &size))
        widest = std::max(widest, std::min<LONG>(size.cx, 300));
      start = i + 1;
    }
  }
  SelectObject(dc, old);
  ReleaseDC(text, dc);
  if (widest == 0 || tm.tmAveCharWidth <= 0) return;
  // Tab stops are in quarters of the average character width.
  int stop = static_cast<int>((widest + 2 * tm.tmAveCharWidth) * 4 / tm.tmAveCharWidth);
  SendMessageW(text, EM_SETTABSTOPS, 1, reinterpret_cast<LPARAM>(&stop));
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_SIZE: {
      HWND text = GetDlgItem(hwnd, kTextId);
      if (text) MoveWindow(text, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
      return 0;
    }
    case WM_SETFOCUS:
      if (HWND text = GetDlgItem(hwnd, kTextId)) SetFocus(text);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  const std::wstring arg = Argument();
  AppendLog(arg);
  const size_t bar = arg.find(L'|');
  const std::wstring path = bar == std::wstring::npos ? arg : arg.substr(0, bar);
  const std::wstring name = bar == std::wstring::npos ? std::wstring() : arg.substr(bar + 1);
  const std::wstring title = name.empty() ? L"Docuspan" : name + L" - Docuspan";
  const std::wstring shown = ShownText(path);

  WNDCLASSW wc = {};
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = L"DocuspanViewer";
  RegisterClassW(&wc);
  HWND hwnd = CreateWindowW(L"DocuspanViewer", title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 640,
                            480, nullptr, nullptr, instance, nullptr);
  if (!hwnd) return 1;
  RECT client;
  GetClientRect(hwnd, &client);
  HWND text = CreateWindowExW(0, L"EDIT", L"",
                              WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_READONLY |
                                  ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_NOHIDESEL,
                              0, 0, client.right, client.bottom, hwnd,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(kTextId)), instance, nullptr);
  if (text) {
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof metrics;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
      g_font = CreateFontIndirectW(&metrics.lfMessageFont);
    HFONT font = g_font ? g_font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    SendMessageW(text, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
    SendMessageW(text, EM_SETLIMITTEXT, 0x7FFFFFFE, 0);
    SetColumnStops(text, font, shown);
    SetWindowTextW(text, shown.c_str());
  }
  ShowWindow(hwnd, show == SW_HIDE ? SW_SHOWNORMAL : show);
  UpdateWindow(hwnd);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (g_font) DeleteObject(g_font);
  return 0;
}
