// One running copy per state folder: the lock, the hand-over of a second start's arguments and folder,
// and the starts of another user turned away. The message itself is tested in second_start_message_test.cpp.
#include "platform/gui/single_instance.hpp"
#include "temp_dir.hpp"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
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

// Another user's process listening on an abstract name, forked as nobody: it reports how many bytes it
// was sent (0 when only connected to and closed).
class ForeignListener {
 public:
  explicit ForeignListener(const std::string& name) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    int ready[2];
    EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(report_, O_CLOEXEC), 0);
    child_ = ::fork();
    if (child_ == 0) {
      // Only async-signal-safe calls here: the parent has threads.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), size) != 0 || ::listen(fd, 4) != 0) ::_exit(3);
      (void)!::write(ready[1], "r", 1);
      long got = 0;
      for (;;) {  // until the parent closes the report pipe's other end (it kills this child)
        int conn = ::accept(fd, nullptr, nullptr);
        char buf[4096];
        for (ssize_t n; conn >= 0 && (n = ::read(conn, buf, sizeof buf)) > 0;) got += n;
        if (conn >= 0) ::close(conn);
        (void)!::write(report_[1], &got, sizeof got);
      }
    }
    ::close(ready[1]);
    ::close(report_[1]);
    char r = 0;
    bound_ = ::read(ready[0], &r, 1) == 1;
    ::close(ready[0]);
  }
  ~ForeignListener() {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    ::close(report_[0]);
  }
  bool bound() const { return bound_; }
  // The bytes received over all connections so far, after the next connection ends.
  long received_after_next() {
    long got = -1;
    return ::read(report_[0], &got, sizeof got) == static_cast<ssize_t>(sizeof got) ? got : -1;
  }
  // Whether a connection has ended since the last look, without waiting.
  bool idle() {
    pollfd p{report_[0], POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
  }

 private:
  pid_t child_ = -1;
  int report_[2] = {-1, -1};
  bool bound_ = false;
};

std::string published_name_path(const std::string& root) {
  return root + "/config/orvanel/com.orvanel.test-sin";
}

void publish(const std::string& root, const std::string& name) {
  fs::create_directories(root + "/config/orvanel");
  std::ofstream(published_name_path(root)) << name;
  fs::permissions(published_name_path(root), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ForeignUserTest, ASocketOfAnotherUserIsNotHandedTheStart) {
  // The lock is held (a copy still starting) and the published name, its predecessor's, is now another
  // user's socket: the start is not sent there, and when the holder never answers the start says why.
  const std::string stale = std::string(kId) + "-siw-stale";
  publish(root_, stale);
  ForeignListener foreign(stale);
  ASSERT_TRUE(foreign.bound());
  int lock =
      ::open((root_ + "/config/orvanel/com.orvanel.test-sim").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);

  SingleInstance::Role role = SingleInstance::Role::First;
  auto si =
      SingleInstance::acquire(kId, {{"secret argument"}, "/home/op"}, role, std::chrono::milliseconds(300));
  ASSERT_FALSE(si.ok());
  EXPECT_EQ(si.error(), "the single-instance socket @" + stale + " is held by another user");
  EXPECT_EQ(foreign.received_after_next(), 0);
  ::close(lock);
}

// Another user binds every name that can be known before a start (the one the program once derived from
// the user and the folder, and the last published one, read off /proc/net/unix while it ran): the next
// start still runs, under a fresh name, and a later start still hands over to it.
TEST_F(ForeignUserTest, NamesTakenByAnotherUserBlockNoStart) {
  fs::create_directories(root_ + "/config/orvanel");
  struct stat st {};
  ASSERT_EQ(::stat((root_ + "/config/orvanel").c_str(), &st), 0);
  const std::string derived = std::string(kId) + "-siw-" + std::to_string(::getuid()) + "-" +
                              std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino);
  const std::string last = std::string(kId) + "-siw-0123456789abcdef0123456789abcdef";
  publish(root_, last);
  ForeignListener old_name(derived), last_name(last);
  ASSERT_TRUE(old_name.bound() && last_name.bound());

  auto first = first_copy();
  ASSERT_TRUE(first);
  auto name = SingleInstance::socket_name(kId);
  ASSERT_TRUE(name.ok()) << name.error();
  EXPECT_NE(*name, derived);
  EXPECT_NE(*name, last);
  ASSERT_EQ(::lstat(published_name_path(root_).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  SingleInstance::Role role = SingleInstance::Role::First;
  auto received = second_start(*first, {{"own", "secret argument"}, "/w"}, role);
  EXPECT_EQ(role, SingleInstance::Role::HandedOff);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->args, (std::vector<std::string>{"own", "secret argument"}));
  EXPECT_TRUE(old_name.idle());  // nobody ever connected to them
  EXPECT_TRUE(last_name.idle());
}

}  // namespace
}  // namespace orvanel::platform::gui
