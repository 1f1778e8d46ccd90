// Fetching a job's content by URL: one GET through a fresh client, the whole body as bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/http_client.hpp"
#include "platform/result.hpp"

namespace orvanel::polling {

// A download has no overall time limit: a large file on a slow line may take as long as it needs, as long
// as bytes keep arriving.
struct DownloadLimits {
  long connect_timeout_ms = platform::kConnectTimeoutMs;
  long stall_timeout_ms = 60'000;  // no byte for this long ends the download
};

// what names the content in the failure texts: "PDF" or "image".
Result<std::vector<std::uint8_t>> download_content(const std::string& url, const std::string& what,
                                                   const DownloadLimits& limits = {});

}  // namespace orvanel::polling
