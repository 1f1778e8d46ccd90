// The URL reading of the sign-in callback, as a WHATWG URL parser (a browser's) reads the request target:
// whether it parses, its query, and the query's form-encoded pairs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace orvanel::lib {

// The query of "http://localhost" + target as a WHATWG URL parser finds it (without "?"); an empty
// optional inside when the URL has no query; failure when the text does not parse as a URL.
Result<std::optional<std::string>> callback_url_query(std::string_view target);

// application/x-www-form-urlencoded pairs, decoded as the WHATWG URL standard defines.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query);

}  // namespace orvanel::lib
