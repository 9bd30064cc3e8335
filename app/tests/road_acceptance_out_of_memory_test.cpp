// A listing that runs out of memory in the real program (see road_acceptance.h):
// started with a ceiling on the file trees' memory (LMX_TREE_MEMORY_LIMIT),
// the deleted-files road on the exFAT volume (I:) stops part way, says how
// many files it listed, and page 9 shows the part listed.
#include <string>

#include "app/tests/road_acceptance.h"

namespace roadtest {
namespace {

TEST_F(RoadAcceptance, AListingThatRunsOutOfMemoryKeepsWhatItListed) {
  // About half of what the volume's 55 files take.
  ::SetEnvironmentVariableA("LMX_TREE_MEMORY_LIMIT", "3000");
  const bool started = Start();
  ::SetEnvironmentVariableA("LMX_TREE_MEMORY_LIMIT", nullptr);
  ASSERT_TRUE(started);
  ASSERT_TRUE(WaitForPage(0));
  Click(::GetDlgItem(Page(0), 1000));
  ASSERT_TRUE(WaitForPage(1));
  // Rows in letter order: E F G H I.
  ChooseDeviceRow(4, 1);
  Click(SheetButton(1004));
  const std::string text = Answer(IDOK, 120000, nullptr, Walking() ? "oom-01-message" : nullptr);
  const std::string lead = "Not enough memory to list the whole volume: the listing stopped after ";
  ASSERT_EQ(0u, text.find(lead)) << text;
  const unsigned long files = std::stoul(text.substr(lead.size()));
  EXPECT_GT(files, 0ul);
  EXPECT_LT(files, 55ul);
  EXPECT_NE(std::string::npos, text.find(" files. The files listed can be recovered.")) << text;
  ClosePrompt(120000);
  ASSERT_TRUE(WaitForPage(9, 120000));
  EXPECT_GT(TreeItems(), 0);
  EXPECT_NE(std::string::npos, Log().find(text)) << "the log names the count too";
  if (Walking()) {
    ::Sleep(500);
    Shot("oom-02-file-page", "Tavrin Lumaret");
  }
  Close();
}

}  // namespace
}  // namespace roadtest
