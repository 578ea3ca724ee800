#pragma once
// How the analytics records appear in the front end's generated bindings.
#include <analytics/records.hpp>
#include <host/types.hpp>

template <>
struct host::Describe<analytics::AnalyticsGroup> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    using K = host::TypeDesc::Kind;
    host::Record record;
    record.fields.push_back({"type", host::TypeDesc::of(K::string), false});
    record.fields.push_back({"key", host::TypeDesc::of(K::string), false});
    record.fields.push_back({"properties", host::TypeDesc::wrap(K::map, host::TypeDesc::of(K::json)), true});
    return types.add({"AnalyticsGroup", std::move(record), ""});
  }
};

template <>
struct host::Describe<analytics::AnalyticsPayload> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    using K = host::TypeDesc::Kind;
    host::Record record;
    record.fields.push_back({"event", host::TypeDesc::of(K::string), false});
    record.fields.push_back(
        {"groups", host::TypeDesc::wrap(K::optional, host::TypeDesc::wrap(K::map, host::TypeDesc::of(K::string))), true});
    // The properties are the object's other members: written as an index signature of any value.
    record.fields.push_back({"[property: string]", host::TypeDesc::of(K::json), false});
    return types.add({"AnalyticsPayload", std::move(record), ""});
  }
};

template <>
struct host::Describe<analytics::PropertiesPayload> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    using K = host::TypeDesc::Kind;
    host::Record record;
    const auto any_map = host::TypeDesc::wrap(K::map, host::TypeDesc::of(K::json));
    record.fields.push_back({"set", any_map, true});
    record.fields.push_back({"set_once", any_map, true});
    record.fields.push_back({"email", host::TypeDesc::wrap(K::optional, host::TypeDesc::of(K::string)), true});
    record.fields.push_back({"user_id", host::TypeDesc::wrap(K::optional, host::TypeDesc::of(K::string)), true});
    record.fields.push_back(
        {"group", host::TypeDesc::wrap(K::optional, host::describe<analytics::AnalyticsGroup>(types)), true});
    return types.add({"PropertiesPayload", std::move(record), ""});
  }
};
