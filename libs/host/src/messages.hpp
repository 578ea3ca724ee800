#pragma once
// The bridge's messages from the back end to a page, as JSON text. A value comes either as a parsed
// value or as JSON text already written (a typed result or event keeps its declared key order that
// way); the envelope's keys stand in the order the protocol gives them.
#include <base/utf8.hpp>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdint>
#include <initializer_list>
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

// The storage of the messages' texts: taken for each message, and given back by a transport once it
// has written one, so that a steady flow of events and answers allocates nothing (a text beyond
// 64 KiB is let go of instead).
std::string take_text_buffer();
void give_back_text(std::string text);

namespace detail {
inline std::string quoted(std::string_view text) { return dump(nlohmann::json(std::string(text))); }

// Whether `text` stands in JSON as it is between quotes: valid UTF-8 without control codes, quotes or
// backslashes (every event name the app gives).
inline bool quotes_as_is(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') return false;
  return base::is_valid_utf8(text);
}

// One allocation per message: the parts are measured first, then appended.
inline std::string envelope(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (const auto part : parts) size += part.size();
  std::string out = take_text_buffer();
  out.reserve(size);
  for (const auto part : parts) out.append(part);
  return out;
}

// An unsigned number's decimal text, held in place.
class Digits {
 public:
  explicit Digits(std::uint64_t value) : end_(std::to_chars(buffer_, buffer_ + sizeof buffer_, value).ptr) {}
  Digits(const Digits&) = delete;  // end_ points into this object
  Digits& operator=(const Digits&) = delete;
  std::string_view view() const { return {buffer_, static_cast<std::size_t>(end_ - buffer_)}; }

 private:
  char buffer_[20];
  char* end_;
};
}  // namespace detail

inline std::string resolve(std::uint64_t id, const Text& value) {
  return detail::envelope({R"({"type":"resolve","id":)", detail::Digits(id).view(), R"(,"value":)", value.json, "}"});
}

inline std::string reject(std::uint64_t id, const Text& error) {
  return detail::envelope({R"({"type":"reject","id":)", detail::Digits(id).view(), R"(,"error":)", error.json, "}"});
}

// `payload` is JSON text in valid UTF-8.
inline std::string event(std::string_view name, std::string_view payload) {
  if (detail::quotes_as_is(name))
    return detail::envelope({R"({"type":"event","event":")", name, R"(","payload":)", payload, "}"});
  return detail::envelope({R"({"type":"event","event":)", detail::quoted(name), R"(,"payload":)", payload, "}"});
}

inline std::string event(std::string_view name, const Text& payload) { return event(name, std::string_view(payload.json)); }

inline std::string channel(std::uint64_t channel, std::uint64_t index, const Text& message) {
  return detail::envelope({R"({"type":"channel","channel":)", detail::Digits(channel).view(), R"(,"index":)",
                           detail::Digits(index).view(), R"(,"message":)", message.json, "}"});
}

}  // namespace host::messages
