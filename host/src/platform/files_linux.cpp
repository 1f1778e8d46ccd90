// Files by path on POSIX: links, exclusive creation, rights, flushes, renames, plain opens and whole reads.
#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/os_error.hpp"

namespace orvanel::platform {
namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit for one path

Failure system_failure(int err) {
  return fail(system_error_text(err));
}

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

// Opens the first free one of next_name()'s names with `open`, which answers a descriptor, or -1 and errno.
template <class Open>
Result<NewFile, OsError> first_new_file(const std::function<std::string()>& next_name, int tries, Open open) {
  for (int tried = 1;; ++tried) {
    std::string name = next_name();
    UniqueFd fd{open(name)};
    const int err = errno;
    if (fd.valid()) return NewFile{std::move(fd), std::move(name)};
    if (err != EEXIST || tried >= tries) return os_error(err);
  }
}

constexpr int kNewFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

Result<UniqueFd, OsError> open_fd(const std::string& path, int flags, mode_t mode = 0) {
  UniqueFd fd{::open(path.c_str(), flags, mode)};
  if (!fd.valid()) return os_error(errno);
  return fd;
}

}  // namespace

Result<std::string> resolve_trusted_links(const std::string& path) {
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

Result<NewFile> create_new_file(const std::function<std::string()>& next_name, int tries) {
  auto created = first_new_file(
      next_name, tries, [](const std::string& path) { return ::open(path.c_str(), kNewFileFlags, 0600); });
  if (!created) return system_failure(created.failure().code);
  return std::move(created).value();
}

Result<NewFile, OsError> create_new_file_in(const PrivateFolder& folder,
                                            const std::function<std::string()>& next_name, int tries) {
  // A sweep (remove_unlocked_files_in) holds the folder's lock exclusively: while this share of it is held
  // it cannot take the new file between its creation and its own lock.
  while (::flock(folder.fd(), LOCK_SH) != 0 && errno == EINTR) {
  }
  // Relative to the checked folder, so a name swapped in the shared folder meanwhile leads nowhere else.
  auto made = first_new_file(next_name, tries, [&folder](const std::string& name) {
    int fd = ::openat(folder.fd(), name.c_str(), kNewFileFlags, 0600);
    if (fd >= 0) (void)::flock(fd, LOCK_EX | LOCK_NB);  // a file this new is locked by no one yet
    return fd;
  });
  (void)::flock(folder.fd(), LOCK_UN);
  return made;
}

void remove_unlocked_files_in(const PrivateFolder& folder,
                              const std::function<bool(std::string_view name)>& matches) {
  // Files are made under a share of the folder's lock; a maker holds it only for an instant, so a short
  // wait is enough, and a sweep that cannot have it removes nothing.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (::flock(folder.fd(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return;
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  UniqueFd listing{::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  DIR* dir = listing.valid() ? ::fdopendir(listing.get()) : nullptr;
  if (dir != nullptr) {
    listing.release();
    const uid_t me = ::geteuid();
    while (const dirent* e = ::readdir(dir)) {
      if (!matches(e->d_name)) continue;
      UniqueFd file{::openat(folder.fd(), e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
      struct stat st {};
      if (!file.valid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != me) continue;
      // A file whose lock can be had belongs to no job that still runs.
      if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0) (void)::unlinkat(folder.fd(), e->d_name, 0);
    }
    ::closedir(dir);
  }
  (void)::flock(folder.fd(), LOCK_UN);
}

void remove_file_in(const PrivateFolder& folder, const std::string& name) {
  (void)::unlinkat(folder.fd(), name.c_str(), 0);
}

Result<UniqueFd, OsError> open_for_reading(const std::string& path) {
  return open_fd(path, O_RDONLY | O_CLOEXEC);
}

Result<UniqueFd, OsError> open_for_writing(const std::string& path) {
  return open_fd(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

Status copy_file_rights(const UniqueFd& file, const std::string& from) {
  struct stat old {};
  if (::stat(from.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return {};
  if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
    if (::fchown(file.get(), old.st_uid, old.st_gid) != 0) {
      (void)::fchown(file.get(), static_cast<uid_t>(-1), old.st_gid);
    }
  }
  if (::fchmod(file.get(), old.st_mode & 07777) != 0) return system_failure(errno);
  return {};
}

Status sync_file(const UniqueFd& file) {
  if (::fsync(file.get()) != 0) return system_failure(errno);
  return {};
}

Status rename_file(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return system_failure(errno);
  return {};
}

void remove_file(const std::string& path) {
  (void)::unlink(path.c_str());
}

void sync_folder_of(const std::string& path) {
  UniqueFd dir{::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.valid()) (void)::fsync(dir.get());
}

void remove_own_files(const std::string& folder, const std::function<bool(std::string_view name)>& matches) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const uid_t me = ::geteuid();
  while (const dirent* e = ::readdir(dir)) {
    if (!matches(e->d_name)) continue;
    struct stat st {};
    // Relative to the folder already open, so a name swapped meanwhile leads nowhere else.
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != me) continue;
    (void)::unlinkat(::dirfd(dir), e->d_name, 0);
  }
  ::closedir(dir);
}

void remove_empty_folder(const std::string& path) {
  (void)::rmdir(path.c_str());
}

bool path_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

namespace {

// What stands at a path that is no regular file, in words.
const char* kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "no plain file";
}

Failure not_regular(mode_t mode) {
  if (S_ISDIR(mode)) return system_failure(EISDIR);
  return fail(std::string("not a regular file: ") + kind_of(mode));
}

}  // namespace

Result<std::string> read_whole_file(const std::string& path) {
  // A named pipe would block the open and every read for as long as nobody writes to it, and opening a
  // device may act on it: neither is opened to be read. O_NONBLOCK keeps the open from waiting should one
  // take the file's place between the look and the open, and fstat() on what was opened decides.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return system_failure(errno);
  if (!S_ISREG(st.st_mode)) return not_regular(st.st_mode);
  auto fd = open_fd(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (!fd) return system_failure(fd.failure().code);
  if (::fstat(fd->get(), &st) != 0) return system_failure(errno);
  if (!S_ISREG(st.st_mode)) return not_regular(st.st_mode);
  std::string text;
  std::uint8_t buf[16384];
  for (;;) {
    auto n = read_some(*fd, buf);
    if (!n) return system_failure(n.failure().code);
    if (*n == 0) return text;
    text.append(reinterpret_cast<const char*>(buf), *n);
  }
}

unsigned long process_id() {
  return static_cast<unsigned long>(::getpid());
}

}  // namespace orvanel::platform
