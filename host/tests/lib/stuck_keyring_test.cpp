// The command table while the keyring stops answering (gnome-keyring on a private bus, paused): the save
// that changed the token waits for it at most its bound, on a task; the bridge, the print log and every job
// go on meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>

#include "env_guard.hpp"
#include "eventually.hpp"
#include "fake_app.hpp"
#include "fake_spooler.hpp"
#include "keyring_fixture.hpp"
#include "lib/commands.hpp"
#include "platform/secret_store.hpp"
#include "storage/records.hpp"
#include "temp_dir.hpp"

namespace orvanel::lib {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using Keyring = orvanel::test_support::TestSessionBus::Keyring;

// A call's one answer, to wait for.
struct Pending {
  std::shared_future<std::pair<bool, std::string>> answer;
  bool done() const { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  std::pair<bool, std::string> get(std::chrono::seconds limit = std::chrono::seconds(30)) const {
    EXPECT_EQ(answer.wait_for(limit), std::future_status::ready);
    return answer.get();
  }
};

class StuckKeyring : public ::testing::Test {
 protected:
  Pending send(const std::string& name, json args) {
    auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    Pending pending{promise->get_future().share()};
    bridge::Invocation inv{name, std::move(args), false, bridge::Responder([promise](bool ok, std::string text) {
                             promise->set_value({ok, std::move(text)});
                           })};
    EXPECT_TRUE(dispatch_command(CommandContext{app_, state_, spooler_}, inv)) << name;
    return pending;
  }
  std::string stored_token() {
    auto r = platform::read_broker_token();
    return r.ok() ? r->value_or("<none>") : "<" + r.error() + ">";
  }
  std::string file_text() {
    std::ifstream in(dir_.path() + "/orvanel/settings.json");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  orvanel::test_support::TestSessionBus bus_{Keyring::unlocked};
  EnvGuard use_bus_{"DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str()};
  TempDir dir_{"orvanel-stuck-keyring"};
  EnvGuard config_{"XDG_CONFIG_HOME", dir_.path().c_str()};
  testing::FakeApp app_;
  std::shared_ptr<storage::AppStateWrapper> state_ = std::make_shared<storage::AppStateWrapper>(storage::AppState{});
  std::shared_ptr<printers::testing::FakeSpooler> spooler_ = [] {
    auto spooler = std::make_shared<printers::testing::FakeSpooler>();
    spooler->entries.push_back(printers::SpoolerEntry{"Office Laser", 0});
    return spooler;
  }();
};

TEST_F(StuckKeyring, TheBridgeAndJobsAnswerWhileATokenSaveWaitsAndItEndsWithinTheBound) {
  json settings = {{"selected_printers", {"Office Laser"}}, {"broker_client_id", "c1"}, {"socket_token", "first"}};
  ASSERT_EQ(send("save_settings", {{"settings", settings}}).get(), std::make_pair(true, std::string("\"Settings saved\"")));
  ASSERT_EQ(stored_token(), "first");

  bus_.pause_keyring();
  settings["socket_token"] = "second";
  settings["broker_client_id"] = "c2";
  const auto sent = Clock::now();
  Pending token_save = send("save_settings", {{"settings", settings}});

  // Meanwhile: the page's calls, a job with its log entry on disk, and the console's own log entry.
  Pending read = send("get_settings", json::object());
  ASSERT_TRUE(read.done()) << "a call inside the main thread's turn answers in it";
  EXPECT_NE(read.get().second.find("\"socket_token\":\"second\""), std::string::npos) << "the change is in memory";
  const auto job_sent = Clock::now();
  Pending job = send("print_raw_job", {{"jobId", "7"}, {"title", "Order 7"}, {"contentType", "raw_base64"},
                                       {"content", "aGVsbG8="}, {"printerName", "Office Laser"}});
  auto printed = job.get();
  const auto job_answered = Clock::now();
  ASSERT_TRUE(printed.first) << printed.second;
  EXPECT_EQ(json::parse(printed.second)["status"], "success");
  Pending logged = send("add_log_entry", {{"orderNumber", "Cloud Connection"}, {"status", "success"},
                                          {"message", "Connected"}, {"printerName", "Cloud Server"}});
  EXPECT_EQ(logged.get().second, "null");
  EXPECT_FALSE(token_save.done()) << "the keyring is still paused: the token save cannot have ended yet";
  auto on_disk = storage::app_state_from_json(file_text());
  ASSERT_TRUE(on_disk.ok()) << on_disk.error();
  ASSERT_EQ(on_disk->print_logs.size(), 2u);
  EXPECT_EQ(on_disk->print_logs[0].order_number, "Order 7");
  EXPECT_EQ(on_disk->settings.broker_client_id, "c2");

  // The token save ends with a clear error within the bound, while the keyring is still paused.
  auto answer = token_save.get();
  const auto ended = Clock::now();
  EXPECT_FALSE(answer.first);
  EXPECT_EQ(json::parse(answer.second), "Failed to write settings: the Secret Service did not answer within 5 seconds");
  EXPECT_EQ(file_text().find("second"), std::string::npos) << "the token never reaches the file";
  using ms = std::chrono::milliseconds;
  RecordProperty("job_answer_ms", std::to_string(std::chrono::duration_cast<ms>(job_answered - job_sent).count()));
  RecordProperty("token_save_ms", std::to_string(std::chrono::duration_cast<ms>(ended - sent).count()));

  // Nothing is known of what the keyring holds after a call it did not answer: once it answers again the
  // token in memory reaches it without another change.
  bus_.resume_keyring();
  EXPECT_EQ(send("add_log_entry", {{"orderNumber", "Order 8"}, {"status", "success"}, {"message", "printed"},
                                   {"printerName", "Office Laser"}})
                .get()
                .second,
            "null");
  EXPECT_TRUE(eventually([&] { return stored_token() == "second"; }, std::chrono::seconds(60)));
}

}  // namespace
}  // namespace orvanel::lib
