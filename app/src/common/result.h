/*
 * Carries either a value or a failure's message out of a call. A function returns its value or
 * fail(...), both converting implicitly; the caller tests ok() before reading value() or error().
 */
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace dorvex {

// A failure carries one human-readable message; it is what the page shows.
struct Error {
  std::string message;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  // Tells success, not the value: a Result<bool> holding false still tests true, and *r gives the
  // false.
  explicit operator bool() const { return ok(); }

  // Under NDEBUG the assert is gone, and std::get throws std::bad_variant_access on a failed
  // result.
  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { assert(!ok()); return std::get<1>(v_).message; }
  Error take_error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error.message)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { assert(failed_); return error_; }
  Error take_error() && { assert(failed_); return Error{std::move(error_)}; }

 private:
  std::string error_;
  // Kept apart from the text, so that a failure with an empty message still counts as one.
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace dorvex
