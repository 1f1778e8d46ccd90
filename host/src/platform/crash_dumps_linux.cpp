// Core dumps off: a core size limit of zero (soft and hard, so nothing in the process can raise it again),
// and not dumpable, which also stops a core handler in the kernel's core_pattern pipe from getting one.
#include "platform/crash_dumps.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>

#include "platform/os_error.hpp"

namespace orvanel::platform {

Status forbid_crash_dumps() {
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) return fail("setrlimit(RLIMIT_CORE): " + system_error_text(errno));
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return fail("prctl(PR_SET_DUMPABLE): " + system_error_text(errno));
  return {};
}

}  // namespace orvanel::platform
