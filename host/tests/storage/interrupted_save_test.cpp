// A save killed at any moment leaves a state file that reads back whole: the old state or the new one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "env_guard.hpp"
#include "storage/file_replace.hpp"
#include "storage/state_store.hpp"
#include "storage_test_support.hpp"

namespace orvanel::storage {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::write_text;

AppState state_of(int entries, const std::string& label) {
  AppState s;
  s.settings.broker_url = label;
  for (int k = 0; k < entries; ++k) {
    s.print_logs.push_back(PrintLog{0, label + std::to_string(k), "2024-01-01 00:00:00", "Office Laser", "success",
                                    std::string(100, 'x')});
  }
  return s;
}

// Runs child in a forked process and answers how it ended.
template <class Fn>
int run_killed(Fn&& child) {
  pid_t pid = ::fork();
  if (pid == 0) {
    child();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

class InterruptedSave : public ::testing::Test {
 protected:
  test_support::TempDir dir_;
  EnvGuard config_{"XDG_CONFIG_HOME", dir_.path().c_str()};
  EnvGuard bus_{"DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir_.path() + "/no-bus").c_str()};
  const std::string file_ = settings_path();
  const AppState old_ = state_of(200, "old");
  // Kills a process that saves old_ and new_ in turn, at a random moment of its work.
  void kill_saving_loop(std::mt19937& rng) {
    std::uniform_int_distribution<int> delay_us(0, 4000);
    pid_t pid = ::fork();
    if (pid == 0) {
      AppStateWrapper a(old_), b(new_);
      for (int k = 0;; ++k) (void)save_state(k % 2 == 0 ? b : a);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  std::vector<std::string> files_in_folder() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(fs::path(file_).parent_path())) {
      names.push_back(e.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  const AppState new_ = state_of(150, "new");
};

TEST_F(InterruptedSave, KilledAtEachStepLeavesOldOrNew) {
  const ReplaceStep steps[] = {ReplaceStep::temp_created, ReplaceStep::half_written, ReplaceStep::written,
                               ReplaceStep::synced, ReplaceStep::renamed};
  for (ReplaceStep step : steps) {
    write_text(file_, app_state_to_json(old_));
    int status = run_killed([&] {
      (void)replace_file_contents(file_, app_state_to_json(new_), [step](ReplaceStep s) {
        if (s == step) ::raise(SIGKILL);
      });
    });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    auto back = app_state_from_json(read_text(file_));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, step == ReplaceStep::renamed ? new_ : old_) << static_cast<int>(step);
  }
  // What a killed writer left behind does not stand in the way of the next save.
  AppStateWrapper w(new_);
  ASSERT_TRUE(save_state(w).ok());
  EXPECT_EQ(read_text(file_), app_state_to_json(new_));
  // Each kill before the rename left its copy; the next start removes them all.
  EXPECT_EQ(files_in_folder().size(), 5u);
  remove_stale_save_copies();
  EXPECT_EQ(files_in_folder(), std::vector<std::string>{"settings.json"});
}

// A writer that saves numbered states in a loop, killed at a random moment once it has saved at least
// once: the file holds, whole, either the last save that finished or the one the kill cut short.
TEST_F(InterruptedSave, KilledAtRandomWhileSavingInALoop) {
  write_text(file_, app_state_to_json(old_));
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delay_us(0, 4000);
  const auto numbered = [](int k) { return state_of(k % 2 == 0 ? 150 : 200, "save" + std::to_string(k)); };
  for (int round = 0; round < 40; ++round) {
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(done[0]);
      for (int k = 0;; ++k) {
        AppStateWrapper w(numbered(k));
        if (!save_state(w).ok()) ::_exit(1);
        // One byte per finished save: the parent counts them after the kill.
        if (::write(done[1], "s", 1) != 1) ::_exit(1);
      }
    }
    ::close(done[1]);
    char byte = 0;
    ASSERT_EQ(::read(done[0], &byte, 1), 1) << "round " << round << ": the writer never finished a save";
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "round " << round << ": " << status;
    int finished = 1;
    while (::read(done[0], &byte, 1) == 1) ++finished;
    ::close(done[0]);

    auto back = app_state_from_json(read_text(file_));
    ASSERT_TRUE(back.ok()) << "round " << round << ": " << back.error();
    // The save in flight may have got as far as its rename before the kill.
    ASSERT_TRUE(*back == numbered(finished - 1) || *back == numbered(finished))
        << "round " << round << ": " << finished << " saves finished, the file holds " << back->settings.broker_url;
  }
}

TEST_F(InterruptedSave, NoCopyOutlivesTheNextStart) {
  write_text(file_, app_state_to_json(old_));
  std::mt19937 rng(54321);
  for (int round = 0; round < 40; ++round) kill_saving_loop(rng);
  const std::size_t left = files_in_folder().size() - 1;
  remove_stale_save_copies();
  EXPECT_EQ(files_in_folder(), std::vector<std::string>{"settings.json"})
      << "of " << left << " copies, some outlived the start";
  auto back = app_state_from_json(read_text(file_));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_TRUE(*back == old_ || *back == new_);
}

}  // namespace
}  // namespace orvanel::storage
