// Record declarations: a record of the program declares its members once; the declaration then reads the
// record from text (every message followed by " at line L column C"), reads it from an already parsed value
// (no position), and writes it compact or in the state file's two-space layout. The messages are part of
// the program's behaviour: the console, the print log and the operator see them unchanged.
//
//   const json::Record<LoginResponse>& login_response_record() {
//     static const auto record = json::Record<LoginResponse>("LoginResponse")
//                                    .boolean("success", &LoginResponse::success)
//                                    .text("client_id", &LoginResponse::client_id);
//     return record;
//   }
//   Result<LoginResponse> r = login_response_record().from_text(body);
//
// Reading rules: a record is a JSON object (members in any order, unknown names skipped whatever their
// value, a known name met twice refused as "duplicate field", the first absent required member in declared
// order refused as "missing field") or a JSON array of its members' values in declared order (too few:
// "invalid length N, expected struct X with M elements" unless the rest are defaulted; too many: "trailing
// characters" in text, "invalid length N, expected fewer elements in array" in a parsed value). Null is
// accepted nowhere. Arrays and objects nest at most 127 levels deep, skipped members included.
// Reading is a record sink (record_read.cpp) fed by the one tokenizer or by a parsed value (sink.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/result.hpp"

namespace orvanel::json {

// Whether an absent member refuses the record ("missing field") or takes the member's default.
enum class Presence { required, defaulted };

// compact: no blank or line break anywhere (command replies). file: the state file's layout, two spaces
// per level, one member or element a line; members declared with kept_out_of_file() are written as "".
// file_keeping: the file layout with those members written as they stand.
enum class Layout { compact, file, file_keeping };

namespace detail {

enum class Kind { text, boolean, u64, text_list, record, record_list };

struct RecordCore;

// How a list of nested records is grown and walked without knowing its element type.
struct ListOps {
  void* (*emplace_back)(void* list) = nullptr;
  std::size_t (*size)(const void* list) = nullptr;
  const void* (*at)(const void* list, std::size_t index) = nullptr;
};

struct Field {
  std::string key;
  Kind kind = Kind::text;
  bool required = true;
  bool kept_out_of_file = false;
  std::function<void*(void*)> member;        // the member's address inside one record object
  std::shared_ptr<const RecordCore> nested;  // Kind::record and Kind::record_list
  ListOps list;                              // Kind::record_list
};

struct RecordCore {
  std::string expected;  // "struct PrintLog"
  std::vector<Field> fields;
  std::optional<std::size_t> field_index(std::string_view key) const;
};

// record_read.cpp: the record sink fed from text or from a parsed value.
Status read_from_text(const RecordCore& record, std::string_view text, void* out);
Status read_from_value(const RecordCore& record, const nlohmann::json& value, void* out);
// record_write.cpp.
void write(const RecordCore& record, const void* object, Layout layout, std::string& out);
void write_list(const RecordCore& record, const void* list, const ListOps& ops, Layout layout, std::string& out);

template <class T, class M>
std::function<void*(void*)> member_of(M T::*member) {
  return [member](void* object) -> void* { return &(static_cast<T*>(object)->*member); };
}

template <class U>
ListOps list_ops() {
  ListOps ops;
  ops.emplace_back = [](void* list) -> void* { return &static_cast<std::vector<U>*>(list)->emplace_back(); };
  ops.size = [](const void* list) { return static_cast<const std::vector<U>*>(list)->size(); };
  ops.at = [](const void* list, std::size_t i) -> const void* {
    return &(*static_cast<const std::vector<U>*>(list))[i];
  };
  return ops;
}

}  // namespace detail

template <class T>
class Record {
 public:
  // The type name as the messages give it: Record<PrintLog>("PrintLog") expects "struct PrintLog".
  explicit Record(std::string type_name) : core_(std::make_shared<detail::RecordCore>()) {
    core_->expected = "struct " + std::move(type_name);
  }

  // Members, in declared order (the order of every written form and of the array form).
  Record& text(std::string key, std::string T::*m, Presence p = Presence::required) {
    return add(std::move(key), detail::Kind::text, detail::member_of(m), p);
  }
  Record& boolean(std::string key, bool T::*m, Presence p = Presence::required) {
    return add(std::move(key), detail::Kind::boolean, detail::member_of(m), p);
  }
  Record& u64(std::string key, std::uint64_t T::*m, Presence p = Presence::required) {
    return add(std::move(key), detail::Kind::u64, detail::member_of(m), p);
  }
  Record& text_list(std::string key, std::vector<std::string> T::*m, Presence p = Presence::required) {
    return add(std::move(key), detail::Kind::text_list, detail::member_of(m), p);
  }
  template <class U>
  Record& record(std::string key, U T::*m, const Record<U>& nested, Presence p = Presence::required) {
    add(std::move(key), detail::Kind::record, detail::member_of(m), p);
    core_->fields.back().nested = nested.core_;
    return *this;
  }
  template <class U>
  Record& record_list(std::string key, std::vector<U> T::*m, const Record<U>& nested,
                      Presence p = Presence::required) {
    add(std::move(key), detail::Kind::record_list, detail::member_of(m), p);
    core_->fields.back().nested = nested.core_;
    core_->fields.back().list = detail::list_ops<U>();
    return *this;
  }
  // The member declared last is written as the empty text in the file layout (it is kept elsewhere).
  Record& kept_out_of_file() {
    core_->fields.back().kept_out_of_file = true;
    return *this;
  }

  // From the whole text: one value, blanks around it only; messages end with " at line L column C".
  Result<T> from_text(std::string_view text) const {
    return run([&](T& t) { return detail::read_from_text(*core_, text, &t); });
  }
  // From a parsed value: object or array, anything else "invalid type: <found>, expected struct X".
  // Object members are visited in the value's own order (nlohmann: byte order of the names). The three
  // names say what the caller expects; each reads whichever of the two forms it is given.
  Result<T> from_value(const nlohmann::json& v) const {
    return run([&](T& t) { return detail::read_from_value(*core_, v, &t); });
  }
  Result<T> from_object(const nlohmann::json& v) const { return from_value(v); }
  Result<T> from_array(const nlohmann::json& v) const { return from_value(v); }

  // The member's place in declared order, or none.
  std::optional<std::size_t> field_index(std::string_view key) const { return core_->field_index(key); }

  std::string to_json(const T& value, Layout layout = Layout::compact) const {
    std::string out;
    out.reserve(128);
    detail::write(*core_, &value, layout, out);
    return out;
  }
  // "[", the records separated by ",", "]" (compact); the file layout puts each on its own lines.
  std::string list_to_json(const std::vector<T>& values, Layout layout = Layout::compact) const {
    std::string out;
    out.reserve(128);
    static const detail::ListOps ops = detail::list_ops<T>();
    detail::write_list(*core_, &values, ops, layout, out);
    return out;
  }

 private:
  template <class>
  friend class Record;

  Record& add(std::string key, detail::Kind kind, std::function<void*(void*)> member, Presence p) {
    if (core_->fields.size() >= 64) throw std::length_error("a record holds at most 64 members");
    if (core_->field_index(key)) throw std::invalid_argument("a record's member names are distinct");
    detail::Field f;
    f.key = std::move(key);
    f.kind = kind;
    f.required = p == Presence::required;
    f.member = std::move(member);
    core_->fields.push_back(std::move(f));
    return *this;
  }
  template <class Fn>
  Result<T> run(Fn&& read) const {
    T value{};
    Status st = read(value);
    if (!st) return st.failure();
    return value;
  }

  std::shared_ptr<detail::RecordCore> core_;
};

}  // namespace orvanel::json
