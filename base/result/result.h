/*
 * Keeps either outcome in one object: unexpected() wraps a failure in its own type, so returning
 * it picks the error constructor of Result, while a plain value picks the other. Callers test
 * has_value() or the bool conversion before reading either side.
 */
#pragma once
// A value or an error, for functions whose failures the caller must handle.
// Exceptions stay inside a library; boundaries return Result.

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace base {

template <class E>
struct Unexpected {
  E error;
};

// Decay turns a string literal into const char*, from which Result can build its std::string
// error.
template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
  return {std::forward<E>(error)};
}

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  // Both sides are built by index, not by type, so T and E may be the same type.
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  template <class U>
  Result(Unexpected<U> error)  // NOLINT: implicit by design
      : state_(std::in_place_index<1>, std::move(error.error)) {}

  [[nodiscard]] bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // Throws std::bad_variant_access when the other side is held, as error() does.
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class U>
  Result(Unexpected<U> error) : error_(std::move(error.error)), failed_(true) {}  // NOLINT

  [[nodiscard]] bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  // On success this does not throw, unlike the primary template: it returns the
  // default-constructed E.
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_{};
  bool failed_ = false;
};

}  // namespace base
