// Start-up: the shell configuration, the services, the spooler, the handlers registered with the shell, the
// bridge, the run.
#include "lib/app.hpp"

#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>

#include "bridge/bridge.hpp"
#include "lib/commands.hpp"
#include "lib/handlers.hpp"
#include "lib/setup.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/private_folder.hpp"
#include "polling/temp_files.hpp"
#include "printers/cups_spooler.hpp"
#include "storage/state_store.hpp"

namespace orvanel::lib {
namespace {

constexpr std::size_t kStartupStack = 8 * 1024 * 1024;

[[noreturn]] void stop(const std::string& message) {
  std::cerr << message << "\n" << std::flush;
  std::exit(101);
}

struct ConfigJob {
  std::optional<platform::gui::ShellConfig> config;
  std::string error;
};

void* build_config(void* data) {
  auto* job = static_cast<ConfigJob*>(data);
  try {
    job->config = shell_config();
  } catch (const std::exception& e) {
    job->error = e.what();
  }
  return nullptr;
}

// The configuration is built on a thread of its own with an 8 MiB stack, whatever the main thread has.
platform::gui::ShellConfig config_on_startup_thread() {
  ConfigJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStartupStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_config, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    stop(std::string("unable to create thread with 8MiB stack: ") + platform::system_error_text(rc));
  pthread_join(thread, nullptr);
  if (!job.config) stop("Failed to create the shell configuration: " + job.error);
  return std::move(*job.config);
}

// A logout ends the agent with a signal: the save under way finishes (a bound, for a disk that hangs), and
// no customer's document stays behind in the job folder.
constexpr std::chrono::seconds kLastSaveBound{5};

void end_on_signal(storage::AppStateWrapper& state) {
  if (!state.end_saves(kLastSaveBound)) std::cerr << "Ending while the state file is still being written\n";
  polling::remove_live_job_files();
  if (auto made = platform::made_private_temp_folder(); !made.empty()) platform::remove_empty_folder(made);
}

}  // namespace

platform::gui::ShellConfig shell_config() {
  platform::gui::WindowConfig main;
  main.label = MAIN_WINDOW;
  main.page = "index.html";
  main.title = "";
  main.width = 1100;
  main.height = 720;
  main.min_width = 600;
  main.min_height = 300;
  main.center = true;
  main.resizable = true;
  main.visible = true;
  main.focus = true;
  return platform::gui::ShellConfig{PRODUCT_NAME, VERSION, BUNDLE_IDENTIFIER, {main}};
}

void run() {
  platform::gui::ShellBuilder builder;
  builder.autostart(platform::gui::AutostartOptions{{}, std::nullopt});
  builder.single_instance(focus_main_window);
  builder.opener();
  // A second start hands over before anything that may wait: the state file, the credential store.
  if (auto claimed = builder.claim_single_instance(BUNDLE_IDENTIFIER); !claimed) {
    stop("error while running the application: " + claimed.error());
  }
  // Only now is the one-agent lock of the state folder held, so no other copy can be in the middle of a save.
  storage::remove_stale_save_copies();
  polling::remove_orphaned_job_files();
  std::shared_ptr<storage::AppStateWrapper> state = storage::load_state();
  // The one spooler of the process; print tasks hold it for as long as they run.
  std::shared_ptr<printers::Spooler> spooler = printers::make_cups_spooler();
  builder.setup(setup_app);
  builder.on_window_event(hide_on_close);
  builder.on_end_signal([state](platform::gui::AppHandle&) { end_on_signal(*state); });
  builder.on_page_message(
      bridge::Bridge([state, spooler](platform::gui::AppHandle& app, bridge::Invocation& call) {
        return dispatch_command(CommandContext{app, state, spooler}, call);
      }));
  platform::gui::ShellConfig config = config_on_startup_thread();
  auto shell = builder.build(std::move(config));
  if (!shell) stop("error while running the application: " + shell.error());
  // Tasks that outlive the loop may still reach the shell through their handle: it is never destroyed.
  platform::gui::Shell* running = shell->release();
  auto code = running->run();
  if (!code) stop("Failed to setup app: " + code.error());
  if (*code != 0) {
    std::fflush(nullptr);
    std::_Exit(*code);
  }
}

}  // namespace orvanel::lib
