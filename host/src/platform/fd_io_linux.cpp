// The owning descriptor, bounded reads and whole writes on POSIX descriptors, and the kinds of errno values.
#include "platform/fd_io.hpp"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/os_error.hpp"

namespace orvanel::platform {

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd::UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

// The self-check matters: without it a self-move would close the descriptor and then keep its
// now-stale number; otherwise the old descriptor is closed before other's is taken, and other is
// left at -1.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

int UniqueFd::release() {
  return std::exchange(fd_, -1);
}

Status UniqueFd::close() {
  if (fd_ < 0) return {};
  // fd_ is reset before close runs, so the destructor never closes this number a second time,
  // whatever close reports.
  if (::close(std::exchange(fd_, -1)) != 0) return fail(system_error_text(errno));
  return {};
}

OsError os_error(int code) {
  return OsError{os_error_text(code), code};
}

const char* os_error_kind(int errnum) {
  // Several numbers share a kind (EACCES and EPERM both read "PermissionDenied"); any number not
  // listed reads "Uncategorized".
  switch (errnum) {
    case ENOENT: return "NotFound";
    case EACCES:
    case EPERM: return "PermissionDenied";
    case EEXIST: return "AlreadyExists";
    case EISDIR: return "IsADirectory";
    case ENOTDIR: return "NotADirectory";
    case ENOTEMPTY: return "DirectoryNotEmpty";
    case EROFS: return "ReadOnlyFilesystem";
    case ENOSPC: return "StorageFull";
    case EDQUOT: return "FilesystemQuotaExceeded";
    case EFBIG: return "FileTooLarge";
    case EBUSY: return "ResourceBusy";
    case ETXTBSY: return "ExecutableFileBusy";
    case ELOOP: return "FilesystemLoop";
    case ENAMETOOLONG: return "InvalidFilename";
    case EINVAL: return "InvalidInput";
    case EINTR: return "Interrupted";
    case ENOMEM: return "OutOfMemory";
    case EAGAIN: return "WouldBlock";
    case EPIPE: return "BrokenPipe";
    case ESPIPE: return "NotSeekable";
    case EXDEV: return "CrossesDevices";
    case EMLINK: return "TooManyLinks";
    case ENOSYS: return "Unsupported";
    case ETIMEDOUT: return "TimedOut";
    default: return "Uncategorized";
  }
}

Result<std::size_t, OsError> read_some(const UniqueFd& fd, std::span<std::uint8_t> into) {
  for (;;) {
    // A count below into.size() is a short read, not the end; only 0 is passed on as the end.
    ssize_t n = ::read(fd.get(), into.data(), into.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return os_error(errno);
  }
}

Result<void, OsError> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    // Example: 10 bytes with write taking 6 leaves a 4-byte subspan for the next call, until none
    // remain.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Status write_all(int fd, std::string_view bytes) {
  auto written = write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  // Only the error number is kept; the text is rebuilt from it by system_error_text, not taken
  // from the OsError's message.
  if (!written) return fail(system_error_text(written.failure().code));
  return {};
}

Result<void, OsError> close_after_write(UniqueFd fd, Result<void, OsError> written) {
  if (!fd.valid()) return written;
  // A close failure is answered only when the write succeeded, so a write's error always wins;
  // release() hands the number to close, so fd's destructor does not close it again.
  if (::close(fd.release()) != 0 && written && errno != EINTR) return os_error(errno);
  return written;
}

void write_standard_error(std::string_view bytes) noexcept {
  (void)!::write(STDERR_FILENO, bytes.data(), bytes.size());
}

}  // namespace orvanel::platform
