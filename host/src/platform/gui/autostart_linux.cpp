// Start with the system on Linux: the XDG autostart entry, written beside and renamed into place.
#include "platform/gui/autostart.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/fd_io.hpp"
#include "platform/paths.hpp"
#include "platform/os_error.hpp"

namespace orvanel::platform::gui {
namespace {

// Reads errno when called, so it must run before any later system call can change errno.
std::string errno_text() { return system_error_text(errno); }

// Creates each prefix that ends before a slash, then the whole path, with mode 0700, accepting
// ones that exist. For "/home/u/.config/autostart" it makes "/home", "/home/u", "/home/u/.config",
// then the full path, because the last find gives npos and substr takes the rest. The search
// starts past the first character, so a leading slash never yields an empty part; only an empty
// path does.
Status make_dirs(const std::string& path) {
  std::string part;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    part = path.substr(0, pos);
    if (part.empty()) continue;
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      return fail("Failed to create folder " + part + ": " + errno_text());
    }
  }
  return {};
}

}  // namespace

Autostart::Autostart(std::string app_name, std::string exe_path, std::vector<std::string> launch_args)
    : app_name_(std::move(app_name)), exe_path_(std::move(exe_path)), launch_args_(std::move(launch_args)) {}

std::optional<std::string> Autostart::entry_path() const {
  auto base = roaming_data_dir();
  if (!base) return std::nullopt;
  return *base + "/autostart/" + app_name_ + ".desktop";
}

// Quoting comes before string escaping, so a backslash is doubled twice. "a\b" becomes "a\\b"
// inside quotes, then four backslashes in the file. "/opt/my app" is only quoted. "50%" needs no
// quotes and becomes "50%%".
std::string desktop_exec_arg(const std::string& arg) {
  // Exec rules: an argument holding a reserved character goes between double quotes, inside which
  // ", `, $ and \ take a backslash; then the whole value is a desktop-file string, whose own escape for
  // a backslash is a second backslash. A literal % is written %%.
  static const char* reserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string quoted;
  bool needs_quotes = arg.empty() || arg.find_first_of(reserved) != std::string::npos;
  if (needs_quotes) quoted += '"';
  for (char c : arg) {
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  if (needs_quotes) quoted += '"';
  std::string out;
  for (char c : quoted) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// The executable comes first, then each argument after a space. app_name_ goes into Name and
// Comment as it is.
std::string Autostart::entry_text() const {
  std::string exec = desktop_exec_arg(exe_path_);
  for (const auto& a : launch_args_) exec += " " + desktop_exec_arg(a);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" + app_name_ + "\n"
         "Comment=" + app_name_ + " print agent\n"
         "Exec=" + exec + "\n"
         "Terminal=false\n"
         "StartupNotify=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Result<bool> Autostart::is_enabled() const {
  auto path = entry_path();
  if (!path) return fail("Failed to find the autostart folder: neither XDG_CONFIG_HOME nor HOME is set");
  struct stat st {};
  // Any entry that stat() can reach counts as enabled, whatever its contents.
  if (::stat(path->c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return fail("Failed to read autostart entry " + *path + ": " + errno_text());
}

Status Autostart::enable() const {
  // Without this check the entry would be written with Exec="" and start nothing.
  if (exe_path_.empty()) return fail("Failed to write autostart entry: the program's own path is unknown");
  auto path = entry_path();
  if (!path) return fail("Failed to find the autostart folder: neither XDG_CONFIG_HOME nor HOME is set");
  // entry_path() always contains "/autostart/", so rfind finds a slash and dir is that folder.
  auto dir = path->substr(0, path->rfind('/'));
  if (auto made = make_dirs(dir); !made) return made;
  // Written beside and renamed over, so a session starting meanwhile never reads half an entry.
  std::string tmp = *path + ".tmp";
  // With O_NOFOLLOW, a link at the temporary name makes the open fail instead of writing through
  // it. O_TRUNC empties a leftover from an earlier try.
  UniqueFd fd{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644)};
  if (!fd.valid()) return fail("Failed to write autostart entry " + *path + ": " + errno_text());
  Status written = write_all(fd.get(), entry_text());
  // A close failure is reported only when the write succeeded, so the first error is the one kept.
  if (Status closed = fd.close(); !closed && written) written = closed;
  if (!written) {
    ::unlink(tmp.c_str());
    return fail("Failed to write autostart entry " + *path + ": " + written.error());
  }
  if (::rename(tmp.c_str(), path->c_str()) != 0) {
    // Taken before unlink(), which could change errno.
    std::string why = errno_text();
    ::unlink(tmp.c_str());
    return fail("Failed to write autostart entry " + *path + ": " + why);
  }
  return {};
}

Status Autostart::disable() const {
  auto path = entry_path();
  if (!path) return fail("Failed to find the autostart folder: neither XDG_CONFIG_HOME nor HOME is set");
  // An entry already gone counts as disabled.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
    return fail("Failed to remove autostart entry " + *path + ": " + errno_text());
  }
  return {};
}

std::optional<std::string> executable_path() {
  char buf[PATH_MAX];
  // readlink() adds no terminator, so the string is built from the count returned.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace orvanel::platform::gui
