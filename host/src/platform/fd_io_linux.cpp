// The owning descriptor and whole writes on POSIX descriptors.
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
  if (::close(std::exchange(fd_, -1)) != 0) return fail(system_error_text(errno));
  return {};
}

int write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

Status write_all(int fd, std::string_view bytes) {
  if (int err = write_all(fd, bytes.data(), bytes.size()); err != 0) return fail(system_error_text(err));
  return {};
}

void write_standard_error(std::string_view bytes) noexcept {
  (void)!::write(STDERR_FILENO, bytes.data(), bytes.size());
}

}  // namespace orvanel::platform
