// The temporary file of one job's run on one printer: its name, its exclusive creation, its removal.
#include "polling/temp_files.hpp"

#include <fcntl.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "printing/file_io.hpp"

namespace orvanel::polling {
namespace {

// Enough for every run of one job on one printer that can be printing at once, and for files of killed runs.
constexpr int kMaxNameTries = 1000;

std::string numbered(const std::string& stem, const std::string& suffix, int n) {
  return n == 1 ? stem + suffix : stem + " (" + std::to_string(n) + ")" + suffix;
}

constexpr std::string_view kJobFilePrefix = "tamsel_raw_job_";

// The job files of this process that still exist, so that an ending agent can remove them while their jobs'
// threads still run. A file is made and entered under the one lock, so none escapes an ending.
std::mutex live_mutex;
std::set<TempJobFile*> live_files;
bool ending = false;

}  // namespace

std::string temp_job_file_name(std::string_view job_id, std::string_view printer,
                               std::string_view extension) {
  return "tamsel_raw_job_" + printing::file_name_safe(job_id) + "_" +
         printing::file_name_safe(printer, true) + "." + std::string(extension);
}

TempJobFile::TempJobFile(platform::PrivateFolder folder, std::string name, platform::UniqueFd lock)
    : folder_(std::move(folder)),
      name_(std::move(name)),
      path_(folder_.path() + "/" + name_),
      lock_(std::move(lock)) {}

TempJobFile::~TempJobFile() {
  std::lock_guard guard(live_mutex);
  // Relative to the checked folder, so nothing but our own file can be removed. Failures are ignored.
  if (live_files.erase(this) > 0) platform::remove_file_in(folder_, name_);
}

void remove_live_job_files() {
  std::lock_guard guard(live_mutex);
  ending = true;
  for (TempJobFile* file : live_files) platform::remove_file_in(file->folder_, file->name_);
  live_files.clear();
}

void remove_orphaned_job_files() {
  for (const auto& folder : platform::existing_private_temp_folders()) {
    platform::remove_unlocked_files_in(
        folder, [](std::string_view name) { return name.starts_with(kJobFilePrefix); });
  }
}

TempJobFile::Made TempJobFile::write(std::string_view job_id, std::string_view printer,
                                     std::string_view extension, std::span<const std::uint8_t> bytes) {
  auto file = create(job_id, printer, extension);
  if (!file) return file.failure();
  if (Done appended = (*file)->append(bytes); !appended) return appended.failure();
  if (Done finished = (*file)->finish(); !finished) return finished.failure();
  return std::move(file.value());
}

TempJobFile::Made TempJobFile::create(std::string_view job_id, std::string_view printer,
                                      std::string_view extension) {
  auto folder = platform::open_private_temp_folder();
  if (!folder) return printing::TempFileFailure::FolderRefused(folder.error());
  const std::string suffix = "." + std::string(extension);
  const std::string name = temp_job_file_name(job_id, printer, extension);
  const std::string stem = name.substr(0, name.size() - suffix.size());

  int n = 0;
  std::unique_ptr<TempJobFile> file;
  std::lock_guard guard(live_mutex);
  if (ending) return printing::TempFileFailure::AgentEnding();
  auto made = platform::create_new_file_in(
      *folder, [&] { return numbered(stem, suffix, ++n); }, kMaxNameTries);
  if (!made) return printing::TempFileFailure::System(made.failure());
  // From here the file is ours: a failed write removes it with the object. Its descriptor, kept open, holds
  // the lock that tells a later start the file is still in use.
  std::string path = made->path;
  file.reset(new TempJobFile(std::move(folder.value()), std::move(path), std::move(made->fd)));
  live_files.insert(file.get());
  return file;
}

TempJobFile::Done TempJobFile::append(std::span<const std::uint8_t> bytes) {
  if (finished_) return printing::TempFileFailure::AlreadyFinished();
  auto written = platform::write_all(lock_.get(), bytes);
  if (!written) return printing::TempFileFailure::System(written.failure());
  return {};
}

TempJobFile::Done TempJobFile::finish() {
  if (finished_) return {};
  finished_ = true;
  // A second descriptor of the same open file is closed, so that a write-back that failed shows up here,
  // while the first keeps the file's lock (a lock goes only with the last descriptor of its open file).
  platform::UniqueFd second(::fcntl(lock_.get(), F_DUPFD_CLOEXEC, 0));
  if (!second.valid()) {
    const int err = errno;
    return printing::TempFileFailure::System(platform::OsError{platform::system_error_text(err), err});
  }
  auto closed = platform::close_after_write(std::move(second), {});
  if (!closed) return printing::TempFileFailure::System(closed.failure());
  return {};
}

}  // namespace orvanel::polling
