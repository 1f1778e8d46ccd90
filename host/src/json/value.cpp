// The value sink: any JSON value into nlohmann/json.
#include "json/value.hpp"

namespace orvanel::json {

Verdict ValueSink::literal(Literal literal) {
  switch (literal) {
    case Literal::null: out_ = nullptr; break;
    case Literal::yes: out_ = true; break;
    case Literal::no: out_ = false; break;
  }
  return {};
}

Verdict ValueSink::number(const Number& number) {
  switch (number.kind) {
    case Number::u64: out_ = number.u; break;
    case Number::i64: out_ = number.i; break;
    case Number::f64: out_ = number.f; break;
  }
  return {};
}

Verdict ValueSink::string(std::string_view text) {
  out_ = std::string(text);
  return {};
}

Verdict ValueSink::open(Bracket bracket) {
  out_ = bracket == Bracket::list ? nlohmann::json::array() : nlohmann::json::object();
  return {};
}

// The slot is appended first so that the child sink writes straight into it; the child's reference
// is used only until source.value returns, before any later push_back can move the array.
bool ValueSink::element(std::size_t, Source& source) {
  out_.push_back(nullptr);
  ValueSink element(out_.back());
  return source.value(element);
}

Verdict ValueSink::key(std::string_view key) {
  // operator[] adds the member as null if it is absent; member_value writes through this pointer,
  // so each key call must come before its member_value.
  member_ = &out_[std::string(key)];  // a repeated name keeps its last value
  return {};
}

bool ValueSink::member_value(Source& source) {
  ValueSink member(*member_);
  return source.value(member);
}

// read_text also fails on bytes left after the one value; on any failure the partly built value is
// dropped.
Result<nlohmann::json> parse_value(std::string_view text) {
  nlohmann::json value;
  ValueSink sink(value);
  if (Status st = read_text(text, sink); !st) return st.failure();
  return value;
}

}  // namespace orvanel::json
