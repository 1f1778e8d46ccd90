#include "platform/gui/single_instance.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

#include "env_guard.hpp"

namespace orvanel::platform::gui {
namespace {

namespace fs = std::filesystem;

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orvanel-si-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    runtime_ = std::make_unique<EnvGuard>("XDG_RUNTIME_DIR", root_.c_str());
  }
  void TearDown() override { fs::remove_all(root_); }

  // A second start from another thread while this one serves the first copy's main context.
  std::optional<SecondStart> second_start(SingleInstance& first, const SecondStart& sent,
                                          SingleInstance::Role& role) {
    std::optional<SecondStart> received;
    first.serve([&](SecondStart s) { received = std::move(s); });
    std::atomic<bool> done = false;
    std::thread second([&] {
      auto si = SingleInstance::acquire("com.orvanel.test", sent, role);
      EXPECT_TRUE(si.ok()) << (si.ok() ? "" : si.error());
      done = true;
      g_main_context_wakeup(nullptr);
    });
    gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (!(done && received) && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
    second.join();
    return received;
  }

  std::string root_;
  std::unique_ptr<EnvGuard> runtime_;
};

TEST_F(SingleInstanceTest, SecondStartHandsItsArgumentsAndFolderToTheFirst) {
  SingleInstance::Role role = SingleInstance::Role::HandedOff;
  auto first = SingleInstance::acquire("com.orvanel.test", {}, role);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(role, SingleInstance::Role::First);
  EXPECT_TRUE(fs::exists(root_ + "/com.orvanel.test-sim"));
  EXPECT_TRUE(fs::exists(root_ + "/com.orvanel.test-siw"));

  SecondStart sent{{"/usr/bin/orvanel", "--x", "caf\xc3\xa9 \"q\""}, "/home/op/work dir"};
  SingleInstance::Role second_role = SingleInstance::Role::First;
  auto received = second_start(**first, sent, second_role);
  EXPECT_EQ(second_role, SingleInstance::Role::HandedOff);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->args, sent.args);
  EXPECT_EQ(received->cwd, sent.cwd);
}

TEST_F(SingleInstanceTest, AStaleSocketOfAGoneCopyIsTakenOver) {
  // A socket file bound by a copy that was killed: nobody listens and nobody holds the lock.
  std::string path = root_ + "/com.orvanel.test-siw";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);

  SingleInstance::Role role = SingleInstance::Role::HandedOff;
  auto first = SingleInstance::acquire("com.orvanel.test", {}, role);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(role, SingleInstance::Role::First);
  SingleInstance::Role second_role = SingleInstance::Role::First;
  EXPECT_TRUE(second_start(**first, {{"a"}, "/"}, second_role));
  EXPECT_EQ(second_role, SingleInstance::Role::HandedOff);
}

TEST_F(SingleInstanceTest, ThePrivateTemporaryFolderIsUsedWithoutARuntimeFolder) {
  EnvGuard no_runtime("XDG_RUNTIME_DIR", nullptr);
  EnvGuard tmp("TMPDIR", root_.c_str());
  std::string want = root_ + "/orvanel-" + std::to_string(::getuid());
  auto folder = SingleInstance::folder();
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(*folder, want);
  struct stat st {};
  ASSERT_EQ(::stat(want.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A folder of that name that others may enter is not used.
  ::chmod(want.c_str(), 0755);
  EXPECT_FALSE(SingleInstance::folder().ok());
}

TEST(SecondStartMessage, RoundTripAndMalformed) {
  SecondStart in{{"a", "", "b c"}, "/w"};
  SecondStart out;
  ASSERT_TRUE(decode_second_start(encode_second_start(in), out));
  EXPECT_EQ(out.args, in.args);
  EXPECT_EQ(out.cwd, in.cwd);
  for (const char* bad : {"", "{", "[]", "{\"args\":[1],\"cwd\":\"/\"}", "{\"args\":[]}", "{\"cwd\":\"/\"}"}) {
    EXPECT_FALSE(decode_second_start(bad, out)) << bad;
  }
}

}  // namespace
}  // namespace orvanel::platform::gui
