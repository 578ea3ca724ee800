#pragma once
// The errors the channels share.
#include <string>

namespace async {

// The receiving side is gone (or closed): the value comes back.
template <class T>
struct SendError {
  T value;
  std::string to_string() const { return "channel closed"; }
};

template <class T>
struct TrySendError {
  enum class Kind { full, closed };
  Kind kind;
  T value;
  std::string to_string() const { return kind == Kind::full ? "no available capacity" : "channel closed"; }
};

// The sending side is gone without a value.
struct RecvError {
  std::string to_string() const { return "channel closed"; }
};

}  // namespace async
