#include "analytics/records.hpp"

#include <base/panic.hpp>
#include <json/detail/messages.hpp>
#include <json/detail/tree_source.hpp>

namespace analytics {

namespace {

using Json = nlohmann::json;
template <class T>
using Read = std::expected<T, std::string>;

std::unexpected<std::string> invalid_type(const Json& found, std::string_view expected) {
  return std::unexpected(
      json::detail::invalid_type(json::detail::found_of(found), json::detail::Expecting(expected), json::Wording::standard));
}

std::unexpected<std::string> invalid_length(std::size_t length, std::string_view expected) {
  return std::unexpected(json::detail::invalid_length(length, json::detail::Expecting(expected)));
}

Read<std::string> read_string(const Json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get<std::string>();
}

Read<std::optional<std::string>> read_optional_string(const Json& value) {
  if (value.is_null()) return std::optional<std::string>{};
  auto text = read_string(value);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

// An object of any values; null is refused.
Read<Properties> read_properties(const Json& value) {
  if (!value.is_object()) return invalid_type(value, "a map");
  Properties properties;
  for (const auto& [name, member] : value.items()) properties.emplace(name, member);
  return properties;
}

Read<AnalyticsGroup> group_from_array(const Json& value) {
  const auto size = value.size();
  if (size < 2) return invalid_length(size, "struct AnalyticsGroup with 3 elements");
  if (size > 3) return invalid_length(size, "fewer elements in array");
  AnalyticsGroup group;
  auto type = read_string(value[0]);
  if (!type) return std::unexpected(type.error());
  auto key = read_string(value[1]);
  if (!key) return std::unexpected(key.error());
  group.type = std::move(*type);
  group.key = std::move(*key);
  if (size == 3) {
    auto properties = read_properties(value[2]);
    if (!properties) return std::unexpected(properties.error());
    group.properties = std::move(*properties);
  }
  return group;
}

Read<std::optional<AnalyticsGroup>> read_optional_group(const Json& value) {
  if (value.is_null()) return std::optional<AnalyticsGroup>{};
  auto group = read_analytics_group(value);
  if (!group) return std::unexpected(group.error());
  return std::optional<AnalyticsGroup>(std::move(*group));
}

// Reads one field of a PropertiesPayload by its position (0..4).
std::optional<std::string> read_properties_field(PropertiesPayload& out, std::size_t index, const Json& value) {
  auto failed = [](auto read) -> std::optional<std::string> {
    return read ? std::nullopt : std::optional<std::string>(read.error());
  };
  switch (index) {
    case 0: {
      auto set = read_properties(value);
      if (set) out.set = std::move(*set);
      return failed(set);
    }
    case 1: {
      auto set_once = read_properties(value);
      if (set_once) out.set_once = std::move(*set_once);
      return failed(set_once);
    }
    case 2: {
      auto email = read_optional_string(value);
      if (email) out.email = std::move(*email);
      return failed(email);
    }
    case 3: {
      auto user_id = read_optional_string(value);
      if (user_id) out.user_id = std::move(*user_id);
      return failed(user_id);
    }
    default: {
      auto group = read_optional_group(value);
      if (group) out.group = std::move(*group);
      return failed(group);
    }
  }
}

constexpr std::string_view kPropertiesKeys[] = {"set", "set_once", "email", "user_id", "group"};

}  // namespace

Read<AnalyticsPayload> read_analytics_payload(const Json& value) {
  if (!value.is_object()) return invalid_type(value, "struct AnalyticsPayload");
  AnalyticsPayload payload;
  bool has_event = false;
  for (const auto& [name, member] : value.items()) {
    if (name == "event") {
      auto event = read_string(member);
      if (!event) return std::unexpected(event.error());
      payload.event = std::move(*event);
      has_event = true;
    } else if (name == "groups") {
      if (member.is_null()) continue;
      if (!member.is_object()) return invalid_type(member, "a map");
      Groups groups;
      for (const auto& [type, key] : member.items()) {
        auto text = read_string(key);
        if (!text) return std::unexpected(text.error());
        groups.emplace(type, std::move(*text));
      }
      payload.groups = std::move(groups);
    } else {
      payload.props.emplace(name, member);
    }
  }
  if (!has_event) return std::unexpected(json::detail::missing_field("event"));
  return payload;
}

Read<AnalyticsGroup> read_analytics_group(const Json& value) {
  if (value.is_array()) return group_from_array(value);
  if (!value.is_object()) return invalid_type(value, "struct AnalyticsGroup");
  AnalyticsGroup group;
  bool has_type = false, has_key = false;
  for (const auto& [name, member] : value.items()) {
    if (name == "type" || name == "key") {
      auto text = read_string(member);
      if (!text) return std::unexpected(text.error());
      (name == "type" ? group.type : group.key) = std::move(*text);
      (name == "type" ? has_type : has_key) = true;
    } else if (name == "properties") {
      auto properties = read_properties(member);
      if (!properties) return std::unexpected(properties.error());
      group.properties = std::move(*properties);
    }
  }
  if (!has_type) return std::unexpected(json::detail::missing_field("type"));
  if (!has_key) return std::unexpected(json::detail::missing_field("key"));
  return group;
}

Read<PropertiesPayload> read_properties_payload(const Json& value) {
  PropertiesPayload payload;
  if (value.is_array()) {
    const auto size = value.size();
    if (size > 5) return invalid_length(size, "fewer elements in array");
    if (size < 5) return invalid_length(std::max<std::size_t>(size, 2), "struct PropertiesPayload with 5 elements");
    for (std::size_t i = 0; i < 5; ++i)
      if (auto failed = read_properties_field(payload, i, value[i])) return std::unexpected(std::move(*failed));
    return payload;
  }
  if (!value.is_object()) return invalid_type(value, "struct PropertiesPayload");
  for (const auto& [name, member] : value.items()) {
    for (std::size_t i = 0; i < 5; ++i) {
      if (name != kPropertiesKeys[i]) continue;
      if (auto failed = read_properties_field(payload, i, member)) return std::unexpected(std::move(*failed));
    }
  }
  return payload;
}

nlohmann::json analytics_payload_json(const AnalyticsPayload& payload) {
  Json object = Json::object();
  for (const auto& [name, value] : payload.props) object[name] = value;
  object["event"] = payload.event;
  if (payload.groups) object["groups"] = *payload.groups;
  return object;
}

AnalyticsPayloadBuilder& AnalyticsPayloadBuilder::with(const std::string& name, std::string value) {
  props_[name] = std::move(value);
  return *this;
}
AnalyticsPayloadBuilder& AnalyticsPayloadBuilder::with(const std::string& name, bool value) {
  props_[name] = value;
  return *this;
}
AnalyticsPayloadBuilder& AnalyticsPayloadBuilder::with(const std::string& name, std::int64_t value) {
  props_[name] = value;
  return *this;
}

AnalyticsPayload AnalyticsPayloadBuilder::build() {
  if (!event_) base::panic("'Event' is not specified");
  AnalyticsPayload payload{.event = std::move(*event_), .groups = std::nullopt, .props = std::move(props_)};
  if (!groups_.empty()) payload.groups = std::move(groups_);
  return payload;
}

}  // namespace analytics
