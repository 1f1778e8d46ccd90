// The command table: names, argument errors, replies, and which commands run as tasks.
#include "lib/commands.hpp"
#include "temp_dir.hpp"
#include "loopback_port.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "env_guard.hpp"
#include "fake_app.hpp"
#include "lib/login.hpp"
#include "printers/cups_spooler.hpp"
#include "storage/records.hpp"

namespace orvanel::lib {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// handled is false when the table declined the name and nothing answered; ok and text come from
// the responder, and thread is the thread that answered, which tells a synchronous command from a
// task.
struct Reply {
  bool handled = false;
  bool ok = false;
  std::string text;  // compact JSON
  std::thread::id thread;
};

// Each test gets a fresh temp config folder, an empty state, a "main" window and a CUPS spooler.
// The session bus points at a socket that does not exist, so no secret store can be reached.
class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path();
    // The config guard is made only after root_ holds the temp path, so the state file lands
    // inside the temp folder.
    config_ = std::make_unique<EnvGuard>("XDG_CONFIG_HOME", root_.c_str());
    state = std::make_shared<storage::AppStateWrapper>(storage::AppState{});
    app.add_window("main");
  }

  // Calls the table and waits for the one answer (a task answers from its own thread).
  Reply call(const std::string& name, json args = json::object(), bool bytes = false) {
    // The responder keeps the promise alive through its own shared pointer, so a task's thread can
    // answer whenever it runs.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    bridge::Invocation inv{name, std::move(args), bytes,
                           bridge::Responder([promise](bool ok, std::string text) {
                             promise->set_value(Reply{true, ok, std::move(text), std::this_thread::get_id()});
                           })};
    CommandContext ctx{app, state, spooler};
    // A declined name never answers, so there is nothing to wait for.
    if (!dispatch_command(ctx, inv)) return Reply{};
    // A task that has not answered within 20 seconds is reported as a failure for that command.
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready) << name;
    return future.get();
  }

  // The error text of a failed call.
  std::string error_of(const std::string& name, json args, bool bytes = false) {
    Reply r = call(name, std::move(args), bytes);
    EXPECT_TRUE(r.handled && !r.ok) << name << " " << r.text;
    // A failed call's text is a JSON string, returned decoded; an unhandled name gives an empty
    // string.
    return r.handled ? json::parse(r.text).get<std::string>() : "";
  }

  std::string file_text() const {
    // The state file the saves write; when it is absent the stream reads nothing and the text is
    // empty.
    std::ifstream in(root_ + "/orvanel/settings.json");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  TempDir dir_{"orvanel-commands"};
  std::string root_;
  std::unique_ptr<EnvGuard> config_;
  // Held for the whole test, so every token save meets an unreachable store.
  EnvGuard no_bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvanel-test-bus"};
  testing::FakeApp app;
  std::shared_ptr<storage::AppStateWrapper> state;
  std::shared_ptr<printers::Spooler> spooler = printers::make_cups_spooler();
};

TEST_F(Commands, NamesAreMatchedWholeAndByteForByte) {
  // Matching is exact, so no variant of a real name is accepted, and plugin: names are not table
  // entries.
  for (const char* name : {"Get_settings", "get_settings ", " get_settings", "GET_SETTINGS", "get_setting", "",
                           "plugin:autostart|is_enabled"}) {
    EXPECT_FALSE(call(name).handled) << name;
  }
  // Twelve entries; the synchronous/task check below walks every one of them.
  EXPECT_EQ(command_table().size(), 12u);
}

// Copies base and changes one key, to make single variants of the print job.
json with(json base, const char* key, json value) {
  base[key] = std::move(value);
  return base;
}

TEST_F(Commands, ArgumentErrors) {
  // Every required print_raw_job key except printerName, so each variant built from it fails only
  // on the key it changes.
  const json job = {{"jobId", "1"}, {"title", "T"}, {"contentType", "raw_base64"}, {"content", ""}};
  struct Case {
    const char* command;
    json args;
    bool bytes;
    std::string want;
  };
  // Each error is "invalid args `<key>` for command `<name>`: " followed by the reader's text.
  // Args that are not an object count as missing every key, and for print_raw_job the first key in
  // table order decides, so a missing jobId is reported before a bad printerName.
  const Case cases[] = {
      {"open_url", json::object(), false,
       "invalid args `url` for command `open_url`: command open_url missing required key url"},
      {"open_url", {{"url", 5}}, false,
       "invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string"},
      {"open_url", {{"url", nullptr}}, false,
       "invalid args `url` for command `open_url`: invalid type: null, expected a string"},
      {"open_url", {{"url", 2.5}}, false,
       "invalid args `url` for command `open_url`: invalid type: floating point `2.5`, expected a string"},
      {"open_url", {{"url", {1}}}, false,
       "invalid args `url` for command `open_url`: invalid type: sequence, expected a string"},
      {"open_url", {{"url", {{"a", 1}}}}, false,
       "invalid args `url` for command `open_url`: invalid type: map, expected a string"},
      {"open_url", json::array({"http://x"}), false,  // not an object: every key is absent
       "invalid args `url` for command `open_url`: command open_url missing required key url"},
      {"open_url", "http://x", false,
       "invalid args `url` for command `open_url`: command open_url missing required key url"},
      {"open_url", json::object(), true,
       "invalid args `url` for command `open_url`: command open_url expected a value for key url but the IPC "
       "call used a bytes payload"},
      {"save_settings", json::object(), false,
       "invalid args `settings` for command `save_settings`: command save_settings missing required key settings"},
      {"save_settings", {{"settings", "x\"y"}}, false,
       "invalid args `settings` for command `save_settings`: invalid type: string \"x\\\"y\", expected struct "
       "TamselSettings"},
      {"save_settings", {{"settings", nullptr}}, false,
       "invalid args `settings` for command `save_settings`: invalid type: null, expected struct TamselSettings"},
      {"save_settings", {{"settings", {json::array(), "", "", "", false, 1}}}, false,
       "invalid args `settings` for command `save_settings`: invalid length 6, expected fewer elements in array"},
      {"save_settings", {{"settings", {{"enable_notifications", 1}}}}, false,
       "invalid args `settings` for command `save_settings`: invalid type: integer `1`, expected a boolean"},
      {"add_log_entry", {{"orderNumber", "A-1"}}, false,
       "invalid args `status` for command `add_log_entry`: command add_log_entry missing required key status"},
      {"add_log_entry", {{"orderNumber", true}}, false,
       "invalid args `orderNumber` for command `add_log_entry`: invalid type: boolean `true`, expected a string"},
      {"print_raw_job", {{"printerName", 5}}, false,  // the first key in table order decides
       "invalid args `jobId` for command `print_raw_job`: command print_raw_job missing required key jobId"},
      {"print_raw_job", {{"jobId", 5}}, false,
       "invalid args `jobId` for command `print_raw_job`: invalid type: integer `5`, expected a string"},
      {"print_raw_job", with(job, "printerName", 5), false,
       "invalid args `printerName` for command `print_raw_job`: invalid type: integer `5`, expected a string"},
      {"print_raw_job", with(job, "content", -3), false,
       "invalid args `content` for command `print_raw_job`: invalid type: integer `-3`, expected a string"},
      {"login_user", json::object(), false,
       "invalid args `payload` for command `login_user`: command login_user missing required key payload"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(c.command, c.args, c.bytes), c.want) << c.command << " " << c.args.dump();
  }
  // Nothing was read or changed by any of them.
  EXPECT_EQ(state->with_state([](storage::AppState& s) { return s; }).value(), storage::AppState{});
  EXPECT_TRUE(app.log.empty());
}

TEST_F(Commands, RecordReaderErrorsKeepTheReadersText) {
  auto reader = login_payload_from_value(json(5)).error();
  // The payload reader's own message follows the prefix unchanged.
  EXPECT_EQ(error_of("login_user", {{"payload", 5}}), "invalid args `payload` for command `login_user`: " + reader);
}

TEST_F(Commands, SettingsRoundTripIgnoringInjectedMembers) {
  // The defaults of a fresh state, in the order get_settings writes them.
  EXPECT_EQ(call("get_settings").text,
            R"({"selected_printers":[],"broker_url":"","broker_client_id":"","socket_token":"","enable_notifications":false})");
  json settings = {{"selected_printers", {"P1", "P 2"}}, {"broker_url", "wss://b/"}, {"broker_client_id", "c1"},
                   {"enable_notifications", true}};
  // Only "settings" is read; the extra top-level args are ignored, and socket_token stays empty
  // because the object leaves it out.
  Reply saved = call("save_settings", {{"settings", settings}, {"state", 1}, {"app", "x"}, {"appHandle", {}}});
  ASSERT_TRUE(saved.ok) << saved.text;
  EXPECT_EQ(saved.text, "\"Settings saved\"");
  EXPECT_EQ(call("get_settings", {{"state", nullptr}}).text,
            R"({"selected_printers":["P1","P 2"],"broker_url":"wss://b/","broker_client_id":"c1","socket_token":"","enable_notifications":true})");
  // The file is written indented, with a space after each colon.
  EXPECT_NE(file_text().find("\"broker_client_id\": \"c1\""), std::string::npos);

  // Array form, short: the missing fields take their empty values; an empty object clears everything.
  ASSERT_TRUE(call("save_settings", {{"settings", {{"X"}, "wss://y/"}}}).ok);
  EXPECT_EQ(call("get_settings").text,
            R"({"selected_printers":["X"],"broker_url":"wss://y/","broker_client_id":"","socket_token":"","enable_notifications":false})");
  ASSERT_TRUE(call("save_settings", {{"settings", json::object()}}).ok);
  EXPECT_EQ(state->with_state([](storage::AppState& s) { return s.settings; }).value(), storage::TamselSettings{});
}

TEST_F(Commands, FailedSaveAnswersItsTextButKeepsTheChangeInMemory) {
  // A file where the state folder must go: the save cannot write.
  std::ofstream(root_ + "/blocked") << "x";
  // XDG_CONFIG_HOME now names a regular file, so the state folder cannot be made.
  EnvGuard blocked("XDG_CONFIG_HOME", (root_ + "/blocked").c_str());
  std::string err = error_of("save_settings", {{"settings", {{"broker_url", "wss://new/"}}}});
  EXPECT_EQ(err.rfind("Failed to write settings: ", 0), 0u) << err;
  // The change is in memory even though the save failed, so get_settings already shows the new
  // address.
  EXPECT_NE(call("get_settings").text.find("wss://new/"), std::string::npos);
  // Clearing the log also saves, and fails the same way.
  EXPECT_EQ(error_of("clear_print_logs", json::object()).rfind("Failed to write settings: ", 0), 0u);
}

TEST_F(Commands, OnlyTheSaveThatChangesTheTokenAnswersTheStoresRefusal) {
  // No Secret Service on this bus: a new token cannot be stored.
  const std::string refused = "Failed to write settings: Could not connect: No such file or directory";
  json signed_in = {{"selected_printers", {"P1"}}, {"broker_client_id", "c1"}, {"socket_token", "t1"}};
  EXPECT_EQ(error_of("save_settings", {{"settings", signed_in}}), refused);
  EXPECT_NE(call("get_settings").text.find("\"socket_token\":\"t1\""), std::string::npos);
  // The rest of the settings reach the file even though the token is refused; the token itself is
  // never written there.
  EXPECT_NE(file_text().find("\"broker_client_id\": \"c1\""), std::string::npos) << "the rest is saved";
  EXPECT_EQ(file_text().find("t1"), std::string::npos);

  // The same token again (the console stores the broker address this way), and the print log.
  Reply same = call("save_settings", {{"settings", with(signed_in, "broker_url", "wss://b/")}});
  // The same refused token does not fail this save, and the new broker address is written.
  EXPECT_TRUE(same.ok) << same.text;
  EXPECT_NE(file_text().find("wss://b/"), std::string::npos);
  Reply added = call("add_log_entry", {{"orderNumber", "Cloud Connection"}, {"status", "success"},
                                       {"message", "Connected"}, {"printerName", "Cloud Server"}});
  EXPECT_TRUE(added.ok) << added.text;
  EXPECT_TRUE(call("clear_print_logs").ok);

  // Signing out: nothing to remove from a store that is not there.
  EXPECT_EQ(call("save_settings", {{"settings", json::object()}}).text, "\"Settings saved\"");
}

TEST_F(Commands, PrintLogAppendReadAndClear) {
  // An entry with quotes in its message, to check they survive the round trip.
  Reply added = call("add_log_entry", {{"orderNumber", "Cloud Connection"},
                                       {"status", "success"},
                                       {"message", "Connected \"ok\""},
                                       {"printerName", "Cloud Server"}});
  ASSERT_TRUE(added.ok) << added.text;
  // add_log_entry answers null; the entry is numbered from order_id 0.
  EXPECT_EQ(added.text, "null");
  auto logs = json::parse(call("get_print_logs").text);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]["order_id"], 0);
  EXPECT_EQ(logs[0]["order_number"], "Cloud Connection");
  EXPECT_EQ(logs[0]["message"], "Connected \"ok\"");
  EXPECT_NE(file_text().find("Cloud Connection"), std::string::npos);

  EXPECT_EQ(call("clear_print_logs").text, "null");
  EXPECT_EQ(call("get_print_logs").text, "[]");
  EXPECT_EQ(file_text().find("Cloud Connection"), std::string::npos);
  // Clearing an empty log still saves.
  fs::remove(root_ + "/orvanel/settings.json");
  EXPECT_EQ(call("clear_print_logs").text, "null");
  EXPECT_TRUE(fs::exists(root_ + "/orvanel/settings.json"));
}

TEST_F(Commands, PoisonedLockIsReportedAndNothingIsSaved) {
  (void)state->with_state([](storage::AppState&) -> int { throw std::runtime_error("boom"); });
  ASSERT_TRUE(state->poisoned());
  const std::string poisoned = "poisoned lock: another task failed inside";
  EXPECT_EQ(error_of("get_settings", json::object()), poisoned);
  EXPECT_EQ(error_of("save_settings", {{"settings", json::object()}}), poisoned);
  EXPECT_EQ(error_of("get_print_logs", json::object()), poisoned);
  EXPECT_EQ(error_of("clear_print_logs", json::object()), poisoned);
  // Nothing was saved: the state file never comes into being.
  EXPECT_FALSE(fs::exists(root_ + "/orvanel/settings.json"));
}

TEST_F(Commands, OpenUrlGoesToTheOpenerUnchanged) {
  // The URL reaches the opener byte for byte, and the extra "app" argument is ignored.
  EXPECT_EQ(call("open_url", {{"url", "https://shop.example/?a=1&b=%20"}, {"app", "ignored"}}).text, "null");
  EXPECT_EQ(app.log.back(), "open:https://shop.example/?a=1&b=%20");
  app.open_error = "Failed to open x: no handler";
  // The opener's failure text is answered as it stands, without a prefix.
  EXPECT_EQ(error_of("open_url", {{"url", "x"}}), "Failed to open x: no handler");
}

TEST_F(Commands, FixedAddressesAndComputerName) {
  {
    EnvGuard origin("ORVANEL_SERVICE_ORIGIN", nullptr);
    EXPECT_EQ(call("fetch_broker_url").text, "\"wss://" ORVANEL_TEST_SERVICE_HOST "/tq-broker/\"");
  }
  {
    EnvGuard origin("ORVANEL_SERVICE_ORIGIN", "http://127.0.0.1:8123");
    EXPECT_EQ(call("fetch_broker_url").text, "\"ws://127.0.0.1:8123/tq-broker/\"");
  }
  struct Case {
    const char* computername;
    const char* hostname;
    const char* want;
  };
  // A set COMPUTERNAME wins even when empty, giving ""; without it HOSTNAME is used, and its
  // quotes are escaped in the JSON string.
  const Case cases[] = {{"DESK-1", "other", "\"DESK-1\""}, {"", "shop", "\"\""}, {nullptr, "shop \"2\"", "\"shop \\\"2\\\"\""}};
  for (const auto& c : cases) {
    EnvGuard a("COMPUTERNAME", c.computername);
    EnvGuard b("HOSTNAME", c.hostname);
    EXPECT_EQ(call("get_computer_name").text, c.want);
  }
  EnvGuard a("COMPUTERNAME", nullptr);
  EnvGuard b("HOSTNAME", nullptr);
  // With both variables unset the answer is the system host name.
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(call("get_computer_name").text, json(std::string(host)).dump());
}

TEST_F(Commands, ListPrintersWithNoSpoolerIsAnEmptyList) {
  // Nothing listens on port 1, so no spooler answers; that is still a success, with an empty list,
  // and the arguments are ignored.
  EnvGuard cups("CUPS_SERVER", "127.0.0.1:1");
  Reply r = call("list_printers", {{"anything", 1}});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.text, "[]");
}

TEST_F(Commands, SyncRunsInTheCallTasksOnTheirOwnThread) {
  for (const auto& entry : command_table()) {
    // Exactly three commands run as tasks; every other entry must be synchronous.
    bool task = entry.name == "print_raw_job" || entry.name == "login_user" || entry.name == "start_sso_server";
    EXPECT_EQ(entry.runs == Runs::Task, task) << entry.name;
  }
  // A synchronous command answers on the calling thread, before dispatch_command returns.
  EXPECT_EQ(call("get_settings").thread, std::this_thread::get_id());
  // A task answers later, from its own thread, also when the answer is an argument error.
  Reply r = call("print_raw_job", {{"jobId", 5}});
  EXPECT_NE(r.thread, std::this_thread::get_id());
}

TEST_F(Commands, PrintRawJobRunsTheJobAsATask) {
  // The spooler is unreachable, so the job fails, and the failure names the printer it was sent
  // to.
  EnvGuard cups("CUPS_SERVER", "127.0.0.1:1");
  Reply r = call("print_raw_job", {{"jobId", "7"},
                                   {"title", "Order 7"},
                                   {"contentType", "raw_base64"},
                                   {"content", "SGVsbG8="},
                                   {"printerName", "No Such Printer"}});
  ASSERT_TRUE(r.handled);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.thread, std::this_thread::get_id());
  std::string message = json::parse(r.text).get<std::string>();
  EXPECT_NE(message.find("No Such Printer"), std::string::npos) << message;
  // The job's entry is in the log with the same message.
  auto logs = json::parse(call("get_print_logs").text);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]["status"], "error");
  EXPECT_EQ(logs[0]["message"], message);
}

TEST_F(Commands, LoginUserRunsAsATaskAndAnswersTheRequestError) {
  // A loopback port with nothing listening, so the request fails quickly and its error names the
  // address.
  std::string origin = "http://127.0.0.1:" + std::to_string(unused_loopback_port());
  EnvGuard service("ORVANEL_SERVICE_ORIGIN", origin.c_str());
  Reply r = call("login_user", {{"payload", {{"username", "u"}, {"password", "p"}}}});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.thread, std::this_thread::get_id());
  EXPECT_NE(json::parse(r.text).get<std::string>().find("127.0.0.1"), std::string::npos) << r.text;
}

TEST_F(Commands, SsoServerAnswersItsPortAndEmitsTheEventFromItsThread) {
  // The page's appHandle is ignored, and the answer is the listening port as a bare number.
  Reply r = call("start_sso_server", {{"appHandle", "page value ignored"}});
  ASSERT_TRUE(r.ok) << r.text;
  int port = std::stoi(r.text);
  ASSERT_GT(port, 0);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The token arrives percent-encoded ("tok%201") and is expected in the event decoded as "tok 1".
  std::string request = "GET /?token=tok%201&client_id=client_9 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  char buf[4096];
  // Reads until the server closes the connection, so the request is fully handled before the event
  // is awaited.
  while (::read(fd, buf, sizeof buf) > 0) {
  }
  ::close(fd);
  // The event is emitted from the server's thread, so the test waits for it instead of reading it
  // at once.
  auto events = app.wait_events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "sso_login_success");
  EXPECT_EQ(json::parse(events[0].payload), (json{{"client_id", "client_9"}, {"socket_token", "tok 1"}}));
  EXPECT_NE(events[0].thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace orvanel::lib
