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

#include <string>
#include <tuple>
#include <type_traits>

namespace host {

template <json::HasSchema T>
TypeDesc describe_record(TypeRegistry& types) {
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
  return types.add({std::string(schema.name), std::move(record), ""});
}

}  // namespace host
