// Tests of the autostart entry: quoting, enabling, disabling, reading.
#include "platform/gui/autostart.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "env_guard.hpp"

namespace orvanel::platform::gui {
namespace {

namespace fs = std::filesystem;

// Plain paths come back as they are. A space, apostrophe, dollar sign, backslash or empty text
// brings double quotes. A percent sign is doubled without quotes, so "/x/100%" gives "/x/100%%".
// Inside the quotes one backslash becomes four, and "$" gets two before it.
TEST(Autostart, ExecArgumentsAreQuotedOnlyWhenNeeded) {
  struct Case {
    const char* arg;
    const char* want;
  };
  const Case cases[] = {
      {"/opt/orvanel/orvanel", "/opt/orvanel/orvanel"},
      {"/home/a b/orvanel", "\"/home/a b/orvanel\""},
      {"/x/$HOME/o", "\"/x/\\\\$HOME/o\""},
      {"/x/back\\slash", "\"/x/back\\\\\\\\slash\""},
      {"/x/100%", "/x/100%%"},
      {"/x/it's", "\"/x/it's\""},
      {"", "\"\""},
  };
  // Streaming the input into the failure message shows which case broke.
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_arg(c.arg), c.want) << c.arg;
}

TEST(Autostart, EnableWritesTheEntryDisableRemovesIt) {
  TempDir dir("orvanel-autostart");
  const std::string& root = dir.path();
  // The config folder points into the temporary directory for this test only, so the user's own
  // autostart folder is left alone.
  EnvGuard config("XDG_CONFIG_HOME", (root + "/cfg").c_str());
  Autostart autostart("Orvanel", "/opt/Orvanel Agent/orvanel", {});
  // The entry path is <config>/autostart/<name>.desktop, named after the first constructor
  // argument.
  ASSERT_EQ(autostart.entry_path(), root + "/cfg/autostart/Orvanel.desktop");
  EXPECT_EQ(autostart.is_enabled().value(), false);
  EXPECT_TRUE(autostart.disable().ok());  // nothing to remove is fine

  ASSERT_TRUE(autostart.enable().ok());
  EXPECT_EQ(autostart.is_enabled().value(), true);
  std::ifstream in(*autostart.entry_path());
  std::stringstream text;
  text << in.rdbuf();
  // rfind from position 0 can match only at the start, so this checks the file's opening lines.
  EXPECT_EQ(text.str().rfind("[Desktop Entry]\nType=Application\n", 0), 0u);
  EXPECT_NE(text.str().find("\nExec=\"/opt/Orvanel Agent/orvanel\"\n"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("\nName=Orvanel\n"), std::string::npos);
  ASSERT_TRUE(autostart.enable().ok());  // again: replaced, not doubled
  // The folder's entry count stays at one after the second enable.
  EXPECT_EQ(std::distance(fs::directory_iterator(root + "/cfg/autostart"), fs::directory_iterator()), 1);

  ASSERT_TRUE(autostart.disable().ok());
  EXPECT_EQ(autostart.is_enabled().value(), false);
  EXPECT_FALSE(fs::exists(*autostart.entry_path()));

  // Without any configuration folder there is nowhere to put the entry.
  EnvGuard no_xdg("XDG_CONFIG_HOME", nullptr);
  EnvGuard no_home("HOME", nullptr);
  // With both variables unset, enable fails and is_enabled reports an error rather than false.
  EXPECT_FALSE(autostart.enable().ok());
  EXPECT_FALSE(autostart.is_enabled().ok());
}

TEST(Autostart, AnUnwritableFolderIsAnError) {
  TempDir dir("orvanel-autostart");
  const std::string& root = dir.path();
  // A plain file sits where the autostart folder must go, so creating the folder fails.
  std::ofstream(root + "/autostart") << "a file where the folder must go";
  EnvGuard config("XDG_CONFIG_HOME", root.c_str());
  auto done = Autostart("Orvanel", "/x/orvanel", {}).enable();
  ASSERT_FALSE(done.ok());
  // The error text names the blocking path.
  EXPECT_NE(done.error().find(root + "/autostart"), std::string::npos) << done.error();
}

}  // namespace
}  // namespace orvanel::platform::gui
