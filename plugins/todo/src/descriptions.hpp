#pragma once
// The bindings' descriptions of what the plugin's commands carry: the ticket records, the reminder
// model, GitHub's records, `ReadPathResult` and `GitHubIssueState`. Records are described from their
// libs/json declarations; each named type is entered once.
#include <api-client/records.hpp>
#include <apple-todo/reminder.hpp>
#include <github-issues/types.hpp>
#include <host/schema_types.hpp>
#include <ticket-interface/ticket.hpp>

#include "github_state.hpp"
#include "read_path.hpp"

// An enumeration of strings, named by its C++ name without the namespace.
#define TODO_DESCRIBE_ENUM(ns, Name, ...)                              \
  template <>                                                          \
  struct host::Describe<ns::Name> {                                    \
    static host::TypeDesc describe(host::TypeRegistry& types) {        \
      return types.add({#Name, host::StringEnum{{__VA_ARGS__}}, ""}); \
    }                                                                  \
  };


// Ticket records.
TODO_DESCRIBE_ENUM(ticket_interface, TicketProviderType, "github", "linear")
TODO_DESCRIBE_ENUM(ticket_interface, TicketKind, "issue", "pull_request")
TODO_DESCRIBE_ENUM(ticket_interface, TicketState, "backlog", "open", "in_progress", "done", "closed")
TODO_DESCRIBE_ENUM(ticket_interface, TicketPriority, "urgent", "high", "medium", "low", "none")
HOST_DESCRIBE_WITH(ticket_interface::PersonRef, describe_record)
HOST_DESCRIBE_WITH(ticket_interface::LabelRef, describe_record)
template <>
struct host::Describe<ticket_interface::CollectionRef> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    return host::describe_record<ticket_interface::CollectionRef>(
        types, {{"name", R"( Display name. GitHub: "owner/repo", Linear: team name.)"},
                {"key", R"( Short identifier. GitHub: "owner/repo", Linear: team key (e.g., "ENG").)"}});
  }
};
HOST_DESCRIBE_WITH(ticket_interface::PullRequestDetail, describe_record)
template <>
struct host::Describe<ticket_interface::TicketSummary> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    return host::describe_record<ticket_interface::TicketSummary>(
        types, {{"id", " Provider-specific unique ID."},
                {"number", " Numeric identifier (GitHub: number, Linear: number)."},
                {"state_detail", R"( Provider's original state string for display (e.g. "In Review", "merged").)"},
                {"created_at", " ISO 8601."},
                {"updated_at", " ISO 8601."},
                {"closed_at", " ISO 8601."},
                {"pull_request", " Present only when kind == PullRequest."},
                {"raw", " Raw provider JSON for forward compatibility."}});
  }
};
HOST_DESCRIBE_WITH(api_client::TicketPage, describe_record)
HOST_DESCRIBE_WITH(api_client::CollectionPage, describe_record)

// The reminder model.
TODO_DESCRIBE_ENUM(apple_todo, ReminderPriority, "None", "High", "Medium", "Low")
TODO_DESCRIBE_ENUM(apple_todo, CalendarType, "Local", "CalDav", "Exchange", "Subscription", "Birthday")
TODO_DESCRIBE_ENUM(apple_todo, CalendarSourceType, "Local", "Exchange", "CalDav", "MobileMe", "Subscribed", "Birthdays")
TODO_DESCRIBE_ENUM(apple_todo, AlarmProximity, "None", "Enter", "Leave")
TODO_DESCRIBE_ENUM(apple_todo, AlarmType, "Display", "Audio", "Procedure", "Email")
TODO_DESCRIBE_ENUM(apple_todo, Weekday, "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday")
TODO_DESCRIBE_ENUM(apple_todo, RecurrenceFrequency, "Daily", "Weekly", "Monthly", "Yearly")
// The recurrence rules' narrow integers are numbers to the front end.
template <>
struct host::Describe<std::int8_t> {
  static host::TypeDesc describe(host::TypeRegistry&) { return host::TypeDesc::of(host::TypeDesc::Kind::i32); }
};
template <>
struct host::Describe<std::int16_t> {
  static host::TypeDesc describe(host::TypeRegistry&) { return host::TypeDesc::of(host::TypeDesc::Kind::i32); }
};
// Timestamps, dates and times of day cross as text.
template <>
struct host::Describe<apple_todo::Timestamp> {
  static host::TypeDesc describe(host::TypeRegistry&) { return host::TypeDesc::of(host::TypeDesc::Kind::string); }
};
template <>
struct host::Describe<json::Date> {
  static host::TypeDesc describe(host::TypeRegistry&) { return host::TypeDesc::of(host::TypeDesc::Kind::string); }
};
template <>
struct host::Describe<apple_todo::TimeOfDay> {
  static host::TypeDesc describe(host::TypeRegistry&) { return host::TypeDesc::of(host::TypeDesc::Kind::string); }
};
HOST_DESCRIBE_WITH(apple_todo::ReminderListRef, describe_record)
HOST_DESCRIBE_WITH(apple_todo::CalendarColor, describe_record)
HOST_DESCRIBE_WITH(apple_todo::CalendarSource, describe_record)
HOST_DESCRIBE_WITH(apple_todo::ReminderList, describe_record)
HOST_DESCRIBE_WITH(apple_todo::DateComponents, describe_record)
HOST_DESCRIBE_WITH(apple_todo::GeoLocation, describe_record)
HOST_DESCRIBE_WITH(apple_todo::StructuredLocation, describe_record)
HOST_DESCRIBE_WITH(apple_todo::Alarm, describe_record)
HOST_DESCRIBE_WITH(apple_todo::RecurrenceDayOfWeek, describe_record)
HOST_DESCRIBE_WITH(apple_todo::RecurrenceRule, describe_record)
HOST_DESCRIBE_WITH(apple_todo::Reminder, describe_record)
HOST_DESCRIBE_WITH(apple_todo::ReminderFilter, describe_record)
HOST_DESCRIBE_WITH(apple_todo::CreateReminderInput, describe_record)
HOST_DESCRIBE_WITH(apple_todo::ReminderIdentifierInput, describe_record)
template <>
struct host::Describe<apple_todo::RecurrenceEnd> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    return types.add({"RecurrenceEnd",
                      host::ExternalUnion{{{"Count", host::TypeDesc::of(host::TypeDesc::Kind::u32)},
                                           {"Until", host::TypeDesc::of(host::TypeDesc::Kind::string)}}},
                      ""});
  }
};
// "All" is also read as {"All": null}, the form the bindings send.
template <>
struct host::Describe<apple_todo::ReminderFilterKind> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    const auto bound = host::TypeDesc::wrap(host::TypeDesc::Kind::optional, host::TypeDesc::of(host::TypeDesc::Kind::string));
    const auto range = types.add({"ReminderFilterRange", host::Record{{{"from", bound}, {"to", bound}}}, ""});
    return types.add({"ReminderFilterKind",
                      host::ExternalUnion{{{"All", host::TypeDesc::of(host::TypeDesc::Kind::null)},
                                           {"Incomplete", range},
                                           {"Completed", range}}},
                      ""});
  }
};

// GitHub's records.
HOST_DESCRIBE_WITH(github_issues::User, describe_record)
HOST_DESCRIBE_WITH(github_issues::Label, describe_record)
HOST_DESCRIBE_WITH(github_issues::Milestone, describe_record)
HOST_DESCRIBE_WITH(github_issues::IssuePullRequest, describe_record)
HOST_DESCRIBE_WITH(github_issues::IssueComment, describe_record)
HOST_DESCRIBE_WITH(github_issues::Issue, describe_record)
TODO_DESCRIBE_ENUM(todo_plugin, GitHubIssueState, "Open", "Closed", "Merged")

// {kind: "collections", data: CollectionPage} | ...
template <>
struct host::Describe<todo_plugin::ReadPathResult> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    using Kind = host::TypeDesc::Kind;
    auto variant = [&](const char* kind, host::TypeDesc data) {
      return std::pair<std::string, std::vector<host::RecordField>>{kind, {{"data", std::move(data), false}}};
    };
    host::InternalUnion shape{
        "kind",
        {variant("reminder_lists", host::TypeDesc::wrap(Kind::array, host::describe<apple_todo::ReminderList>(types))),
         variant("reminders", host::TypeDesc::wrap(Kind::array, host::describe<apple_todo::Reminder>(types))),
         variant("collections", host::describe<api_client::CollectionPage>(types)),
         variant("tickets", host::describe<api_client::TicketPage>(types))}};
    return types.add({"ReadPathResult", std::move(shape), ""});
  }
};

#undef TODO_DESCRIBE_ENUM
