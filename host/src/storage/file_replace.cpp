#include "storage/file_replace.hpp"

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

std::string folder_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

Status replace_file_contents(const std::string& path, std::string_view text,
                             const std::function<void(ReplaceStep)>& at_step) {
  auto step = [&](ReplaceStep s) {
    if (at_step) at_step(s);
  };
  // One name per process and save: two processes never share a temporary file.
  static std::atomic<unsigned> counter{0};
  const std::string temp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(platform::system_error_text(errno));
  step(ReplaceStep::temp_created);
  auto give_up = [&](int err) -> Status {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(platform::system_error_text(err));
  };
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
    return fail(platform::system_error_text(err));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(platform::system_error_text(err));
  }
  step(ReplaceStep::renamed);
  // The rename itself must reach the disk too; a folder that cannot be synced changes nothing above.
  int dir = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace orvanel::storage
