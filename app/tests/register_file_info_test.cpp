/*
 * Checks how SystemRegisterFileInfo turns a listing of registry class keys into a table from type
 * name to a semicolon-joined list of extensions. A scripted source feeds EnumRegisterFileTypes, so
 * a test fixes the key order, the failed reads and the shell names, then compares the finished
 * table with a literal one. The remaining tests cover the sort order behind the table and the
 * shared instance with its reset.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "app/findsearch/register_file_info.h"

namespace {

// A scripted HKEY_CLASSES_ROOT: subkey names in order (an empty name stands
// for an index whose read fails), and the shell's type names.
class ScriptedSource : public IRegisterFileSource {
 public:
  ScriptedSource(std::vector<std::string> keys, std::map<std::string, std::string> types)
      : keys_(std::move(keys)), types_(std::move(types)) {}
  // The range check comes first, so an empty name inside the list gives kSkip and leaves pName
  // untouched.
  EnumResult EnumKey(DWORD dwIndex, std::string* pName) override {
    ++calls_;
    if (dwIndex >= keys_.size()) return kNoMoreItems;
    if (keys_[dwIndex].empty()) return kSkip;
    *pName = keys_[dwIndex];
    return kKey;
  }
  // The lookup is exact in case: .FOLDER does not find the entry for .Folder and gets an empty
  // name.
  std::string TypeName(const char* pcName) override {
    auto it = types_.find(pcName);
    return it == types_.end() ? std::string() : it->second;
  }
  size_t calls_ = 0;

 private:
  std::vector<std::string> keys_;
  std::map<std::string, std::string> types_;
};

std::vector<std::pair<std::string, std::string>> Entries(const SystemRegisterFileInfo& t) {
  return {t.Types().begin(), t.Types().end()};
}

TEST(SystemRegisterFileInfo, BuildsTheTableInKeyOrder) {
  ScriptedSource source(
      {"*", ".htm", "htmlfile", ".txt", ".html", "", ".Folder", ".FOLDER", ".dir", ".rat", ".rat2", ".none", "CLSID",
       ".TXT2", ".zip"},
      {{"*", "File"},
       {".htm", "HTML Document"},
       {".html", "HTML Document"},
       {".txt", "Text Document"},
       {".TXT2", "TEXT DOCUMENT"},
       {".dir", "Folder file"},
       {".rat", "msrating.dll,-3000"},
       {".rat2", "MSRATING.DLL,-3001"},
       {".Folder", "Folder"},
       {".zip", "Compressed (zipped) Folder"}});
  SystemRegisterFileInfo table;
  table.EnumRegisterFileTypes(source);
  // Types whose names begin with Folder are expected to drop out while Compressed (zipped) Folder
  // stays, and TEXT DOCUMENT joins the entry spelled first, Text Document.
  std::vector<std::pair<std::string, std::string>> expected = {
      {".00(All Files)", "*"},
      {".01File", "*"},
      {"Compressed (zipped) Folder", ".zip"},
      {"HTML Document", ".htm;.html"},
      {"Text Document", ".txt;.TXT2"},
  };
  EXPECT_EQ(expected, Entries(table));
  EXPECT_EQ(".txt;.TXT2", table.GetExtensions("text document"));
  EXPECT_EQ("", table.GetExtensions("Folder"));
  // Fifteen keys take indexes 0 to 14, and the sixteenth call gets kNoMoreItems.
  EXPECT_EQ(16u, source.calls_);  // every index up to the end answer, the failed one skipped
}

TEST(SystemRegisterFileInfo, AllFilesKeysOnceEachAndFileWhenTheShellHasNoName) {
  ScriptedSource source({"*", "*", ".a"}, {{".a", "0Digit type"}});
  SystemRegisterFileInfo table;
  table.EnumRegisterFileTypes(source);
  std::vector<std::pair<std::string, std::string>> expected = {
      {".00(All Files)", "*"}, {".01File", "*"}, {"0Digit type", ".a"}};
  EXPECT_EQ(expected, Entries(table));
}

TEST(SystemRegisterFileInfo, CaseInsensitiveOrderOnUpperCasedCopies) {
  SystemRegisterFileInfo::NoCaseLess less;
  EXPECT_TRUE(less("apple", "Banana"));
  EXPECT_FALSE(less("BANANA", "banana"));
  EXPECT_FALSE(less("banana", "BANANA"));
  // '_' (0x5F) sorts after upper-case letters once both sides are upper-cased.
  EXPECT_TRUE(less("zeta", "_x"));
  // '.' (0x2E) sorts below digits and letters, which keeps the .00 and .01 entries on top.
  EXPECT_TRUE(less(".01File", "Apple"));
}

TEST(SystemRegisterFileInfo, SingletonResets) {
  SystemRegisterFileInfo* a = SystemRegisterFileInfo::GetInstance();
  a->AddType(std::string("X"), ".x");
  EXPECT_EQ(a, SystemRegisterFileInfo::GetInstance());
  SystemRegisterFileInfo::ResetInstance();
  EXPECT_TRUE(SystemRegisterFileInfo::GetInstance()->Types().empty());
}

}  // namespace
