// Any one JSON value read from text into nlohmann/json, with the record readers' syntax messages and places.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "json/sink.hpp"
#include "platform/result.hpp"

namespace orvanel::json {

// Builds the value it is fed. A name repeated inside a map keeps its last value; -0 is the
// floating-point -0.0.
class ValueSink final : public Sink {
 public:
  explicit ValueSink(nlohmann::json& out) : out_(out) {}

  Verdict literal(Literal literal) override;
  Verdict number(const Number& number) override;
  Verdict string(std::string_view text) override;
  Verdict open(Bracket bracket) override;
  bool element(std::size_t index, Source& source) override;
  Verdict key(std::string_view key) override;
  bool member_value(Source& source) override;
  Verdict close(std::size_t) override { return {}; }

 private:
  nlohmann::json& out_;
  nlohmann::json* member_ = nullptr;
};

// The whole text as one value; a failure carries the message and " at line L column C".
Result<nlohmann::json> parse_value(std::string_view text);

}  // namespace orvanel::json
