// One download into a job's temporary file, as a pdf_uri job makes it, with this process's memory and time:
//   download_tool URL   ->  one line: bytes, seconds, idle KiB (VmRSS before), peak KiB (VmHWM after)
// The peak is reset to the resident size just before the download, so peak - idle is the download's own.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "polling/download.hpp"

namespace {

long status_kib(const char* key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: download_tool URL\n");
    return 2;
  }
  {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
  }
  const long idle = status_kib("VmRSS");
  const orvanel::polling::DownloadTarget target{"bench", "Bench", [](auto) { return std::string("pdf"); }};
  const auto started = std::chrono::steady_clock::now();
  auto file = orvanel::polling::download_to_file(argv[1], orvanel::polling::Fetched::Pdf, target);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!file) {
    std::fprintf(stderr, "%s\n", orvanel::printing::print_failure_text(file.failure()).c_str());
    return 1;
  }
  std::ifstream written((*file)->path(), std::ios::binary | std::ios::ate);
  std::printf("%lld %.4f %ld %ld\n", static_cast<long long>(written.tellg()), seconds, idle, status_kib("VmHWM"));
  return 0;
}
