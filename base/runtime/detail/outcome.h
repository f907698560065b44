#pragma once
// The value or the exception of a call made on another thread, carried back
// to the task that awaits it.

#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

namespace base::runtime::detail {

template <class F>
using ResultOf = std::invoke_result_t<F&>;

template <class T>
class Outcome {
  static_assert(!std::is_reference_v<T>, "return a value, not a reference, across threads");

 public:
  template <class F>
  static Outcome capture(F& f) {
    try {
      return Outcome(std::in_place_index<0>, f());
    } catch (...) {
      return Outcome(std::in_place_index<1>, std::current_exception());
    }
  }

  // The value, or the captured exception rethrown.
  T get() && {
    if (state_.index() == 1) {
      std::rethrow_exception(std::get<1>(state_));
    }
    return std::get<0>(std::move(state_));
  }

 private:
  template <std::size_t I, class V>
  Outcome(std::in_place_index_t<I> index, V&& value) : state_(index, std::forward<V>(value)) {}

  std::variant<T, std::exception_ptr> state_;
};

template <>
class Outcome<void> {
 public:
  template <class F>
  static Outcome capture(F& f) {
    Outcome outcome;
    try {
      f();
    } catch (...) {
      outcome.error_ = std::current_exception();
    }
    return outcome;
  }

  void get() && {
    if (error_) {
      std::rethrow_exception(error_);
    }
  }

 private:
  std::exception_ptr error_;
};

}  // namespace base::runtime::detail
