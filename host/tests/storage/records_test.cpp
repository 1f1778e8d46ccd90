// Tests of the state file's records: layout, defaults, round trips.
#include "storage/records.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orvanel::storage {
namespace {

// Time, printer and message are fixed, so only the id, number and status vary between the logs the
// tests build.
PrintLog entry(std::uint64_t id, std::string number, std::string status = "success") {
  return PrintLog{id, std::move(number), "2024-05-01 09:30:00", "Office Laser", std::move(status), "Printed"};
}

// Gives the compact text of one complete entry whose order_id is k. Because k makes each entry's
// text unique, a search for one entry finds exactly where it begins in a long list.
std::string sound_entry_text(int k) {
  return R"({"order_id":)" + std::to_string(k) +
         R"(,"order_number":"n","printed_at":"t","printer_name":"p","status":"success","message":"m"})";
}

// --- writing ----------------------------------------------------------------------------------------------

TEST(StateFileLayout, DefaultStateIsTenLines) {
  // In the default state every member is written, in declared order, with a two-space indent.
  // Empty arrays are written as [], and no newline follows the final brace.
  EXPECT_EQ(app_state_to_json(AppState{}),
            "{\n"
            "  \"settings\": {\n"
            "    \"selected_printers\": [],\n"
            "    \"broker_url\": \"\",\n"
            "    \"broker_client_id\": \"\",\n"
            "    \"socket_token\": \"\",\n"
            "    \"enable_notifications\": false\n"
            "  },\n"
            "  \"print_logs\": []\n"
            "}");
}

// Setting a token here shows that the file layout always writes socket_token as an empty string,
// whatever the settings hold.
TEST(StateFileLayout, FullStateNestsByTwoSpacesAndNeverWritesTheToken) {
  AppState state;
  // The aggregate fills fields in declared order: printers, url, client id, token, notifications.
  // The expected text lists them in that same order.
  state.settings = {{"Office Laser", "Label"}, "wss://broker.example/ws", "client-7", "secret-token", true};
  // The largest uint64 value must be written in full as an integer, not in exponent form. Each
  // non-empty array puts one element per line, nested two spaces deeper.
  state.print_logs = {entry(18446744073709551615ULL, "#1001"), entry(0, "Cloud Connection", "error")};
  EXPECT_EQ(app_state_to_json(state),
            "{\n"
            "  \"settings\": {\n"
            "    \"selected_printers\": [\n"
            "      \"Office Laser\",\n"
            "      \"Label\"\n"
            "    ],\n"
            "    \"broker_url\": \"wss://broker.example/ws\",\n"
            "    \"broker_client_id\": \"client-7\",\n"
            "    \"socket_token\": \"\",\n"
            "    \"enable_notifications\": true\n"
            "  },\n"
            "  \"print_logs\": [\n"
            "    {\n"
            "      \"order_id\": 18446744073709551615,\n"
            "      \"order_number\": \"#1001\",\n"
            "      \"printed_at\": \"2024-05-01 09:30:00\",\n"
            "      \"printer_name\": \"Office Laser\",\n"
            "      \"status\": \"success\",\n"
            "      \"message\": \"Printed\"\n"
            "    },\n"
            "    {\n"
            "      \"order_id\": 0,\n"
            "      \"order_number\": \"Cloud Connection\",\n"
            "      \"printed_at\": \"2024-05-01 09:30:00\",\n"
            "      \"printer_name\": \"Office Laser\",\n"
            "      \"status\": \"error\",\n"
            "      \"message\": \"Printed\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

// The reply form is compact, with no blanks, and it keeps the same member order as the file
// layout. Unlike the file layout, it carries socket_token as set.
TEST(ReplyForm, CompactAndCarriesTheToken) {
  TamselSettings s{{"A"}, "u", "c", "tok", true};
  EXPECT_EQ(tamsel_settings_to_json(TamselSettings{}),
            R"({"selected_printers":[],"broker_url":"","broker_client_id":"","socket_token":"","enable_notifications":false})");
  EXPECT_EQ(tamsel_settings_to_json(s),
            R"({"selected_printers":["A"],"broker_url":"u","broker_client_id":"c","socket_token":"tok","enable_notifications":true})");
  const std::string one =
      R"({"order_id":0,"order_number":"#1","printed_at":"2024-05-01 09:30:00","printer_name":"Office Laser","status":"success","message":"Printed"})";
  EXPECT_EQ(print_log_to_json(entry(0, "#1")), one);
  EXPECT_EQ(print_logs_to_json({}), "[]");
  // A list is its entries' compact texts joined by commas inside brackets. An empty list is just
  // "[]".
  EXPECT_EQ(print_logs_to_json({entry(0, "#1"), entry(0, "#1")}), "[" + one + "," + one + "]");
}

TEST(Writing, EscapesInBothLayouts) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\spool", R"("C:\\spool")"},
      {"a\bb\tc\nd\fe\rf", R"("a\bb\tc\nd\fe\rf")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x01\x1f", R"("\u0001\u001f")"},
      {"a/b", R"("a/b")"},
      {"del\x7f", "\"del\x7f\""},
      {"Müller 東京 🖨", "\"Müller 東京 🖨\""},
  };
  for (const auto& c : cases) {
    PrintLog e = entry(1, c.text);
    // The compact log form has no blank after the colon, so the escaped value is found as a whole
    // member ending in a comma.
    EXPECT_NE(print_log_to_json(e).find("\"order_number\":" + c.written + ","), std::string::npos) << c.written;
    AppState state;
    state.settings.broker_url = c.text;
    // The file layout puts one blank after the colon and ends the member with a comma and line
    // feed, so the search also confirms the pretty layout.
    EXPECT_NE(app_state_to_json(state).find("\"broker_url\": " + c.written + ",\n"), std::string::npos) << c.written;
    // And it reads back as it was.
    auto back = app_state_from_json(app_state_to_json(state));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->settings.broker_url, c.text);
  }
}

// --- reading the state file -------------------------------------------------------------------------------

TEST(StateFileReader, AcceptedForms) {
  struct Case {
    const char* name;
    std::string text;
    AppState want;
  };
  // A token read from the file is kept, even though the writer never writes one.
  AppState with_token;
  with_token.settings.socket_token = "plain";
  // Settings given as a short array fill the first fields in declared order; the rest stay at
  // their defaults.
  AppState partial;
  partial.settings.selected_printers = {"P1"};
  partial.settings.broker_url = "u";
  AppState full_array;
  full_array.settings = {{"A", "B"}, "u", "c", "t", true};
  full_array.print_logs = {PrintLog{9, "n", "t", "p", "done", "m"}};
  // Each record may be an object or an array in declared order. Members may come in any order with
  // blanks around them. Names are matched exactly after their escapes are decoded, so "Broker_url"
  // and "Settings" are unknown and skipped along with whatever value they hold.
  const Case cases[] = {
      {"empty settings, empty log", R"({"settings":{},"print_logs":[]})", AppState{}},
      {"members in any order, blanks around", " \r\n\t{ \"print_logs\" : [ ] , \"settings\" : { } } \n ", AppState{}},
      {"array form", "[{},[]]", AppState{}},
      {"unknown members skipped, in any letter case",
       R"({"theme":{"a":[1,2.5e3,-0.0,null,true,"x\u00e9"]},"settings":{"Broker_url":"x","theme":"dark"},"print_logs":[],"Settings":5})",
       AppState{}},
      {"names compared after their escapes are decoded", R"({"sett\u0069ngs":{},"print_logs":[]})", AppState{}},
      {"token still in the file", R"({"settings":{"socket_token":"plain"},"print_logs":[]})", with_token},
      {"settings in array form, rest defaulted", R"({"settings":[["P1"],"u"],"print_logs":[]})", partial},
      {"everything in array form", R"([[["A","B"],"u","c","t",true],[[9,"n","t","p","done","m"]]])", full_array},
      {"escapes decoded", R"({"settings":{"broker_url":"\"\\\/\b\f\n\r\t\u00e9\ud83d\udda8"},"print_logs":[]})",
       [] {
         AppState s;
         s.settings.broker_url = "\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x96\xA8";
         return s;
       }()},
      {"largest order id", R"({"settings":{},"print_logs":[{"order_id":18446744073709551615,"order_number":"",
        "printed_at":"","printer_name":"","status":"","message":""}]})",
       [] {
         AppState s;
         s.print_logs.push_back(PrintLog{18446744073709551615ULL, "", "", "", "", ""});
         return s;
       }()},
  };
  // Each accepted form must parse and equal the expected state member for member.
  for (const auto& c : cases) {
    auto got = app_state_from_json(c.text);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

// A 300-entry list is read back with its count and last id intact.
TEST(StateFileReader, LongLogsAreReadWholeWithoutACap) {
  std::string text = R"({"settings":{},"print_logs":[)";
  for (int k = 0; k < 300; ++k) text += (k ? "," : "") + sound_entry_text(k);
  text += "]}";
  auto got = app_state_from_json(text);
  ASSERT_TRUE(got.ok()) << got.error();
  ASSERT_EQ(got->print_logs.size(), 300u);
  EXPECT_EQ(got->print_logs.back().order_id, 299u);
}

// Entry 150 loses its status member, and the reader must then refuse the whole file, not just drop
// that entry or keep the settings. The error names the missing field and gives its place.
TEST(StateFileReader, OneBadEntryAmongManyRefusesTheWholeFile) {
  std::string text = R"({"settings":{"broker_url":"kept?"},"print_logs":[)";
  for (int k = 0; k < 300; ++k) {
    std::string e = sound_entry_text(k);
    // The removed text `,"status":"success"` is 19 bytes long.
    if (k == 150) e.replace(e.find(R"(,"status":"success")"), 19, "");
    text += (k ? "," : "") + e;
  }
  text += "]}";
  auto got = app_state_from_json(text);
  ASSERT_FALSE(got.ok());
  // The entry's closing brace is where reading stopped.
  std::size_t end_of_bad = text.find(sound_entry_text(151)) - 1;
  EXPECT_EQ(got.error(), "missing field `status` at line 1 column " + std::to_string(end_of_bad));
}

// One refused document, with a name for failure output and the exact message it must produce.
struct Refusal {
  const char* name;
  std::string text;
  std::string message;
};

// Columns in the kLogs rows count from this prefix. For example, in {"order_id":-1 the value's
// last byte falls at 29 + 14 = 43.
const std::string kLogs = R"({"settings":{},"print_logs":[)";  // 29 bytes: an entry begins at byte 29

// Each message ends "at line L column C". C is the 1-based column of the last byte read, and 0
// when nothing was read. So "{}" missing settings reports column 2, the closing brace, and a
// byte-order mark is not skipped but refused at column 1.
std::vector<Refusal> refusals() {
  // A repeated known key is reported at its own closing quote. In "settings twice", that quote is
  // byte 25. Numbers beyond the u64 range, with a fraction or with an exponent are read as
  // floating point and refused as such, even 7.0 and -0.
  return {
      // The Part's own cases.
      {"empty file", "", "EOF while parsing a value at line 1 column 0"},
      {"byte-order mark", "\xEF\xBB\xBF{\"settings\":{},\"print_logs\":[]}", "expected value at line 1 column 1"},
      {"no print_logs", R"({"settings":{}})", "missing field `print_logs` at line 1 column 15"},
      {"no settings", "{}", "missing field `settings` at line 1 column 2"},
      {"settings in another case", R"({"Settings":{},"print_logs":[]})", "missing field `settings` at line 1 column 31"},
      {"two documents", R"({"settings":{},"print_logs":[]}{"settings":{},"print_logs":[]})",
       "trailing characters at line 1 column 32"},
      {"array form too short", "[{}]", "invalid length 1, expected struct AppState with 2 elements at line 1 column 4"},
      {"array form empty", "[ ]", "invalid length 0, expected struct AppState with 2 elements at line 1 column 3"},
      {"array form too long", "[{},[],5]", "trailing characters at line 1 column 8"},
      {"array form with a trailing comma", "[{},[],]", "trailing comma at line 1 column 8"},
      {"settings array too long", R"({"settings":[[],"","","",false,1],"print_logs":[]})",
       "trailing characters at line 1 column 32"},
      {"entry in array form with 5 elements", kLogs + R"([0,"a","b","c","d"]]})",
       "invalid length 5, expected struct PrintLog with 6 elements at line 1 column 48"},
      {"entry given as a number", kLogs + "5]}", "invalid type: integer `5`, expected struct PrintLog at line 1 column 30"},
      {"notifications as a string", R"({"settings":{"enable_notifications":"true"},"print_logs":[]})",
       "invalid type: string \"true\", expected a boolean at line 1 column 42"},
      {"notifications as 1", R"({"settings":{"enable_notifications":1},"print_logs":[]})",
       "invalid type: integer `1`, expected a boolean at line 1 column 37"},
      {"notifications as null", R"({"settings":{"enable_notifications":null},"print_logs":[]})",
       "invalid type: null, expected a boolean at line 1 column 40"},
      {"url as null", R"({"settings":{"broker_url":null},"print_logs":[]})",
       "invalid type: null, expected a string at line 1 column 30"},
      {"order id -1", kLogs + R"({"order_id":-1}]})", "invalid value: integer `-1`, expected u64 at line 1 column 43"},
      {"order id 2^64", kLogs + R"({"order_id":18446744073709551616}]})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 61"},
      {"order id 2.5", kLogs + R"({"order_id":2.5}]})", "invalid type: floating point `2.5`, expected u64 at line 1 column 44"},
      {"order id 1e3", kLogs + R"({"order_id":1e3}]})", "invalid type: floating point `1000.0`, expected u64 at line 1 column 44"},
      {"order id 7.0", kLogs + R"({"order_id":7.0}]})", "invalid type: floating point `7.0`, expected u64 at line 1 column 44"},
      {"order id -0", kLogs + R"({"order_id":-0}]})", "invalid type: floating point `-0.0`, expected u64 at line 1 column 43"},
      {"order id as text", kLogs + R"({"order_id":"7"}]})", "invalid type: string \"7\", expected u64 at line 1 column 44"},
      {"order id as a list", kLogs + R"({"order_id":[7]}]})", "invalid type: sequence, expected u64 at line 1 column 41"},
      // Wrong kinds of the lists and records.
      {"print_logs as an object", R"({"settings":{},"print_logs":{}})", "invalid type: map, expected a sequence at line 1 column 28"},
      {"settings as text", R"({"settings":"x\"y","print_logs":[]})",
       "invalid type: string \"x\\\"y\", expected struct TamselSettings at line 1 column 18"},
      {"document as true", "true", "invalid type: boolean `true`, expected struct AppState at line 1 column 4"},
      {"printer name as a number", R"({"settings":{"selected_printers":["a",-12]},"print_logs":[]})",
       "invalid type: integer `-12`, expected a string at line 1 column 41"},
      {"printers as text", R"({"settings":{"selected_printers":"a"},"print_logs":[]})",
       "invalid type: string \"a\", expected a sequence at line 1 column 36"},
      // A repeated key of each record, refused before its value is read.
      {"settings twice", R"({"settings":{},"settings":{}})", "duplicate field `settings` at line 1 column 25"},
      {"print_logs twice, blank before the colon", R"({"print_logs":[],"print_logs" :[]})",
       "duplicate field `print_logs` at line 1 column 30"},
      {"url twice", R"({"settings":{"broker_url":"a","broker_url":"b"},"print_logs":[]})",
       "duplicate field `broker_url` at line 1 column 42"},
      {"status twice", kLogs + R"({"status":"a","status":"b"}]})", "duplicate field `status` at line 1 column 51"},
      {"repeated under another spelling", R"({"settings":{},"s\u0065ttings":{}})",
       "duplicate field `settings` at line 1 column 30"},
      {"unknown key repeated is fine, known one is not", R"({"x":1,"x":2,"settings":{},"settings":{}})",
       "duplicate field `settings` at line 1 column 37"},
      // Positions on later lines count columns from the start of that line.
      {"error on the fourth line", "{\n  \"settings\": {\n    \"broker_url\": 5\n  },\n  \"print_logs\": []\n}",
       "invalid type: integer `5`, expected a string at line 3 column 19"},
      // Every syntax message.
      {"EOF in a list", R"({"settings":{"selected_printers":["a")", "EOF while parsing a list at line 1 column 37"},
      {"EOF in an object", R"({"settings":{})", "EOF while parsing an object at line 1 column 14"},
      {"EOF in a string", R"({"settings":{"broker_url":"abc)", "EOF while parsing a string at line 1 column 30"},
      {"EOF before a value", R"({"settings":)", "EOF while parsing a value at line 1 column 12"},
      {"EOF after a comma", R"({"settings":{},)", "EOF while parsing a value at line 1 column 15"},
      {"no colon", R"({"settings" {}})", "expected `:` at line 1 column 13"},
      {"no comma in a list", R"({"settings":{"selected_printers":["a" "b"]}})", "expected `,` or `]` at line 1 column 39"},
      {"no comma in an object", R"({"settings":{} "print_logs":[]})", "expected `,` or `}` at line 1 column 16"},
      {"misspelt true", R"({"settings":{"enable_notifications":tru}})", "expected ident at line 1 column 40"},
      {"misspelt null in a skipped member", R"({"x":nul)", "EOF while parsing a value at line 1 column 8"},
      {"no value", R"({"settings":x})", "expected value at line 1 column 13"},
      {"bad escape", R"({"settings":{"broker_url":"a\q"}})", "invalid escape at line 1 column 30"},
      {"bad hex escape", R"({"settings":{"broker_url":"\u12g4"}})", "invalid escape at line 1 column 33"},
      {"leading zero", kLogs + R"({"order_id":01}]})", "invalid number at line 1 column 43"},
      {"fraction without digits", kLogs + R"({"order_id":1.}]})", "invalid number at line 1 column 44"},
      {"minus alone", kLogs + R"({"order_id":-x}]})", "invalid number at line 1 column 43"},
      {"exponent without digits", kLogs + R"({"order_id":1e}]})", "invalid number at line 1 column 44"},
      {"number out of range", kLogs + R"({"order_id":1e400}]})", "number out of range at line 1 column 46"},
      {"not UTF-8 inside a text", "{\"settings\":{\"broker_url\":\"\xff\"}}", "invalid unicode code point at line 1 column 29"},
      {"line break inside a text", "{\"settings\":{\"broker_url\":\"a\nb\"}}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"key not a string", R"({"settings":{1:2}})", "key must be a string at line 1 column 14"},
      {"lone trailing surrogate", R"({"settings":{"broker_url":"\udc00"}})", "lone leading surrogate in hex escape at line 1 column 33"},
      {"leading surrogate and a second non-surrogate", R"({"settings":{"broker_url":"\ud800\u0041"}})",
       "lone leading surrogate in hex escape at line 1 column 39"},
      {"leading surrogate alone", R"({"settings":{"broker_url":"\ud800x"}})", "unexpected end of hex escape at line 1 column 34"},
      {"trailing comma in an object", R"({"settings":{},"print_logs":[],})", "trailing comma at line 1 column 32"},
      {"trailing comma in a list", R"({"settings":{"selected_printers":["a",]},"print_logs":[]})",
       "trailing comma at line 1 column 39"},
      {"skipped member: trailing comma is no value", R"({"x":[1,],"settings":{},"print_logs":[]})",
       "expected value at line 1 column 9"},
      {"skipped member: control character", "{\"x\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
  };
}

// Every document in the table must be refused, with its message matched exactly, place included.
TEST(StateFileReader, RefusalsCarryTheMessageAndItsPlace) {
  for (const auto& c : refusals()) {
    auto got = app_state_from_json(c.text);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error(), c.message) << c.name;
  }
}

// The outer document counts as level 1, so 127 levels parse and the 128th opening bracket is
// refused.
TEST(StateFileReader, NestingLimitCountsTheOutermostLevelAsTheFirst) {
  // The deep arrays sit in an unknown member, so even skipped values count toward the limit.
  auto nested = [](int levels) {
    // The document is level 1, so a skipped member holds levels - 1 more.
    return R"({"x":)" + std::string(static_cast<std::size_t>(levels - 1), '[') +
           std::string(static_cast<std::size_t>(levels - 1), ']') + R"(,"settings":{},"print_logs":[]})";
  };
  EXPECT_TRUE(app_state_from_json(nested(127)).ok());
  auto deep = app_state_from_json(nested(128));
  ASSERT_FALSE(deep.ok());
  // "{\"x\":" is 5 bytes, so the 127 brackets fill columns 6 to 132.
  EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 132");  // the 128th bracket
  // These 17 bytes already hold two levels. The 126th added "{\"a\":" is level 128, and its brace
  // falls at column 17 + 5 * 125 + 1 = 643. The remaining 74 objects are never read.
  std::string objects = R"({"settings":{"x":)";
  for (int k = 0; k < 200; ++k) objects += R"({"a":)";
  EXPECT_EQ(app_state_from_json(objects).error(), "recursion limit exceeded at line 1 column 643");
}

// --- the save_settings argument ---------------------------------------------------------------------------

TEST(SettingsArgument, ObjectsAndArrays) {
  using nlohmann::json;
  struct Case {
    const char* name;
    json arg;
    std::string want;  // the reply form of the result, or the message
  };
  // The reply form of default settings, which both the empty object and the empty array must give.
  const std::string defaults = tamsel_settings_to_json(TamselSettings{});
  // An array fills fields in declared order and leaves the rest at their defaults. A sixth element
  // is refused, but only after the earlier elements pass their type checks. Object members are
  // checked in byte order of their names, so broker_url fails before socket_token. Unknown members
  // are ignored, and a missing socket_token stays empty.
  const Case cases[] = {
      {"empty object", json::object(), defaults},
      {"empty array", json::array(), defaults},
      {"printers and url from an array", json::parse(R"([["P1"],"wss://b"])"),
       R"({"selected_printers":["P1"],"broker_url":"wss://b","broker_client_id":"","socket_token":"","enable_notifications":false})"},
      {"five elements", json::parse(R"([[],"u","c","t",true])"),
       R"({"selected_printers":[],"broker_url":"u","broker_client_id":"c","socket_token":"t","enable_notifications":true})"},
      {"six elements", json::parse(R"([[],"u","c","t",true,1])"), "invalid length 6, expected fewer elements in array"},
      {"a bad element is found before the length", json::parse(R"([[],5,"c","t",true,1])"),
       "invalid type: integer `5`, expected a string"},
      {"object without socket_token keeps it empty", json::parse(R"({"broker_client_id":"c","extra":[1]})"),
       R"({"selected_printers":[],"broker_url":"","broker_client_id":"c","socket_token":"","enable_notifications":false})"},
      {"visited in byte order of the names", json::parse(R"({"socket_token":1,"enable_notifications":1,"broker_url":1})"),
       "invalid type: integer `1`, expected a string"},
      {"notifications before printers", json::parse(R"({"selected_printers":1,"enable_notifications":"yes"})"),
       "invalid type: string \"yes\", expected a boolean"},
      {"printers not strings", json::parse(R"({"selected_printers":["a",2.5]})"),
       "invalid type: floating point `2.5`, expected a string"},
      {"printers as a map", json::parse(R"({"selected_printers":{}})"), "invalid type: map, expected a sequence"},
      {"null member", json::parse(R"({"broker_url":null})"), "invalid type: null, expected a string"},
      {"negative number", json::parse(R"({"broker_client_id":-3})"), "invalid type: integer `-3`, expected a string"},
      {"float of a whole number", json::parse(R"({"broker_client_id":7.0})"), "invalid type: floating point `7.0`, expected a string"},
      {"array element of the wrong kind", json::parse(R"([[], [], "c"])"), "invalid type: sequence, expected a string"},
  };
  for (const auto& c : cases) {
    // Objects and arrays take separate readers. Their messages carry no place, unlike the state
    // file reader's messages.
    auto got = c.arg.is_object() ? tamsel_settings_from_object(c.arg) : tamsel_settings_from_array(c.arg);
    EXPECT_EQ(got.ok() ? tamsel_settings_to_json(*got) : got.error(), c.want) << c.name;
  }
}

// The index is the field's position in declared order. A name with different letter case, or an
// empty name, gives nullopt.
TEST(SettingsArgument, FieldIndexInDeclaredOrder) {
  const char* names[] = {"selected_printers", "broker_url", "broker_client_id", "socket_token", "enable_notifications"};
  for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(tamsel_settings_field_index(names[k]), k);
  EXPECT_EQ(tamsel_settings_field_index("Broker_url"), std::nullopt);
  EXPECT_EQ(tamsel_settings_field_index(""), std::nullopt);
}

}  // namespace
}  // namespace orvanel::storage
