// The private CUPS server's daemon: its folder and configuration, starting cupsd, waiting until it answers,
// stopping it, and its log. Queues, sinks and jobs are in cups_fixture_queues/_sinks/_jobs.cpp.
#include "cups_fixture.hpp"

#include <cups/cups.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <sstream>

#include "cups_fixture_detail.hpp"

namespace orvanel::testing {

namespace fs = std::filesystem;
using namespace cups_detail;

namespace {

// Keeps a sliding window of at most `lines` lines in a deque, dropping the oldest as each new one
// arrives; for "a\nb\nc" and 2 it returns "b\nc\n". Every kept line gets a newline, and empty text
// gives an empty string.
std::string last_lines(const std::string& text, std::size_t lines) {
  std::deque<std::string> last;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    last.push_back(line);
    if (last.size() > lines) last.pop_front();
  }
  std::string out;
  for (const auto& l : last) out += l + "\n";
  return out;
}

}  // namespace

// On a failed launch the fixture is destroyed on return, so its destructor stops whatever launch
// had started (cupsd, the sink thread, the pipe) and removes the folder if it was already created.
Result<std::unique_ptr<CupsFixture>> CupsFixture::start(Options options) {
  std::unique_ptr<CupsFixture> fixture(new CupsFixture());
  if (Status launched = fixture->launch(options); !launched) return launched.failure();
  return fixture;
}

// Environment for command-line tools run against this server: a C locale, PATH from kToolPath, and
// both the server and the configuration root pointing into the private folder.
std::vector<std::string> CupsFixture::tool_environment() const {
  std::vector<std::string> env = {
      std::string("PATH=") + kToolPath,       "LANG=C",          "LC_ALL=C", "CUPS_SERVER=" + socket_path_,
      "CUPS_SERVERROOT=" + folder_ + "/conf", "HOME=" + folder_,
  };
  return env;
}

Status CupsFixture::launch(const Options& options) {
  // The socket path must fit sockaddr_un (108 bytes); a long TMPDIR falls back to /tmp.
  std::string base = std::getenv("TMPDIR") && *std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  // With at most 60 bytes of base, "/orvanel-cups-XXXXXX" (20) and "/cups.sock" (10) bring the
  // socket path to at most 90 bytes, under the 108-byte limit.
  if (base.size() > 60) base = "/tmp";
  std::string templ = base + "/orvanel-cups-XXXXXX";
  // mkdtemp fills in the X's in place in templ's buffer, so templ then holds the created folder's
  // path.
  if (::mkdtemp(templ.data()) == nullptr) return fail("mkdtemp in " + base + ": " + std::strerror(errno));
  folder_ = templ;
  socket_path_ = folder_ + "/cups.sock";
  // cupsd runs backends as lp: they must reach the spool files below this folder.
  ::chmod(folder_.c_str(), 0755);
  // Every folder the configuration names must exist before cupsd starts. On the first failure
  // launch returns with folder_ already set, so the destructor still removes it.
  for (const char* dir : {"conf", "conf/ppd", "spool", "spool/tmp", "cache", "state", "log", "ppd-in"}) {
    std::error_code ec;
    fs::create_directories(folder_ + "/" + dir, ec);
    if (ec) return fail("cannot create " + folder_ + "/" + dir + ": " + ec.message());
  }

  const std::string conf = folder_ + "/conf";
  // cupsd listens only on the private socket, with browsing, sharing and the web interface off and
  // no authentication. JobRetryInterval 1 keeps retries of failed jobs from slowing the tests.
  std::string cupsd_conf = "LogLevel " + options.log_level +
                           "\n"
                           "MaxLogSize 0\n"
                           "Listen " +
                           socket_path_ +
                           "\n"
                           "Browsing No\n"
                           "BrowseLocalProtocols none\n"
                           "DefaultShared No\n"
                           "WebInterface No\n"
                           "DefaultAuthType None\n"
                           "JobRetryInterval 1\n"
                           "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                           "<Policy default>\n  JobPrivateAccess all\n  JobPrivateValues none\n  <Limit "
                           "All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";
  // Every path cupsd writes to lies inside the private folder, while filters, backends and data
  // come from the system installation.
  std::string files_conf = "ServerRoot " + conf +
                           "\n"
                           "RequestRoot " +
                           folder_ +
                           "/spool\n"
                           "TempDir " +
                           folder_ +
                           "/spool/tmp\n"
                           "CacheDir " +
                           folder_ +
                           "/cache\n"
                           "StateDir " +
                           folder_ +
                           "/state\n"
                           "ErrorLog " +
                           folder_ +
                           "/log/error_log\n"
                           "AccessLog " +
                           folder_ +
                           "/log/access_log\n"
                           "PageLog " +
                           folder_ +
                           "/log/page_log\n"
                           "ServerBin /usr/lib/cups\n"
                           "DataDir /usr/share/cups\n"
                           "DocumentRoot /usr/share/cups/doc-root\n"
                           "SystemGroup root\n"
                           "FileDevice No\n";
  for (auto [name, text] :
       {std::pair{"cupsd.conf", &cupsd_conf}, std::pair{"cups-files.conf", &files_conf}}) {
    // The pairs hold pointers to the two strings, so the loop copies neither text; the first
    // failed write ends launch.
    if (Status s = write_file(conf + "/" + name, *text); !s) return s;
  }
  // An empty community switches off the backends' SNMP queries to the "printer".
  if (Status s = write_file(conf + "/snmp.conf", "Community\n"); !s) return s;
  // Clients that read CUPS_SERVERROOT=conf find the private socket through client.conf.
  if (Status s = write_file(conf + "/client.conf", "ServerName " + socket_path_ + "\n"); !s) return s;

  // The wake pipe must exist before the sink thread starts: stop() writes a byte into it so that
  // sink_loop returns and the thread can be joined.
  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  sink_thread_ = std::thread([this] { sink_loop(); });

  const std::string cupsd = find_program("cupsd");
  if (cupsd.empty()) return fail("cupsd not found (Debian package cups-daemon)");
  ExecArgs exec({cupsd, "-f", "-c", conf + "/cupsd.conf", "-s", conf + "/cups-files.conf"},
                {std::string("PATH=") + kToolPath, "LANG=C"});
  const std::string out_path = folder_ + "/log/cupsd.out";
  // The parent's pid is taken before the fork so that the child can tell whether the parent died
  // before PR_SET_PDEATHSIG took effect.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return fail(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // Ends with the test even when the test is killed before its destructor runs.
    reset_signals_in_child();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent is already gone, the death signal would never arrive, so the child exits
    // instead of starting an orphaned cupsd.
    if (::getppid() != parent) ::_exit(127);
    // cupsd's own output goes to log/cupsd.out, which wait_until_ready shows when cupsd ends at
    // start.
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    if (in >= 0) ::dup2(in, 0);
    ::execve(exec.argv[0], exec.argv.data(), exec.envp.data());
    ::_exit(127);
  }
  // pid_ is set only in the parent; stop() signals cupsd only while pid_ is positive.
  pid_ = pid;

  // private-cupsd passes false here, so it leaves its own environment untouched and prints the
  // socket path instead.
  if (options.export_server) {
    ::setenv("CUPS_SERVER", socket_path_.c_str(), 1);
    ::setenv("CUPS_SERVERROOT", conf.c_str(), 1);
    ::unsetenv("LPDEST");
    ::unsetenv("PRINTER");
    // libcups keeps the server per thread once read; make this thread read it again.
    cupsSetServer(nullptr);
  }
  return wait_until_ready();
}

// Polls every 20 ms for up to 20 s. Readiness needs the socket file, a connection, and an answer
// to CUPS-Get-Printers. If cupsd has already exited, pid_ is cleared so that stop() does not
// signal a reaped pid.
Status CupsFixture::wait_until_ready() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return fail("cupsd ended at start:\n" + read_text(folder_ + "/log/cupsd.out") + log_tail());
    }
    if (::access(socket_path_.c_str(), F_OK) == 0) {
      Http http = connect_socket(socket_path_, 1000);
      if (http) {
        Ipp request(ippNewRequest(IPP_OP_CUPS_GET_PRINTERS));
        Ipp response(cupsDoRequest(http.get(), request.release(), "/"));
        if (response) return {};
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return fail("cupsd did not answer on " + socket_path_ + " within 20 s\n" + log_tail());
}

// cupsd is stopped before its folder is removed. Setting ORVANEL_KEEP_CUPS_DIR to exactly "1"
// keeps the folder for inspection.
CupsFixture::~CupsFixture() {
  stop();
  const char* keep = std::getenv("ORVANEL_KEEP_CUPS_DIR");
  if (!folder_.empty() && !(keep && std::string(keep) == "1")) {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
}

// Sends SIGTERM and waits up to 10 s in 10 ms steps, then SIGKILL with a blocking wait. Every
// resource is reset afterwards (pid_ -1, fds -1, listeners cleared), so a later call from the
// destructor does nothing more.
void CupsFixture::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool ended = false;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        ended = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  if (sink_thread_.joinable()) {
    const char byte = 'q';
    (void)!::write(wake_pipe_[1], &byte, 1);
    sink_thread_.join();
  }
  for (int& fd : wake_pipe_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  // The listener descriptors are closed only after the sink thread has been joined, and under
  // mutex_ like their other uses.
  std::lock_guard lock(mutex_);
  for (const auto& [fd, queue] : listeners_) ::close(fd);
  listeners_.clear();
}

// The tail of cupsd's error_log, appended to start-up failure messages.
std::string CupsFixture::log_tail(std::size_t lines) const {
  return last_lines(read_text(folder_ + "/log/error_log"), lines);
}

}  // namespace orvanel::testing
