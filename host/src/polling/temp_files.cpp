#include "polling/temp_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/fd_io.hpp"
#include "platform/os_error.hpp"
#include "printing/file_io.hpp"

namespace orvanel::polling {
namespace {

// Enough for every run of one job on one printer that can be printing at once, and for files of killed runs.
constexpr int kMaxNameTries = 1000;

std::string numbered(const std::string& stem, const std::string& suffix, int n) {
  return n == 1 ? stem + suffix : stem + " (" + std::to_string(n) + ")" + suffix;
}

}  // namespace

std::string temp_job_file_name(std::string_view job_id, std::string_view printer,
                               std::string_view extension) {
  return "tamsel_raw_job_" + printing::file_name_safe(job_id) + "_" +
         printing::file_name_safe(printer, true) + "." + std::string(extension);
}

TempJobFile::TempJobFile(platform::PrivateFolder folder, std::string name)
    : folder_(std::move(folder)), name_(std::move(name)), path_(folder_.path() + "/" + name_) {}

TempJobFile::~TempJobFile() {
  // Relative to the checked folder, so nothing but our own file can be removed. Failures are ignored.
  ::unlinkat(folder_.fd(), name_.c_str(), 0);
}

Result<std::unique_ptr<TempJobFile>> TempJobFile::write(std::string_view job_id, std::string_view printer,
                                                        std::string_view extension,
                                                        std::span<const std::uint8_t> bytes) {
  auto folder = platform::open_private_temp_folder();
  if (!folder) return folder.failure();
  const std::string suffix = "." + std::string(extension);
  const std::string name = temp_job_file_name(job_id, printer, extension);
  const std::string stem = name.substr(0, name.size() - suffix.size());

  int fd = -1;
  std::string taken;
  for (int n = 1; fd < 0 && n <= kMaxNameTries; ++n) {
    taken = numbered(stem, suffix, n);
    fd = ::openat(folder->fd(), taken.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return fail(platform::os_error_text(errno));
  }
  if (fd < 0) return fail(platform::os_error_text(EEXIST));

  // From here the file is ours: a failed write removes it with the object.
  std::unique_ptr<TempJobFile> file(new TempJobFile(std::move(folder.value()), taken));
  int err = platform::write_all(fd, bytes.data(), bytes.size());
  // close() can report a failed write-back; it counts like any other write failure.
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err != 0) return fail(platform::os_error_text(err));
  return file;
}

}  // namespace orvanel::polling
