#pragma once
// The bridge's messages from the back end to a page, as JSON text.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace host::messages {

// Invalid UTF-8 in strings is replaced rather than thrown on.
inline std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

inline std::string resolve(std::uint64_t id, const nlohmann::json& value) {
  return dump({{"type", "resolve"}, {"id", id}, {"value", value}});
}

inline std::string reject(std::uint64_t id, const nlohmann::json& error) {
  return dump({{"type", "reject"}, {"id", id}, {"error", error}});
}

inline std::string event(std::string_view name, const nlohmann::json& payload) {
  return dump({{"type", "event"}, {"event", name}, {"payload", payload}});
}

inline std::string channel(std::uint64_t channel, std::uint64_t index, const nlohmann::json& message) {
  return dump({{"type", "channel"}, {"channel", channel}, {"index", index}, {"message", message}});
}

}  // namespace host::messages
