// No core dump of this process. The agent holds the broker token and customers' documents in memory, and a
// core file lands in whatever folder the agent was started from, readable there and of any size (a crash
// under a memory limit wrote gigabytes): a crash must leave nothing of them behind. Not being dumpable also
// keeps other processes of the user from attaching to it or reading its memory.
#pragma once

#include "platform/result.hpp"

namespace orvanel::platform {

// Call first in the process, before any secret or document is read. Fails with the system's text.
Status forbid_crash_dumps();

}  // namespace orvanel::platform
