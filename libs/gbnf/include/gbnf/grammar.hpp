#pragma once
// The selector of an output grammar for grammar-constrained generation: {"task": "enhance",
// "sections": [...] | null}, {"task": "title"}, {"task": "tags"}, {"task": "email-to-name"}. A shared
// type only: nothing here turns a selector into grammar text.
#include <host/types.hpp>
#include <json/schema.hpp>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace gbnf {

struct EnhanceGrammar {
  std::optional<std::vector<std::string>> sections;
};
constexpr auto json_schema(json::tag<EnhanceGrammar>) {
  return json::record<EnhanceGrammar>("variant Grammar::Enhance", json::field("sections", &EnhanceGrammar::sections));
}
struct TitleGrammar {};
struct TagsGrammar {};
struct EmailToNameGrammar {};

struct Grammar : std::variant<EnhanceGrammar, TitleGrammar, TagsGrammar, EmailToNameGrammar> {
  using variant::variant;
};
constexpr auto json_schema(json::tag<Grammar>) {
  return json::internally_tagged<Grammar>("Grammar", "task", json::alternative<EnhanceGrammar>("enhance"),
                                          json::unit<TitleGrammar>("title"), json::unit<TagsGrammar>("tags"),
                                          json::unit<EmailToNameGrammar>("email-to-name"));
}

}  // namespace gbnf

template <>
struct host::Describe<gbnf::Grammar> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    auto strings = host::TypeDesc::wrap(host::TypeDesc::Kind::array, host::TypeDesc::of(host::TypeDesc::Kind::string));
    host::InternalUnion shape{"task",
                              {{"enhance", {host::RecordField{"sections", host::TypeDesc::wrap(host::TypeDesc::Kind::optional, strings), false}}},
                               {"title", {}},
                               {"tags", {}},
                               {"email-to-name", {}}}};
    return types.add({"Grammar", std::move(shape), ""});
  }
};
