// One running copy per state folder: the lock, the hand-over of a second start's arguments and folder,
// and the starts of another user turned away. The message itself is tested in second_start_message_test.cpp.
#include "platform/gui/single_instance.hpp"
#include "temp_dir.hpp"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "env_guard.hpp"

namespace orvanel::platform::gui {
namespace {

namespace fs = std::filesystem;

constexpr const char* kId = "com.orvanel.test";

// Runs the main context until done() holds; a generous deadline stops a hung case.
template <class Done>
bool iterate_until(Done done) {
  gint64 deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
  return done();
}

// Where the running copy for the current state folder listens.
struct HandOverAddress {
  HandOverAddress() {
    auto name = SingleInstance::socket_name(kId);
    EXPECT_TRUE(name.ok()) << (name.ok() ? "" : name.error());
    addr.sun_family = AF_UNIX;
    if (!name) return;
    std::memcpy(addr.sun_path + 1, name->data(), name->size());
    size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name->size());
  }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr); }
  sockaddr_un addr{};
  socklen_t size = 0;
};

// An environment of one start: each variable set to its value, or unset for nullopt.
using Env = std::vector<std::pair<const char*, std::optional<std::string>>>;

struct ScopedEnv {
  explicit ScopedEnv(const Env& env) {
    for (const auto& [name, value] : env)
      guards.push_back(std::make_unique<EnvGuard>(name, value ? value->c_str() : nullptr));
  }
  std::vector<std::unique_ptr<EnvGuard>> guards;
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path();
    for (const char* sub : {"config", "runtime", "tmp", "home"}) fs::create_directory(root_ + "/" + sub);
    env_ = std::make_unique<ScopedEnv>(Env{{"XDG_CONFIG_HOME", root_ + "/config"},
                                           {"XDG_RUNTIME_DIR", root_ + "/runtime"},
                                           {"TMPDIR", root_ + "/tmp"},
                                           {"HOME", root_ + "/home"}});
  }

  static std::unique_ptr<SingleInstance> first_copy() {
    SingleInstance::Role role = SingleInstance::Role::HandedOff;
    auto first = SingleInstance::acquire(kId, {}, role);
    EXPECT_TRUE(first.ok()) << (first.ok() ? "" : first.error());
    EXPECT_EQ(role, SingleInstance::Role::First);
    return first.ok() ? std::move(*first) : nullptr;
  }

  // A second start from another thread, in the environment `env`, while this thread serves the first
  // copy's main context. Answers what the first copy received, if anything.
  std::optional<SecondStart> second_start(SingleInstance& first, const SecondStart& sent,
                                          SingleInstance::Role& role, const Env& env = {}) {
    std::optional<SecondStart> received;
    first.serve([&](SecondStart s) { received = std::move(s); });
    ScopedEnv scoped(env);
    std::atomic<bool> done = false;
    std::thread second([&] {
      auto si = SingleInstance::acquire(kId, sent, role);
      EXPECT_TRUE(si.ok()) << (si.ok() ? "" : si.error());
      done = true;
      g_main_context_wakeup(nullptr);
    });
    iterate_until([&] { return done && received; });
    second.join();
    return received;
  }

  TempDir dir_{"orvanel-si"};
  std::string root_;
  std::unique_ptr<ScopedEnv> env_;
};

TEST_F(SingleInstanceTest, SecondStartHandsItsArgumentsAndFolderToTheFirst) {
  auto first = first_copy();
  ASSERT_TRUE(first);
  // The lock lives with the state file, in a folder of the user's own.
  struct stat st {};
  ASSERT_EQ(::stat((root_ + "/config/orvanel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::lstat((root_ + "/config/orvanel/com.orvanel.test-sim").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(fs::is_empty(root_ + "/runtime"));

  SecondStart sent{{"/usr/bin/orvanel", "--x", "caf\xc3\xa9 \"q\""}, "/home/op/work dir"};
  SingleInstance::Role second_role = SingleInstance::Role::First;
  auto received = second_start(*first, sent, second_role);
  EXPECT_EQ(second_role, SingleInstance::Role::HandedOff);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->args, sent.args);
  EXPECT_EQ(received->cwd, sent.cwd);
}

TEST_F(SingleInstanceTest, EveryEnvironmentThatSharesTheStateFileMeetsTheSameLock) {
  // A runtime folder of 96 characters: its socket path would not fit in a sockaddr_un.
  ASSERT_LT(root_.size(), 90u);
  std::string long_runtime = root_ + "/" + std::string(95 - root_.size(), 'r');
  ASSERT_EQ(long_runtime.size(), 96u);
  fs::create_directory(long_runtime);
  fs::create_directory_symlink(root_ + "/config", root_ + "/home/.config");
  fs::create_directory_symlink(root_ + "/config", root_ + "/config-link");
  fs::create_directory(root_ + "/other-tmp");
  struct Case {
    const char* what;
    Env first;
    Env second;
  };
  const Case cases[] = {
      {"runtime folder set, then unset with another TMPDIR",
       {},
       {{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", root_ + "/other-tmp"}}},
      {"runtime folder unset, then set",
       {{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", std::nullopt}},
       {{"XDG_RUNTIME_DIR", root_ + "/runtime"}, {"TMPDIR", root_ + "/tmp"}}},
      {"a 96-character runtime folder for both",
       {{"XDG_RUNTIME_DIR", long_runtime}},
       {{"XDG_RUNTIME_DIR", long_runtime}}},
      {"the state folder through HOME", {}, {{"XDG_CONFIG_HOME", std::nullopt}}},
      {"the state folder through a link", {}, {{"XDG_CONFIG_HOME", root_ + "/config-link"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv first_env(c.first);
    auto first = first_copy();
    ASSERT_TRUE(first);
    SingleInstance::Role role = SingleInstance::Role::First;
    auto received = second_start(*first, {{"orvanel", c.what}, "/w"}, role, c.second);
    EXPECT_EQ(role, SingleInstance::Role::HandedOff);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->args, (std::vector<std::string>{"orvanel", c.what}));
  }
}

TEST_F(SingleInstanceTest, AnotherStateFolderRunsItsOwnCopy) {
  auto first = first_copy();
  ASSERT_TRUE(first);
  auto name = SingleInstance::socket_name(kId);
  ASSERT_TRUE(name.ok()) << name.error();

  EnvGuard other("XDG_CONFIG_HOME", (root_ + "/other-config").c_str());
  auto second = first_copy();
  EXPECT_TRUE(second);
  auto other_name = SingleInstance::socket_name(kId);
  ASSERT_TRUE(other_name.ok()) << other_name.error();
  EXPECT_NE(*name, *other_name);
}

TEST_F(SingleInstanceTest, ALockFileLeftByAGoneCopyIsTakenOver) {
  fs::create_directory(root_ + "/config/orvanel");
  std::ofstream(root_ + "/config/orvanel/com.orvanel.test-sim").put('x');
  auto first = first_copy();
  ASSERT_TRUE(first);
  SingleInstance::Role role = SingleInstance::Role::First;
  EXPECT_TRUE(second_start(*first, {{"a"}, "/"}, role));
  EXPECT_EQ(role, SingleInstance::Role::HandedOff);
}

TEST_F(SingleInstanceTest, WithoutAUsableLockFileTheFolderOrTheNameIsTheLock) {
  struct Case {
    const char* what;
    std::function<void(const std::string& config)> arrange;
  };
  const std::string victim = root_ + "/victim";
  const Case cases[] = {
      // A link at the lock file's name is not followed; the folder itself is locked instead.
      {"a link at the lock file's name",
       [&](const std::string& config) {
         fs::create_directories(config + "/orvanel");
         fs::create_symlink(victim, config + "/orvanel/com.orvanel.test-sim");
       }},
      // No state folder can exist: no state file either, but two copies would still print every job twice.
      {"a file where the state folder should be",
       [](const std::string& config) {
         fs::create_directory(config);
         std::ofstream(config + "/orvanel").put('x');
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string config = root_ + "/config-" + std::to_string(n++);
    c.arrange(config);
    EnvGuard xdg("XDG_CONFIG_HOME", config.c_str());
    auto first = first_copy();
    ASSERT_TRUE(first);
    SingleInstance::Role role = SingleInstance::Role::First;
    EXPECT_TRUE(second_start(*first, {{"a"}, "/"}, role));
    EXPECT_EQ(role, SingleInstance::Role::HandedOff);
    EXPECT_FALSE(fs::exists(victim));
  }
}

TEST_F(SingleInstanceTest, AStartWithMoreArgumentsThanOneMessageHoldsStillReachesTheFirst) {
  auto first = first_copy();
  ASSERT_TRUE(first);
  // Twelve arguments of 100 KiB: more than the message limit, as a shell allows.
  SecondStart sent{std::vector<std::string>(12, std::string(100 * 1024, 'a')), "/home/op"};
  SingleInstance::Role role = SingleInstance::Role::First;
  auto received = second_start(*first, sent, role);
  EXPECT_EQ(role, SingleInstance::Role::HandedOff);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->cwd, "/home/op");
  EXPECT_EQ(received->args.size(), 10u);  // the leading ten that fit
  EXPECT_EQ(received->args.front(), sent.args.front());
}

TEST_F(SingleInstanceTest, AnOverLongMessageIsReadToItsEndAndStillBringsTheWindowForward) {
  auto first = first_copy();
  ASSERT_TRUE(first);
  const HandOverAddress address;
  std::optional<SecondStart> received;
  first->serve([&](SecondStart s) { received = std::move(s); });

  // A sender that does not trim (another version of the program): two MiB of one argument.
  std::string message = "{\"args\":[\"" + std::string(2 * kMaxSecondStartMessage, 'a') + "\"],\"cwd\":\"/\"}";
  std::atomic<bool> done = false;
  bool sent_whole = false;
  std::thread sender([&] {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, address.get(), address.size) == 0) {
      std::size_t at = 0;
      while (at < message.size()) {
        ssize_t n = ::send(fd, message.data() + at, message.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      sent_whole = at == message.size();
      ::shutdown(fd, SHUT_WR);
      char ack[8];
      while (::read(fd, ack, sizeof ack) > 0) {
      }
    }
    ::close(fd);
    done = true;
    g_main_context_wakeup(nullptr);
  });
  iterate_until([&] { return done && received; });
  sender.join();
  EXPECT_TRUE(sent_whole);
  ASSERT_TRUE(received);
  EXPECT_TRUE(received->args.empty());
}

// Any local user can reach an abstract socket; the checks need a second user, so these run as root.
class ForeignUserTest : public SingleInstanceTest {
 protected:
  void SetUp() override {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    SingleInstanceTest::SetUp();
  }
  static constexpr uid_t kNobody = 65534;
};

TEST_F(ForeignUserTest, AnotherUsersStartIsTurnedAway) {
  auto first = first_copy();
  ASSERT_TRUE(first);
  const HandOverAddress address;
  std::vector<SecondStart> received;
  first->serve([&](SecondStart s) { received.push_back(std::move(s)); });

  const std::string message = encode_second_start({{"intruder"}, "/"});
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe calls here: the parent has threads.
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, address.get(), address.size) != 0) ::_exit(3);
    (void)!::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char ack[8];
    while (::read(fd, ack, sizeof ack) > 0) {
    }
    ::_exit(0);  // the first copy has closed the connection
  }
  struct Exit {
    bool ended = false;
    int status = -1;
  } exit;
  g_child_watch_add(
      child,
      [](GPid, gint status, gpointer data) {
        auto* e = static_cast<Exit*>(data);
        e->ended = true;
        e->status = status;
      },
      &exit);
  ASSERT_TRUE(iterate_until([&] { return exit.ended; }));
  ASSERT_TRUE(WIFEXITED(exit.status));
  EXPECT_EQ(WEXITSTATUS(exit.status), 0);  // it connected and saw the connection closed
  EXPECT_TRUE(received.empty());

  // The user's own start still gets through.
  SingleInstance::Role role = SingleInstance::Role::First;
  auto own = second_start(*first, {{"own"}, "/"}, role);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->args, std::vector<std::string>{"own"});
}

TEST_F(ForeignUserTest, ASocketOfAnotherUserIsNotHandedTheStart) {
  // The lock is held (a copy between taking it and listening) and another user has bound the name.
  const HandOverAddress address;
  int lock = ::open((root_ + "/config/orvanel/com.orvanel.test-sim").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);

  int ready[2], report[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(fd, address.get(), address.size) != 0 || ::listen(fd, 1) != 0) ::_exit(3);
    (void)!::write(ready[1], "r", 1);
    int conn = ::accept(fd, nullptr, nullptr);
    long got = 0;
    char buf[4096];
    for (ssize_t n; conn >= 0 && (n = ::read(conn, buf, sizeof buf)) > 0;) got += n;
    (void)!::write(report[1], &got, sizeof got);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(report[1]);
  char r = 0;
  ASSERT_EQ(::read(ready[0], &r, 1), 1);

  SingleInstance::Role role = SingleInstance::Role::First;
  auto si = SingleInstance::acquire(kId, {{"secret argument"}, "/home/op"}, role);
  ASSERT_FALSE(si.ok());
  EXPECT_NE(si.error().find("is held by another user"), std::string::npos) << si.error();
  long got = -1;
  EXPECT_EQ(::read(report[0], &got, sizeof got), static_cast<ssize_t>(sizeof got));
  EXPECT_EQ(got, 0);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(lock);
  ::close(ready[0]);
  ::close(report[0]);
}

}  // namespace
}  // namespace orvanel::platform::gui
