#include "polling/temp_files.hpp"

#include <mutex>
#include <set>

#include "platform/paths.hpp"
#include "printing/file_io.hpp"

namespace orvanel::polling {
namespace {

std::mutex claims_mutex;
std::set<std::string> claimed;  // paths held by runs in progress

}  // namespace

std::string temp_job_file_name(std::string_view job_id, std::string_view printer, std::string_view extension) {
  return "tamsel_raw_job_" + printing::file_name_safe(job_id) + "_" + printing::file_name_safe(printer, true) +
         "." + std::string(extension);
}

TempFileClaim::TempFileClaim(std::string_view job_id, std::string_view printer, std::string_view extension) {
  std::string folder = platform::temp_dir();
  if (!folder.empty() && folder.back() != '/') folder += '/';
  std::string suffix = "." + std::string(extension);
  std::string name = temp_job_file_name(job_id, printer, extension);
  std::string stem = folder + name.substr(0, name.size() - suffix.size());
  std::lock_guard<std::mutex> hold(claims_mutex);
  path_ = stem + suffix;
  for (int n = 2; claimed.count(path_) != 0; ++n) path_ = stem + " (" + std::to_string(n) + ")" + suffix;
  claimed.insert(path_);
}

TempFileClaim::~TempFileClaim() {
  std::lock_guard<std::mutex> hold(claims_mutex);
  claimed.erase(path_);
}

}  // namespace orvanel::polling
