// Tests of the sign-in answer's reader: object and array forms, messages.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "lib/login.hpp"
#include "platform/utf8.hpp"

namespace orvanel::lib {
namespace {

using nlohmann::json;
using platform::utf8_lossy;

// The expected answer shared by several tests, in the field order the array form uses: success,
// then client_id, socket_token, user_display_name and user_email.
const LoginResponse kAlice{true, "cid-1", "tok-1", "Alice Doe", "alice@example.com"};
// The compact object text of kAlice, 124 bytes long. The trailing-character cases rely on that
// length: with "{}" appended, the error points at column 125, and with " x" appended the space is
// skipped so it points at column 126.
const char* const kAliceObject =
    R"({"success":true,"client_id":"cid-1","socket_token":"tok-1","user_display_name":"Alice Doe",)"
    R"("user_email":"alice@example.com"})";

// In the object form, member order and extra members such as "remember" do not matter, and empty
// strings are accepted. In the array form, position decides: username first, then password.
TEST(LoginPayloadReader, ObjectAndArrayForms) {
  struct Case {
    const char* argument;
    LoginPayload payload;
  };
  const Case cases[] = {
      {R"({"username":"op","password":"pw"})", {"op", "pw"}},
      {R"({"password":"pw","username":"op","remember":true})", {"op", "pw"}},
      {R"({"username":"","password":""})", {"", ""}},
      {R"(["op","pw"])", {"op", "pw"}},
      {R"({"username":"\u00e9 \"x\"","password":" sp "})", {"\u00e9 \"x\"", " sp "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    // The reader receives a parsed nlohmann value rather than text, so its messages carry no line
    // or column, unlike those of login_response_from_json.
    auto r = login_payload_from_value(json::parse(c.argument));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), c.payload);
  }
}

// When both fields are missing, username is reported first. Array elements are checked one by one
// before the length, which is why ["op",null,"x"] reports the null and not the third element. Any
// top-level value other than an object or array is rejected as not a LoginPayload.
TEST(LoginPayloadReader, Messages) {
  struct Case {
    const char* argument;
    const char* message;
  };
  const Case cases[] = {
      {R"({"username":"op"})", "missing field `password`"},
      {R"({"password":"pw"})", "missing field `username`"},
      {R"({})", "missing field `username`"},
      {R"({"Username":"op","password":"pw"})", "missing field `username`"},
      {R"({"username":1,"password":null})", "invalid type: null, expected a string"},  // sorted: password first
      {R"({"username":1,"password":"pw"})", "invalid type: integer `1`, expected a string"},
      {R"({"username":-7,"password":"pw"})", "invalid type: integer `-7`, expected a string"},
      {R"({"username":2.5,"password":"pw"})", "invalid type: floating point `2.5`, expected a string"},
      {R"({"username":true,"password":"pw"})", "invalid type: boolean `true`, expected a string"},
      {R"({"username":["op"],"password":"pw"})", "invalid type: sequence, expected a string"},
      {R"({"username":{},"password":"pw"})", "invalid type: map, expected a string"},
      {R"({"username":"op","password":7})", "invalid type: integer `7`, expected a string"},
      {R"([])", "invalid length 0, expected struct LoginPayload with 2 elements"},
      {R"(["op"])", "invalid length 1, expected struct LoginPayload with 2 elements"},
      {R"(["op","pw","x"])", "invalid length 3, expected fewer elements in array"},
      {R"(["op","pw",1,2])", "invalid length 4, expected fewer elements in array"},
      {R"([1])", "invalid type: integer `1`, expected a string"},
      {R"(["op",false])", "invalid type: boolean `false`, expected a string"},
      {R"(["op",null,"x"])", "invalid type: null, expected a string"},
      {R"(null)", "invalid type: null, expected struct LoginPayload"},
      {R"("op")", "invalid type: string \"op\", expected struct LoginPayload"},
      {R"("a\"b")", "invalid type: string \"a\\\"b\", expected struct LoginPayload"},
      {R"(5)", "invalid type: integer `5`, expected struct LoginPayload"},
      {R"(true)", "invalid type: boolean `true`, expected struct LoginPayload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    auto r = login_payload_from_value(json::parse(c.argument));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.message);
  }
}

TEST(LoginWriters, CompactInFieldOrder) {
  EXPECT_EQ(login_payload_to_json({"op", "pw"}), R"({"username":"op","password":"pw"})");
  EXPECT_EQ(login_payload_to_json({"a\"b\\c/d", "\t\n\r\b\f\x01\x1f\x7f\u00e9\u2713"}),
            "{\"username\":\"a\\\"b\\\\c/d\",\"password\":\"\\t\\n\\r\\b\\f\\u0001\\u001f\x7f\u00e9\u2713\"}");
  EXPECT_EQ(login_payload_to_json({"", ""}), R"({"username":"","password":""})");
  EXPECT_EQ(login_response_to_json(kAlice), kAliceObject);
  EXPECT_EQ(login_response_to_json({false, "", "", "", ""}),
            R"({"success":false,"client_id":"","socket_token":"","user_display_name":"","user_email":""})");
  EXPECT_EQ(login_response_to_json({true, "q\"", "\u00fc", "line\nbreak", std::string("nul\0", 4)}),
            "{\"success\":true,\"client_id\":\"q\\\"\",\"socket_token\":\"\u00fc\",\"user_display_name\":"
            "\"line\\nbreak\",\"user_email\":\"nul\\u0000\"}");
}

TEST(LoginResponseReader, AcceptedForms) {
  struct Case {
    std::string text;
    LoginResponse response;
  };
  const Case cases[] = {
      {kAliceObject, kAlice},
      {R"([true,"cid-1","tok-1","Alice Doe","alice@example.com"])", kAlice},
      {std::string(" \t\r\n") + kAliceObject + " \n\t\r", kAlice},
      {R"({"user_email":"alice@example.com","user_display_name":"Alice Doe","socket_token":"tok-1",)"
       R"("client_id":"cid-1","success":true})",
       kAlice},
      {R"({"success":false,"client_id":"c","socket_token":"t","user_display_name":"","user_email":""})",
       {false, "c", "t", "", ""}},
      // Members beyond the five are skipped whatever they hold; so are names in another letter case.
      {R"({"extra":{"deep":[1,2.5e3,null,{"x":[true]}]},"success":true,"Success":"no","client_id":"cid-1",)"
       R"("socket_token":"tok-1","user_display_name":"Alice Doe","user_email":"alice@example.com",)"
       R"("extra":"again","roles":["a"]})",
       kAlice},
      {R"({"succ\u0065ss":true,"client_id":"\u00e9\ud83d\ude00","socket_token":"a\/b\n",)"
       R"("user_display_name":"","user_email":""})",
       {true, "\u00e9\U0001F600", "a/b\n", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = login_response_from_json(c.text);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), c.response);
  }
}

// Each level of the skipped member adds one "[" and one "]". With 127 levels the outer object plus
// 126 arrays fit the limit; one more array fails.
TEST(LoginResponseReader, NestingUpTo127LevelsInSkippedMember) {
  auto with_depth = [](int levels) {  // the outer object counts as the first level
    return R"({"success":true,"client_id":"c","socket_token":"t","user_display_name":"d","user_email":"e",)"
           R"("x":)" +
           std::string(static_cast<std::size_t>(levels - 1), '[') + std::string(static_cast<std::size_t>(levels - 1), ']') +
           "}";
  };
  EXPECT_TRUE(login_response_from_json(with_depth(127)).ok());
  auto r = login_response_from_json(with_depth(128));
  ASSERT_FALSE(r.ok());
  // The 128th level opens at byte 96 + 126 of the text, counted from 0.
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 223");
}

// Columns are 1-based and point at the last byte read when the error is found. So "" gives column
// 0, "null" gives 4, and a missing field points at the closing brace. A leading byte-order mark is
// not skipped.
TEST(LoginResponseReader, MessagesWithPositions) {
  // four is 16 bytes, so "[" + four + "]" ends at column 18, where the short length is reported.
  // five adds a fifth element, so a sixth element or comma is met at column 23.
  const std::string four = R"(true,"c","t","d")";
  const std::string five = four + R"(,"e")";
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{}", "missing field `success` at line 1 column 2"},
      {"<html><body>Error</body></html>", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF" + std::string(kAliceObject), "expected value at line 1 column 1"},
      {R"("ok")", "invalid type: string \"ok\", expected struct LoginResponse at line 1 column 4"},
      {"5", "invalid type: integer `5`, expected struct LoginResponse at line 1 column 1"},
      {"null", "invalid type: null, expected struct LoginResponse at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected struct LoginResponse at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {R"({"success":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 17"},
      {R"({"success":1})", "invalid type: integer `1`, expected a boolean at line 1 column 12"},
      {R"({"success":true,"client_id":null})", "invalid type: null, expected a string at line 1 column 32"},
      {R"({"success":true,"client_id":5})", "invalid type: integer `5`, expected a string at line 1 column 29"},
      {"{\n  \"success\": true,\n  \"client_id\": [1]\n}", "invalid type: sequence, expected a string at line 3 column 15"},
      {R"({"client_id":"a","client_id":"b"})", "duplicate field `client_id` at line 1 column 28"},
      {R"({"success":true,"success":true})", "duplicate field `success` at line 1 column 25"},
      {R"({"success":true})", "missing field `client_id` at line 1 column 16"},
      {R"({"success":true,"client_id":"c","socket_token":"t","user_display_name":"d"})",
       "missing field `user_email` at line 1 column 75"},
      {R"({"Client_id":"c","success":true,"socket_token":"t","user_display_name":"d","user_email":"e"})",
       "missing field `client_id` at line 1 column 92"},
      {"[]", "invalid length 0, expected struct LoginResponse with 5 elements at line 1 column 2"},
      {"[" + four + "]", "invalid length 4, expected struct LoginResponse with 5 elements at line 1 column 18"},
      {"[" + five + ",\"f\"]", "trailing characters at line 1 column 23"},
      {"[" + five + ",]", "trailing comma at line 1 column 23"},
      {R"(["true","c","t","d","e"])", "invalid type: string \"true\", expected a boolean at line 1 column 7"},
      {std::string(kAliceObject) + " x", "trailing characters at line 1 column 126"},
      {std::string(kAliceObject) + "{}", "trailing characters at line 1 column 125"},
      {R"({"success":true)", "EOF while parsing an object at line 1 column 15"},
      {R"({"success":tru)", "EOF while parsing a value at line 1 column 14"},
      {R"({"success":true "client_id":"c"})", "expected `,` or `}` at line 1 column 17"},
      {R"({"success" true})", "expected `:` at line 1 column 12"},
      {R"({success:true})", "key must be a string at line 1 column 2"},
      {R"({"success":true,})", "trailing comma at line 1 column 17"},
      {R"({"success":true,"client_id":"c)", "EOF while parsing a string at line 1 column 30"},
      {R"({"success":true,"client_id":"\q"})", "invalid escape at line 1 column 31"},
      {"{\"success\":true,\"client_id\":\"a\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 31"},
      {R"({"x":01})", "invalid number at line 1 column 7"},
      {R"([tru])", "expected ident at line 1 column 5"},
      {R"([true "c"])", "expected `,` or `]` at line 1 column 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = login_response_from_json(c.text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.message);
  }
}

// Any status from 200 to 299 hands the body to the response reader. A declined sign-in (success
// false) is still an ok result. A body the reader rejects becomes an error prefixed with "Failed
// to parse response: ".
TEST(LoginOutcome, SuccessfulAnswersAnyTwoHundred) {
  for (long status : {200L, 201L, 204L, 299L}) {
    SCOPED_TRACE(status);
    auto r = login_outcome(status, kAliceObject);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), kAlice);
  }
  // Here the array form is read, showing that the reader's full grammar applies to successful
  // answers.
  auto declined = login_outcome(200, R"([false,"c","t","d","e"])");
  ASSERT_TRUE(declined.ok());
  EXPECT_FALSE(declined->success);
  auto unreadable = login_outcome(200, "{}");
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error(), "Failed to parse response: missing field `success` at line 1 column 2");
}

// Outside 200 to 299, a body that parses as a JSON object with a "message" member decides the
// text. A string value is returned as is, even when empty, and with duplicates the last one wins.
// Any other value type gives "Authentication failed". Any body that does not parse that way
// (array, bare string, byte-order mark, trailing text, nesting past 127 levels) gives the status
// code and its reason phrase, or "<unknown status code>" for unassigned codes.
TEST(LoginOutcome, OtherStatusesAndTheirTexts) {
  struct Case {
    long status;
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {401, R"({"code":"invalid","message":"Invalid username or password."})", "Invalid username or password."},
      {401, R"({"message":""})", ""},
      {401, R"({"message":"first","message":"last"})", "last"},
      {401, R"( {"message":"padded"} )", "padded"},
      {403, R"({"message":"caf\u00e9"})", "caf\u00e9"},
      {401, R"({"message":null})", "Authentication failed"},
      {401, R"({"message":5})", "Authentication failed"},
      {401, R"({"message":{"text":"x"}})", "Authentication failed"},
      {401, R"({"message":["x"]})", "Authentication failed"},
      {401, R"({"message":"x","message":null})", "Authentication failed"},
      {401, "", "Authentication failed with HTTP code 401 Unauthorized"},
      {401, "<html>denied</html>", "Authentication failed with HTTP code 401 Unauthorized"},
      {401, R"(["message"])", "Authentication failed with HTTP code 401 Unauthorized"},
      {401, R"({"error":"x"})", "Authentication failed with HTTP code 401 Unauthorized"},
      {401, R"("message")", "Authentication failed with HTTP code 401 Unauthorized"},
      {401, R"({"Message":"x"})", "Authentication failed with HTTP code 401 Unauthorized"},
      {401, "\xEF\xBB\xBF{\"message\":\"x\"}", "Authentication failed with HTTP code 401 Unauthorized"},
      {401, R"({"message":"x"} trailing)", "Authentication failed with HTTP code 401 Unauthorized"},
      {401, "{\"message\":\"x\",\"deep\":" + std::string(127, '[') + std::string(127, ']') + "}",
       "Authentication failed with HTTP code 401 Unauthorized"},
      {401, "{\"message\":\"x\",\"deep\":" + std::string(126, '[') + std::string(126, ']') + "}", "x"},
      {500, "Internal error", "Authentication failed with HTTP code 500 Internal Server Error"},
      {499, "", "Authentication failed with HTTP code 499 <unknown status code>"},
      {304, "", "Authentication failed with HTTP code 304 Not Modified"},
      {302, "", "Authentication failed with HTTP code 302 Found"},
      {418, "{}", "Authentication failed with HTTP code 418 I'm a teapot"},
      {599, "", "Authentication failed with HTTP code 599 <unknown status code>"},
      {100, "", "Authentication failed with HTTP code 100 Continue"},
      {200 - 1, "", "Authentication failed with HTTP code 199 <unknown status code>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    auto r = login_outcome(c.status, c.body);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
}

// Each maximal invalid subpart becomes one U+FFFD. A truncated but valid prefix such as E2 9C
// gives a single replacement. A byte that cannot continue the sequence, as in overlongs,
// surrogates and values past U+10FFFF, ends it, so those cases give one replacement per byte. NUL
// bytes pass through unchanged.
TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"\u00e9\u2713\U0001F600", "\u00e9\u2713\U0001F600"},
      {"a\xff" "b", "a\uFFFD" "b"},
      {"\xc3", "\uFFFD"},                       // cut short at the end
      {"\xe2\x9c", "\uFFFD"},
      {"\xe2\x9c" "a", "\uFFFD" "a"},            // the byte that broke the sequence is read again
      {"\xc0\xaf", "\uFFFD\uFFFD"},              // overlong
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},    // surrogate
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xf0\x9f\x98", "\uFFFD"},
      {"\x80\x80", "\uFFFD\uFFFD"},
      {"\xEF\xBB\xBF{}", "\uFEFF{}"},            // a byte-order mark stays a character
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    // The bytes are traced as they stand; SCOPED_TRACE shows invalid input exactly as given.
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(utf8_lossy(c.bytes), c.text);
  }
}

}  // namespace
}  // namespace orvanel::lib
