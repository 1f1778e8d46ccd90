// Tests of reading a command call from the web view's value.
#include "platform/gui/bridge_call.hpp"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <cstring>
#include <span>
#include <string>

#include "platform/gui/bridge_json.hpp"

namespace orvanel::platform::gui {
namespace {

class BridgeCall : public ::testing::Test {
 protected:
  ~BridgeCall() override { g_object_unref(context_); }

  // A fresh value of the script each time: reading a call changes the value it reads.
  JSCValue* value(const std::string& script) {
    JSCValue* v = jsc_context_evaluate(context_, ("(" + script + ")").c_str(), -1);
    EXPECT_EQ(jsc_context_get_exception(context_), nullptr) << script;
    return v;
  }

  // The whole message through JSON text, as the bridge read every call before.
  nlohmann::json through_json(const std::string& script) {
    JSCValue* v = value(script);
    char* text = jsc_value_to_json(v, 0);
    if (text) replace_lone_surrogate_escapes(std::span<char>(text, std::strlen(text)));
    nlohmann::json parsed = nlohmann::json::parse(text ? text : "null", nullptr, false);
    g_free(text);
    g_object_unref(v);
    return parsed;
  }

  nlohmann::json read(const std::string& script, std::size_t long_text, std::size_t slice) {
    JSCValue* v = value(script);
    nlohmann::json call = read_page_call(v, long_text, slice);
    g_object_unref(v);
    return call;
  }

  JSCContext* context_ = jsc_context_new();
};

// Texts taken out whole and slice by slice read exactly as the JSON text reads them: lone surrogates as
// U+FFFD wherever they fall, pairs split by no slice, NULs and every other member kept.
TEST_F(BridgeCall, LongTextsReadAsThroughJson) {
  const char* const cases[] = {
      R"({cmd: 'print_raw_job', args: {jobId: 'j1', title: 'T', contentType: 'raw_base64', content: 'QUJDREVGR0g='}})",
      R"({cmd: 'c', args: {content: 'ab\ud83d\ude00cd\ud83d\ude00'}})",  // a pair across a slice's end
      R"({cmd: 'c', args: {content: 'ab\ud800cdef\udc00', title: '\udfff\ud800'}})",  // lone halves, one per slice
      R"({cmd: 'c', args: {content: 'abc\ud800'}})",                    // a lone high half at the very end
      R"({cmd: 'c', args: {content: 'x\u0000yz\u0000'}})",
      R"({cmd: 'c', args: {content: 'é中éé中\u2028', n: 5, b: true, z: null, o: {long: 'abcdefgh'}}})",
      R"({cmd: 'c', args: {'k\ud800ey': 'abcdefgh', '': 'abcdefgh', short: 'abc'}})",
      R"({cmd: 'c', args: ['abcdefgh', 'ijklmnop']})",
      R"({cmd: 'c', args: 'abcdefgh'})",
      R"({cmd: 'c'})",
      R"('abcdefgh')",
      R"({cmd: 'c', args: {content: 'abcdefgh'}, bytes: true})",
  };
  for (const char* script : cases) EXPECT_EQ(read(script, 4, 3), through_json(script)) << script;

  // The same with the program's own sizes, on a text of several slices.
  const std::string big = "({cmd: 'c', args: {content: 'QUJD'.repeat(700000) + '\\ud800' + 'RA=='}})";
  const nlohmann::json call = read(big, 64 * 1024, 1 << 20);
  EXPECT_EQ(call, through_json(big));
  EXPECT_EQ(call["args"]["content"].get_ref<const std::string&>().size(), 2800000u + 3 + 4);
}

TEST_F(BridgeCall, TakenTextsAreTheValuesOfTheirMembers) {
  const nlohmann::json call = read(R"({cmd: 'c', args: {content: 'ab\ud800', title: 'Order'}})", 3, 2);
  EXPECT_EQ(call["cmd"], "c");
  EXPECT_EQ(call["args"]["content"], "ab\xEF\xBF\xBD");
  EXPECT_EQ(call["args"]["title"], "Order");
}

// Long texts that the page sends ahead of their calls: joined by id, whatever else comes in between, and
// put into the call that names them; lone halves read as U+FFFD, as in a text the call carries itself.
TEST_F(BridgeCall, PiecesSentAheadAreJoinedIntoTheirCall) {
  PendingTexts pending;
  for (const char* piece : {
           "{id: 1, piece: 'ab\\ud800', units: 6}",
           "{id: 2, piece: 'other', units: 5}",
           "{id: 1, piece: '\\udc00cd'}",
           "{id: 'x', piece: 'ignored'}",  // not a piece: ignored
           "{id: 3}",
           "'just a text'",
       }) {
    JSCValue* v = value(piece);
    add_text_piece(v, pending);
    g_object_unref(v);
  }
  ASSERT_EQ(pending.size(), 2u);

  nlohmann::json call = read(R"({cmd: 'c', args: {content: null, title: 'T', lost: null}, texts: {content: 1, lost: 7}})",
                             64 * 1024, 1 << 20);
  put_long_texts(call, pending);
  const nlohmann::json want = {{"cmd", "c"},
                               {"args", {{"content", "ab\xEF\xBF\xBD\xEF\xBF\xBD" "cd"}, {"title", "T"}, {"lost", nullptr}}}};
  EXPECT_EQ(call, want);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending.begin()->second, "other");

  nlohmann::json plain = read(R"({cmd: 'c', args: {title: 'T'}})", 64 * 1024, 1 << 20);
  const nlohmann::json before = plain;
  put_long_texts(plain, pending);
  EXPECT_EQ(plain, before);
  EXPECT_EQ(pending.size(), 1u);
}

}  // namespace
}  // namespace orvanel::platform::gui
