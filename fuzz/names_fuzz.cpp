// Names from hostile disks: UTF-16 fields with unpaired surrogates, NULs
// and any length, and byte names that are no UTF-8. The tree's form must
// round-trip, what is shown must be UTF-8, and a mended component must stay
// one harmless component.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/recovery_fuzz.h"
#include "platform/name_text.h"
#include "recovery/file_saver.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool IsUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    size_t n = b < 0x80                 ? 1
               : b >= 0xC2 && b <= 0xDF ? 2
               : b >= 0xE0 && b <= 0xEF ? 3
               : b >= 0xF0 && b <= 0xF4 ? 4
                                        : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    if (n == 3) {
      const unsigned c = (b & 0x0Fu) << 12 | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6;
      if (c < 0x800 || (c >= 0xD800 && c < 0xE000)) return false;
    }
    i += n;
  }
  return true;
}

void CheckComponent(const char* name) {
  const std::string c = CleanNameComponent(name);
  Check(!c.empty() && c != "." && c != "..");
  Check(c.find_first_of("\\/:*?\"<>|") == std::string::npos);
  for (unsigned char b : c) Check(b >= 0x20);
  Check(c.back() != '.' && c.back() != ' ');
  Check(IsWellFormedName(c.data(), c.size()));
  const WideText w = NameToWide(c);
  for (WCHAR u : w) Check(u >= 0x20);
}

}  // namespace

// First byte even: the rest as UTF-16LE units (an NTFS or exFAT name field of
// any length); odd: the rest as an ext name's bytes.
extern "C" int LLVMFuzzerTestNames(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if ((data[0] & 1) == 0) {
    std::vector<uint16_t> units((size - 1) / 2);
    for (size_t i = 0; i < units.size(); ++i) units[i] = uint16_t(data[1 + 2 * i] | data[2 + 2 * i] << 8);
    const std::string name = NameFromUtf16(units.data(), units.size());
    Check(std::strlen(name.c_str()) == name.size());  // no NUL inside
    Check(IsWellFormedName(name.data(), name.size()));
    const WideText back = NameToWide(name);
    Check(back.size() == units.size());
    for (size_t i = 0; i < units.size(); ++i) Check(back[i] == units[i]);
    Check(NameFromWide(back) == name);
    Check(IsUtf8(NameForDisplay(name.c_str())));
    CheckComponent(name.c_str());
  } else {
    const std::string name(reinterpret_cast<const char*>(data + 1), size - 1);
    Check(IsUtf8(NameForDisplay(name.c_str())));
    (void)NameToAnsi(name.c_str());
    CheckComponent(name.c_str());
  }
  return 0;
}

#ifdef LMX_NAMES_FUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return LLVMFuzzerTestNames(data, size); }
#endif
