// The temporary file of one job's run on one printer.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/private_folder.hpp"
#include "platform/result.hpp"
#include "printing/print_failures.hpp"

namespace orvanel::polling {

// "tamsel_raw_job_" + safe job id + "_" + safe printer name (spaces as "_") + "." + extension.
std::string temp_job_file_name(std::string_view job_id, std::string_view printer, std::string_view extension);

// A job's bytes in a file of their own in the user's private temporary folder, deleted with this object.
// The temporary folder is shared with other users, so the file lies in a folder only this user can reach
// and is created new (never opened through a link, never an existing file), readable by this user alone.
// A name that is taken (a run of the same job on the same printer still printing, or a file left by a run
// that was killed) is never reused: the run takes " (2)", " (3)", ... before the extension instead.
class TempJobFile {
 public:
  using Made = Result<std::unique_ptr<TempJobFile>, printing::TempFileFailure>;
  using Done = Result<void, printing::TempFileFailure>;

  // Fails with the system's error, or with the private folder's reason for refusing it.
  static Made write(std::string_view job_id, std::string_view printer, std::string_view extension,
                    std::span<const std::uint8_t> bytes);
  // The same file made empty, for bytes that come piece by piece (append), closed by finish().
  static Made create(std::string_view job_id, std::string_view printer, std::string_view extension);
  Done append(std::span<const std::uint8_t> bytes);
  // Ends the writing; a write-back that failed counts as a failed write. The file stays open, and so
  // locked, until the object goes.
  Done finish();
  ~TempJobFile();
  TempJobFile(const TempJobFile&) = delete;
  TempJobFile& operator=(const TempJobFile&) = delete;

  const std::string& path() const { return path_; }

 private:
  friend void remove_live_job_files();
  TempJobFile(platform::PrivateFolder folder, std::string name, platform::UniqueFd lock);

  platform::PrivateFolder folder_;
  std::string name_;
  std::string path_;
  platform::UniqueFd lock_;  // the open file, locked while the job lives
  bool finished_ = false;
};

// The agent ends: removes the job files of this process that still exist, and refuses new ones.
void remove_live_job_files();
// At start: removes the job files left in this user's private folders by agents that no longer run (a
// file whose lock can be taken); those of other running agents stay.
void remove_orphaned_job_files();

}  // namespace orvanel::polling
