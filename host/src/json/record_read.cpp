// The record sinks: a declared record, and each kind of member, fed from text or from a parsed value.
// Every refusal is the message the record readers have always given; text adds the place.
#include "json/found.hpp"
#include "json/record.hpp"
#include "json/sink.hpp"

namespace orvanel::json::detail {

std::optional<std::size_t> RecordCore::field_index(std::string_view key) const {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].key == key) return i;
  }
  return std::nullopt;
}

namespace {

// Refuses every kind of value as not being the one expected; each member's sink takes its own kind.
class Expecting : public Sink {
 public:
  explicit Expecting(std::string_view expected) : expected_(expected) {}

  Verdict literal(Literal literal) override { return wrong(describe_literal(literal)); }
  Verdict number(const Number& number) override { return wrong(describe_number(number)); }
  Verdict string(std::string_view text) override { return wrong(describe_string(text)); }
  Verdict open(Bracket bracket) override { return wrong(bracket == Bracket::list ? "sequence" : "map"); }
  // Only reached by the sinks that take a list or a map.
  bool element(std::size_t, Source&) override { return false; }
  Verdict key(std::string_view) override { return {}; }
  bool member_value(Source&) override { return false; }
  Verdict close(std::size_t) override { return {}; }

 protected:
  Verdict wrong(std::string_view found) const { return refused(invalid_type(found, expected_)); }

 private:
  std::string_view expected_;
};

class TextSink final : public Expecting {
 public:
  explicit TextSink(std::string& out) : Expecting("a string"), out_(out) {}
  Verdict string(std::string_view text) override {
    out_.assign(text);
    return {};
  }

 private:
  std::string& out_;
};

class BooleanSink final : public Expecting {
 public:
  explicit BooleanSink(bool& out) : Expecting("a boolean"), out_(out) {}
  Verdict literal(Literal literal) override {
    if (literal == Literal::null) return Expecting::literal(literal);
    out_ = literal == Literal::yes;
    return {};
  }

 private:
  bool& out_;
};

class U64Sink final : public Expecting {
 public:
  explicit U64Sink(std::uint64_t& out) : Expecting("u64"), out_(out) {}
  Verdict number(const Number& number) override {
    if (number.kind == Number::i64) return refused("invalid value: " + describe_number(number) + ", expected u64");
    if (number.kind == Number::f64) return Expecting::number(number);
    out_ = number.u;
    return {};
  }

 private:
  std::uint64_t& out_;
};

bool read_field(const Field& f, void* object, Source& source);

// A list member: each element into the sink the member's kind gives it.
class ListSink final : public Expecting {
 public:
  ListSink(const Field& f, void* list) : Expecting("a sequence"), field_(f), list_(list) {}
  Verdict open(Bracket bracket) override { return bracket == Bracket::list ? Verdict() : Expecting::open(bracket); }
  bool element(std::size_t, Source& source) override;

 private:
  const Field& field_;
  void* list_;
};

class RecordSink final : public Expecting {
 public:
  RecordSink(const RecordCore& rc, void* object) : Expecting(rc.expected), rc_(rc), object_(object) {}

  Verdict open(Bracket bracket) override {
    bracket_ = bracket;
    return {};
  }
  // Array form: the members' values in declared order, no more.
  bool wants_element(std::size_t index) override { return index < rc_.fields.size(); }
  bool element(std::size_t index, Source& source) override { return read_field(rc_.fields[index], object_, source); }
  // Object form: members in any order, unknown names skipped whatever their value, a known name once.
  Verdict key(std::string_view key) override {
    // Members mostly come in declared order (the program writes them so): the next one is tried first.
    if (next_ < rc_.fields.size() && rc_.fields[next_].key == key) {
      pending_ = next_;
    } else {
      pending_ = rc_.field_index(key);
      if (!pending_) return {};
    }
    next_ = *pending_ + 1;
    const std::uint64_t bit = std::uint64_t{1} << *pending_;
    if ((seen_ & bit) != 0) return refused("duplicate field `" + rc_.fields[*pending_].key + "`");
    seen_ |= bit;
    return {};
  }
  bool member_value(Source& source) override {
    if (!pending_) {
      SkipSink skip;
      return source.value(skip);
    }
    return read_field(rc_.fields[*pending_], object_, source);
  }
  Verdict close(std::size_t count) override {
    if (bracket_ == Bracket::list) {
      for (std::size_t k = count; k < rc_.fields.size(); ++k) {
        if (rc_.fields[k].required) {
          return refused("invalid length " + std::to_string(k) + ", expected " + rc_.expected + " with " +
                         std::to_string(rc_.fields.size()) + " elements");
        }
      }
      return {};
    }
    for (std::size_t k = 0; k < rc_.fields.size(); ++k) {
      if ((seen_ & (std::uint64_t{1} << k)) == 0 && rc_.fields[k].required) {
        return refused("missing field `" + rc_.fields[k].key + "`");
      }
    }
    return {};
  }

 private:
  const RecordCore& rc_;
  void* object_;
  Bracket bracket_ = Bracket::map;
  std::uint64_t seen_ = 0;  // one bit per member, in declared order
  std::optional<std::size_t> pending_;
  std::size_t next_ = 0;
};

bool ListSink::element(std::size_t, Source& source) {
  if (field_.kind == Kind::text_list) {
    TextSink text(static_cast<std::vector<std::string>*>(list_)->emplace_back());
    return source.value(text);
  }
  RecordSink record(*field_.nested, field_.list.emplace_back(list_));
  return source.value(record);
}

bool read_field(const Field& f, void* object, Source& source) {
  void* m = f.member(object);
  switch (f.kind) {
    case Kind::text: {
      TextSink sink(*static_cast<std::string*>(m));
      return source.value(sink);
    }
    case Kind::boolean: {
      BooleanSink sink(*static_cast<bool*>(m));
      return source.value(sink);
    }
    case Kind::u64: {
      U64Sink sink(*static_cast<std::uint64_t*>(m));
      return source.value(sink);
    }
    case Kind::text_list:
      static_cast<std::vector<std::string>*>(m)->clear();
      [[fallthrough]];
    case Kind::record_list: {
      ListSink sink(f, m);
      return source.value(sink);
    }
    case Kind::record: {
      RecordSink sink(*f.nested, m);
      return source.value(sink);
    }
  }
  return false;
}

}  // namespace

Status read_from_text(const RecordCore& record, std::string_view text, void* out) {
  RecordSink sink(record, out);
  return read_text(text, sink);
}

Status read_from_value(const RecordCore& record, const nlohmann::json& value, void* out) {
  RecordSink sink(record, out);
  return read_parsed(value, sink);
}

}  // namespace orvanel::json::detail
