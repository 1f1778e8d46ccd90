// Failures are values: an operation answers its value or the error text that explains why not.
// Texts cross module boundaries unchanged; exceptions do not cross them at all. Where a caller must
// branch on why, the failure is a kind of its own (Result<T, Kind>) rather than a text to pick apart.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace orvanel {

struct Failure {
  std::string message;
};

inline Failure fail(std::string message) { return Failure{std::move(message)}; }

template <class T, class E = Failure>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(E f) : v_(std::in_place_index<1>, std::move(f)) {}         // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(v_).message; }
  const E& failure() const { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E f) : failure_(std::move(f)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return !failure_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Empty after a success, as callers that log a status unconditionally rely on.
  const std::string& error() const {
    static const std::string none;
    return failure_ ? failure_->message : none;
  }
  const E& failure() const { return *failure_; }

 private:
  std::optional<E> failure_;
};

using Status = Result<void>;

}  // namespace orvanel
