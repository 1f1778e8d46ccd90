// The temporary file of one job's run on one printer: its name, its exclusive creation, its removal.
#include "polling/temp_files.hpp"

#include <utility>

#include "platform/files.hpp"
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

TempJobFile::TempJobFile(platform::PrivateFolder folder, std::string name, platform::UniqueFd fd)
    : folder_(std::move(folder)), fd_(std::move(fd)), name_(std::move(name)), path_(folder_.path() + "/" + name_) {}

TempJobFile::~TempJobFile() {
  // Relative to the checked folder, so nothing but our own file can be removed. Failures are ignored.
  platform::remove_file_in(folder_, name_);
}

Result<std::unique_ptr<TempJobFile>> TempJobFile::write(std::string_view job_id, std::string_view printer,
                                                        std::string_view extension,
                                                        std::span<const std::uint8_t> bytes) {
  auto file = create(job_id, printer, extension);
  if (!file) return file.failure();
  if (Status appended = (*file)->append(bytes); !appended) return appended.failure();
  if (Status finished = (*file)->finish(); !finished) return finished.failure();
  return std::move(file.value());
}

Result<std::unique_ptr<TempJobFile>> TempJobFile::create(std::string_view job_id, std::string_view printer,
                                                         std::string_view extension) {
  auto folder = platform::open_private_temp_folder();
  if (!folder) return folder.failure();
  const std::string suffix = "." + std::string(extension);
  const std::string name = temp_job_file_name(job_id, printer, extension);
  const std::string stem = name.substr(0, name.size() - suffix.size());

  int n = 0;
  auto created = platform::create_new_file_in(
      *folder, [&] { return numbered(stem, suffix, ++n); }, kMaxNameTries);
  if (!created) return fail(created.error());
  // From here the file is ours: a failed write removes it with the object.
  return std::unique_ptr<TempJobFile>(
      new TempJobFile(std::move(folder.value()), created->path, std::move(created->fd)));
}

Status TempJobFile::append(std::span<const std::uint8_t> bytes) {
  if (!fd_.valid()) return fail("the file is closed");
  auto written = platform::write_all(fd_.get(), bytes);
  if (!written) return fail(written.error());
  return {};
}

Status TempJobFile::finish() {
  auto closed = platform::close_after_write(std::move(fd_), {});
  if (!closed) return fail(closed.error());
  return {};
}

}  // namespace orvanel::polling
