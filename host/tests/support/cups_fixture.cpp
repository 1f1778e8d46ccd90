#include "cups_fixture.hpp"

#include <arpa/inet.h>
#include <cups/cups.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

extern char** environ;

namespace orvanel::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* kToolPath = "/usr/sbin:/usr/bin:/sbin:/bin";

Status write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) return fail("cannot write " + path);
  return {};
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  path += std::string(":") + kToolPath;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// In a child before exec: the signal mask and ignored signals survive exec, and a cupsd that cannot
// see SIGTERM would only end by SIGKILL.
void reset_signals_in_child() {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) signal(s, SIG_DFL);
}

// argv and envp as the C arrays exec wants, built before fork: only async-signal-safe calls may run
// between fork and exec in a process that has threads.
struct ExecArgs {
  explicit ExecArgs(const std::vector<std::string>& args, const std::vector<std::string>& env)
      : argv_text(args), env_text(env) {
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  std::vector<std::string> argv_text, env_text;
  std::vector<char*> argv, envp;
};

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

struct HttpCloser {
  void operator()(http_t* http) const { httpClose(http); }
};
using Http = std::unique_ptr<http_t, HttpCloser>;

struct IppDeleter {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDeleter>;

Http connect_socket(const std::string& socket_path, int msec = 5000) {
  return Http(
      httpConnect2(socket_path.c_str(), 0, nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER, 1, msec, nullptr));
}

std::string queue_from_uri(const char* uri) {
  const std::string text = uri ? uri : "";
  const auto slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

struct PageSize {
  const char* name;
  int width, height;  // points
};
constexpr PageSize kPageSizes[] = {
    {"A4", 595, 842}, {"A5", 420, 595}, {"A6", 297, 420}, {"Letter", 612, 792}, {"Legal", 612, 1008},
};

}  // namespace

Result<std::unique_ptr<CupsFixture>> CupsFixture::start(Options options) {
  std::unique_ptr<CupsFixture> fixture(new CupsFixture());
  if (Status launched = fixture->launch(options); !launched) return launched.failure();
  return fixture;
}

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
  if (base.size() > 60) base = "/tmp";
  std::string templ = base + "/orvanel-cups-XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) return fail("mkdtemp in " + base + ": " + std::strerror(errno));
  folder_ = templ;
  socket_path_ = folder_ + "/cups.sock";
  // cupsd runs backends as lp: they must reach the spool files below this folder.
  ::chmod(folder_.c_str(), 0755);
  for (const char* dir : {"conf", "conf/ppd", "spool", "spool/tmp", "cache", "state", "log", "ppd-in"}) {
    std::error_code ec;
    fs::create_directories(folder_ + "/" + dir, ec);
    if (ec) return fail("cannot create " + folder_ + "/" + dir + ": " + ec.message());
  }

  const std::string conf = folder_ + "/conf";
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
    if (Status s = write_file(conf + "/" + name, *text); !s) return s;
  }
  // An empty community switches off the backends' SNMP queries to the "printer".
  if (Status s = write_file(conf + "/snmp.conf", "Community\n"); !s) return s;
  if (Status s = write_file(conf + "/client.conf", "ServerName " + socket_path_ + "\n"); !s) return s;

  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  sink_thread_ = std::thread([this] { sink_loop(); });

  const std::string cupsd = find_program("cupsd");
  if (cupsd.empty()) return fail("cupsd not found (Debian package cups-daemon)");
  ExecArgs exec({cupsd, "-f", "-c", conf + "/cupsd.conf", "-s", conf + "/cups-files.conf"},
                {std::string("PATH=") + kToolPath, "LANG=C"});
  const std::string out_path = folder_ + "/log/cupsd.out";
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return fail(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // Ends with the test even when the test is killed before its destructor runs.
    reset_signals_in_child();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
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
  pid_ = pid;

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

Status CupsFixture::wait_until_ready() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return fail("cupsd ended at start:\n" + read_file(folder_ + "/log/cupsd.out") + log_tail());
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

CupsFixture::~CupsFixture() {
  stop();
  const char* keep = std::getenv("ORVANEL_KEEP_CUPS_DIR");
  if (!folder_.empty() && !(keep && std::string(keep) == "1")) {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
}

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
  std::lock_guard lock(mutex_);
  for (const auto& [fd, queue] : listeners_) ::close(fd);
  listeners_.clear();
}

// ---- sinks ----

Result<int> CupsFixture::open_sink(const std::string& queue) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t length = sizeof(addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    const std::string why = std::strerror(errno);
    ::close(fd);
    return fail("sink for " + queue + ": " + why);
  }
  {
    std::lock_guard lock(mutex_);
    listeners_[fd] = queue;
    connections_[queue];
  }
  const char byte = 'n';  // new listener: the loop rebuilds its poll set
  (void)!::write(wake_pipe_[1], &byte, 1);
  return static_cast<int>(ntohs(addr.sin_port));
}

void CupsFixture::sink_loop() {
  struct Connection {
    std::string queue;
    std::string bytes;
  };
  std::map<int, Connection> open;
  for (;;) {
    std::vector<pollfd> fds{{wake_pipe_[0], POLLIN, 0}};
    {
      std::lock_guard lock(mutex_);
      for (const auto& [fd, queue] : listeners_) fds.push_back({fd, POLLIN, 0});
    }
    for (const auto& [fd, connection] : open) fds.push_back({fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents & POLLIN) {
      char byte = 0;
      if (::read(wake_pipe_[0], &byte, 1) == 1 && byte == 'q') break;
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      const int fd = fds[i].fd;
      if (auto it = open.find(fd); it != open.end()) {
        char buffer[65536];
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got > 0) {
          it->second.bytes.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
          // Kept before the close: the backend, and so the job, ends only once the printer hangs up.
          {
            std::lock_guard lock(mutex_);
            connections_[it->second.queue].push_back(std::move(it->second.bytes));
          }
          received_.notify_all();
          ::close(fd);
          open.erase(it);
        }
        continue;
      }
      std::string queue;
      {
        std::lock_guard lock(mutex_);
        auto listener = listeners_.find(fd);
        if (listener == listeners_.end()) continue;
        queue = listener->second;
      }
      const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (client >= 0) open[client] = Connection{queue, {}};
    }
  }
  for (const auto& [fd, connection] : open) ::close(fd);
}

std::vector<std::string> CupsFixture::sink_connections(const std::string& queue) const {
  std::lock_guard lock(mutex_);
  auto it = connections_.find(queue);
  return it == connections_.end() ? std::vector<std::string>{} : it->second;
}

// ---- tools and queues ----

Result<std::string> CupsFixture::run_tool(const std::vector<std::string>& argv) const {
  if (argv.empty()) return fail("no tool given");
  const std::string program = find_program(argv[0]);
  if (program.empty()) return fail(argv[0] + " not found");
  std::vector<std::string> args = argv;
  args[0] = program;
  ExecArgs exec(args, tool_environment());
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return fail(std::string("pipe: ") + std::strerror(errno));
  }
  const pid_t pid = ::fork();
  if (pid < 0) return fail(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    reset_signals_in_child();
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    const int in = ::open("/dev/null", O_RDONLY);
    if (in >= 0) ::dup2(in, 0);
    ::execve(exec.argv[0], exec.argv.data(), exec.envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  std::string stdout_text, stderr_text;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof(buffer));
      if (got > 0) {
        (i == 0 ? stdout_text : stderr_text).append(buffer, static_cast<std::size_t>(got));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string line;
    for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
    return fail(line + " failed (status " + std::to_string(status) + "): " + stderr_text + stdout_text);
  }
  return stdout_text;
}

Status CupsFixture::add_queue(const std::string& name, const std::string& model_argument,
                              const std::string& model_value) {
  auto port = open_sink(name);
  if (!port) return port.failure();
  // -E after -p enables the queue; before it, it would ask for TLS.
  auto done = run_tool({"lpadmin", "-p", name, "-E", "-v", "socket://127.0.0.1:" + std::to_string(*port),
                        model_argument, model_value});
  if (!done) return done.failure();
  return {};
}

Status CupsFixture::add_raw_queue(const std::string& name) {
  return add_queue(name, "-m", "raw");
}

Status CupsFixture::add_ppd_queue(const std::string& name, const std::string& ppd_text) {
  const std::string path = folder_ + "/ppd-in/" + name + ".ppd";
  if (Status s = write_file(path, ppd_text); !s) return s;
  return add_queue(name, "-P", path);
}

Status CupsFixture::add_class(const std::string& name, const std::vector<std::string>& members) {
  for (const auto& member : members) {
    if (auto done = run_tool({"lpadmin", "-p", member, "-c", name}); !done) return done.failure();
  }
  if (Status s = enable(name); !s) return s;
  return accept(name);
}

Status CupsFixture::remove_queue(const std::string& name) {
  return run_on_queue("lpadmin", name, "-x");
}
Status CupsFixture::set_default(const std::string& name) {
  return run_on_queue("lpadmin", name, "-d");
}

Status CupsFixture::run_on_queue(const char* tool, const std::string& name, const char* option) {
  auto done = option ? run_tool({tool, option, name}) : run_tool({tool, name});
  if (!done) return done.failure();
  return {};
}

Status CupsFixture::disable(const std::string& name) {
  return run_on_queue("cupsdisable", name);
}
Status CupsFixture::enable(const std::string& name) {
  return run_on_queue("cupsenable", name);
}
Status CupsFixture::reject(const std::string& name) {
  return run_on_queue("cupsreject", name);
}
Status CupsFixture::accept(const std::string& name) {
  return run_on_queue("cupsaccept", name);
}

Status CupsFixture::set_state_reasons(const std::string& name, const std::vector<std::string>& reasons) {
  Http http = connect_socket(socket_path_);
  if (!http) return fail("cannot reach " + socket_path_);
  Ipp request(ippNewRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER));
  const std::string uri = "ipp://localhost/printers/" + name;
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  std::vector<const char*> values;
  for (const auto& r : reasons) values.push_back(r.c_str());
  if (values.empty()) values.push_back("none");
  ippAddStrings(request.get(), IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "printer-state-reasons",
                static_cast<int>(values.size()), nullptr, values.data());
  Ipp response(cupsDoRequest(http.get(), request.release(), "/admin/"));
  if (!response || ippGetStatusCode(response.get()) >= IPP_STATUS_REDIRECTION_OTHER_SITE) {
    return fail(std::string("setting printer-state-reasons of ") + name + ": " + cupsLastErrorString());
  }
  return {};
}

// ---- jobs ----

Result<CupsJob> CupsFixture::wait_for_job(int job_id, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Http http = connect_socket(socket_path_);
  if (!http) return fail("cannot reach " + socket_path_);
  const std::string uri = "ipp://localhost/jobs/" + std::to_string(job_id);
  static const char* const kWanted[] = {"job-state", "job-printer-uri", "job-name"};
  CupsJob job;
  job.id = job_id;
  for (;;) {
    Ipp request(ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES));
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr,
                  kWanted);
    Ipp response(cupsDoRequest(http.get(), request.release(), "/jobs/"));
    if (!response || ippGetStatusCode(response.get()) >= IPP_STATUS_REDIRECTION_OTHER_SITE) {
      return fail("job " + std::to_string(job_id) + ": " + cupsLastErrorString());
    }
    if (auto* a = ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM))
      job.state = ippGetInteger(a, 0);
    if (auto* a = ippFindAttribute(response.get(), "job-printer-uri", IPP_TAG_URI)) {
      job.printer = queue_from_uri(ippGetString(a, 0, nullptr));
    }
    if (auto* a = ippFindAttribute(response.get(), "job-name", IPP_TAG_NAME)) {
      const char* text = ippGetString(a, 0, nullptr);
      job.name = text ? text : "";
    }
    if (job.state >= kJobCanceled) return job;
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail("job " + std::to_string(job_id) + " still in state " + std::to_string(job.state) + "\n" +
                  log_tail());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Result<std::vector<int>> CupsFixture::backend_starts(const std::string& queue) {
  Http http = connect_socket(socket_path_);
  if (!http) return fail("cannot reach " + socket_path_);
  Ipp request(ippNewRequest(IPP_OP_GET_JOBS));
  const std::string uri = "ipp://localhost/printers/" + queue;
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-id");
  Ipp response(cupsDoRequest(http.get(), request.release(), "/"));
  if (!response) return fail(std::string("Get-Jobs: ") + cupsLastErrorString());
  std::set<int> on_queue;
  for (ipp_attribute_t* a = ippFirstAttribute(response.get()); a; a = ippNextAttribute(response.get())) {
    if (ippGetName(a) && std::strcmp(ippGetName(a), "job-id") == 0) on_queue.insert(ippGetInteger(a, 0));
  }
  // cupsd logs "[Job N] Started backend ..." as it starts each job on the printer, in the order the
  // printer then sees the connections.
  std::vector<int> starts;
  std::stringstream log(read_file(folder_ + "/log/error_log"));
  for (std::string line; std::getline(log, line);) {
    const auto job = line.find("] [Job ");
    if (job == std::string::npos || line.find("] Started backend ", job) == std::string::npos) continue;
    const int id = std::atoi(line.c_str() + job + 7);
    if (on_queue.count(id) != 0) starts.push_back(id);
  }
  return starts;
}

Result<std::string> CupsFixture::job_attribute(int job_id, const std::string& name) {
  Http http = connect_socket(socket_path_);
  if (!http) return fail("cannot reach " + socket_path_);
  Ipp request(ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES));
  const std::string uri = "ipp://localhost/jobs/" + std::to_string(job_id);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
               name.c_str());
  Ipp response(cupsDoRequest(http.get(), request.release(), "/jobs/"));
  if (!response) return fail("job " + std::to_string(job_id) + ": " + cupsLastErrorString());
  ipp_attribute_t* attribute = ippFindAttribute(response.get(), name.c_str(), IPP_TAG_ZERO);
  if (attribute == nullptr) return fail("job " + std::to_string(job_id) + " has no " + name);
  char text[4096];
  ippAttributeString(attribute, text, sizeof(text));
  return std::string(text);
}

Result<std::string> CupsFixture::job_output(int job_id, std::chrono::milliseconds timeout) {
  auto job = wait_for_job(job_id, timeout);
  if (!job) return job.failure();
  if (job->state != kJobCompleted) {
    return fail("job " + std::to_string(job_id) + " ended in state " + std::to_string(job->state) + "\n" +
                log_tail());
  }
  auto starts = backend_starts(job->printer);
  if (!starts) return starts.failure();
  const auto last = std::find(starts->rbegin(), starts->rend(), job_id);
  if (last == starts->rend()) return fail("job " + std::to_string(job_id) + " never reached its printer");
  const auto rank = static_cast<std::size_t>(starts->rend() - last - 1);
  std::unique_lock lock(mutex_);
  const bool arrived = received_.wait_for(lock, std::chrono::seconds(5),
                                          [&] { return connections_[job->printer].size() > rank; });
  if (!arrived)
    return fail("the sink of " + job->printer + " got no connection for job " + std::to_string(job_id));
  return connections_[job->printer][rank];
}

std::string CupsFixture::log_tail(std::size_t lines) const {
  return last_lines(read_file(folder_ + "/log/error_log"), lines);
}

std::string CupsFixture::pdf_passthrough_ppd(std::string_view default_page_size) {
  return pdf_ppd(default_page_size, "*cupsFilter2: \"application/pdf application/vnd.cups-pdf 0 -\"\n");
}

std::string CupsFixture::pdf_filtered_ppd(std::string_view default_page_size) {
  return pdf_ppd(default_page_size, "*cupsFilter2: \"application/vnd.cups-pdf application/pdf 0 -\"\n");
}

std::string CupsFixture::pdf_ppd(std::string_view default_page_size, const std::string& filter_line) {
  const PageSize* chosen = &kPageSizes[0];
  for (const auto& size : kPageSizes) {
    if (default_page_size == size.name) chosen = &size;
  }
  std::string ppd =
      "*PPD-Adobe: \"4.3\"\n"
      "*FormatVersion: \"4.3\"\n"
      "*FileVersion: \"1.0\"\n"
      "*LanguageVersion: English\n"
      "*LanguageEncoding: ISOLatin1\n"
      "*PCFileName: \"PASSPDF.PPD\"\n"
      "*Manufacturer: \"Orvanel Test\"\n"
      "*Product: \"(PDF Passthrough)\"\n"
      "*ModelName: \"PDF Passthrough\"\n"
      "*ShortNickName: \"PDF Passthrough\"\n"
      "*NickName: \"PDF Passthrough\"\n"
      "*PSVersion: \"(3010.000) 0\"\n"
      "*LanguageLevel: \"3\"\n"
      "*ColorDevice: True\n"
      "*DefaultColorSpace: RGB\n"
      "*FileSystem: False\n"
      "*Throughput: \"1\"\n"
      "*LandscapeOrientation: Plus90\n"
      "*TTRasterizer: Type42\n" +
      filter_line;
  const auto block = [&](const std::string& keyword, const std::string& ui) {
    std::string text;
    if (!ui.empty())
      text += "*OpenUI *" + keyword + ": PickOne\n*OrderDependency: 10 AnySetup *" + keyword + "\n";
    text += "*Default" + keyword + ": " + chosen->name + "\n";
    for (const auto& size : kPageSizes) {
      const std::string w = std::to_string(size.width), h = std::to_string(size.height);
      text += "*" + keyword + " " + size.name + "/" + size.name + ": \"";
      if (keyword == "ImageableArea") {
        text += "0 0 " + w + " " + h;
      } else if (keyword == "PaperDimension") {
        text += w + " " + h;
      } else {
        text += "<</PageSize[" + w + " " + h + "]/ImagingBBox null>>setpagedevice";
      }
      text += "\"\n";
    }
    if (!ui.empty()) text += "*CloseUI: *" + keyword + "\n";
    return text;
  };
  ppd += block("PageSize", "ui") + block("PageRegion", "ui") + block("ImageableArea", "") +
         block("PaperDimension", "");
  return ppd;
}

}  // namespace orvanel::testing
