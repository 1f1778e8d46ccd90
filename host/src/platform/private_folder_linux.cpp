// The private folder on POSIX: mkdir 0700, then the checks on the opened folder itself; the fallbacks when
// the usual name in the temporary folder is taken.
#include "platform/private_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/paths.hpp"

namespace orvanel::platform {
namespace {

std::string octal_mode(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

std::string another_users(const std::string& path, uid_t owner) {
  return path + " belongs to another user (uid " + std::to_string(owner) + "), not a private folder";
}

// Why the name could not be opened as a folder without following a link.
std::string describe_unopenable(const std::string& path, int err) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return path + " is a symbolic link, not a private folder";
    if (!S_ISDIR(st.st_mode)) return path + " is not a folder";
    // Another user's folder closed to us: say whose it is rather than only that it is closed.
    if (st.st_uid != ::geteuid()) {
      return another_users(path, st.st_uid);
    }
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
    return fail(another_users(path, st.st_uid));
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

namespace {

// The folder made when the usual one cannot be ours, kept for the jobs that follow.
std::mutex made_folder_mutex;
std::string made_folder;

Result<PrivateFolder> open_runtime_job_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') return fail("no runtime folder");
  // Only a runtime folder of this user's that nobody else may enter is as good as a private one.
  if (auto checked = open_private_folder(runtime); !checked) return checked.failure();
  return open_private_folder(std::string(runtime) + "/orvanel-jobs");
}

// A fresh folder of a name nobody can take first: mkdtemp creates it exclusively, 0700.
Result<PrivateFolder> open_made_job_folder() {
  std::lock_guard lock(made_folder_mutex);
  const std::string prefix = private_temp_folder_path() + "-";
  struct stat st {};
  // Made for this temporary folder and still there: never made again under its old name.
  if (made_folder.starts_with(prefix) && ::lstat(made_folder.c_str(), &st) == 0) {
    if (auto folder = open_private_folder(made_folder)) return folder;
  }
  std::string pattern = prefix + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return fail(temp_dir() + ": " + os_error_text(errno));
  made_folder = pattern;
  return open_private_folder(made_folder);
}

}  // namespace

Result<PrivateFolder> open_private_temp_folder() {
  auto usual = open_private_folder(private_temp_folder_path());
  if (usual) return usual;
  // Another user may have taken the usual name in the shared folder (and only they can remove it): the
  // jobs go to a folder no one else can take instead.
  if (auto runtime = open_runtime_job_folder()) return runtime;
  auto made = open_made_job_folder();
  if (made) return made;
  return fail(usual.error() + "; no other private folder could be made: " + made.error());
}

std::vector<PrivateFolder> existing_private_temp_folders() {
  std::vector<PrivateFolder> found;
  auto add = [&found](const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;  // none is made here
    if (auto folder = open_private_folder(path)) found.push_back(std::move(*folder));
  };
  add(private_temp_folder_path());
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    if (open_private_folder(runtime)) add(std::string(runtime) + "/orvanel-jobs");
  }
  const std::string usual = private_temp_folder_path();
  const std::string prefix = usual.substr(usual.rfind('/') + 1) + "-";
  if (DIR* dir = ::opendir(temp_dir().c_str())) {
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
      std::string_view name = e->d_name;
      if (name.starts_with(prefix) && name.size() == prefix.size() + 6) names.emplace_back(name);
    }
    ::closedir(dir);
    for (const auto& name : names) add(usual.substr(0, usual.rfind('/') + 1) + name);
  }
  return found;
}

std::string made_private_temp_folder() {
  std::lock_guard lock(made_folder_mutex);
  return made_folder;
}

}  // namespace orvanel::platform
