// The private CUPS server's own helpers, shared by its sources (cups_fixture*.cpp) and by nothing else:
// files, finding and starting programs, libcups handles.
#pragma once

#include <cups/cups.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "text_files.hpp"

namespace orvanel::testing::cups_detail {

inline constexpr const char* kToolPath = "/usr/sbin:/usr/bin:/sbin:/bin";

inline Status write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) return fail("cannot write " + path);
  return {};
}

using test_support::read_text;

inline std::string find_program(const std::string& name) {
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
inline void reset_signals_in_child() {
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

struct HttpCloser {
  void operator()(http_t* http) const { httpClose(http); }
};
using Http = std::unique_ptr<http_t, HttpCloser>;

struct IppDeleter {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDeleter>;

inline Http connect_socket(const std::string& socket_path, int msec = 5000) {
  return Http(
      httpConnect2(socket_path.c_str(), 0, nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER, 1, msec, nullptr));
}

}  // namespace orvanel::testing::cups_detail
