// No core file from a crash, whatever limit the process was started with.
#include "platform/crash_dumps.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "temp_dir.hpp"

namespace orvanel::platform {
namespace {

namespace fs = std::filesystem;

bool core_pattern_is_a_file() {
  std::ifstream in("/proc/sys/kernel/core_pattern");
  std::string pattern;
  std::getline(in, pattern);
  return !pattern.empty() && pattern.front() != '|';
}

int files_in(const std::string& folder) {
  return static_cast<int>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// A child in `folder` with an unlimited core size, which turns dumps off first when asked, then crashes with
// `sig`; answers its wait status.
int crash_child(const std::string& folder, bool forbid, int sig) {
  pid_t pid = ::fork();
  if (pid == 0) {
    rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_CORE, &unlimited) != 0 || ::chdir(folder.c_str()) != 0) ::_exit(90);
    if (forbid) {
      if (!forbid_crash_dumps().ok()) ::_exit(91);
      rlimit now{};
      if (::getrlimit(RLIMIT_CORE, &now) != 0 || now.rlim_cur != 0 || now.rlim_max != 0) ::_exit(92);
      if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) ::_exit(93);
      // The hard limit is gone too: nothing later in the process can raise it again.
      if (::setrlimit(RLIMIT_CORE, &unlimited) == 0 && ::geteuid() != 0) ::_exit(94);
    }
    ::signal(sig, SIG_DFL);
    ::kill(::getpid(), sig);
    ::_exit(95);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST(CrashDumps, ACrashWritesNoCoreFile) {
  for (int sig : {SIGSEGV, SIGABRT}) {
    TempDir dir("orvanel-crash");
    int status = crash_child(dir.path(), true, sig);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended with " << WEXITSTATUS(status) << " before crashing";
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_FALSE(WCOREDUMP(status)) << strsignal(sig);
    EXPECT_EQ(files_in(dir.path()), 0) << strsignal(sig);
  }
}

TEST(CrashDumps, TheSameCrashWithoutItDumpsCore) {
  // The control: where the kernel writes cores to the crashing process's folder, the check above can fail.
  if (!core_pattern_is_a_file()) GTEST_SKIP() << "core files go to a handler here, not to a folder";
  TempDir dir("orvanel-crash");
  int status = crash_child(dir.path(), false, SIGSEGV);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(WCOREDUMP(status));
  EXPECT_GE(files_in(dir.path()), 1);
}

}  // namespace
}  // namespace orvanel::platform
