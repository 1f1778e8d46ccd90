// The clock face: the print log's local time stamp and the wall clock in milliseconds.
#pragma once

#include <cstdint>
#include <string>

namespace orvanel::platform {

// The local date and time as "%Y-%m-%d %H:%M:%S", the stamp of every print-log entry.
std::string local_timestamp();

// Milliseconds since 1970-01-01 00:00:00 UTC; 0 when the clock reads earlier.
std::uint64_t unix_millis();

}  // namespace orvanel::platform
