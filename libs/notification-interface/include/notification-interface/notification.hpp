#pragma once
// The record every notification of the app is described by, with its vocabulary: where it comes from
// (`NotificationSource`), which icon it shows, the people and details of a calendar event, a footer and
// the style of its main action. The front end sends it as the argument of `show_notification`, so its
// JSON form is a contract with the front end: each record reads from an object (unknown keys skipped,
// a repeated key refused, absent and null alike for optional fields) or from an array of its fields in
// declaration order; each tagged union from an object whose "type" stands anywhere or from an array
// led by the tag. Only `NotificationSource` is ever written back.
#include <json/codec.hpp>
#include <json/schema.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace notification_interface {

// Whole seconds and the nanoseconds below one second. Read from {"secs", "nanos"} or [secs, nanos];
// nanoseconds of a second or more are carried into the seconds ("overflow deserializing Duration"
// past the largest second count).
struct Duration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;
  bool operator==(const Duration&) const = default;
};

// A participant's answer; its JSON strings are capitalised ("Accepted", "Maybe", "Declined").
enum class ParticipantStatus { Accepted, Maybe, Declined };
constexpr auto json_schema(json::tag<ParticipantStatus>) {
  return json::string_enum<ParticipantStatus>({{"Accepted", ParticipantStatus::Accepted},
                                               {"Maybe", ParticipantStatus::Maybe},
                                               {"Declined", ParticipantStatus::Declined}});
}

enum class NotificationActionVariant { Default, Destructive };
constexpr auto json_schema(json::tag<NotificationActionVariant>) {
  return json::string_enum<NotificationActionVariant>(
      {{"default", NotificationActionVariant::Default}, {"destructive", NotificationActionVariant::Destructive}});
}

struct Participant {
  std::optional<std::string> name;
  std::string email;
  ParticipantStatus status = ParticipantStatus::Accepted;
  bool operator==(const Participant&) const = default;
};
constexpr auto json_schema(json::tag<Participant>) {
  return json::record<Participant>("Participant", json::field("name", &Participant::name),
                                   json::field("email", &Participant::email), json::field("status", &Participant::status));
}

struct EventDetails {
  std::string what;  // the event's title, shown in place of the notification's title when not empty
  std::optional<std::string> timezone;
  std::optional<std::string> location;
  bool operator==(const EventDetails&) const = default;
};
constexpr auto json_schema(json::tag<EventDetails>) {
  return json::record<EventDetails>("EventDetails", json::field("what", &EventDetails::what),
                                    json::field("timezone", &EventDetails::timezone),
                                    json::field("location", &EventDetails::location));
}

// The elements an overlay icon is made of, tagged by "type".
namespace asset {
struct AppIcon {
  bool operator==(const AppIcon&) const = default;
};
struct Calendar {
  bool operator==(const Calendar&) const = default;
};
struct SystemSymbol {
  std::string name;
  bool operator==(const SystemSymbol&) const = default;
};
struct BundleId {
  std::string bundle_id;
  bool operator==(const BundleId&) const = default;
};
struct Path {
  std::string path;
  bool operator==(const Path&) const = default;
};
constexpr auto json_schema(json::tag<AppIcon>) { return json::record<AppIcon>("variant NotificationIconAsset::AppIcon"); }
constexpr auto json_schema(json::tag<Calendar>) { return json::record<Calendar>("variant NotificationIconAsset::Calendar"); }
constexpr auto json_schema(json::tag<SystemSymbol>) {
  return json::record<SystemSymbol>("variant NotificationIconAsset::SystemSymbol", json::field("name", &SystemSymbol::name));
}
constexpr auto json_schema(json::tag<BundleId>) {
  return json::record<BundleId>("variant NotificationIconAsset::BundleId", json::field("bundle_id", &BundleId::bundle_id));
}
constexpr auto json_schema(json::tag<Path>) {
  return json::record<Path>("variant NotificationIconAsset::Path", json::field("path", &Path::path));
}
}  // namespace asset

struct NotificationIconAsset
    : std::variant<asset::AppIcon, asset::Calendar, asset::SystemSymbol, asset::BundleId, asset::Path> {
  using variant::variant;
};
constexpr auto json_schema(json::tag<NotificationIconAsset>) {
  return json::internally_tagged<NotificationIconAsset>(
      "NotificationIconAsset", "type", json::alternative<asset::AppIcon>("app_icon"),
      json::alternative<asset::Calendar>("calendar"),
      json::alternative<asset::SystemSymbol>("system_symbol"), json::alternative<asset::BundleId>("bundle_id"),
      json::alternative<asset::Path>("path"));
}

// Which icon a notification shows, tagged by "type".
namespace icon {
struct Hidden {
  bool operator==(const Hidden&) const = default;
};
struct BundleId {
  std::string bundle_id;
  bool operator==(const BundleId&) const = default;
};
struct SystemSymbol {
  std::string name;
  bool operator==(const SystemSymbol&) const = default;
};
struct Path {
  std::string path;
  bool operator==(const Path&) const = default;
};
struct Overlay {
  NotificationIconAsset base;
  NotificationIconAsset badge;
  bool operator==(const Overlay&) const = default;
};
constexpr auto json_schema(json::tag<Hidden>) { return json::record<Hidden>("variant NotificationIcon::Hidden"); }
constexpr auto json_schema(json::tag<BundleId>) {
  return json::record<BundleId>("variant NotificationIcon::BundleId", json::field("bundle_id", &BundleId::bundle_id));
}
constexpr auto json_schema(json::tag<SystemSymbol>) {
  return json::record<SystemSymbol>("variant NotificationIcon::SystemSymbol", json::field("name", &SystemSymbol::name));
}
constexpr auto json_schema(json::tag<Path>) {
  return json::record<Path>("variant NotificationIcon::Path", json::field("path", &Path::path));
}
constexpr auto json_schema(json::tag<Overlay>) {
  return json::record<Overlay>("variant NotificationIcon::Overlay", json::field("base", &Overlay::base),
                               json::field("badge", &Overlay::badge));
}
}  // namespace icon

struct NotificationIcon : std::variant<icon::Hidden, icon::BundleId, icon::SystemSymbol, icon::Path, icon::Overlay> {
  using variant::variant;

  // The icon an application identifier names: none for "" and "pid:<n>"; a path for "/...", "~/...",
  // "~\...", "\\..." and "C:\..." or "c:/..."; the identifier itself otherwise.
  static std::optional<NotificationIcon> from_app_id(std::string_view app_id);
};
constexpr auto json_schema(json::tag<NotificationIcon>) {
  return json::internally_tagged<NotificationIcon>(
      "NotificationIcon", "type", json::alternative<icon::Hidden>("hidden"), json::alternative<icon::BundleId>("bundle_id"),
      json::alternative<icon::SystemSymbol>("system_symbol"), json::alternative<icon::Path>("path"),
      json::alternative<icon::Overlay>("overlay"));
}

struct NotificationFooter {
  std::string text;
  std::string action_label;  // "actionLabel" on the wire
  std::optional<NotificationIcon> icon;
  bool operator==(const NotificationFooter&) const = default;
};
constexpr auto json_schema(json::tag<NotificationFooter>) {
  return json::record<NotificationFooter>("NotificationFooter", json::field("text", &NotificationFooter::text),
                                          json::field("actionLabel", &NotificationFooter::action_label),
                                          json::field("icon", &NotificationFooter::icon));
}

// What a notification is about, tagged by "type"; reported back with the user's actions on it.
namespace source {
struct CalendarEvent {
  std::string event_id;
  bool operator==(const CalendarEvent&) const = default;
};
struct Session {
  std::string session_id;
  bool operator==(const Session&) const = default;
};
struct MicDetected {
  std::vector<std::string> app_names;
  std::vector<std::string> app_ids;    // absent: empty (null refused)
  std::vector<std::string> event_ids;  // absent: empty (null refused)
  bool operator==(const MicDetected&) const = default;
};
constexpr auto json_schema(json::tag<CalendarEvent>) {
  return json::record<CalendarEvent>("variant NotificationSource::CalendarEvent",
                                     json::field("event_id", &CalendarEvent::event_id));
}
constexpr auto json_schema(json::tag<Session>) {
  return json::record<Session>("variant NotificationSource::Session", json::field("session_id", &Session::session_id));
}
constexpr auto json_schema(json::tag<MicDetected>) {
  return json::record<MicDetected>("variant NotificationSource::MicDetected",
                                   json::field("app_names", &MicDetected::app_names),
                                   json::field("app_ids", &MicDetected::app_ids).or_default(),
                                   json::field("event_ids", &MicDetected::event_ids).or_default());
}
}  // namespace source

struct NotificationSource : std::variant<source::CalendarEvent, source::Session, source::MicDetected> {
  using variant::variant;

  // CalendarEvent: the app icon with a calendar badge; Session: none; MicDetected: the first icon
  // an entry of `app_ids` names.
  std::optional<NotificationIcon> default_icon() const;
};
constexpr auto json_schema(json::tag<NotificationSource>) {
  return json::internally_tagged<NotificationSource>(
      "NotificationSource", "type", json::alternative<source::CalendarEvent>("calendar_event"),
      json::alternative<source::Session>("session"), json::alternative<source::MicDetected>("mic_detected"));
}

struct Notification {
  std::optional<std::string> key;  // de-duplicates repeats and keeps the source for the user's actions
  std::string title;
  std::string message;
  std::optional<Duration> timeout;
  std::optional<NotificationSource> source;
  std::optional<std::int64_t> start_time;  // seconds since 1970 of the announced event
  std::optional<std::vector<Participant>> participants;
  std::optional<EventDetails> event_details;
  std::optional<std::string> action_label;  // none (and no options): "Open Brevanto"
  std::optional<NotificationActionVariant> action_variant;
  std::optional<std::vector<std::string>> options;  // choices in place of the main action
  std::optional<NotificationFooter> footer;
  std::optional<NotificationIcon> icon;  // none: the source's default icon
  bool operator==(const Notification&) const = default;
};
constexpr auto json_schema(json::tag<Notification>) {
  return json::record<Notification>(
      "Notification", json::field("key", &Notification::key), json::field("title", &Notification::title),
      json::field("message", &Notification::message), json::field("timeout", &Notification::timeout),
      json::field("source", &Notification::source), json::field("start_time", &Notification::start_time),
      json::field("participants", &Notification::participants),
      json::field("event_details", &Notification::event_details),
      json::field("action_label", &Notification::action_label),
      json::field("action_variant", &Notification::action_variant), json::field("options", &Notification::options),
      json::field("footer", &Notification::footer), json::field("icon", &Notification::icon));
}

// How back-end code makes a record: title and message are given up front; `build` fills in the
// source's default icon when no icon was set (a set Hidden stays).
class NotificationBuilder {
 public:
  NotificationBuilder(std::string title, std::string message) {
    record_.title = std::move(title);
    record_.message = std::move(message);
  }
  NotificationBuilder& key(std::string value) { return set(record_.key, std::move(value)); }
  NotificationBuilder& timeout(Duration value) { return set(record_.timeout, value); }
  NotificationBuilder& source(NotificationSource value) { return set(record_.source, std::move(value)); }
  NotificationBuilder& start_time(std::int64_t value) { return set(record_.start_time, value); }
  NotificationBuilder& participants(std::vector<Participant> value) { return set(record_.participants, std::move(value)); }
  NotificationBuilder& event_details(EventDetails value) { return set(record_.event_details, std::move(value)); }
  NotificationBuilder& action_label(std::string value) { return set(record_.action_label, std::move(value)); }
  NotificationBuilder& action_variant(NotificationActionVariant value) { return set(record_.action_variant, value); }
  NotificationBuilder& options(std::vector<std::string> value) { return set(record_.options, std::move(value)); }
  NotificationBuilder& footer(NotificationFooter value) { return set(record_.footer, std::move(value)); }
  NotificationBuilder& icon(NotificationIcon value) { return set(record_.icon, std::move(value)); }
  Notification build();  // consumes the builder

 private:
  template <class T, class V>
  NotificationBuilder& set(std::optional<T>& field, V&& value) {
    field = std::forward<V>(value);
    return *this;
  }
  Notification record_;
};

}  // namespace notification_interface

template <>
struct json::Codec<notification_interface::Duration> {
  struct Raw {
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0;
  };
  static constexpr auto kRawSchema =
      json::record<Raw>("Duration", json::field("secs", &Raw::secs), json::field("nanos", &Raw::nanos));

  template <class Src>
  static bool read(Src& src, notification_interface::Duration& out) {
    Raw raw;
    if (!detail::read_schema(kRawSchema, src, raw)) return false;
    constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;
    const std::uint64_t carried = raw.nanos / kNanosPerSecond;
    if (raw.secs > UINT64_MAX - carried) return src.fail("overflow deserializing Duration");
    out.secs = raw.secs + carried;
    out.nanos = raw.nanos % kNanosPerSecond;
    return true;
  }
  template <class Out>
  static void write(Out& out, const notification_interface::Duration& value) {
    detail::write_schema(kRawSchema, out, Raw{value.secs, value.nanos});
  }
};
