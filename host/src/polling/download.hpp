// Fetching a job's content by URL: one GET through a fresh client, the whole body as bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace orvanel::polling {

// what names the content in the failure texts: "PDF" or "image".
Result<std::vector<std::uint8_t>> download_content(const std::string& url, const std::string& what);

}  // namespace orvanel::polling
