// Names in every script, saved from the fixture volumes (make-names) and read
// back through the wide file API: each name The Sleuth Kit lists is saved in
// its folder at its depth, under its name as Windows can hold it.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "filesystem/deleted_tree_builders.h"
#include "filesystem/file_node.h"
#include "platform/name_text.h"
#include "platform/testsupport/testsupport.h"
#include "recovery/file_saver.h"
#include "storage/volume_device.h"

#ifndef _WIN32
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Every file below folder (a name path), as '/'-separated names relative to it.
void ListSaved(const std::string& folder, const std::string& rel, std::vector<std::string>* out, bool remove) {
#ifdef _WIN32
  WIN32_FIND_DATAW found;
  const WideText pattern = WidePath((folder + "\\*").c_str());
  HANDLE h = FindFirstFileW(pattern.c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    size_t n = 0;
    while (found.cFileName[n]) ++n;
    const std::string name = NameFromWide(found.cFileName, n);
    if (name == "." || name == "..") continue;
    const std::string path = folder + "\\" + name;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      ListSaved(path, rel + name + "/", out, remove);
      if (remove) RemoveDirectoryByName(path.c_str());
    } else {
      out->push_back(rel + name);
      if (remove) {
        SetFileAttributesByName(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileByName(path.c_str());
      }
    }
  } while (FindNextFileW(h, &found));
  FindClose(h);
#else
  DIR* d = opendir(folder.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      ListSaved(path, rel + name + "/", out, remove);
      if (remove) rmdir(path.c_str());
    } else {
      out->push_back(rel + name);
      if (remove) unlink(path.c_str());
    }
  }
  closedir(d);
#endif
}

struct TskName {
  bool deleted;
  bool dir;
  std::string path;  // the bytes fls printed
};

std::vector<TskName> ReadFls(const std::string& image) {
  std::vector<TskName> names;
  const std::vector<uint8_t> bytes = lmxtest::ReadFileBytes(lmxtest::FixturePath(image + ".fls"));
  std::string text(bytes.begin(), bytes.end());
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const size_t t1 = line.find('\t'), t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    if (t2 == std::string::npos) continue;
    TskName n{line.compare(0, t1, "deleted") == 0, line.compare(t1 + 1, t2 - t1 - 1, "dir") == 0,
              line.substr(t2 + 1)};
    // The Sleuth Kit's own entries are no names of the volume.
    if (n.path[0] == '$' || n.path.compare(0, 10, "lost+found") == 0 ||
        n.path.find("(Volume Label Entry)") != std::string::npos)
      continue;
    names.push_back(n);
  }
  return names;
}

// The path as the saver must write it: each component mended, nothing else.
std::string MendedPath(const std::string& path) {
  std::string out;
  size_t at = 0;
  for (;;) {
    const size_t slash = path.find('/', at);
    out += CleanNameComponent(path.substr(at, slash - at).c_str());
    if (slash == std::string::npos) break;
    out += '/';
    at = slash + 1;
  }
  return out;
}

std::string FoldedPath(const std::string& path) {
  std::string out;
  for (WCHAR c : NameToWide(path)) {
    const WCHAR f = FoldNameUnit(c);
    out += NameFromWide(&f, 1);
  }
  return out;
}

// The scripts a path's characters are in, as bits of kScripts.
const char* const kScripts[] = {"Cyrillic", "Greek", "CJK", "Arabic", "emoji", "combining", "40 deep"};
const int kScriptCount = 7;
unsigned ScriptsOf(const std::string& path) {
  unsigned bits = 0;
  for (size_t at = 0; at < path.size();) {
    uint32_t c = 0;
    at += DecodeNameChar(path.data() + at, path.size() - at, &c);
    if (c >= 0x400 && c < 0x530)
      bits |= 1;
    else if (c >= 0x370 && c < 0x400)
      bits |= 2;
    else if ((c >= 0x3040 && c < 0x3100) || (c >= 0x3400 && c < 0xA000))
      bits |= 4;
    else if (c >= 0x600 && c < 0x700)
      bits |= 8;
    else if ((c >= 0x1F000 && c < 0x1FB00) || (c >= 0x2600 && c < 0x27C0))
      bits |= 16;
    else if (c >= 0x300 && c < 0x370)
      bits |= 32;
  }
  size_t slashes = 0;
  for (char ch : path) slashes += ch == '/';
  if (slashes >= 40) bits |= 64;
  return bits;
}

// The paths tsk_recover wrote (beside the image: "path<TAB>sha256").
std::set<std::string> ReadTskRecover(const std::string& image) {
  std::set<std::string> out;
  const std::vector<uint8_t> bytes = lmxtest::ReadFileBytes(lmxtest::FixturePath(image + ".tsk-recover"));
  std::string text(bytes.begin(), bytes.end());
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const size_t tab = text.rfind('\t', end);
    if (tab != std::string::npos && tab >= at) out.insert(text.substr(at, tab - at));
    at = end + 1;
  }
  return out;
}

struct NamesCase {
  const char* image;
  FS_TYPE type;
};

class NamesSaverTest : public ::testing::TestWithParam<NamesCase> {};

TEST_P(NamesSaverTest, EveryNameTheSleuthKitListsIsSavedInItsFolder) {
  const NamesCase& c = GetParam();
  if (!lmxtest::FixtureExists(c.image)) LMX_SKIP_OR_FAIL_UNDER_CI(std::string("fixture ") + c.image);
  CImageFileDevice device(lmxtest::FixturePath(c.image).c_str());
  CFileSystemNode* root = BuildDeletedTree(c.type, &device, nullptr, TRUE);
  ASSERT_NE(nullptr, root);
  std::vector<CFileNode*> nodes;
  CollectSubtreeNodes(root, nodes);
  for (CFileNode* n : nodes)
    if (n->m_properties) n->m_properties->SetCheckState(CHECK_STATE_CHECKED);

  // The destination as a name: the test folder, in whatever form the build gives it.
  std::string dest = lmxtest::MakeTempDir(std::string("names-") + c.image);
  dest = AnsiToName(dest.c_str());
  RecoverFolderParams params{};
  params.device = &device;
  params.folder = root;
  params.destination = &dest[0];
  ASSERT_TRUE(RecoverFolderTree(&params));
  EXPECT_EQ(0u, params.failedFiles);

  std::string folder = dest;
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  std::vector<std::string> all;
  ListSaved(folder, "", &all, false);
  // Below the folder of the volume's root.
  std::set<std::string> saved, folded;
  for (const std::string& p : all) {
    const size_t slash = p.find('/');
    if (slash == std::string::npos) continue;
    saved.insert(p.substr(slash + 1));
    folded.insert(FoldedPath(p.substr(slash + 1)));
  }

  int files = 0, same = 0, numbered = 0;
  int listed[kScriptCount] = {0}, ours[kScriptCount] = {0}, theirs[kScriptCount] = {0};
  const std::set<std::string> tskSaved = ReadTskRecover(c.image);
  std::map<std::string, int> sameFolded;
  std::vector<TskName> tsk = ReadFls(c.image);
  for (const TskName& n : tsk)
    if (!n.dir) ++sameFolded[FoldedPath(MendedPath(n.path))];
  for (const TskName& n : tsk) {
    if (n.dir) continue;
    ++files;
    const std::string want = MendedPath(n.path);
    const unsigned scripts = ScriptsOf(n.path);
    for (int k = 0; k < kScriptCount; ++k) {
      if (!(scripts & (1u << k))) continue;
      ++listed[k];
      ours[k] += saved.count(want) ? 1 : 0;
      theirs[k] += tskSaved.count(n.path) ? 1 : 0;
    }
    if (saved.count(want)) {
      ++same;
    } else if (sameFolded[FoldedPath(want)] > 1) {
      // A destination that folds case holds one of two names differing only
      // by case: the other takes a number.
      ++numbered;
    } else {
      ADD_FAILURE() << "not saved under its name: " << NameForDisplay(n.path.c_str()) << " (as "
                    << NameForDisplay(want.c_str()) << ")";
    }
  }
  EXPECT_GT(files, 20);
  EXPECT_EQ(saved.size(), static_cast<size_t>(files));  // nothing more, nothing flattened
  std::printf("%s: %d files listed by fls, %d saved under their names, %d numbered beside a name of another case\n",
              c.image, files, same, numbered);
  // Per script: the files fls lists, those saved here under their names, and
  // those tsk_recover saved under the names fls gives.
  for (int k = 0; k < kScriptCount; ++k) {
    std::printf("%s %-9s fls %2d  saved %2d  tsk_recover %2d\n", c.image, kScripts[k], listed[k], ours[k], theirs[k]);
    EXPECT_GT(listed[k], 0) << kScripts[k];
  }
  EXPECT_EQ(listed[6], ours[6]);  // the chain 40 deep, in place
  std::vector<std::string> gone;
  ListSaved(folder, "", &gone, true);
  FreeFileTree(root);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, NamesSaverTest,
                         ::testing::Values(NamesCase{"names-ext4.img", FS_EXT4},
                                           NamesCase{"names-exfat.img", FS_EXFAT},
                                           NamesCase{"names-ntfs.img", FS_NTFS}),
                         [](const ::testing::TestParamInfo<NamesCase>& info) {
                           std::string n = info.param.image;
                           return n.substr(6, n.size() - 10);
                         });

}  // namespace
