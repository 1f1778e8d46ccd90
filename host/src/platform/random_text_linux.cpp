// Random texts on Linux, from getrandom().
#include "platform/random_text.hpp"

#include <sys/random.h>

#include <cerrno>
#include <vector>

#include "platform/os_error.hpp"

namespace orvanel::platform {

Result<std::string> random_hex(std::size_t bytes) {
  std::vector<unsigned char> random(bytes);
  std::size_t got = 0;
  while (got < bytes) {
    ssize_t n = ::getrandom(random.data() + got, bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : random) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

}  // namespace orvanel::platform
