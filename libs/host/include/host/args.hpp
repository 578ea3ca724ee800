#pragma once
// Reading one typed argument of a call from its JSON object. On failure the result is the bare
// reason; the command table wraps it in the frame
// "invalid args `<key>` for command `<command>`: <reason>".
//
// Values are read by libs/json's strict readers from the message's own members, so a record refuses
// a repeated key as it does in text, and an argument key given twice fails with "duplicate field
// `<key>`"; an optional argument that is absent or null is empty; a Channel is read from
// "__CHANNEL__:<id>".
#include "host/call.hpp"
#include "host/channel.hpp"

#include <json/read.hpp>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
// A reader's reason without the values it names: "invalid type: string \"...\", expected x" becomes
// "invalid type: string, expected x" (numbers likewise), "unknown variant `v`, expected ..." becomes
// "unknown variant, expected ...". Keys and expectations stay.
std::string without_argument_values(std::string_view reason);
std::string missing_key_reason(std::string_view command, std::string_view key);
// "request_id" -> "requestId"
std::string snake_to_camel(std::string_view name);

// Reads one argument's value strictly (see libs/json): a null is a value of the wrong type, integers
// must fit, records refuse what their declaration refuses. Gives the bare reason on failure.
template <class T>
std::expected<T, std::string> read_arg_value(const json::Content& value) {
  auto read = json::from_content<T>(value);
  if (!read) return std::unexpected(std::move(read.error().message));
  return std::move(*read);
}

// The same for an already-parsed value (in-process callers and tests).
template <class T>
std::expected<T, std::string> read_arg_value(const nlohmann::json& value) {
  return read_arg_value<T>(json::detail::to_content(value));
}

std::expected<Channel, std::string> read_channel(const Call& call, const json::Content& value);
std::string duplicate_key_reason(std::string_view key);

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Reads the argument under `key` of the call's JSON object.
template <class T>
std::expected<T, std::string> read_arg(const Call& call, std::string_view key) {
  bool repeated = false;
  const json::Content* value = call.args.find(key, repeated);
  if (repeated) return std::unexpected(duplicate_key_reason(key));
  if constexpr (IsOptional<T>::value) {
    if (!value || value->kind == json::Content::Kind::null) return T{};
    auto inner = read_arg<typename T::value_type>(call, key);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return T{std::move(*inner)};
  } else {
    if (!value) return std::unexpected(missing_key_reason(call.command, key));
    if constexpr (std::is_same_v<T, Channel>) {
      return read_channel(call, *value);
    } else if constexpr (IsTypedChannel<T>::value) {
      auto channel = read_channel(call, *value);
      if (!channel) return std::unexpected(std::move(channel.error()));
      return T(std::move(*channel));
    } else {
      return read_arg_value<T>(*value);
    }
  }
}

}  // namespace host
