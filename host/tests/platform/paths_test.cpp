// Tests of the program's folders and the machine's name from the environment.
#include "platform/paths.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "env_guard.hpp"
#include "temp_dir.hpp"

namespace orvanel::platform {
namespace {

TEST(Paths, RoamingFolderFromXdgThenHome) {
  struct Case {
    const char* xdg;
    const char* home;
    std::optional<std::string> want;
  };
  // A set, non-empty XDG_CONFIG_HOME wins; an empty or unset one falls back to HOME plus
  // "/.config", and with neither there is no folder.
  const Case cases[] = {
      {"/x/config", "/home/u", "/x/config"},
      {"", "/home/u", "/home/u/.config"},
      {nullptr, "/home/u", "/home/u/.config"},
      {nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    EnvGuard a("XDG_CONFIG_HOME", c.xdg);
    EnvGuard b("HOME", c.home);
    EXPECT_EQ(roaming_data_dir(), c.want);
  }
}

TEST(Paths, TempFolder) {
  TempDir root;
  // A plain file is made so that TMPDIR can point at something that exists but is no folder.
  std::ofstream(root.file("a-file")).put('x');
  struct Case {
    const char* what;
    std::optional<std::string> tmpdir;
    std::string want;
  };
  // TMPDIR is used only when it names an existing absolute folder; unset, empty, missing, relative
  // or a file all give "/tmp".
  const Case cases[] = {
      {"a folder", root.path(), root.path()},
      {"unset", std::nullopt, "/tmp"},
      {"empty", "", "/tmp"},
      {"a missing folder", root.file("missing"), "/tmp"},
      {"a relative folder", ".", "/tmp"},
      {"a file", root.file("a-file"), "/tmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EnvGuard t("TMPDIR", c.tmpdir ? c.tmpdir->c_str() : nullptr);
    EXPECT_EQ(temp_dir(), c.want);
  }
}

TEST(Paths, ComputerNameOrder) {
  {
    EnvGuard a("COMPUTERNAME", "DESK-1");
    EnvGuard b("HOSTNAME", "other");
    EXPECT_EQ(computer_name(), "DESK-1");
  }
  {
    EnvGuard a("COMPUTERNAME", "");
    EnvGuard b("HOSTNAME", "shop-pc");
    EXPECT_EQ(computer_name(), "");  // set but empty still answers
  }
  {
    EnvGuard a("COMPUTERNAME", "DESK\xff");  // not valid UTF-8: passed over
    EnvGuard b("HOSTNAME", "shop-pc");
    EXPECT_EQ(computer_name(), "shop-pc");
  }
  {
    EnvGuard a("COMPUTERNAME", nullptr);
    EnvGuard b("HOSTNAME", "shop-pc");
    EXPECT_EQ(computer_name(), "shop-pc");
  }
  EnvGuard a("COMPUTERNAME", nullptr);
  EnvGuard b("HOSTNAME", nullptr);
  // With neither variable set the name comes from the system, so only that one exists and is not
  // empty is checked.
  auto name = computer_name();
  ASSERT_TRUE(name.has_value());  // the kernel always has one on a test machine
  EXPECT_FALSE(name->empty());
}

}  // namespace
}  // namespace orvanel::platform
