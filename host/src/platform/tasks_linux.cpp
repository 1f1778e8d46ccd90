// The task runtime on Linux: one detached thread per task.
#include "platform/tasks.hpp"

#include <glib.h>

#include <exception>
#include <iostream>
#include <memory>
#include <system_error>
#include <thread>

namespace orvanel::platform {
namespace {

using Fn = std::function<void()>;

gboolean run_once(gpointer data) {
  std::unique_ptr<Fn> fn(static_cast<Fn*>(data));
  try {
    (*fn)();
  } catch (const std::exception& e) {
    // Nothing on the main loop may take the process down; the caller's reply channel reports its own loss.
    std::cerr << "main-loop callback failed: " << e.what() << "\n";
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

Status spawn_task(std::function<void()> fn) {
  try {
    std::thread([fn = std::move(fn)]() mutable {
      try {
        fn();
      } catch (const std::exception& e) {
        std::cerr << "task failed: " << e.what() << "\n";
      }
    }).detach();
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
  return {};
}

void run_on_main(std::function<void()> fn) {
  g_main_context_invoke(nullptr, run_once, new Fn(std::move(fn)));
}

void post_to_main(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new Fn(std::move(fn)), nullptr);
}

}  // namespace orvanel::platform
