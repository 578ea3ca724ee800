#pragma once
// The records of the search commands, as the front end sends and receives them (camelCase; a
// query with a key it does not know is refused).
#include <host/schema_types.hpp>
#include <json/schema.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace search_plugin {

enum class SearchMatch { all, any };

constexpr auto json_schema(json::tag<SearchMatch>) {
  return json::string_enum<SearchMatch>({{"all", SearchMatch::all}, {"any", SearchMatch::any}});
}

enum class EntityType { session, human, organization };

constexpr auto json_schema(json::tag<EntityType>) {
  return json::string_enum<EntityType>(
      {{"session", EntityType::session}, {"human", EntityType::human}, {"organization", EntityType::organization}});
}

// The index's name of the type ("session", "human", "organization").
const char* entity_type_name(EntityType type);
std::optional<EntityType> entity_type_from_name(std::string_view name);

struct SearchQuery {
  std::string text;
  SearchMatch match = SearchMatch::all;
  std::vector<EntityType> entity_types = {EntityType::session, EntityType::human, EntityType::organization};
  std::optional<std::string> created_from;  // inclusive, RFC 3339
  std::optional<std::string> created_to;    // exclusive, RFC 3339
  std::int64_t limit = 20;                  // 1 to 100
  std::int64_t offset = 0;                  // 0 to 1000
};

constexpr auto json_schema(json::tag<SearchQuery>) {
  return json::record<SearchQuery>("SearchQuery", json::field("text", &SearchQuery::text),
                                   json::field("match", &SearchQuery::match).or_default(),
                                   json::field("entityTypes", &SearchQuery::entity_types).or_default(),
                                   json::field("createdFrom", &SearchQuery::created_from).skip_if_none(),
                                   json::field("createdTo", &SearchQuery::created_to).skip_if_none(),
                                   json::field("limit", &SearchQuery::limit).or_default(),
                                   json::field("offset", &SearchQuery::offset).or_default())
      .deny_unknown_fields();
}

// A piece of a title or an excerpt; `match` marks the words the query found.
struct HighlightPart {
  std::string text;
  bool match = false;
  bool operator==(const HighlightPart&) const = default;
};

constexpr auto json_schema(json::tag<HighlightPart>) {
  return json::record<HighlightPart>("HighlightPart", json::field("text", &HighlightPart::text),
                                     json::field("match", &HighlightPart::match));
}

struct SearchHit {
  EntityType entity_type = EntityType::session;
  std::string id;
  std::vector<HighlightPart> title;
  std::vector<HighlightPart> excerpt;  // empty when there is none
  float score = 0;                     // higher is better
  std::string created_at;
};

constexpr auto json_schema(json::tag<SearchHit>) {
  return json::record<SearchHit>("SearchHit", json::field("entityType", &SearchHit::entity_type),
                                 json::field("id", &SearchHit::id), json::field("title", &SearchHit::title),
                                 json::field("excerpt", &SearchHit::excerpt), json::field("score", &SearchHit::score),
                                 json::field("createdAt", &SearchHit::created_at));
}

struct SearchResults {
  std::vector<SearchHit> hits;
  bool has_more = false;
};

constexpr auto json_schema(json::tag<SearchResults>) {
  return json::record<SearchResults>("SearchResults", json::field("hits", &SearchResults::hits),
                                     json::field("hasMore", &SearchResults::has_more));
}

struct SearchStatus {
  bool available = false;
  bool rebuilding = false;
  std::uint64_t pending = 0;
};

constexpr auto json_schema(json::tag<SearchStatus>) {
  return json::record<SearchStatus>("SearchStatus", json::field("available", &SearchStatus::available),
                                    json::field("rebuilding", &SearchStatus::rebuilding),
                                    json::field("pending", &SearchStatus::pending));
}

}  // namespace search_plugin

template <>
struct host::Describe<search_plugin::SearchMatch> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    return types.add({"SearchMatch", host::StringEnum{{"all", "any"}}, "Whether a hit needs every term or one."});
  }
};

template <>
struct host::Describe<search_plugin::EntityType> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    return types.add({"EntityType", host::StringEnum{{"session", "human", "organization"}}, "What a hit is."});
  }
};

// The fields with defaults may be left out.
template <>
struct host::Describe<search_plugin::SearchQuery> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    using Kind = host::TypeDesc::Kind;
    const auto text = host::TypeDesc::of(Kind::string);
    const auto number = host::TypeDesc::of(Kind::i64);
    return types.add(
        {"SearchQuery",
         host::Record{{{"text", text},
                       {"match", host::describe<search_plugin::SearchMatch>(types), true},
                       {"entityTypes", host::describe<std::vector<search_plugin::EntityType>>(types), true},
                       {"createdFrom", text, true},
                       {"createdTo", text, true},
                       {"limit", number, true},
                       {"offset", number, true}}},
         "A full-text search: the words, how they combine, the kinds and creation times, and the page."});
  }
};

template <>
struct host::Describe<search_plugin::HighlightPart> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    return host::describe_record<search_plugin::HighlightPart>(types);
  }
};

template <>
struct host::Describe<search_plugin::SearchHit> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    return host::describe_record<search_plugin::SearchHit>(types);
  }
};

template <>
struct host::Describe<search_plugin::SearchResults> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    return host::describe_record<search_plugin::SearchResults>(types);
  }
};

template <>
struct host::Describe<search_plugin::SearchStatus> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    return host::describe_record<search_plugin::SearchStatus>(types);
  }
};
