// Child processes through posix_spawn: the program has threads (GTK, tasks), and a fork() of it would copy
// their locks mid-use into the child; posix_spawn executes the helper at once instead.
#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

extern char** environ;

namespace orvanel::platform {
namespace {

// The spawn's settings, released however the spawn ends.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

Result<ChildProcess, OsError> ChildProcess::spawn(const std::string& path, const std::vector<std::string>& args) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return os_error(errno);
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);

  SpawnSetup setup;
  // Standard output is the pipe; nothing else of the program's reaches the child, and the child writes
  // nothing where the program's own output goes.
  int failed = posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (failed == 0) failed = posix_spawn_file_actions_adddup2(&setup.actions, write_end.get(), STDOUT_FILENO);
  if (failed == 0) failed = posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (failed == 0) failed = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  // The program may ignore or block signals (a broken pipe, for one); the child starts with none of that.
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  if (failed == 0) failed = posix_spawnattr_setsigdefault(&setup.attributes, &all);
  if (failed == 0) failed = posix_spawnattr_setsigmask(&setup.attributes, &none);
  if (failed == 0) {
    failed = posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  if (failed != 0) return os_error(failed);

  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  failed = posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  if (failed != 0) return os_error(failed);
  return ChildProcess(pid, std::move(read_end));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), output_(std::move(other.output_)), status_(other.status_) {}

ChildProcess::~ChildProcess() { kill(); }

ChildProcess::Read ChildProcess::read_some(std::span<std::uint8_t> into, std::chrono::milliseconds wait,
                                           std::size_t* got) {
  if (!output_.valid()) return Read::End;
  pollfd p{output_.get(), POLLIN, 0};
  const auto ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, wait.count()));
  int ready;
  do {
    ready = ::poll(&p, 1, ms);
  } while (ready < 0 && errno == EINTR);  // an interrupted wait counts as a short one
  if (ready == 0) return Read::TimedOut;
  if (ready < 0) return Read::Failed;
  auto n = platform::read_some(output_, into);
  if (!n) return Read::Failed;
  if (*n == 0) return Read::End;
  *got = *n;
  return Read::Data;
}

void ChildProcess::reap() {
  if (pid_ < 0) return;
  while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

void ChildProcess::kill() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGKILL);
  reap();
  output_ = UniqueFd();
}

bool ChildProcess::finish(std::chrono::milliseconds wait) {
  if (pid_ < 0) return WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
  // The system's header for pidfd_open lacks C linkage here; the call itself is plain.
  UniqueFd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  if (exited.valid()) {
    pollfd p{exited.get(), POLLIN, 0};
    const auto ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, wait.count()));
    while (::poll(&p, 1, ms) < 0 && errno == EINTR) {
    }
  }
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = status;
    pid_ = -1;
    output_ = UniqueFd();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  kill();
  return false;
}

}  // namespace orvanel::platform
