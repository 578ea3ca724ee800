#pragma once
// The error an actor callback hands to the framework. It always has a display text; when it was made
// from a typed error (anything with `to_string()`), that value rides along so that whoever receives the
// failure (a spawner, a supervisor) can recognise it by type:
//
//   co_return std::unexpected(ListenerInitError{...});          // converts implicitly
//   if (auto* init = spawn_error.error->get<ListenerInitError>()) ...
#include <concepts>
#include <expected>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>

namespace actor {

template <class E>
concept DisplayableError = requires(const E& e) {
  { e.to_string() } -> std::convertible_to<std::string>;
};

class Error {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}

  template <DisplayableError E>
    requires(!std::same_as<E, Error>)
  Error(E error)  // NOLINT(google-explicit-constructor): lets `std::unexpected(MyError{})` convert
      : text_(error.to_string()), payload_(std::make_shared<const E>(std::move(error))), type_(&typeid(E)) {}

  const std::string& to_string() const { return text_; }

  // The typed error this one was made from, when it is an E.
  template <class E>
  const E* get() const {
    return type_ != nullptr && *type_ == typeid(E) ? static_cast<const E*>(payload_.get()) : nullptr;
  }

 private:
  std::string text_;
  std::shared_ptr<const void> payload_;
  const std::type_info* type_ = nullptr;
};

// What a callback that threw (a panic) is reported with.
struct Panicked {
  std::string message;
  std::string to_string() const { return "panicked: " + message; }
};

template <class T = void>
using Result = std::expected<T, Error>;

}  // namespace actor
