#pragma once
// The bridge's messages from the back end to a page, as JSON text. A value comes either as a parsed
// value or as JSON text already written (a typed result or event keeps its declared key order that
// way); the envelope's keys stand in the order the protocol gives them.
#include <base/utf8.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace host::messages {

// Invalid UTF-8 in strings is replaced rather than thrown on.
inline std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// JSON text of a value: written text as it is, with ill-formed UTF-8 replaced so that the page's
// transport takes it.
struct Text {
  std::string json;
  explicit Text(std::string text) : json(base::is_valid_utf8(text) ? std::move(text) : base::to_valid_utf8(text)) {}
  Text(const nlohmann::json& value) : json(dump(value)) {}  // NOLINT: parsed values convert
};

namespace detail {
inline std::string quoted(std::string_view text) { return dump(nlohmann::json(std::string(text))); }
}  // namespace detail

inline std::string resolve(std::uint64_t id, const Text& value) {
  return R"({"type":"resolve","id":)" + std::to_string(id) + R"(,"value":)" + value.json + "}";
}

inline std::string reject(std::uint64_t id, const Text& error) {
  return R"({"type":"reject","id":)" + std::to_string(id) + R"(,"error":)" + error.json + "}";
}

inline std::string event(std::string_view name, const Text& payload) {
  return R"({"type":"event","event":)" + detail::quoted(name) + R"(,"payload":)" + payload.json + "}";
}

inline std::string channel(std::uint64_t channel, std::uint64_t index, const Text& message) {
  return R"({"type":"channel","channel":)" + std::to_string(channel) + R"(,"index":)" + std::to_string(index) +
         R"(,"message":)" + message.json + "}";
}

}  // namespace host::messages
