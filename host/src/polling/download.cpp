// Fetching a job's content by URL.
#include "polling/download.hpp"

#include "platform/http_client.hpp"

namespace orvanel::polling {

Result<std::vector<std::uint8_t>> download_content(const std::string& url, const std::string& what,
                                                   const DownloadLimits& limits) {
  platform::HttpRequest request;
  request.url = url;
  request.connect_timeout_ms = limits.connect_timeout_ms;
  request.stall_timeout_ms = limits.stall_timeout_ms;
  // An answer outside 2xx is reported by its status alone; its body is never read.
  request.read_body_on_error = false;
  // A stall before the status line is no answer ("Failed to download"); one after it is a body that could
  // not be read ("Failed to read ... response bytes").
  auto response = platform::http_send(request);
  if (!response) return fail("Failed to download " + what + ": " + response.error());
  if (response->status < 200 || response->status > 299) {
    return fail("Server returned error code: " + platform::http_status_text(response->status));
  }
  if (response->body_error) return fail("Failed to read " + what + " response bytes: " + *response->body_error);
  return std::move(response->body);
}

}  // namespace orvanel::polling
