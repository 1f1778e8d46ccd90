// The message a second start sends to the running copy: its round trip, malformed messages, and the
// arguments left off when they do not fit.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/gui/single_instance.hpp"

namespace orvanel::platform::gui {
namespace {

TEST(SecondStartMessage, RoundTripAndMalformed) {
  SecondStart in{{"a", "", "b c"}, "/w"};
  SecondStart out;
  ASSERT_TRUE(decode_second_start(encode_second_start(in), out));
  EXPECT_EQ(out.args, in.args);
  EXPECT_EQ(out.cwd, in.cwd);
  for (const char* bad :
       {"", "{", "[]", "{\"args\":[1],\"cwd\":\"/\"}", "{\"args\":[]}", "{\"cwd\":\"/\"}"}) {
    EXPECT_FALSE(decode_second_start(bad, out)) << bad;
  }
}

TEST(SecondStartMessage, ArgumentsThatDoNotFitAreLeftOffFromTheEnd) {
  const std::string cwd = "/home/op";
  const std::size_t room = kMaxSecondStartMessage - encode_second_start({{}, cwd}).size();
  const std::string exact(room - 2, 'x');  // with its two quotes it fills the message to the byte
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::size_t want_sent;
  };
  const Case cases[] = {
      {"all fit", {"orvanel", "--x"}, 2},
      {"one filling the message exactly", {exact}, 1},
      {"one byte too many", {exact + "x"}, 0},
      {"the third of three does not fit",
       {std::string(400000, 'a'), std::string(400000, 'b'), std::string(400000, 'c')},
       2},
      // Control characters grow sixfold when escaped: 200 KiB of them take 1.2 MB.
      {"escaping makes it too long", {"orvanel", std::string(200 * 1024, '\x01'), "after"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t sent = 99;
    const std::string message = encode_second_start({c.args, cwd}, &sent);
    EXPECT_LE(message.size(), kMaxSecondStartMessage);
    EXPECT_EQ(sent, c.want_sent);
    SecondStart out;
    ASSERT_TRUE(decode_second_start(message, out));
    EXPECT_EQ(out.cwd, cwd);
    EXPECT_EQ(out.args, std::vector<std::string>(c.args.begin(),
                                                 c.args.begin() + static_cast<std::ptrdiff_t>(c.want_sent)));
  }
}

}  // namespace
}  // namespace orvanel::platform::gui
