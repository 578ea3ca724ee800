#pragma once
// A ticket as the cloud API's ticket listings return it (the `items` of a ticket page), with the
// people, labels and pull-request detail it carries. The ticket value sets are closed: any other
// string is refused. Members the service adds later are skipped; a member given twice is refused.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <json/schema.hpp>

#include "ticket-interface/collection.hpp"

namespace ticket_interface {

enum class TicketProviderType { github, linear };
enum class TicketKind { issue, pull_request };
enum class TicketState { backlog, open, in_progress, done, closed };
enum class TicketPriority { urgent, high, medium, low, none };

constexpr auto json_schema(json::tag<TicketProviderType>) {
  return json::string_enum<TicketProviderType>({{"github", TicketProviderType::github}, {"linear", TicketProviderType::linear}});
}
constexpr auto json_schema(json::tag<TicketKind>) {
  return json::string_enum<TicketKind>({{"issue", TicketKind::issue}, {"pull_request", TicketKind::pull_request}});
}
constexpr auto json_schema(json::tag<TicketState>) {
  using enum TicketState;
  return json::string_enum<TicketState>(
      {{"backlog", backlog}, {"open", open}, {"in_progress", in_progress}, {"done", done}, {"closed", closed}});
}
constexpr auto json_schema(json::tag<TicketPriority>) {
  using enum TicketPriority;
  return json::string_enum<TicketPriority>(
      {{"urgent", urgent}, {"high", high}, {"medium", medium}, {"low", low}, {"none", none}});
}

struct PersonRef {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> email;
  std::optional<std::string> avatar_url;
  bool operator==(const PersonRef&) const = default;
};
constexpr auto json_schema(json::tag<PersonRef>) {
  return json::record<PersonRef>("PersonRef", json::field("id", &PersonRef::id), json::field("name", &PersonRef::name),
                                 json::field("email", &PersonRef::email), json::field("avatar_url", &PersonRef::avatar_url));
}

struct LabelRef {
  std::string id;
  std::string name;
  std::optional<std::string> color;  // an array form must carry it (null for none)
  bool operator==(const LabelRef&) const = default;
};
constexpr auto json_schema(json::tag<LabelRef>) {
  return json::record<LabelRef>("LabelRef", json::field("id", &LabelRef::id), json::field("name", &LabelRef::name),
                                json::field("color", &LabelRef::color));
}

struct PullRequestDetail {
  bool is_draft = false;
  bool is_merged = false;
  std::optional<std::string> source_branch;
  std::optional<std::string> target_branch;
  std::optional<std::string> merged_at;  // as sent
  std::optional<PersonRef> merged_by;
  bool operator==(const PullRequestDetail&) const = default;
};
constexpr auto json_schema(json::tag<PullRequestDetail>) {
  using P = PullRequestDetail;
  return json::record<P>("PullRequestDetail", json::field("is_draft", &P::is_draft), json::field("is_merged", &P::is_merged),
                         json::field("source_branch", &P::source_branch), json::field("target_branch", &P::target_branch),
                         json::field("merged_at", &P::merged_at), json::field("merged_by", &P::merged_by));
}

struct TicketSummary {
  TicketProviderType provider{};
  TicketKind kind{};
  std::string id;
  std::optional<std::uint64_t> number;
  CollectionRef collection;
  std::string title;
  TicketState state{};
  std::optional<std::string> state_detail;  // the provider's own state name ("In Review", "merged")
  std::optional<TicketPriority> priority;
  std::optional<PersonRef> author;
  std::vector<PersonRef> assignees;
  std::vector<LabelRef> labels;
  std::string url;
  std::string created_at;  // ISO 8601 text, as sent
  std::string updated_at;
  std::optional<std::string> closed_at;
  std::optional<PullRequestDetail> pull_request;  // only for pull requests
  std::string raw;                                // the provider's own JSON text
  bool operator==(const TicketSummary&) const = default;
};
constexpr auto json_schema(json::tag<TicketSummary>) {
  using T = TicketSummary;
  return json::record<T>("TicketSummary", json::field("provider", &T::provider), json::field("kind", &T::kind),
                         json::field("id", &T::id), json::field("number", &T::number),
                         json::field("collection", &T::collection), json::field("title", &T::title),
                         json::field("state", &T::state), json::field("state_detail", &T::state_detail),
                         json::field("priority", &T::priority), json::field("author", &T::author),
                         json::field("assignees", &T::assignees), json::field("labels", &T::labels),
                         json::field("url", &T::url), json::field("created_at", &T::created_at),
                         json::field("updated_at", &T::updated_at), json::field("closed_at", &T::closed_at),
                         json::field("pull_request", &T::pull_request), json::field("raw", &T::raw));
}

}  // namespace ticket_interface
