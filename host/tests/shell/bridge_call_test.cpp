// Tests of reading a command call from the web view's value, with the long texts sent ahead of it.
#include "platform/gui/bridge_call.hpp"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>

namespace orvanel::platform::gui {
namespace {

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

class BridgeCall : public ::testing::Test {
 protected:
  ~BridgeCall() override { g_object_unref(context_); }

  JSCValue* value(const std::string& script) {
    JSCValue* v = jsc_context_evaluate(context_, ("(" + script + ")").c_str(), -1);
    EXPECT_EQ(jsc_context_get_exception(context_), nullptr) << script;
    return v;
  }

  nlohmann::json read(const std::string& script) {
    JSCValue* v = value(script);
    nlohmann::json call = read_page_call(v, pending_);
    g_object_unref(v);
    return call;
  }

  void piece(const std::string& script) {
    JSCValue* v = value(script);
    add_text_piece(v, pending_);
    g_object_unref(v);
  }

  JSCContext* context_ = jsc_context_new();
  PendingTexts pending_;
};

// A call reads as its JSON text does, lone surrogates as U+FFFD wherever they fall (in texts and in keys).
TEST_F(BridgeCall, CallsReadAsTheirJsonWithLoneHalvesReplaced) {
  using nlohmann::json;
  const std::pair<const char*, json> cases[] = {
      {R"({cmd: 'print_raw_job', args: {jobId: 'j1', title: 'T', contentType: 'raw_base64', content: 'QUJD'}})",
       {{"cmd", "print_raw_job"},
        {"args", {{"jobId", "j1"}, {"title", "T"}, {"contentType", "raw_base64"}, {"content", "QUJD"}}}}},
      {R"({cmd: 'c', args: {content: 'ab\ud83d\ude00cd'}})",
       {{"cmd", "c"}, {"args", {{"content", "ab😀cd"}}}}},
      {R"({cmd: 'c', args: {content: 'ab\ud800cd\udc00', title: '\udfff\ud800'}})",
       {{"cmd", "c"},
        {"args",
         {{"content", "ab" + kReplacement + "cd" + kReplacement}, {"title", kReplacement + kReplacement}}}}},
      {R"({cmd: 'c', args: {'k\ud800ey': 1}})", {{"cmd", "c"}, {"args", {{"k" + kReplacement + "ey", 1}}}}},
      {R"({cmd: 'c', args: {content: 'x\u0000y"\\\n'}})",
       {{"cmd", "c"}, {"args", {{"content", std::string("x\0y\"\\\n", 6)}}}}},
      {R"({cmd: 'c', args: {n: 5, b: true, z: null, o: {t: 'é中'}}})",
       {{"cmd", "c"}, {"args", {{"n", 5}, {"b", true}, {"z", nullptr}, {"o", {{"t", "é中"}}}}}}},
      {R"({cmd: 'c', args: ['a', 'b']})", {{"cmd", "c"}, {"args", {"a", "b"}}}},
      {R"({cmd: 'c'})", {{"cmd", "c"}}},
      {R"('abc\ud800')", "abc" + kReplacement},
      {R"({cmd: 'c', bytes: true})", {{"cmd", "c"}, {"bytes", true}}},
  };
  for (const auto& [script, want] : cases) EXPECT_EQ(read(script), want) << script;
}

// Long texts that the page sends ahead of their calls: joined by id, whatever else comes in between, and
// put into the call that names them; lone halves read as U+FFFD, as in a text the call carries itself, and
// every other character as it was.
TEST_F(BridgeCall, PiecesSentAheadAreJoinedIntoTheirCall) {
  piece("{id: 1, piece: 'ab\\ud800', units: 7}");
  piece("{id: 2, piece: 'other', units: 5}");
  piece("{id: 1, piece: '\\udc00cd'}");
  piece("{id: 1, piece: '\"\\\\\\n\\u0000é中\\ud83d\\ude00'}");
  for (const char* ignored : {"{id: 'x', piece: 'ignored'}", "{id: 3}", "{id: 4, piece: 5}", "'just a text'"})
    piece(ignored);
  ASSERT_EQ(pending_.size(), 2u);

  const nlohmann::json call =
      read(R"({cmd: 'c', args: {content: null, title: 'T', lost: null}, texts: {content: 1, lost: 7}})");
  const nlohmann::json want = {
      {"cmd", "c"},
      {"args",
       {{"content", "ab" + kReplacement + kReplacement + "cd" + "\"\\\n" + std::string(1, '\0') + "é中😀"},
        {"title", "T"},
        {"lost", nullptr}}}};
  EXPECT_EQ(call, want);
  ASSERT_EQ(pending_.size(), 1u);
  EXPECT_EQ(pending_.begin()->second, "other");

  // A call that names no texts takes none.
  EXPECT_EQ(read(R"({cmd: 'c', args: {title: 'T'}})"),
            (nlohmann::json{{"cmd", "c"}, {"args", {{"title", "T"}}}}));
  EXPECT_EQ(pending_.size(), 1u);
}

// A job's content of many pieces arrives whole, in order.
TEST_F(BridgeCall, ALongTextOfManyPiecesArrivesWhole) {
  std::string sent;
  for (int i = 0; i < 20; ++i) {
    const std::string part = std::string(1, static_cast<char>('A' + i)) + "QUJD";
    piece("{id: 9, piece: '" + part + "'.repeat(30000)" + (i == 0 ? ", units: 3000000}" : "}"));
    for (int k = 0; k < 30000; ++k) sent += part;
  }
  const nlohmann::json call = read(R"({cmd: 'print_raw_job', args: {content: null}, texts: {content: 9}})");
  const std::string& content = call["args"]["content"].get_ref<const std::string&>();
  EXPECT_EQ(content.size(), 3000000u);
  EXPECT_TRUE(content == sent);
  EXPECT_TRUE(pending_.empty());
}

}  // namespace
}  // namespace orvanel::platform::gui
