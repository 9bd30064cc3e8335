/*
 * Asks the user for the key of a BitLocker volume and passes it to the code that opens the volume.
 * UnlockBitLockerDevice registers a prompt for the length of one OpenBitLockerScanView call; its
 * AskKey runs the dialog and copies the secrets out. The dialog takes a recovery password in
 * groups, a password or a key file and checks only their form; whether a key fits is decided by
 * the opener. Text from the edits passes through buffers that are overwritten after use, and both
 * OK and Cancel blank the edits.
 */
#include "app/bitlocker_key_dlg.h"

#include <cstring>
#include <vector>

#include "app/resource_text.h"
#include "platform/afx/afxdlgs.h"
#include "res/resource.h"
#include "storage/volumes/bitlocker_disk_view.h"
#include "storage/volumes/bitlocker_keys.h"
#include "storage/volumes/bitlocker_metadata.h"

namespace {

// The group edits must have consecutive ids, as the loops reach them by adding to the first one.
const int kGroups = IDC_BLK_GROUP_LAST - IDC_BLK_GROUP_FIRST + 1;
// A startup key file is a few hundred bytes; anything this big is none.
const DWORD kMaxKeyFile = 64 * 1024;

// An edit's text as UTF-8, read into memory that is wiped here.
std::string EditText(HWND edit) {
  const int n = ::GetWindowTextLengthW(edit);
  if (n <= 0) return std::string();
  std::vector<wchar_t> wide(size_t(n) + 1, 0);
  ::GetWindowTextW(edit, wide.data(), n + 1);
  // The length of -1 makes the count include the final zero: "abc" gives 4 bytes, and the string
  // is cut back to 3 after the conversion. A count of 1 is therefore empty text.
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), -1, nullptr, 0, nullptr, nullptr);
  std::string out;
  if (bytes > 1) {
    out.resize(size_t(bytes));
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), -1, &out[0], bytes, nullptr, nullptr);
    out.resize(size_t(bytes) - 1);
  }
  WipeSecretBytes(wide.data(), wide.size() * sizeof(wchar_t));
  return out;
}

// The group's own rule: 6 digits, a multiple of 11 below 11 x 65536.
bool GroupValid(const std::string& g) {
  if (g.size() != 6) return false;
  unsigned long v = 0;
  for (char c : g) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + unsigned(c - '0');
  }
  // 720885 is 11 x 65535, the highest group allowed; 720896 is a multiple of 11 too, but already
  // too large. 123456 leaves a remainder of 3 and fails.
  return v % 11 == 0 && v < 720896;
}

// An empty file, one over the limit and a short read all fail. The buffer may hold part of the
// file by then, so the caller clears it, as OnOK does through Wipe.
bool ReadKeyFile(const char* path, std::vector<uint8_t>* out) {
  HANDLE h = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const DWORD size = ::GetFileSize(h, nullptr);
  bool ok = size != INVALID_FILE_SIZE && size > 0 && size <= kMaxKeyFile;
  if (ok) {
    out->assign(size, 0);
    DWORD got = 0;
    ok = ::ReadFile(h, out->data(), size, &got, nullptr) && got == size;
  }
  ::CloseHandle(h);
  return ok;
}

}  // namespace

UINT BitLockerMessageId(BitLockerUnlock why) {
  switch (why) {
    case kUnlockWrongKey: return IDS_BITLOCKER_WRONG_KEY;
    case kUnlockBadRecoveryText: return IDS_BITLOCKER_BAD_RECOVERY;
    case kUnlockBadKeyFile: return IDS_BITLOCKER_BAD_KEY_FILE;
    case kUnlockTpmOnly: return IDS_BITLOCKER_TPM_ONLY;
    case kUnlockDamaged: return IDS_BITLOCKER_DAMAGED;
    case kUnlockUnsupported: return IDS_BITLOCKER_UNSUPPORTED;
    // Any other reason, a first request among them, simply asks for a key.
    default: return IDS_BITLOCKER_NEEDS_KEY;
  }
}

BEGIN_MESSAGE_MAP(CBitLockerKeyDlg, CDialog)
  ON_BN_CLICKED(IDC_BLK_BROWSE, OnBrowse)
  ON_CONTROL_RANGE(EN_CHANGE, IDC_BLK_GROUP_FIRST, IDC_BLK_GROUP_LAST, OnGroupChange)
END_MESSAGE_MAP()

CBitLockerKeyDlg::CBitLockerKeyDlg(const BitLockerMetadata& m, BitLockerUnlock why, CWnd* pParent)
    : CDialog(IDD_BITLOCKER_KEY, pParent), m_volume(BitLockerRowText(m)), m_why(why), m_spreading(false) {}

CBitLockerKeyDlg::~CBitLockerKeyDlg() { m_secrets.Wipe(); }

BOOL CBitLockerKeyDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetDlgItemText(IDC_BLK_MESSAGE, LoadResourceText(BitLockerMessageId(m_why)));
  SetDlgItemText(IDC_BLK_VOLUME, m_volume.c_str());
  return TRUE;
}

void CBitLockerKeyDlg::Tell(UINT id) { SetDlgItemText(IDC_BLK_MESSAGE, LoadResourceText(id)); }

// Typing runs on to the next group once one holds its 6 digits; a whole
// recovery password pasted into a group is spread over the groups.
void CBitLockerKeyDlg::OnGroupChange(UINT id) {
  // Setting an edit's text below raises this same notification again; the flag keeps those nested
  // calls from spreading digits a second time.
  if (m_spreading) return;
  HWND edit = ::GetDlgItem(m_hWnd, int(id));
  std::string text = EditText(edit);
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits += c;
  // Only digits were kept, so a difference in length means that something else was typed or
  // pasted.
  const bool separators = digits.size() != text.size();
  WipeSecretBytes(&text[0], text.size());
  if (digits.size() > 6) {
    m_spreading = true;
    int at = int(id);
    // Starts at the group pasted into and stops at the last one. 48 digits pasted into the first
    // group fill eight groups of 6; digits beyond the last group are dropped.
    for (size_t i = 0; i < digits.size() && at <= IDC_BLK_GROUP_LAST; i += 6, ++at) {
      std::string part = digits.substr(i, 6);
      ::SetWindowTextA(::GetDlgItem(m_hWnd, at), part.c_str());
      WipeSecretBytes(&part[0], part.size());
    }
    m_spreading = false;
    ::SetFocus(::GetDlgItem(m_hWnd, at <= IDC_BLK_GROUP_LAST ? at : IDC_BLK_GROUP_LAST));
  } else {
    if (separators) {
      // A dash or blank typed between groups is no digit of either.
      m_spreading = true;
      ::SetWindowTextA(edit, digits.c_str());
      ::SendMessageA(edit, EM_SETSEL, WPARAM(digits.size()), LPARAM(digits.size()));
      m_spreading = false;
    }
    // The focus test keeps the caret in place when the text was changed by something other than
    // typing in this edit.
    if (digits.size() == 6 && int(id) < IDC_BLK_GROUP_LAST && ::GetFocus() == edit)
      ::SetFocus(::GetDlgItem(m_hWnd, int(id) + 1));
  }
  WipeSecretBytes(&digits[0], digits.size());
}

void CBitLockerKeyDlg::OnBrowse() {
  CFileDialog dlg(TRUE, "bek", nullptr, OFN_HIDEREADONLY | OFN_FILEMUSTEXIST,
                  LoadResourceText(IDS_BITLOCKER_KEY_FILE_FILTER), this);
  if (dlg.DoModal() != IDOK) return;
  SetDlgItemText(IDC_BLK_KEY_FILE, dlg.GetPathName());
}

void CBitLockerKeyDlg::ClearEdits() {
  // Overwritten before emptied, so the edit's buffer keeps no digit.
  for (int id = IDC_BLK_GROUP_FIRST; id <= IDC_BLK_PASSWORD; ++id) {
    HWND edit = ::GetDlgItem(m_hWnd, id);
    const int n = ::GetWindowTextLengthW(edit);
    // The blanks are as many as the characters they replace.
    if (n > 0) ::SetWindowTextA(edit, std::string(size_t(n), ' ').c_str());
    ::SetWindowTextA(edit, "");
  }
}

void CBitLockerKeyDlg::OnOK() {
  // Drops what an earlier, refused press of OK may have left behind.
  m_secrets.Wipe();
  std::string recovery;
  // Eight groups of 6 digits with seven dashes take 55 characters, so joining them does not move
  // the string and leave an unwiped copy behind.
  recovery.reserve(8 * 7);
  int filled = 0;
  for (int i = 0; i < kGroups; ++i) {
    std::string g = EditText(::GetDlgItem(m_hWnd, IDC_BLK_GROUP_FIRST + i));
    if (!g.empty()) ++filled;
    // Judged before the wipe below, which overwrites the digits but leaves the string's length, so
    // the empty test afterwards still holds.
    const bool valid = GroupValid(g);
    if (!recovery.empty()) recovery += '-';
    recovery += g;
    WipeSecretBytes(&g[0], g.size());
    if (!g.empty() && !valid) {
      WipeSecretBytes(&recovery[0], recovery.size());
      Tell(IDS_BITLOCKER_BAD_RECOVERY);
      GotoDlgCtrl(GetDlgItem(IDC_BLK_GROUP_FIRST + i));
      return;
    }
  }
  // No groups at all is fine, since a password or key file may be given instead; some but not all
  // is refused.
  if (filled > 0 && filled < kGroups) {
    WipeSecretBytes(&recovery[0], recovery.size());
    Tell(IDS_BITLOCKER_BAD_RECOVERY);
    return;
  }
  if (filled == kGroups) m_secrets.recoveryPassword = recovery;
  WipeSecretBytes(&recovery[0], recovery.size());
  m_secrets.password = EditText(::GetDlgItem(m_hWnd, IDC_BLK_PASSWORD));
  CString path;
  // The path is optional, but once given the file must be readable, even if another key was
  // entered.
  GetDlgItemText(IDC_BLK_KEY_FILE, path);
  if (!path.IsEmpty() && !ReadKeyFile(path, &m_secrets.keyFile)) {
    m_secrets.Wipe();
    Tell(IDS_BITLOCKER_BAD_KEY_FILE);
    return;
  }
  // The dialog stays open until at least one kind of key is present.
  if (m_secrets.Empty()) {
    Tell(IDS_BITLOCKER_NO_KEY_GIVEN);
    return;
  }
  // Reached only when everything was accepted; after an error the user's entries stay for
  // correction.
  ClearEdits();
  EndDialog(IDOK);
}

void CBitLockerKeyDlg::OnCancel() {
  ClearEdits();
  m_secrets.Wipe();
  CDialog::OnCancel();
}

bool CBitLockerDialogPrompt::AskKey(const BitLockerMetadata& m, BitLockerUnlock why, BitLockerSecrets* out) {
  // Counts each time the user is asked, cancelled dialogs included.
  ++m_asked;
  CBitLockerKeyDlg dlg(m, why, m_owner);
  if (dlg.DoModal() != IDOK) return false;
  *out = dlg.m_secrets;  // the dialog wipes its own copy as it goes
  return true;
}

// A null device counts as not locked.
bool IsLockedBitLocker(IStorageDevice* device) { return device && IsBitLockerVolume(device, 0); }

bool UnlockBitLockerDevice(IStorageDevice** device, CWnd* owner) {
  // Without a device there is nothing to unlock, which counts as success.
  if (!*device) return true;
  CBitLockerDialogPrompt prompt(owner);
  // The prompt lives on this stack frame, so the former one must be put back before returning.
  IBitLockerKeyPrompt* before = SetBitLockerKeyPrompt(&prompt);
  int locked = 0;
  bool volumeLocked = false;
  BitLockerUnlock why = kUnlockOpened;
  IStorageDevice* view = OpenBitLockerScanView(*device, &locked, &volumeLocked, &why);
  SetBitLockerKeyPrompt(before);
  // On success the caller's pointer is replaced by the view; otherwise it stays as it was.
  if (view) *device = view;
  // A volume that could not even be asked for (damaged, an unknown method) is said so.
  if (locked > 0 && (why == kUnlockDamaged || why == kUnlockUnsupported))
    AfxMessageBox(LoadResourceText(BitLockerMessageId(why)), MB_OK | MB_ICONEXCLAMATION);
  // Only the volume flag decides the result, so a locked count above zero alone does not make this
  // fail.
  return !volumeLocked;
}
