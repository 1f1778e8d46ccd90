// Whole writes on a file descriptor.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace orvanel::platform {

// Writes all of size bytes to fd, riding out short writes and interrupted calls; answers 0 or the errno.
inline int write_all(int fd, const void* data, std::size_t size) {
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

}  // namespace orvanel::platform
