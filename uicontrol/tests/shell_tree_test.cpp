// The shell folder tree under wine: the drives under My Computer, folders
// only (a folder with a dot in its name included), and the selected path
// handed to the owner.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testsupport/testsupport.h"
#include "uicontrol/shelltreectrl/shell_tree_ctrl.h"
#include "uicontrol/tests/gui_support.h"

using namespace guitest;

namespace {

std::vector<CString> g_selected;
int OnSelected(void* context, CString path) {
  EXPECT_EQ(&g_selected, context);
  g_selected.push_back(path);
  return 0;
}

class ShellTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(page.CreatePage(400, 500));
    ASSERT_TRUE(tree.Create(WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT,
                            CRect(0, 0, 380, 480), &page, 1100));
    tree.SetSelChangeCallback(OnSelected, &g_selected);
    g_selected.clear();
  }
  void TearDown() override { page.DestroyWindow(); }
  // The child of an item whose path's last part (or whole path) is name.
  HTREEITEM ChildByPath(HTREEITEM parent, const CString& path) {
    tree.Expand(parent, TVE_EXPAND);
    for (HTREEITEM c = tree.GetChildItem(parent); c; c = tree.GetNextSiblingItem(c))
      if (tree.GetItemPath(c).CompareNoCase(path) == 0) return c;
    return nullptr;
  }
  RecordingPage page;
  CShellTreeCtrl tree;
};

TEST_F(ShellTreeTest, DrivesFoldersAndTheSelectedPath) {
  tree.Refresh();
  HTREEITEM desktop = tree.GetRootItem();
  ASSERT_NE(nullptr, desktop);
  tree.ExpandMyComputer();
  // Some child of the desktop now holds the drive roots.
  HTREEITEM computer = nullptr;
  for (HTREEITEM c = tree.GetChildItem(desktop); c && !computer; c = tree.GetNextSiblingItem(c))
    for (HTREEITEM d = tree.GetChildItem(c); d; d = tree.GetNextSiblingItem(d))
      if (tree.GetItemPath(d).CompareNoCase("C:\\") == 0) computer = c;
  ASSERT_NE(nullptr, computer) << "no drive C: under My Computer";
  EXPECT_NE(nullptr, ChildByPath(computer, "Z:\\"));

  // A folder holding a file and a folder with a dot in its name.
  // Right under C:\ rather than in the temp folder: expanding a folder with
  // thousands of subfolders (test folders of earlier runs) takes minutes.
  std::string dir;
  for (int n = 0; n < 1000; ++n) {
    dir = "C:\\lmxshelltree-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(n);
    if (::CreateDirectoryA(dir.c_str(), nullptr)) break;
    dir.clear();
  }
  ASSERT_FALSE(dir.empty());
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      ::DeleteFileA((dir + "\\a.txt").c_str());
      ::RemoveDirectoryA((dir + "\\b.c").c_str());
      ::RemoveDirectoryA(dir.c_str());
    }
  } cleanup{dir};
  ASSERT_TRUE(lmxtest::WriteFileBytes(dir + "\\a.txt", "a", 1));
  ASSERT_TRUE(::CreateDirectoryA((dir + "\\b.c").c_str(), nullptr));
  // Walk down to it from its drive.
  CString full(dir.c_str());
  HTREEITEM at = ChildByPath(computer, full.Left(3));
  ASSERT_NE(nullptr, at) << (LPCSTR)full.Left(3);
  for (int i = 3; at && i <= full.GetLength(); ++i)
    if (i == full.GetLength() || full[i] == '\\') {
      at = ChildByPath(at, full.Left(i));
      ASSERT_NE(nullptr, at) << (LPCSTR)full.Left(i);
    }
  tree.Expand(at, TVE_EXPAND);
  std::vector<CString> shown;
  for (HTREEITEM c = tree.GetChildItem(at); c; c = tree.GetNextSiblingItem(c)) shown.push_back(tree.GetItemText(c));
  ASSERT_EQ(1u, shown.size());
  EXPECT_EQ(CString("b.c"), shown[0]);

  HTREEITEM folder = tree.GetChildItem(at);
  tree.SelectItem(folder);
  ASSERT_FALSE(g_selected.empty());
  EXPECT_EQ(0, g_selected.back().CompareNoCase((dir + "\\b.c").c_str())) << (LPCSTR)g_selected.back();
  // A folder without subfolders loses its expand button.
  tree.Expand(folder, TVE_EXPAND);
  TVITEMA tv = {};
  tv.mask = TVIF_CHILDREN;
  tv.hItem = folder;
  tree.GetItem(&tv);
  EXPECT_EQ(0, tv.cChildren);
  // The desktop, which has no file-system path of its own in every shell,
  // still reports a name.
  tree.SelectItem(desktop);
  EXPECT_FALSE(g_selected.back().IsEmpty());
}

}  // namespace
