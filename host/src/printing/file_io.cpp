#include "printing/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fd_io.hpp"
#include "platform/os_error.hpp"

namespace orvanel::printing {
namespace {

Failure os_failure(int errnum) { return fail(platform::os_error_text(errnum)); }

int open_for_writing(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

// close() can report a failed write-back; it counts like any other write failure.
Status finish(int fd, int err) {
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err != 0) return os_failure(err);
  return {};
}

}  // namespace

Status write_whole_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  int fd = open_for_writing(path);
  if (fd < 0) return os_failure(errno);
  return finish(fd, platform::write_all(fd, bytes.data(), bytes.size()));
}

Status copy_file(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return os_failure(errno);
  int out = open_for_writing(to);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return os_failure(err);
  }
  std::uint8_t buf[64 * 1024];
  int err = 0;
  while (err == 0) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno != EINTR) err = errno;
      continue;
    }
    err = platform::write_all(out, buf, static_cast<std::size_t>(n));
  }
  ::close(in);
  return finish(out, err);
}

std::string file_name_safe(std::string_view text, bool spaces_too) {
  std::string out(text);
  for (char& c : out) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || std::strchr("<>:\"/\\|?*", c) != nullptr || (spaces_too && c == ' ')) c = '_';
  }
  return out;
}

}  // namespace orvanel::printing
