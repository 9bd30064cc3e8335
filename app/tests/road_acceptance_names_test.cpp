// Names in every script through the real program (see road_acceptance.h):
// the NTFS, exFAT and ext4 volumes of make-names, each opened from a folder
// named in Cyrillic and Chinese with Ctrl+O on page 2 (the path typed into
// the wide file dialog in UTF-16), scanned, built and saved whole. Every
// file `fls` lists is saved under its own name in its folder at its depth,
// each component mended only as Windows needs, with its content; two names
// that differ only by case share a folder on a destination that ignores
// case, so one of them is saved under a name of its own beside the other.
// Prints the counts per script beside tsk_recover's.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/tests/road_acceptance.h"
#include "platform/name_text.h"
#include "platform/testsupport/testsupport.h"

namespace roadtest {
namespace {

const char kImageFolder[] = "\xD0\xA2\xD0\xBE\xD0\xBC\xD0\xB0 \xE5\x8D\xB7";  // Тома 卷

// What the file list shows of a name's bytes: a byte that is no UTF-8 as \xNN.
std::string Escaped(const std::string& raw) {
  std::string out;
  for (size_t i = 0; i < raw.size();) {
    uint32_t c = 0;
    const size_t n = DecodeNameChar(raw.data() + i, raw.size() - i, &c);
    if (c >= kInvalidNameByte) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(raw[i])));
      out += hex;
    } else {
      out.append(raw, i, n);
    }
    i += n ? n : 1;
  }
  return out;
}

// One component as Windows can hold it, the saver's rules written anew:
// reserved and control characters, trailing dots and blanks, device names.
std::string Mended(const std::string& component) {
  std::string s;
  for (char ch : component) {
    const unsigned char c = static_cast<unsigned char>(ch);
    s += c < 0x20 || std::string("\\/:*?\"<>|").find(ch) != std::string::npos ? '_' : ch;
  }
  size_t keep = s.size();
  while (keep > 0 && (s[keep - 1] == '.' || s[keep - 1] == ' ')) --keep;
  s = s.substr(0, keep) + std::string(s.size() - keep, '_');
  if (s.empty()) s = "_";
  std::string stem = s.substr(0, s.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const std::set<std::string> devices = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
  if (devices.count(stem) ||
      (stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
       std::isdigit(stem[3])))
    s = "_" + s;
  return s;
}

std::string MendedPath(const std::string& path) {
  std::string out;
  for (size_t at = 0;;) {
    const size_t slash = path.find('/', at);
    out += Mended(path.substr(at, slash == std::string::npos ? std::string::npos : slash - at));
    if (slash == std::string::npos) return out;
    out += '/';
    at = slash + 1;
  }
}

// The script a name is written in, as the closing table counts them.
std::string Script(const std::string& path) {
  const std::string name = path.substr(path.rfind('/') + 1);
  if (path.compare(0, 9, "level 01 ") == 0) return "deep (40 folders of 60)";
  if (name.find("\\x") != std::string::npos) return "invalid UTF-8";
  if (name.size() >= 250) return "255 bytes";
  std::vector<uint32_t> cps;
  for (size_t i = 0; i < name.size();) {
    uint32_t c = 0;
    const size_t n = DecodeNameChar(name.data() + i, name.size() - i, &c);
    cps.push_back(c);
    i += n ? n : 1;
  }
  for (uint32_t c : cps)
    if (c >= 0x3040 && c <= 0x30FF) return "Japanese";
  for (uint32_t c : cps) {
    if (c >= 0x1F000 && c < kInvalidNameByte) return "emoji";
    if (c >= 0x0400 && c <= 0x04FF) return "Cyrillic";
    if (c >= 0x0370 && c <= 0x03FF) return "Greek";
    if (c >= 0x0600 && c <= 0x06FF) return "Arabic";
    if (c >= 0x4E00 && c <= 0x9FFF) return "Chinese";
  }
  for (uint32_t c : cps)
    if (c > 0x7F) return "Latin, accents (NFC, NFD)";
  return "ASCII";
}

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  const std::vector<uint8_t> bytes = lmxtest::ReadFileBytes(path);
  std::string line;
  for (uint8_t b : bytes) {
    if (b == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(b);
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

class NamesRoad : public RoadAcceptance {
 protected:
  // Page 2's Ctrl+O, the path given to the file dialog's edit in UTF-16.
  void OpenNamedImageOnPage2(const std::string& path) {
    ::PostMessageA(Page(2), WM_COMMAND, 32777, 0);
    HWND dlg = nullptr, edit = nullptr;
    ASSERT_TRUE(WaitFor(
        [&] {
          for (HWND h : TopWindows(pi_.dwProcessId))
            if (ClassOf(h) == "#32770" &&
                (edit = FindChild(h, [](HWND c) { return ClassOf(c) == "Edit" && ::IsWindowVisible(c); })) != nullptr)
              dlg = h;
          return dlg != nullptr;
        },
        30000));
    ::Sleep(500);
    const WideText wide = NameToWide(path);
    DWORD_PTR got = 0;
    ::SendMessageTimeoutW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()), SMTO_ABORTIFHUNG, 5000, &got);
    ::PostMessageA(dlg, WM_COMMAND, IDOK, 0);
  }
};

TEST_F(NamesRoad, EveryNameTheSleuthKitListsIsSavedUnderItsNameAtItsDepth) {
  struct Count {
    int files = 0, saved = 0, caseTwin = 0, tsk = 0;
  };
  std::map<std::string, Count> counts;
  ASSERT_TRUE(Start());
  for (const char* image : {"names-ntfs.img", "names-exfat.img", "names-ext4.img"}) {
    SCOPED_TRACE(image);
    const std::string tag = std::string(image).substr(0, std::string(image).size() - 4);
    ToCompleteDevicePage();
    if (HasFatalFailure()) return;
    OpenNamedImageOnPage2(work_ + "images\\" + kImageFolder + "\\" + image);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitForPage(7, 180000)) << Answer(IDOK, 1000);
    ::Sleep(500);
    Click(SheetButton(1004));
    ASSERT_TRUE(WaitForPage(9, 120000)) << Answer(IDOK, 1000);
    ::Sleep(1000);
    Shot(("50-names-" + tag).c_str(), "Tavrin Lumaret");
    const std::map<std::string, std::string> saved = SaveTicked(tag);
    Click(SheetButton(1003));
    EXPECT_EQ("Return to the home page? The files found so far will be closed.", Answer(IDYES));

    std::map<std::string, std::string> sha;  // the manifest's contents by path
    std::set<std::string> intact;
    for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest(image)) {
      sha[Escaped(e.path)] = e.sha256;
      if (e.state == "live" || e.intact) intact.insert(Escaped(e.path));
    }
    std::set<std::string> recovered;
    for (const std::string& line : Lines(lmxtest::FixturePath(std::string(image) + ".tsk-recover")))
      recovered.insert(Escaped(line.substr(0, line.find('\t'))));
    std::vector<std::string> files;
    int missing = 0;
    for (const std::string& line : Lines(lmxtest::FixturePath(std::string(image) + ".fls"))) {
      const size_t a = line.find('\t'), b = line.find('\t', a + 1);
      if (a == std::string::npos || b == std::string::npos || line.compare(a + 1, b - a - 1, "file") != 0) continue;
      const std::string path = Escaped(line.substr(b + 1));
      if (path[0] == '$' || path.compare(0, 10, "lost+found") == 0 ||
          path.find("(Volume Label Entry)") != std::string::npos)
        continue;
      files.push_back(path);
    }
    // The saved files by the path below the volume's folder (the first one or two
    // components the program adds: the volume and its root).
    auto find = [&](const std::string& want) {
      for (const auto& f : saved)
        if (f.first == want ||
            (f.first.size() > want.size() && f.first.compare(f.first.size() - want.size(), want.size(), want) == 0 &&
             f.first[f.first.size() - want.size() - 1] == '/'))
          return f;
      return std::pair<const std::string, std::string>();
    };
    for (const std::string& path : files) {
      Count& c = counts[tag.substr(6) + "\t" + Script(path)];
      ++c.files;
      if (recovered.count(path)) ++c.tsk;
      const auto got = find(MendedPath(path));
      const bool content = !intact.count(path) || !sha.count(path) || got.second == sha[path];
      if (!got.first.empty() && content) {
        ++c.saved;
        continue;
      }
      // A twin that differs only by case takes the name on this destination:
      // the file is then in the same folder under a name of its own.
      bool twin = false;
      for (const std::string& other : files)
        if (other != path && Folder(other) == Folder(path) && CompareNamesFolded(other.c_str(), path.c_str()) == 0)
          twin = true;
      bool beside = false;
      if (twin && sha.count(path)) {
        const std::string folder = Folder(path).empty() ? std::string() : MendedPath(Folder(path));
        for (const auto& f : saved) {
          const std::string in = Folder(f.first);
          const bool same = in == folder || (in.size() > folder.size() &&
                                             in.compare(in.size() - folder.size(), folder.size(), folder) == 0 &&
                                             in[in.size() - folder.size() - 1] == '/');
          if (f.second == sha[path] && same && f.first != MendedPath(path)) beside = true;
        }
      }
      if (beside) {
        ++c.caseTwin;
        continue;
      }
      ADD_FAILURE() << "not saved under its name with its content: " << path << " (as " << MendedPath(path) << ")";
      ++missing;
    }
    if (missing) {
      std::ostringstream all;
      for (const auto& f : saved) all << "  " << f.first << "\n";
      ADD_FAILURE() << "saved from " << image << ":\n" << all.str();
    }
  }
  std::printf("%-6s %-26s %5s %5s %9s %11s\n", "volume", "script", "files", "saved", "case twin", "tsk_recover");
  for (const auto& kv : counts) {
    const size_t tab = kv.first.find('\t');
    std::printf("%-6s %-26s %5d %5d %9d %11d\n", kv.first.substr(0, tab).c_str(), kv.first.substr(tab + 1).c_str(),
                kv.second.files, kv.second.saved, kv.second.caseTwin, kv.second.tsk);
  }
}

}  // namespace
}  // namespace roadtest
