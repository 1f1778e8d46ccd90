// The program's folders and the machine's name from the XDG environment.
#include "platform/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include <glib.h>

namespace orvanel::platform {
namespace {

std::optional<std::string> env_nonempty(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

std::optional<std::string> under_home(const char* xdg_var, const char* fallback) {
  if (auto v = env_nonempty(xdg_var)) return v;
  if (auto home = env_nonempty("HOME")) return *home + "/" + fallback;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> roaming_data_dir() {
  return under_home("XDG_CONFIG_HOME", ".config");
}

std::string state_dir() {
  const std::string base = roaming_data_dir().value_or(".");
  const std::string folder = base + "/orvanel";
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    // mkdir -p with 0700 for every folder it makes: the state folder holds the print log. A failure is left
    // to the write that follows, which reports it.
    for (std::size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
      const std::string part = folder.substr(0, at);
      if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) break;
      if (at == std::string::npos) break;
    }
  }
  return folder;
}

std::optional<std::string> user_data_dir() {
  return under_home("XDG_DATA_HOME", ".local/share");
}

std::string temp_dir() {
  // A TMPDIR that names no folder, or a relative one (it would move with the working folder), counts as
  // unset: the job files must still find a place.
  if (auto v = env_nonempty("TMPDIR"); v && v->front() == '/') {
    struct stat st {};
    if (::stat(v->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return *v;
  }
  return "/tmp";
}

std::optional<std::string> computer_name() {
  // Windows always sets COMPUTERNAME; on Linux the environment seldom carries a name, hence the kernel's.
  // A value that is not valid UTF-8 counts as absent, like a variable that is not valid Unicode there.
  for (const char* name : {"COMPUTERNAME", "HOSTNAME"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && g_utf8_validate(v, -1, nullptr)) return std::string(v);
  }
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) == 0 && buf[0] != '\0') return std::string(buf);
  return std::nullopt;
}

std::optional<std::string> executable_dir() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  std::string path(buf, static_cast<std::size_t>(n));
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace orvanel::platform
