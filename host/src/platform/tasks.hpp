// The task runtime: every task on a thread of its own, so that a stalled download or a loopback listener
// waiting for its one connection holds nothing else up. Work for the GTK side goes back to the main loop.
#pragma once

#include <functional>

#include "platform/result.hpp"

namespace orvanel::platform {

// Starts fn on a new detached thread. Fails, with the system's text, only when no thread can be made.
Status spawn_task(std::function<void()> fn);

// Runs fn on the main loop (the default GLib main context), from any thread. When called on the thread
// that owns that context while it runs, fn runs at once.
void run_on_main(std::function<void()> fn);

// Queues fn for the main loop's next turn, even when called on the main thread.
void post_to_main(std::function<void()> fn);

}  // namespace orvanel::platform
