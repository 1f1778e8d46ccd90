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

TempJobFile::TempJobFile(platform::PrivateFolder folder, std::string name)
    : folder_(std::move(folder)), name_(std::move(name)), path_(folder_.path() + "/" + name_) {}

TempJobFile::~TempJobFile() {
  // Relative to the checked folder, so nothing but our own file can be removed. Failures are ignored.
  platform::remove_file_in(folder_, name_);
}

Result<std::unique_ptr<TempJobFile>> TempJobFile::write(std::string_view job_id, std::string_view printer,
                                                        std::string_view extension,
                                                        std::span<const std::uint8_t> bytes) {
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
  std::unique_ptr<TempJobFile> file(new TempJobFile(std::move(folder.value()), created->path));
  auto written = platform::write_all(created->fd.get(), bytes);
  auto closed = platform::close_after_write(std::move(created->fd), std::move(written));
  if (!closed) return fail(closed.error());
  return file;
}

}  // namespace orvanel::polling
