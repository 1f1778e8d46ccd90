// The bridge driven as the shell drives it, with a fake application and window: which messages reach a
// command, what the page reads back, and the shell's own `plugin:` commands.
#include "bridge/bridge.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "env_guard.hpp"
#include "fake_app.hpp"
#include "temp_dir.hpp"

namespace orvanel::bridge {
namespace {

using nlohmann::json;

// Each post builds a fresh Bridge around a fake command table, so no call or reply carries over
// between messages; the fixture's members collect what the table was asked and how often the
// page's body was read.
class BridgeTest : public ::testing::Test {
 protected:
  // Posts one message and answers every reply text the page got for it.
  std::vector<std::string> post(json body, bool own_page = true) {
    std::vector<std::string> replies;
    // The message carries whether it comes from the program's own page, a reader that counts every
    // read of the body, and a sink that collects each reply text; the counter is what lets a test
    // prove that a foreign page's body is never read.
    platform::gui::PageMessage message{own_page, [&, body] {
                                         ++reads;
                                         return body;
                                       },
                                       [&replies](std::string text) { replies.push_back(std::move(text)); }};
    // The fake table records name, arguments and bytes flag before deciding, so a refused name
    // still shows up in calls; when table_holds is false it answers false, which the bridge turns
    // into "Command <name> not found". Otherwise it resolves and then rejects, and the tests
    // expect only the resolve to reach the page.
    Bridge bridge([this](platform::gui::AppHandle&, Invocation& call) {
      calls.push_back({call.name, call.args, call.bytes_payload});
      if (!table_holds) return false;
      call.responder.resolve(R"({"took":true})");
      call.responder.reject(R"("a second answer")");  // dropped: the first one counts
      return true;
    });
    // The replies are checked straight after this returns, because the fake table answers before
    // it returns.
    bridge(app, window, std::move(message));
    return replies;
  }

  // The one reply, parsed.
  json reply(json body, bool own_page = true) {
    auto replies = post(std::move(body), own_page);
    // Exactly one reply is expected per message; on none, a null value is returned so the test
    // fails on the expectation instead of on front().
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? json() : json::parse(replies.front());
  }

  struct Call {
    std::string name;
    json args;
    // Mirrors the invocation's bytes_payload flag.
    bool bytes;
  };

  testing::FakeApp app;
  // A reference into app, so app must stay declared above it: members are built in declaration
  // order.
  testing::FakeWindow& window = app.add_window("main");
  bool table_holds = true;
  std::vector<Call> calls;
  int reads = 0;
};

TEST_F(BridgeTest, MessagesThatAreNoCallAreRefusedBeforeAnyCommand) {
  const char* const not_a_call = "invalid command call: expected an object with a command name";
  // Every case lacks a string "cmd" inside an object: a non-object, an object without "cmd", or a
  // "cmd" that is a number, null or array. All get the same message and none reaches the table.
  const json cases[] = {nullptr, json::array({"get_settings"}), "get_settings", 5, json::object(),
                        {{"args", json::object()}}, {{"cmd", 7}}, {{"cmd", nullptr}}, {{"cmd", {"get_settings"}}}};
  for (const auto& body : cases) {
    EXPECT_EQ(reply(body), json({{"err", not_a_call}})) << body;
  }
  EXPECT_TRUE(calls.empty());

  // Another page's message is not even read.
  reads = 0;
  // own_page false: the refusal is decided on the page flag alone, which is why reads stays at 0.
  EXPECT_EQ(reply({{"cmd", "get_settings"}}, false),
            json({{"err", "Commands are accepted only from the program's own page"}}));
  EXPECT_EQ(reads, 0);
  EXPECT_TRUE(calls.empty());
}

TEST_F(BridgeTest, ACallReachesTheTableWithItsArgumentsAndTheFirstAnswerCounts) {
  struct Case {
    json body;
    json args;
    bool bytes;
  };
  // Absent args become an empty object, and any other args value, array or null included, is
  // passed on unchanged; the bytes flag is set only by the JSON boolean true, not by 1 or the
  // string "true".
  const Case cases[] = {
      {{{"cmd", "get_settings"}}, json::object(), false},  // no args: an empty object
      {{{"cmd", "save_settings"}, {"args", {{"settings", {1, 2}}}}}, {{"settings", {1, 2}}}, false},
      {{{"cmd", "open_url"}, {"args", json::array({"x"})}}, json::array({"x"}), false},  // passed on as sent
      {{{"cmd", "open_url"}, {"args", nullptr}}, nullptr, false},
      {{{"cmd", "print_raw_job"}, {"bytes", true}}, json::object(), true},
      {{{"cmd", "print_raw_job"}, {"bytes", 1}}, json::object(), false},  // only a boolean says bytes
      {{{"cmd", "print_raw_job"}, {"bytes", "true"}}, json::object(), false},
  };
  for (const auto& c : cases) {
    calls.clear();
    auto replies = post(c.body);
    // The table's resolve text is placed under "ok" unchanged, and the reject that follows it adds
    // no second reply.
    ASSERT_EQ(replies, std::vector<std::string>{R"({"ok":{"took":true}})"}) << c.body;
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, c.body["cmd"].get<std::string>());
    EXPECT_EQ(calls[0].args, c.args) << c.body;
    EXPECT_EQ(calls[0].bytes, c.bytes) << c.body;
  }
}

TEST_F(BridgeTest, ANameNobodyHoldsFailsWithTheNameAsSent) {
  // The names differ from real ones by case or a trailing space, are empty, or are plugin names;
  // the autostart ones fall to the table here because this fixture places no autostart service in
  // the fake app, unlike the next test.
  table_holds = false;
  for (const char* name : {"Get_settings", "get_settings ", "", "plugin:autostart|is_enabled", "plugin:opener|open_url",
                           "plugin:autostart|frobnicate", "plugin:window|Start_dragging"}) {
    calls.clear();
    EXPECT_EQ(reply({{"cmd", name}}), json({{"err", std::string("Command ") + name + " not found"}})) << name;
    // What the shell does not offer, the table is still asked about.
    EXPECT_EQ(calls.size(), 1u) << name;
  }
  // Without a table at all.
  std::vector<std::string> replies;
  // An empty table function: the bridge still answers "not found" with the name as sent, rather
  // than failing.
  Bridge({})(app, window, {true, [] { return json{{"cmd", "get_settings"}}; },
                           [&replies](std::string text) { replies.push_back(std::move(text)); }});
  EXPECT_EQ(replies, std::vector<std::string>{R"({"err":"Command get_settings not found"})"});
}

TEST_F(BridgeTest, AutostartCommandsWhenStartUpRegisteredThem) {
  TempDir dir("orvanel-bridge");
  // The autostart entry is written under XDG_CONFIG_HOME, so pointing it at the temp folder places
  // the file at dir/autostart/Orvanel.desktop.
  EnvGuard config("XDG_CONFIG_HOME", dir.path().c_str());
  app.autostart_service.emplace("Orvanel", "/opt/orvanel/orvanel", std::vector<std::string>{});
  const std::string entry = dir.path() + "/autostart/Orvanel.desktop";
  struct Step {
    const char* cmd;
    json want;
    bool entry_there;
  };
  // Enable and disable repeat without error: a second enable keeps the one entry and a second
  // disable with no entry still answers null. The "ignored" argument changes nothing.
  const Step steps[] = {
      {"plugin:autostart|is_enabled", {{"ok", false}}, false},
      {"plugin:autostart|enable", {{"ok", nullptr}}, true},
      {"plugin:autostart|is_enabled", {{"ok", true}}, true},
      {"plugin:autostart|enable", {{"ok", nullptr}}, true},
      {"plugin:autostart|disable", {{"ok", nullptr}}, false},
      {"plugin:autostart|disable", {{"ok", nullptr}}, false},
      {"plugin:autostart|is_enabled", {{"ok", false}}, false},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(reply({{"cmd", s.cmd}, {"args", {{"ignored", 1}}}}), s.want) << s.cmd;
    EXPECT_EQ(std::filesystem::exists(entry), s.entry_there) << s.cmd;
  }
  // plugin:autostart commands are answered by the shell and never reach the command table.
  EXPECT_TRUE(calls.empty());

  // A folder that cannot be made: the service's error text reaches the page.
  const std::string file = dir.path() + "/not-a-folder";
  { std::ofstream(file) << "x"; }
  // XDG_CONFIG_HOME now names a regular file, so the autostart folder under it cannot be made; the
  // check only asks for a non-empty string because the text is the service's own.
  EnvGuard blocked("XDG_CONFIG_HOME", file.c_str());
  json failed = reply({{"cmd", "plugin:autostart|enable"}});
  ASSERT_TRUE(failed.contains("err") && failed["err"].is_string()) << failed;
  EXPECT_NE(failed["err"].get<std::string>(), "");
}

TEST_F(BridgeTest, OpenerReadsItsArgumentsAsTheCommandTableDoes) {
  // Turns on the fake app's opener; without it the opener name falls to the table, as in the test
  // above.
  app.opener = true;
  const std::string prefix = "invalid args `url` for command `open_url`: ";
  struct Case {
    json args;
    bool bytes;
    std::string error;
  };
  // The messages match the command table's own open_url errors word for word: an array counts as
  // missing the key, and a bytes payload has its own message.
  const Case cases[] = {
      {json::object(), false, prefix + "command open_url missing required key url"},
      {json::array({"https://x"}), false, prefix + "command open_url missing required key url"},
      {{{"url", 5}}, false, prefix + "invalid type: integer `5`, expected a string"},
      {{{"url", nullptr}}, false, prefix + "invalid type: null, expected a string"},
      {{{"url", {{"href", "https://x"}}}}, false, prefix + "invalid type: map, expected a string"},
      {json::object(), true,
       prefix + "command open_url expected a value for key url but the IPC call used a bytes payload"},
  };
  for (const auto& c : cases) {
    json body = {{"cmd", "plugin:opener|open_url"}, {"args", c.args}};
    if (c.bytes) body["bytes"] = true;
    EXPECT_EQ(reply(body), json({{"err", c.error}})) << body;
  }
  // No argument error leads to an open attempt.
  EXPECT_TRUE(app.log.empty());

  EXPECT_EQ(reply({{"cmd", "plugin:opener|open_url"}, {"args", {{"url", "https://shop.example/a b"}}}}),
            json({{"ok", nullptr}}));
  // The fake's failure text becomes the reply's "err" unchanged, and the failed attempt is still
  // logged below, space in the URL included.
  app.open_error = "no handler for the scheme";
  EXPECT_EQ(reply({{"cmd", "plugin:opener|open_url"}, {"args", {{"url", "gopher://x"}}}}),
            json({{"err", "no handler for the scheme"}}));
  EXPECT_EQ(app.log, (std::vector<std::string>{"open:https://shop.example/a b", "open:gopher://x"}));
  EXPECT_TRUE(calls.empty());
}

// The drag goes to the window passed with the message; the log names "other", never "main". One
// Bridge serves both messages, and fail_requests makes the fake refuse the second one.
TEST_F(BridgeTest, DraggingMovesTheWindowWhosePageAsked) {
  testing::FakeWindow& other = app.add_window("other");
  std::vector<std::string> replies;
  Bridge bridge({});
  bridge(app, other, {true, [] { return json{{"cmd", "plugin:window|start_dragging"}}; },
                      [&replies](std::string text) { replies.push_back(std::move(text)); }});
  EXPECT_EQ(replies, std::vector<std::string>{R"({"ok":null})"});
  other.fail_requests = true;
  bridge(app, other, {true, [] { return json{{"cmd", "plugin:window|start_dragging"}}; },
                      [&replies](std::string text) { replies.push_back(std::move(text)); }});
  EXPECT_EQ(replies.back(), R"({"err":"drag refused"})");
  EXPECT_EQ(app.log, (std::vector<std::string>{"other:drag", "other:drag"}));
}

TEST(ReplyText, WrapsTheValueAsThePageReadsIt) {
  EXPECT_EQ(reply_text(true, "null"), R"({"ok":null})");
  // The value text is placed after "ok" or "err" exactly as given, a brace inside a string
  // included.
  EXPECT_EQ(reply_text(true, R"({"a":[1,"}"]})"), R"({"ok":{"a":[1,"}"]}})");
  EXPECT_EQ(reply_text(false, R"("Command x not found")"), R"({"err":"Command x not found"})");
}

TEST(Responder, RejectTextIsAJsonStringEvenForBrokenUtf8) {
  std::vector<std::pair<bool, std::string>> answers;
  // The callback receives the ok flag and the reply text; answers records every call it gets.
  Responder responder([&answers](bool ok, std::string text) { answers.emplace_back(ok, std::move(text)); });
  EXPECT_FALSE(responder.answered());
  // The message is JSON-encoded: quotes are escaped and the invalid byte 0xFF becomes U+FFFD, EF
  // BF BD in UTF-8.
  responder.reject_text("bad \"quote\" \xff end");
  EXPECT_TRUE(responder.answered());
  Responder copy = responder;
  // The copy already counts as answered, so this resolve is dropped and answers keeps one entry.
  copy.resolve("1");  // a copy shares the one answer
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].first);
  EXPECT_EQ(answers[0].second, "\"bad \\\"quote\\\" \xEF\xBF\xBD end\"");
}

}  // namespace
}  // namespace orvanel::bridge
