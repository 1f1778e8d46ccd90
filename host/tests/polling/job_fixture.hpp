// A job run in isolation: its own state folder, temporary folder and spooler address, a fresh state.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "env_guard.hpp"
#include "printers/cups_spooler.hpp"
#include "printing/handlers.hpp"
#include "storage/state_store.hpp"
#include "test_documents.hpp"

class JobFixture : public ::testing::Test {
 protected:
  testdoc::TempDir home;
  testdoc::TempDir tmp;
  EnvGuard config{"XDG_CONFIG_HOME", home.path().c_str()};
  EnvGuard tmpdir{"TMPDIR", tmp.path().c_str()};
  EnvGuard no_bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvanel-bus"};
  EnvGuard no_cups{"CUPS_SERVER", "/nonexistent/orvanel/cups.sock"};
  std::unique_ptr<orvanel::storage::AppStateWrapper> state =
      std::make_unique<orvanel::storage::AppStateWrapper>(orvanel::storage::AppState{});
  // The real backend, pointed at no server: only simulated printers print.
  std::unique_ptr<orvanel::printers::Spooler> spooler = orvanel::printers::make_cups_spooler();
  testdoc::DebugFiles debug;

  std::vector<orvanel::storage::PrintLog> log() {
    return state->with_state([](orvanel::storage::AppState& s) { return s.print_logs; }).value();
  }
  std::string state_file() const { return home.path() + "/orvanel/settings.json"; }
  std::string saved_text() const {
    auto b = testdoc::read_file(state_file());
    return std::string(b.begin(), b.end());
  }
  // Files anywhere under the temporary folder (the private folder that holds them stays).
  std::size_t temp_files() const {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(tmp.path()))
      n += e.is_directory() ? 0 : 1;
    return n;
  }
  void poison() {
    auto r = state->with_state([](orvanel::storage::AppState&) -> int { throw std::runtime_error("boom"); });
    ASSERT_FALSE(r.ok());
  }
  // The debug file of a simulated printer, removed when the test ends.
  std::string debug_file(const std::string& printer, const std::string& ext) {
    return debug.add(orvanel::printing::debug_print_path(printer, ext));
  }
  static bool is_timestamp(const std::string& s) {
    return std::regex_match(s, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})"));
  }
};
