// The system's text for an errno value, safe on any thread.
#pragma once

#include <string.h>

#include <string>

namespace orvanel::platform {

// "No such file or directory".
inline std::string system_error_text(int err) {
  char buf[256];
  // GNU strerror_r answers a pointer that may or may not be buf.
  return ::strerror_r(err, buf, sizeof buf);
}

// "No such file or directory (os error 2)", the form the print log shows for file errors.
inline std::string os_error_text(int err) {
  return system_error_text(err) + " (os error " + std::to_string(err) + ")";
}

}  // namespace orvanel::platform
