// Random texts on Linux, from getrandom().
#include "platform/random_text.hpp"

#include <sys/random.h>

#include <cerrno>

#include "platform/hex.hpp"
#include "platform/os_error.hpp"

namespace orvanel::platform {

// Fills the string from getrandom() until all `bytes` are had, since one call may give fewer than
// asked, then hands them to hex_text; an interrupted call is retried, any other error fails with
// the system's text.
Result<std::string> random_hex(std::size_t bytes) {
  std::string random(bytes, '\0');
  std::size_t got = 0;
  while (got < bytes) {
    ssize_t n = ::getrandom(random.data() + got, bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  return hex_text(random, true);
}

}  // namespace orvanel::platform
