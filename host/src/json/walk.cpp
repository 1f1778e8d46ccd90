// The two sources of a sink's tokens: JSON text, strung into values over the one tokenizer, and a value
// already parsed by nlohmann/json.
#include <nlohmann/json.hpp>

#include "json/sink.hpp"
#include "json/tokenizer.hpp"

namespace orvanel::json {
namespace {

// Each sink.element or member_value call comes back into value on this same source, so nested
// lists and maps recurse through value, list and map while sharing the one tokenizer.
class TextSource final : public Source {
 public:
  explicit TextSource(std::string_view text) : t_(text) {}

  Tokenizer& tokenizer() { return t_; }

  bool value(Sink& sink) override {
    const Scan scan = sink.scan();
    // value_start has already recorded "EOF while parsing a value" when it returns -1.
    const int c = t_.value_start();
    if (c < 0) return false;
    bool ok;
    switch (c) {
      case 'n':
      case 't':
      case 'f': {
        Literal literal{};
        ok = t_.literal(literal) && take(sink.literal(literal));
        break;
      }
      case '-':
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
        Number number;
        ok = t_.number(scan, number) && take(sink.number(number));
        break;
      }
      case '"': {
        // The tokenizer's string reader starts after the opening quotation mark, so the mark is
        // eaten here.
        t_.eat();
        std::string_view text;
        ok = t_.string(scan, text) && take(sink.string(text));
        break;
      }
      case '[': ok = take(sink.open(Bracket::list)) && list(sink, scan); break;
      case '{': ok = take(sink.open(Bracket::map)) && map(sink, scan); break;
      default: ok = t_.peek_syntax("expected value");
    }
    // A sink's refusal takes the place where its value ended.
    if (!ok) t_.place();
    return ok;
  }

 private:
  // An empty verdict means the sink accepted the token; a message goes to refuse, and refuse's
  // result becomes take's result.
  bool take(Verdict verdict) { return !verdict || t_.refuse(std::move(*verdict)); }

  bool list(Sink& sink, Scan scan) {
    if (!t_.open()) return false;
    bool first = true;
    std::size_t count = 0;
    for (;;) {
      // A sink that takes no more elements ends the list here, and end_of_full_list then requires
      // "]" rather than reading any further element.
      if (!sink.wants_element(count)) {
        if (!t_.end_of_full_list()) return false;
        break;
      }
      const int next = t_.next_element(first, scan);
      if (next < 0) return false;
      if (next == 0) {
        // next_element only looked at the closing bracket, so it is eaten here.
        t_.eat();
        break;
      }
      if (!sink.element(count, *this)) return false;
      ++count;
    }
    // leave undoes the depth taken by open; it runs only after the list closed, not on failure.
    t_.leave();
    return take(sink.close(count));
  }

  bool map(Sink& sink, Scan scan) {
    if (!t_.open()) return false;
    bool first = true;
    std::size_t count = 0;
    for (;;) {
      const int next = t_.next_key(first, scan);
      if (next < 0) return false;
      if (next == 0) {
        t_.eat();
        break;
      }
      // next_key only looked at the key's quotation mark; the string reader needs it eaten.
      t_.eat();
      std::string_view key;
      if (!t_.string(scan, key)) return false;
      if (!take(sink.key(key))) {
        t_.close_refused_map();
        return false;
      }
      // The colon is checked before member_value, so the sink reads the value only after a
      // well-formed "key:".
      if (!t_.colon() || !sink.member_value(*this)) return false;
      ++count;
    }
    t_.leave();
    return take(sink.close(count));
  }

  Tokenizer t_;
};

// at_ is the value the next value call reports; list and map point it at each child before handing
// the sink back to this source.
class ParsedSource final : public Source {
 public:
  explicit ParsedSource(const nlohmann::json& value) : at_(&value) {}

  const std::string& error() const { return error_; }

  bool value(Sink& sink) override {
    if (sink.scan() == Scan::skip) return true;  // parsed, so well-formed: nothing to walk, however deep
    using T = nlohmann::json::value_t;
    const nlohmann::json& v = *at_;
    switch (v.type()) {
      case T::null:
      case T::discarded:
      case T::binary:  // never parsed from JSON text
        return take(sink.literal(Literal::null));
      case T::boolean:
        return take(sink.literal(v.get<bool>() ? Literal::yes : Literal::no));
      case T::number_integer: {
        Number n;
        const auto i = v.get<std::int64_t>();
        // Negative integers go as i64; others go as u, with kind left at Number's default, so -5
        // becomes i64 -5 and 7 becomes u 7.
        if (i < 0) {
          n.kind = Number::i64;
          n.i = i;
        } else {
          n.u = static_cast<std::uint64_t>(i);
        }
        return take(sink.number(n));
      }
      case T::number_unsigned: {
        Number n;
        n.u = v.get<std::uint64_t>();
        return take(sink.number(n));
      }
      case T::number_float: {
        Number n;
        n.kind = Number::f64;
        n.f = v.get<double>();
        return take(sink.number(n));
      }
      case T::string:
        return take(sink.string(v.get_ref<const std::string&>()));
      case T::array:
        return list(sink, v);
      case T::object:
        return map(sink, v);
    }
    // Reached only for a type the switch does not list; it is reported as null.
    return take(sink.literal(Literal::null));
  }

 private:
  bool take(Verdict verdict) {
    if (!verdict) return true;
    error_ = std::move(*verdict);
    return false;
  }

  bool list(Sink& sink, const nlohmann::json& v) {
    if (!take(sink.open(Bracket::list))) return false;
    std::size_t count = 0;
    for (const auto& element : v) {
      // Unlike text, extra elements are a failure, e.g. a 3-element array given to a sink that
      // wants 2 fails with "invalid length 3, expected fewer elements in array".
      if (!sink.wants_element(count)) {
        return take(refused("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array"));
      }
      // at_ is not put back afterwards; the loop reads from v, not at_, so later elements are
      // still found.
      at_ = &element;
      if (!sink.element(count, *this)) return false;
      ++count;
    }
    return take(sink.close(count));
  }

  bool map(Sink& sink, const nlohmann::json& v) {
    if (!take(sink.open(Bracket::map))) return false;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!take(sink.key(it.key()))) return false;
      at_ = &it.value();
      if (!sink.member_value(*this)) return false;
    }
    return take(sink.close(v.size()));
  }

  const nlohmann::json* at_;
  std::string error_;
};

}  // namespace

// After the value only blanks may remain; both kinds of failure carry the tokenizer's message with
// its line and column.
Status read_text(std::string_view text, Sink& sink) {
  TextSource source(text);
  Tokenizer& t = source.tokenizer();
  if (!source.value(sink) || !t.at_end()) return fail(t.message());
  return {};
}

// Failures here are only the sink's own refusals, so they carry no line or column.
Status read_parsed(const nlohmann::json& value, Sink& sink) {
  ParsedSource source(value);
  if (!source.value(sink)) return fail(source.error());
  return {};
}

}  // namespace orvanel::json
