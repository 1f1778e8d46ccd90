// The temporary file of one job's run on one printer.
#pragma once

#include <string>
#include <string_view>

namespace orvanel::polling {

// "tamsel_raw_job_" + safe job id + "_" + safe printer name (spaces as "_") + "." + extension.
std::string temp_job_file_name(std::string_view job_id, std::string_view printer, std::string_view extension);

// A path in the temporary folder held for one run. Two runs that would get the same name at the same time
// (a job delivered twice while the first run still prints) must not overwrite or delete each other's file:
// the first keeps the plain name, a later one gets " (2)", " (3)", ... before the extension.
class TempFileClaim {
 public:
  TempFileClaim(std::string_view job_id, std::string_view printer, std::string_view extension);
  ~TempFileClaim();
  TempFileClaim(const TempFileClaim&) = delete;
  TempFileClaim& operator=(const TempFileClaim&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace orvanel::polling
