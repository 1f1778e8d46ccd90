// Fetching a job's content by URL: one GET through a fresh client, its body streamed into the job's
// temporary file as it arrives.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/http_client.hpp"
#include "platform/result.hpp"
#include "polling/temp_files.hpp"
#include "printing/print_failures.hpp"

namespace orvanel::polling {

// The largest body a download may bring: far above any order document, and above what a job's temporary
// file may reasonably take of the temporary folder. A declared length above it is refused unread.
inline constexpr std::uint64_t kMaxDownloadBytes = std::uint64_t{4} << 30;

// A download has no overall time limit: a large file on a slow line may take as long as it needs, as long
// as bytes keep arriving.
struct DownloadLimits {
  long connect_timeout_ms = platform::kConnectTimeoutMs;
  long stall_timeout_ms = 60'000;  // no byte for this long ends the download
  std::uint64_t max_bytes = kMaxDownloadBytes;
};

// The job's temporary file, named once the body's first bytes are in: its extension may depend on them.
struct DownloadTarget {
  std::string_view job_id;
  std::string_view printer;
  // At most kHeadBytes of the body's start (fewer when the body is shorter).
  std::function<std::string(std::span<const std::uint8_t> head)> extension_of;
};
inline constexpr std::size_t kHeadBytes = 4;

// What a download fetches, which its failures name.
enum class Fetched { Pdf, Image };

// On success the file holds the whole body; on any failure no file is left. A temporary file that cannot
// be made or written fails as the job's temporary file write.
Result<std::unique_ptr<TempJobFile>, printing::PrintFailure> download_to_file(const std::string& url, Fetched what,
                                                                              const DownloadTarget& target,
                                                                              const DownloadLimits& limits = {});

}  // namespace orvanel::polling
