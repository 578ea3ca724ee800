#pragma once
// The records of usage analytics: one usage event (`AnalyticsPayload`), an update of the current
// person's properties (`PropertiesPayload`) and a group with properties of its own (`AnalyticsGroup`),
// read from the front end's JSON with fixed error texts, and the builder back-end code makes events with.
//
// JSON forms:
//   AnalyticsPayload   {"event": <name>, "groups"?: {type: key} | null, <property>: <value>, ...}
//                      every member besides "event" and "groups" is a property (a member "props" too)
//   AnalyticsGroup     {"type", "key", "properties"?} or [type, key, properties?]
//   PropertiesPayload  {"set"?, "set_once"?, "email"?, "user_id"?, "group"?} or an array of those five
#include <json/codec.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace analytics {

using Properties = std::map<std::string, nlohmann::json>;
using Groups = std::map<std::string, std::string>;

struct AnalyticsPayload {
  std::string event;
  std::optional<Groups> groups;  // group type -> group key
  Properties props;              // flattened into the object on the wire
  bool operator==(const AnalyticsPayload&) const = default;
};

struct AnalyticsGroup {
  std::string type;
  std::string key;
  Properties properties;
  bool operator==(const AnalyticsGroup&) const = default;
};

struct PropertiesPayload {
  Properties set;
  Properties set_once;
  std::optional<std::string> email;    // read, never sent
  std::optional<std::string> user_id;  // read, never sent
  std::optional<AnalyticsGroup> group;
  bool operator==(const PropertiesPayload&) const = default;
};

// Each gives the record or the first error ("invalid type: ..., expected ...", "invalid length ...",
// "missing field `x`", "duplicate field `x`").
std::expected<AnalyticsPayload, std::string> read_analytics_payload(const nlohmann::json& value);
std::expected<AnalyticsGroup, std::string> read_analytics_group(const nlohmann::json& value);
std::expected<PropertiesPayload, std::string> read_properties_payload(const nlohmann::json& value);

// The payload's object form: "event", "groups" when present, then the properties.
nlohmann::json analytics_payload_json(const AnalyticsPayload& payload);

class AnalyticsPayloadBuilder {
 public:
  explicit AnalyticsPayloadBuilder(std::string event) : event_(std::move(event)) {}
  // Sets a property (a later value of the same name replaces an earlier one).
  AnalyticsPayloadBuilder& with(const std::string& name, std::string value);
  AnalyticsPayloadBuilder& with(const std::string& name, const char* value) { return with(name, std::string(value)); }
  AnalyticsPayloadBuilder& with(const std::string& name, bool value);
  AnalyticsPayloadBuilder& with(const std::string& name, std::int64_t value);
  AnalyticsPayloadBuilder& with(const std::string& name, int value) { return with(name, std::int64_t{value}); }
  // Moves the content out: a builder is built once.
  AnalyticsPayload build();

 private:
  std::optional<std::string> event_;
  Groups groups_;
  Properties props_;
};

}  // namespace analytics

// The command bridge reads the records through these (any JSON value first, then the record's reader).
template <class T, auto Read>
struct AnalyticsRecordCodec {
  template <class Src>
  static bool read(Src& src, T& out) {
    nlohmann::json value;
    if (!src.read_any(value)) return false;
    auto read = Read(value);
    if (!read) return src.fail(std::move(read).error());
    out = std::move(*read);
    return true;
  }
};
template <>
struct json::Codec<analytics::AnalyticsPayload>
    : AnalyticsRecordCodec<analytics::AnalyticsPayload, &analytics::read_analytics_payload> {};
template <>
struct json::Codec<analytics::PropertiesPayload>
    : AnalyticsRecordCodec<analytics::PropertiesPayload, &analytics::read_properties_payload> {};
