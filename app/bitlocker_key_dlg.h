// The window's way to a BitLocker volume's key: a dialog for the recovery
// password (in its 8 groups), the password or a startup key file (.BEK),
// asked when a locked volume is chosen and again after a wrong key. What is
// typed stays in the dialog's edits (password style) and the secrets the
// engine is given; both are wiped once the volume opened or the user gave up.
#pragma once
#include <string>

#include "platform/afx/afxwin.h"
#include "storage/volumes/bitlocker_unlock.h"

class CBitLockerKeyDlg : public CDialog {
 public:
  CBitLockerKeyDlg(const BitLockerMetadata& m, BitLockerUnlock why, CWnd* pParent = nullptr);
  ~CBitLockerKeyDlg() override;
  // What was entered; only after IDOK.
  BitLockerSecrets m_secrets;

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void OnBrowse();
  void OnGroupChange(UINT id);
  DECLARE_MESSAGE_MAP()

 private:
  void ClearEdits();
  void Tell(UINT id);
  std::string m_volume;
  BitLockerUnlock m_why;
  bool m_spreading;
};

// The resource text for an unlock result (the engine's own words, kept in
// the program's string table).
UINT BitLockerMessageId(BitLockerUnlock why);

// Asks with the dialog above, owned by a window.
class CBitLockerDialogPrompt : public IBitLockerKeyPrompt {
 public:
  explicit CBitLockerDialogPrompt(CWnd* owner) : m_owner(owner) {}
  bool AskKey(const BitLockerMetadata& m, BitLockerUnlock why, BitLockerSecrets* out) override;
  int Asked() const { return m_asked; }

 private:
  CWnd* m_owner;
  int m_asked = 0;
};

// Opens the BitLocker volumes of *device for the scans and the trees, asking
// with the key dialog: *device becomes the decrypted view (the volume itself,
// or the disk with its BitLocker partitions decrypted in place), which owns
// the device before. False only when *device is itself a BitLocker volume
// that stays locked (cancelled, or it cannot open: said in a box); *device
// is then unchanged.
bool UnlockBitLockerDevice(IStorageDevice** device, CWnd* owner);
// Whether the device is a BitLocker volume that is not unlocked.
bool IsLockedBitLocker(IStorageDevice* device);
