// A private session bus and keyring for tests.
#include "keyring_fixture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "text_files.hpp"

extern char** environ;

namespace orvanel::test_support {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("test session bus: " + what); }

std::string temp_root() {
  const char* t = std::getenv("TMPDIR");
  std::string base = (t != nullptr && *t != '\0') ? t : "/tmp";
  std::string pattern = base + "/orvanel-bus-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp in " + base + ": " + std::strerror(errno));
  return pattern;
}

void make_private_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0) fail("mkdir " + path + ": " + std::strerror(errno));
}

// The current environment with some variables replaced. What points at the user's own keyring or bus never
// reaches the daemons: gnome-keyring would hand its work to a keyring already running there.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
  static const char* const dropped[] = {"GNOME_KEYRING_CONTROL", "GNOME_KEYRING_PID", "SSH_AUTH_SOCK",
                                        "DBUS_STARTER_ADDRESS", "DBUS_STARTER_BUS_TYPE"};
  auto named = [](const std::string& entry, const std::string& name) {
    return entry.compare(0, name.size() + 1, name + "=") == 0;
  };
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    bool skip = false;
    for (const char* d : dropped) skip = skip || name == d;
    for (const auto& o : overrides) skip = skip || named(o, name);
    if (!skip) env.push_back(entry);
  }
  env.insert(env.end(), overrides.begin(), overrides.end());
  return env;
}

struct Spawned {
  pid_t pid = -1;
  int stdin_fd = -1;   // write end, when asked for
  int stdout_fd = -1;  // read end, when asked for
};

// Starts argv with the given environment; stdout and stdin are pipes when asked, else stdout and stderr go
// to the log file and stdin reads /dev/null. The child gets SIGTERM should the test process die first, so
// that a crashed test leaves no daemon behind.
Spawned spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log,
              bool pipe_stdin, bool pipe_stdout) {
  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1};
  if (pipe_stdin && ::pipe2(in_pipe, O_CLOEXEC) != 0) fail(std::string("pipe: ") + std::strerror(errno));
  if (pipe_stdout && ::pipe2(out_pipe, O_CLOEXEC) != 0) fail(std::string("pipe: ") + std::strerror(errno));
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t parent = ::getpid();

  pid_t pid = ::fork();
  if (pid < 0) fail(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    ::setpgid(0, 0);  // a terminal's signals stay with the test
    int null_in = pipe_stdin ? in_pipe[0] : ::open("/dev/null", O_RDONLY);
    int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(null_in, 0);
    ::dup2(pipe_stdout ? out_pipe[1] : log_fd, 1);
    ::dup2(log_fd, 2);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  Spawned s;
  s.pid = pid;
  if (pipe_stdin) {
    ::close(in_pipe[0]);
    s.stdin_fd = in_pipe[1];
  }
  if (pipe_stdout) {
    ::close(out_pipe[1]);
    s.stdout_fd = out_pipe[0];
  }
  return s;
}

bool exited(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

// SIGTERM, then SIGKILL when it has not gone within two seconds; always reaped.
void stop_pid(pid_t pid) noexcept {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::kill(pid, SIGCONT);  // a paused daemon ends too
  auto deadline = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < deadline) {
    if (exited(pid)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// The first line the process writes on the pipe, within the time limit.
std::string read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  auto deadline = Clock::now() + limit;
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  auto nl = line.find('\n');
  return nl == std::string::npos ? std::string() : line.substr(0, nl);
}

// Runs a short command to its end and answers its standard output.
std::string run_for_output(const std::vector<std::string>& argv, const std::string& log) {
  Spawned s = spawn(argv, environment_with({}), log, false, true);
  std::string out;
  char buf[256];
  for (;;) {
    ssize_t n = ::read(s.stdout_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(s.stdout_fd);
  int status = 0;
  ::waitpid(s.pid, &status, 0);
  return out;
}

}  // namespace

TestSessionBus::TestSessionBus(Keyring keyring) {
  root_ = temp_root();
  runtime_dir_ = root_ + "/runtime";
  data_dir_ = root_ + "/data";
  home_dir_ = root_ + "/home";
  try {
    make_private_dir(runtime_dir_);
    make_private_dir(data_dir_);
    make_private_dir(home_dir_);
    start_bus();
    if (keyring == Keyring::unlocked) start_keyring();
  } catch (...) {
    stop_all();
    throw;
  }
}

TestSessionBus::~TestSessionBus() { stop_all(); }

std::vector<std::string> TestSessionBus::environment() const {
  return {"DBUS_SESSION_BUS_ADDRESS=" + address_, "XDG_RUNTIME_DIR=" + runtime_dir_, "XDG_DATA_HOME=" + data_dir_};
}

void TestSessionBus::start_bus() {
  // A session bus that listens only on its own socket and knows no services to activate.
  const std::string config = root_ + "/bus.conf";
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig>\n"
                           "  <type>session</type>\n"
                           "  <listen>unix:path=" << root_ << "/bus</listen>\n"
                           "  <auth>EXTERNAL</auth>\n"
                           "  <policy context=\"default\">\n"
                           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                           "    <allow eavesdrop=\"true\"/>\n"
                           "    <allow own=\"*\"/>\n"
                           "  </policy>\n"
                           "</busconfig>\n";
  Spawned s = spawn({"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"},
                    environment_with({}), root_ + "/bus.log", false, true);
  bus_pid_ = s.pid;
  address_ = read_line(s.stdout_fd, std::chrono::seconds(10));
  ::close(s.stdout_fd);
  if (address_.empty()) fail("dbus-daemon gave no address: " + read_text(root_ + "/bus.log"));
}

void TestSessionBus::start_keyring() {
  if (keyring_pid_ > 0) return;
  std::vector<std::string> env = environment_with({"DBUS_SESSION_BUS_ADDRESS=" + address_,
                                                   "XDG_RUNTIME_DIR=" + runtime_dir_, "XDG_DATA_HOME=" + data_dir_,
                                                   "HOME=" + home_dir_});
  const std::string log = root_ + "/keyring.log";
  Spawned s = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, env, log, true, false);
  keyring_pid_ = s.pid;
  // The password of the login keyring comes on standard input, ended by closing it.
  static constexpr char password[] = "orvanel-test";
  ssize_t written = ::write(s.stdin_fd, password, sizeof password - 1);
  ::close(s.stdin_fd);
  if (written != static_cast<ssize_t>(sizeof password - 1)) fail("cannot hand the keyring its password");

  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!secret_service_owned()) {
    int status = 0;
    if (::waitpid(keyring_pid_, &status, WNOHANG) == keyring_pid_) {
      keyring_pid_ = -1;
      fail("gnome-keyring-daemon ended: " + read_text(log));
    }
    if (Clock::now() > deadline) fail("org.freedesktop.secrets got no owner: " + read_text(log));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool TestSessionBus::secret_service_owned() const {
  std::string out = run_for_output({"gdbus", "call", "--address", address_, "--dest", "org.freedesktop.DBus",
                                    "--object-path", "/org/freedesktop/DBus", "--method",
                                    "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.secrets"},
                                   root_ + "/gdbus.log");
  return out.find("true") != std::string::npos;
}

void TestSessionBus::stop_keyring() {
  stop_pid(keyring_pid_);
  keyring_pid_ = -1;
  // The bus lets go of the name a moment after the daemon's connection closes.
  auto deadline = Clock::now() + std::chrono::seconds(5);
  while (secret_service_owned() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void TestSessionBus::pause_keyring() {
  if (keyring_pid_ <= 0 || ::kill(keyring_pid_, SIGSTOP) != 0) fail("no keyring daemon to pause");
}

void TestSessionBus::resume_keyring() {
  if (keyring_pid_ > 0) ::kill(keyring_pid_, SIGCONT);
}

void TestSessionBus::stop_all() noexcept {
  stop_pid(keyring_pid_);
  keyring_pid_ = -1;
  stop_pid(bus_pid_);
  bus_pid_ = -1;
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

}  // namespace orvanel::test_support
