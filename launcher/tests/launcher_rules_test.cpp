/*
 * Checks the launcher's decision functions against tables of inputs and expected answers: which
 * system and which user may run it, when a second instance is refused, how paths and command lines
 * are built, and what a wake of the watch loop means. The functions take raw values such as a
 * version word, an error code or a wait result, so no case needs a real token, mutex or process.
 */
#include "launcher/launcher_rules.h"

#include <gtest/gtest.h>

TEST(LauncherRules, Windows9xFamilyIsTheHighBitOfTheVersion) {
  struct Case {
    uint32_t version;
    bool is9x;
  };
  // The last two cases isolate the bit: 0x80000000 has it alone, 0x7FFFFFFF has all the others. In
  // the real versions the low byte is the major number, so 0xC0000A04 reads as 4, then 0x0A = 10.
  const Case cases[] = {
      {0x1DB10106u, false},  // 6.1, build 7601
      {0x0A280105u, false},  // 5.1
      {0xC0000A04u, true},   // 4.10 on the 9x family
      {0x80000000u, true},
      {0x7FFFFFFFu, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.is9x, IsWindows9xFamily(c.version)) << std::hex << c.version;
}

TEST(LauncherRules, AdministratorGroupMustBeEnabled) {
  const uint32_t kMandatory = 0x1, kByDefault = 0x2, kEnabled = 0x4, kDenyOnly = 0x10, kOwner = 0x8;
  struct Case {
    std::vector<TokenGroupEntry> groups;
    bool admin;
  };
  // Membership alone is not enough: the entry marked true must also be enabled or enabled by
  // default. Mandatory and owner bits do not count, and an enabled entry of another group grants
  // nothing.
  const std::vector<Case> cases = {
      {{}, false},
      {{{false, kMandatory | kByDefault | kEnabled}}, false},
      {{{false, kEnabled}, {true, kMandatory | kByDefault | kEnabled | kOwner}}, true},
      {{{true, kEnabled}}, true},
      {{{true, kByDefault}}, true},
      {{{true, kDenyOnly}}, false},  // a filtered token of a limited user
      {{{true, kMandatory | kOwner}}, false},
  };
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].admin, GroupsGrantAdministrator(cases[i].groups)) << i;
}

TEST(LauncherRules, SingleInstance) {
  EXPECT_TRUE(SingleInstanceAllowed(true, 0));
  EXPECT_FALSE(SingleInstanceAllowed(true, 183));  // ERROR_ALREADY_EXISTS
  EXPECT_TRUE(SingleInstanceAllowed(false, 5));     // no mutex at all: run
  EXPECT_TRUE(SingleInstanceAllowed(false, 183));
}

TEST(LauncherRules, PathsBesideTheLauncher) {
  struct Case {
    std::string module;
    std::string folder;
  };
  // The limit falls between the two long cases: 3 + 515 + 6 = 524 characters give no folder, 3 +
  // 508 + 6 = 517 are accepted.
  const std::vector<Case> cases = {
      {"C:\\Program Files\\Lumaret\\LMX.exe", "C:\\Program Files\\Lumaret\\"},
      {"C:\\LMX.exe", "C:\\"},
      {"\\\\server\\share\\a b\\LMX.exe", "\\\\server\\share\\a b\\"},
      {"LMX.exe", ""},
      {"", ""},
      {"C:\\" + std::string(515, 'd') + "\\L.exe", ""},  // does not fit the 520-character limit
      {"C:\\" + std::string(508, 'd') + "\\L.exe", "C:\\" + std::string(508, 'd') + "\\"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.folder, ModuleFolder(c.module)) << c.module;
    // Without a folder the path must be empty too, not a bare file name that would be looked up
    // elsewhere. The limit applies to the module path only: the 512-character folder plus the log
    // name gives 522 characters, expected whole.
    EXPECT_EQ(c.folder.empty() ? std::string() : c.folder + "LMXLog.log", PathBesideLauncher(c.module, kLauncherLogName))
        << c.module;
  }
}

TEST(LauncherRules, ProgramsAreNamedByQuotedFullPath) {
  const std::string module = "C:\\Program Files\\Lumaret\\LMX.exe";
  EXPECT_EQ("\"C:\\Program Files\\Lumaret\\LMX0.exe\" -start",
            QuotedCommandLine(PathBesideLauncher(module, kMainProgramFile), kMainProgramArgs));
  EXPECT_EQ("\"C:\\Program Files\\Lumaret\\Report.exe\"",
            QuotedCommandLine(PathBesideLauncher(module, kReportProgramFile), ""));
}

TEST(LauncherRules, WakeTable) {
  struct Case {
    uint32_t result;
    uint32_t handles;
    WakeAction action;
  };
  // Result 1 means a crash only when two handles were waited on. Apart from the time-out, whatever
  // else comes back ends the watch, so a failed wait cannot loop for ever.
  const Case cases[] = {
      {0x102, 2, kWakeContinue},      // time-out
      {0x102, 1, kWakeContinue},
      {1, 2, kWakeCrash},             // the crash event
      {0, 2, kWakeLeave},             // the process ended
      {0, 1, kWakeLeave},
      {1, 1, kWakeLeave},             // no event in the set: nothing else to wait for
      {0xFFFFFFFFu, 2, kWakeLeave},   // the wait failed
      {0x80, 2, kWakeLeave},
  };
  for (const Case& c : cases) EXPECT_EQ(c.action, ClassifyWake(c.result, c.handles)) << c.result << " " << c.handles;
}
