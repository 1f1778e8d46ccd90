#include "storage/file_replace.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/fd_io.hpp"
#include "platform/os_error.hpp"

namespace orvanel::storage {
namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit for one path
constexpr const char* kTempMark = ".tmp-";

std::string folder_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Failure system_failure(int err) { return fail(platform::system_error_text(err)); }

// A link is trusted only when nobody else can have put it there or can swap it: it is ours, and its folder
// is ours (or the system's) and either writable by no one else or sticky.
Status trusted_link(const std::string& link, const struct stat& link_st) {
  struct stat folder {};
  const std::string dir = folder_of(link);
  if (::stat(dir.c_str(), &folder) != 0) return system_failure(errno);
  const uid_t me = ::geteuid();
  const bool folder_ours = folder.st_uid == me || folder.st_uid == 0;
  const bool shared = (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (folder.st_mode & S_ISVTX) == 0;
  if (link_st.st_uid != me || !folder_ours || shared) {
    return fail("the link " + link + " is not followed: other users can change it or its folder " + dir);
  }
  return {};
}

// The file a path stands for once its links are followed; the file itself need not exist yet.
Result<std::string> resolve_links(const std::string& path) {
  std::string p = path;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno == ENOENT) return p;  // a new file, or a link to one not made yet
      return system_failure(errno);
    }
    if (!S_ISLNK(st.st_mode)) return p;
    if (hops == kMaxLinks) return system_failure(ELOOP);
    if (Status trusted = trusted_link(p, st); !trusted) return trusted.failure();
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    for (;;) {
      ssize_t n = ::readlink(p.c_str(), target.data(), target.size());
      if (n < 0) return system_failure(errno);
      if (static_cast<std::size_t>(n) < target.size()) {
        target.resize(static_cast<std::size_t>(n));
        break;
      }
      target.resize(target.size() * 2);  // the link changed meanwhile and grew
    }
    if (target.empty()) return system_failure(ENOENT);
    p = target.front() == '/' ? target : folder_of(p) + "/" + target;
  }
}

// Gives the new file the rights of the one it replaces: owner and group where the system allows it (only
// the group of one's own groups, unless privileged), then the mode.
Status keep_rights(int fd, const std::string& replaced) {
  struct stat old {};
  if (::stat(replaced.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return {};  // a new file stays 0600
  if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  }
  if (::fchmod(fd, old.st_mode & 07777) != 0) return system_failure(errno);
  return {};
}

// "<name>.tmp-<digits>-<digits>", the form of our own temporary files.
bool temp_name_of(std::string_view entry, std::string_view prefix) {
  if (entry.substr(0, prefix.size()) != prefix) return false;
  entry.remove_prefix(prefix.size());
  auto digits = [&entry] {
    std::size_t n = 0;
    while (n < entry.size() && entry[n] >= '0' && entry[n] <= '9') ++n;
    entry.remove_prefix(n);
    return n > 0;
  };
  if (!digits() || entry.empty() || entry.front() != '-') return false;
  entry.remove_prefix(1);
  return digits() && entry.empty();
}

void remove_temp_files_beside(const std::string& file) {
  DIR* dir = ::opendir(folder_of(file).c_str());
  if (dir == nullptr) return;
  const std::string prefix = name_of(file) + kTempMark;
  const uid_t me = ::geteuid();
  while (const dirent* e = ::readdir(dir)) {
    if (!temp_name_of(e->d_name, prefix)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != me) continue;
    (void)::unlinkat(::dirfd(dir), e->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace

Status replace_file_contents(const std::string& path, std::string_view text,
                             const std::function<void(ReplaceStep)>& at_step) {
  auto step = [&](ReplaceStep s) {
    if (at_step) at_step(s);
  };
  auto resolved = resolve_links(path);
  if (!resolved) return resolved.failure();
  const std::string& target = *resolved;
  // One name per process and save: two processes never share a temporary file. A name taken already (a
  // copy left by a killed process whose id has come round again) is passed over.
  static std::atomic<unsigned> counter{0};
  std::string temp;
  int fd = -1;
  for (int tries = 0; fd < 0; ++tries) {
    temp = target + kTempMark + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && (errno != EEXIST || tries == 100)) return system_failure(errno);
  }
  step(ReplaceStep::temp_created);
  auto give_up = [&](int err) -> Status {
    ::close(fd);
    ::unlink(temp.c_str());
    return system_failure(err);
  };
  if (Status kept = keep_rights(fd, target); !kept) {
    ::close(fd);
    ::unlink(temp.c_str());
    return kept;
  }
  std::size_t half = text.size() / 2;
  if (int e = platform::write_all(fd, text.data(), half); e != 0) return give_up(e);
  step(ReplaceStep::half_written);
  if (int e = platform::write_all(fd, text.data() + half, text.size() - half); e != 0) return give_up(e);
  step(ReplaceStep::written);
  if (::fsync(fd) != 0) return give_up(errno);
  step(ReplaceStep::synced);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return system_failure(err);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return system_failure(err);
  }
  step(ReplaceStep::renamed);
  // The rename itself must reach the disk too; a folder that cannot be synced changes nothing above.
  int dir = ::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

void remove_stale_copies(const std::string& path) {
  remove_temp_files_beside(path);
  // Earlier saves may have written beside the link itself, later ones beside the file it leads to.
  if (auto target = resolve_links(path); target && *target != path) remove_temp_files_beside(*target);
}

}  // namespace orvanel::storage
