#pragma once
// A per-call channel: the front end passes "__CHANNEL__:<id>" as an argument and the handler gets a
// Channel on which it sends JSON messages to that page, delivered in the order sent.
#include "host/error.hpp"

#include <json/write.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace host {

class Page;

class Channel {
 public:
  Channel(std::weak_ptr<Page> page, std::uint64_t id);

  std::uint64_t id() const;
  // Fails with "page is gone" once the page that made the call has closed or reloaded; nothing else
  // happens then.
  std::expected<void, Error> send(const nlohmann::json& message) const;
  // The same with JSON text already written (a typed message keeps its declared key order that way).
  std::expected<void, Error> send_text(std::string json_text) const;
  template <class T>
  std::expected<void, Error> send_typed(const T& message) const {
    return send_text(json::to_text(message));
  }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A channel whose messages are all of type T: the same channel, declared as Channel<T> in the front
// end's bindings.
template <class T>
class TypedChannel : public Channel {
 public:
  explicit TypedChannel(Channel channel) : Channel(std::move(channel)) {}
  std::expected<void, Error> send(const T& message) const { return send_typed(message); }
};

template <class T>
struct IsTypedChannel : std::false_type {};
template <class T>
struct IsTypedChannel<TypedChannel<T>> : std::true_type {};

}  // namespace host
