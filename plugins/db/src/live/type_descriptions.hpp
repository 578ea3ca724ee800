#pragma once
// How the live-query records appear in the front end's generated bindings. The host's type registry has
// no shape for tagged unions, so DependencyAnalysis is described as a JSON value whose documented shape
// is {"kind":"reactive","data":{"targets":[{"kind":"table"|"virtual_table","data":name}]}} or
// {"kind":"non_reactive","data":{"reason":text}}.
#include <host/types.hpp>

#include "db-reactive/records.hpp"

template <>
struct host::Describe<db_reactive::DependencyAnalysis> {
  static TypeDesc describe(TypeRegistry& types) {
    return types.add({"DependencyAnalysis", Alias{host::describe<nlohmann::json>(types)},
                      "{kind: \"reactive\", data: {targets: DependencyTarget[]}} | "
                      "{kind: \"non_reactive\", data: {reason: string}}; DependencyTarget is "
                      "{kind: \"table\" | \"virtual_table\", data: string}"});
  }
};

template <>
struct host::Describe<db_reactive::SubscriptionRegistration> {
  static TypeDesc describe(TypeRegistry& types) {
    auto analysis = host::describe<db_reactive::DependencyAnalysis>(types);
    return types.add({"SubscriptionRegistration", Record{{{"id", host::describe<std::string>(types)}, {"analysis", analysis}}}});
  }
};
