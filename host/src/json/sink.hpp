// What a JSON value means to its reader: a sink takes the value's tokens from a source (text through the
// tokenizer, or a value already parsed) and refuses what it cannot take. Three kinds of sink exist: the
// skip sink (a member nobody reads), the value sink (any value, value.hpp) and the record sinks (record.hpp).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "json/token.hpp"
#include "platform/result.hpp"

namespace orvanel::json {

// Empty when the sink takes the token, else the message that refuses it.
using Verdict = std::optional<std::string>;
inline Verdict refused(std::string message) { return Verdict(std::move(message)); }

class Sink;

// Where a value comes from. value() hands the value at hand to the sink; inside a list or a map that is
// the element or member the sink was just told of.
class Source {
 public:
  virtual bool value(Sink& sink) = 0;

 protected:
  ~Source() = default;
};

class Sink {
 public:
  virtual ~Sink() = default;

  Scan scan() const { return scan_; }

  virtual Verdict literal(Literal literal) = 0;
  virtual Verdict number(const Number& number) = 0;
  virtual Verdict string(std::string_view text) = 0;
  // Before the bracket is entered: a sink that wants no list or map refuses it here.
  virtual Verdict open(Bracket bracket) = 0;

  // A list: whether an element at this place is taken at all (a record's array form has a fixed length),
  // then the element itself, read with source.value(element sink).
  virtual bool wants_element(std::size_t /*index*/) { return true; }
  virtual bool element(std::size_t index, Source& source) = 0;
  // A map: the key (before its colon), then its value, read with source.value(member sink).
  virtual Verdict key(std::string_view key) = 0;
  virtual bool member_value(Source& source) = 0;
  // After the closing bracket: count is the number of elements or members met.
  virtual Verdict close(std::size_t count) = 0;

 protected:
  explicit Sink(Scan scan = Scan::keep) : scan_(scan) {}

 private:
  Scan scan_;
};

// Takes any well-formed value and keeps nothing.
class SkipSink final : public Sink {
 public:
  SkipSink() : Sink(Scan::skip) {}
  Verdict literal(Literal) override { return {}; }
  Verdict number(const Number&) override { return {}; }
  Verdict string(std::string_view) override { return {}; }
  Verdict open(Bracket) override { return {}; }
  bool element(std::size_t, Source& source) override { return source.value(*this); }
  Verdict key(std::string_view) override { return {}; }
  bool member_value(Source& source) override { return source.value(*this); }
  Verdict close(std::size_t) override { return {}; }
};

// One whole text: one value, then only blanks. A failure carries the message and " at line L column C".
Status read_text(std::string_view text, Sink& sink);
// A value already parsed: no message carries a position. An array longer than the sink takes is refused
// with "invalid length N, expected fewer elements in array"; a member's value that the sink skips is not
// walked (it is well-formed, being parsed).
Status read_parsed(const nlohmann::json& value, Sink& sink);

}  // namespace orvanel::json
