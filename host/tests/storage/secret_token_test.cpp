// The broker token against a real Secret Service (gnome-keyring on a private bus), and without one.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "env_guard.hpp"
#include "eventually.hpp"
#include "keyring_fixture.hpp"
#include "platform/secret_store.hpp"
#include "storage/state_store.hpp"
#include "storage_test_support.hpp"

namespace orvanel::storage {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::write_text;
using Keyring = orvanel::test_support::TestSessionBus::Keyring;

constexpr const char* kNoService = "The name org.freedesktop.secrets was not provided by any .service files";

// One private bus for the life of the test process (GDBus keeps one session-bus connection a process); each
// test starts or stops the keyring on it as it needs.
orvanel::test_support::TestSessionBus& shared_bus() {
  static orvanel::test_support::TestSessionBus bus(Keyring::none);
  static EnvGuard use_bus("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
  return bus;
}

class SecretToken : public ::testing::Test {
 protected:
  void start(Keyring keyring) {
    bus_ = &shared_bus();
    if (keyring == Keyring::unlocked) {
      bus_->start_keyring();
      ASSERT_TRUE(platform::delete_broker_token().ok());  // no token left by an earlier test
    } else {
      bus_->stop_keyring();
    }
  }
  void seed(const std::string& text) {
    fs::create_directories(dir_.path() + "/orvanel");
    write_text(file_, text);
  }
  std::string token(AppStateWrapper& w) {
    auto r = w.with_state([](AppState& s) { return s.settings.socket_token; });
    return r.ok() ? *r : "<" + r.error() + ">";
  }
  void set_token(AppStateWrapper& w, const std::string& t) {
    ASSERT_TRUE(w.with_state([&](AppState& s) { s.settings.socket_token = t; }).ok());
  }
  std::string stored_token() {
    auto r = platform::read_broker_token();
    if (!r.ok()) return "<" + r.error() + ">";
    return r->value_or("<none>");
  }
  // The token in the clear in any file under the state folder.
  bool token_in_a_file(const std::string& t) {
    for (const auto& e : fs::recursive_directory_iterator(dir_.path())) {
      if (e.is_regular_file() && read_text(e.path().string()).find(t) != std::string::npos) return true;
    }
    return false;
  }

  test_support::TempDir dir_;
  EnvGuard config_{"XDG_CONFIG_HOME", dir_.path().c_str()};
  const std::string file_ = dir_.path() + "/orvanel/settings.json";
  orvanel::test_support::TestSessionBus* bus_ = nullptr;
};

TEST_F(SecretToken, KeyringHoldsTheTokenAndTheFileNever) {
  start(Keyring::unlocked);
  seed(R"({"settings":{"broker_client_id":"c","socket_token":"plain-token"},"print_logs":[]})");
  auto w = load_state();
  EXPECT_EQ(token(*w), "plain-token");  // taken over from a file written before

  // The store hears of it from the lane, after the save; the file lets it go once the store holds it.
  ASSERT_TRUE(save_state(*w).ok());
  EXPECT_TRUE(eventually([&] { return stored_token() == "plain-token" && !token_in_a_file("plain-token"); }));
  EXPECT_NE(read_text(file_).find("\"socket_token\": \"\""), std::string::npos);
  EXPECT_EQ(token(*load_state()), "plain-token");  // now read back from the keyring

  set_token(*w, "second-token");
  ASSERT_TRUE(save_state(*w, TokenChange::yes).ok());
  EXPECT_EQ(stored_token(), "second-token");
  EXPECT_FALSE(token_in_a_file("second-token"));

  // Signing out: the empty token deletes the secret; a second save with it already gone succeeds.
  set_token(*w, "");
  ASSERT_TRUE(save_state(*w, TokenChange::yes).ok());
  EXPECT_EQ(stored_token(), "<none>");
  ASSERT_TRUE(save_state(*w).ok());
  EXPECT_EQ(token(*load_state()), "");
}

TEST_F(SecretToken, AnUnchangedTokenNeverGoesToTheStore) {
  start(Keyring::unlocked);
  AppStateWrapper w(AppState{});
  set_token(w, "first");
  ASSERT_TRUE(save_state(w, TokenChange::yes).ok());
  ASSERT_EQ(stored_token(), "first");
  // Taken away behind the program's back: a save that asked the store again would put it back.
  ASSERT_TRUE(platform::delete_broker_token().ok());
  ASSERT_TRUE(add_log_entry(w, "Order 1", "success", "printed", "Office Laser").ok());
  ASSERT_TRUE(save_state(w).ok());
  EXPECT_EQ(stored_token(), "<none>");
  set_token(w, "second");
  ASSERT_TRUE(save_state(w, TokenChange::yes).ok());
  EXPECT_EQ(stored_token(), "second");
}

TEST_F(SecretToken, KeyringStoppedMidRun) {
  start(Keyring::unlocked);
  AppStateWrapper w(AppState{});
  set_token(w, "first");
  ASSERT_TRUE(save_state(w, TokenChange::yes).ok());
  bus_->stop_keyring();
  ASSERT_FALSE(bus_->secret_service_owned());

  // A job's entry still reaches the file: the token did not change.
  ASSERT_TRUE(add_log_entry(w, "Order 1", "success", "printed", "Office Laser").ok());
  auto on_disk = app_state_from_json(read_text(file_));
  ASSERT_TRUE(on_disk.ok()) << on_disk.error();
  ASSERT_EQ(on_disk->print_logs.size(), 1u);
  EXPECT_EQ(on_disk->print_logs[0].order_number, "Order 1");

  // A new token: the save that changed it answers the store's refusal, the rest of the state is on disk.
  ASSERT_TRUE(w.with_state([](AppState& s) {
                s.settings.socket_token = "second";
                s.settings.broker_client_id = "client-2";
              }).ok());
  Status st = save_state(w, TokenChange::yes);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), std::string("Failed to write settings: ") + kNoService);
  EXPECT_NE(read_text(file_).find("\"broker_client_id\": \"client-2\""), std::string::npos);
  EXPECT_FALSE(token_in_a_file("second"));
  EXPECT_EQ(token(w), "second") << "the token lives in memory for this run";
  ASSERT_TRUE(add_log_entry(w, "Order 2", "success", "printed", "Office Laser").ok());
  EXPECT_NE(read_text(file_).find("Order 2"), std::string::npos);

  // The keyring is back: the refused token is not tried again in this run, so what it holds stays.
  bus_->start_keyring();
  ASSERT_TRUE(add_log_entry(w, "Order 3", "success", "printed", "Office Laser").ok());
  EXPECT_EQ(stored_token(), "first");
  // Signing out reaches the store as soon as it is there.
  set_token(w, "");
  ASSERT_TRUE(save_state(w, TokenChange::yes).ok());
  EXPECT_EQ(stored_token(), "<none>");
}

TEST_F(SecretToken, AnOlderFilesTokenLeavesTheFileOnceTheStoreHasIt) {
  start(Keyring::none);
  seed(R"({"settings":{"broker_client_id":"c","socket_token":"plain-token"},"print_logs":[]})");
  auto w = load_state();
  EXPECT_EQ(token(*w), "plain-token");
  ASSERT_TRUE(add_log_entry(*w, "Order 1", "success", "printed", "Office Laser").ok());
  EXPECT_NE(read_text(file_).find("\"socket_token\": \"plain-token\""), std::string::npos)
      << "no store has taken it: the file keeps it";
  EXPECT_NE(read_text(file_).find("Order 1"), std::string::npos);

  // The next start finds a keyring: the first save hands it the token, and the file lets it go.
  bus_->start_keyring();
  ASSERT_TRUE(platform::delete_broker_token().ok());
  auto next = load_state();
  EXPECT_EQ(token(*next), "plain-token");
  ASSERT_TRUE(add_log_entry(*next, "Order 2", "success", "printed", "Office Laser").ok());
  EXPECT_TRUE(eventually([&] { return stored_token() == "plain-token" && !token_in_a_file("plain-token"); }));
  EXPECT_EQ(token(*load_state()), "plain-token");
}

TEST_F(SecretToken, BusWithoutSecretService) {
  start(Keyring::none);
  AppStateWrapper w(AppState{});
  set_token(w, "new-token");
  Status st = save_state(w, TokenChange::yes);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), std::string("Failed to write settings: ") + kNoService);
  EXPECT_EQ(read_text(file_), app_state_to_json(AppState{}));

  set_token(w, "");
  ASSERT_TRUE(save_state(w, TokenChange::yes).ok()) << "deleting counts as done";
  EXPECT_EQ(token(*load_state()), "");
}

}  // namespace
}  // namespace orvanel::storage
