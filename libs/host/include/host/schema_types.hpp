#pragma once
// Type descriptions of records that declare their JSON form with libs/json: the record's name and its
// fields in declaration order, each under its JSON key. An optional member is listed with its type or
// null.
//
//   template <> struct host::Describe<Participant> {
//     static host::TypeDesc describe(host::TypeRegistry& types) { return host::describe_record<Participant>(types); }
//   };
#include "host/types.hpp"

#include <json/schema.hpp>

#include <map>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace host {

// The fields of a record with a libs/json schema, each under its JSON key; a field the writer leaves
// out when empty is optional.
template <class R>
std::vector<RecordField> schema_record_fields(TypeRegistry& types) {
  constexpr auto schema = json_schema(json::tag<R>{});
  std::vector<RecordField> fields;
  std::apply(
      [&](const auto&... field) {
        (fields.push_back(RecordField{std::string(field.key()),
                                      host::describe<typename std::decay_t<decltype(field)>::Member>(types),
                                      field.skip_none}),
         ...);
      },
      schema.fields);
  return fields;
}

// `field_docs`: documentation texts of some fields, by JSON key.
template <json::HasSchema T>
TypeDesc describe_record(TypeRegistry& types, const std::map<std::string, std::string, std::less<>>& field_docs = {}) {
  constexpr auto schema = json_schema(json::tag<T>{});
  Record record;
  std::apply(
      [&](const auto&... field) {
        (record.fields.push_back(RecordField{
             std::string(field.key()),
             host::describe<typename std::decay_t<decltype(field)>::Member>(types), false}),
         ...);
      },
      schema.fields);
  for (auto& field : record.fields) {
    if (auto found = field_docs.find(field.name); found != field_docs.end()) field.docs = found->second;
  }
  return types.add({std::string(schema.name), std::move(record), ""});
}

// A variant written by json::internally_tagged: one variant per alternative, under its first name,
// tagged by a member beside the alternative's own members.
template <class T>
TypeDesc describe_internally_tagged(TypeRegistry& types) {
  constexpr auto schema = json_schema(json::tag<T>{});
  InternalUnion shape{std::string(schema.tag), {}};
  std::apply(
      [&](const auto&... alternative) {
        (shape.variants.emplace_back(std::string(alternative.names.names[0]),
                                     schema_record_fields<typename std::decay_t<decltype(alternative)>::Type>(types)),
         ...);
      },
      schema.alternatives);
  return types.add({std::string(schema.name), std::move(shape), ""});
}

}  // namespace host

// Describes Type with one of the helpers above: HOST_DESCRIBE_WITH(my::Record, describe_record).
#define HOST_DESCRIBE_WITH(Type, how)                                                              \
  template <>                                                                                      \
  struct host::Describe<Type> {                                                                    \
    static host::TypeDesc describe(host::TypeRegistry& types) { return host::how<Type>(types); } \
  };
