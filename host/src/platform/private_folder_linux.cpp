// The private folder on POSIX: mkdir 0700, then the checks on the opened folder itself.
#include "platform/private_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/os_error.hpp"
#include "platform/paths.hpp"

namespace orvanel::platform {
namespace {

std::string octal_mode(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

// Why the name could not be opened as a folder without following a link.
std::string describe_unopenable(const std::string& path, int err) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return path + " is a symbolic link, not a private folder";
    if (!S_ISDIR(st.st_mode)) return path + " is not a folder";
  }
  return os_error_text(err);
}

}  // namespace

Result<PrivateFolder> open_private_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error_text(errno));
  // The checks run on the opened folder itself, so a name swapped after them changes nothing.
  UniqueFd fd{::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (!fd.valid()) {
    int err = errno;
    return fail(describe_unopenable(path, err));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(os_error_text(errno));
  // Root passes every access check, so ownership and mode are read, never inferred from a refusal.
  if (st.st_uid != ::geteuid()) {
    return fail(path + " belongs to another user (uid " + std::to_string(st.st_uid) +
                "), not a private folder");
  }
  if ((st.st_mode & 077) != 0) {
    return fail(path + " is open to other users (mode " + octal_mode(st.st_mode) + "), not a private folder");
  }
  return PrivateFolder(std::move(fd), path);
}

std::string private_temp_folder_path() {
  std::string dir = temp_dir();
  if (dir.back() != '/') dir += '/';
  return dir + "orvanel-" + std::to_string(::getuid());
}

Result<PrivateFolder> open_private_temp_folder() {
  return open_private_folder(private_temp_folder_path());
}

}  // namespace orvanel::platform
