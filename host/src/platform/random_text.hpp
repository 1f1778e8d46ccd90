// Unguessable texts from the system's random source: names and paths another local user must not predict.
#pragma once

#include <cstddef>
#include <string>

#include "platform/result.hpp"

namespace orvanel::platform {

// `bytes` random bytes as upper-case hexadecimal (two digits each); the system's text when none can be had.
Result<std::string> random_hex(std::size_t bytes);

}  // namespace orvanel::platform
