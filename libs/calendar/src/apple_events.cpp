#include "calendar/apple_events.hpp"

#include <algorithm>
#include <map>
#include <memory>

#include <unicode/timezone.h>
#include <unicode/ucal.h>
#include <unicode/unistr.h>

#include "calendar/meeting_link.hpp"
#include "raw_text.hpp"

namespace calendar {

namespace ci = calendar_interface;
using namespace std::chrono;

namespace {

// Seconds since 2001-01-01T00:00:00Z, sub-seconds dropped.
std::string occurrence_seconds(const json::UtcDateTime& at) {
  constexpr sys_seconds kReference = sys_days(2001y / January / 1);
  return std::to_string(duration_cast<seconds>(at.value - kReference).count());
}

std::string recurrence_id_suffix(const json::UtcDateTime& at) { return "/RID=" + occurrence_seconds(at); }

std::unique_ptr<icu::TimeZone> known_zone(const std::optional<std::string>& name) {
  if (!name) return nullptr;
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(*name)));
  icu::UnicodeString id;
  if (!zone || zone->getID(id) == icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID)) return nullptr;
  return zone;
}

// The calendar date of the instant in `zone`.
std::string date_in(const icu::TimeZone& zone, const json::UtcDateTime& at) {
  std::int32_t raw = 0;
  std::int32_t dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  const auto ms = duration_cast<milliseconds>(at.value.time_since_epoch()).count();
  zone.getOffset(static_cast<UDate>(ms), false, raw, dst, status);
  if (U_FAILURE(status)) raw = dst = 0;
  return json::format_date(json::Date{year_month_day{floor<days>(at.value + milliseconds(raw + dst))}});
}

// The date in the item's zone when it is a known one, else in this computer's zone.
std::string zone_date(const AppleEvent& event, const json::UtcDateTime& at) {
  if (auto zone = known_zone(event.time_zone)) return date_in(*zone, at);
  std::unique_ptr<icu::TimeZone> local(icu::TimeZone::createDefault());
  return date_in(*local, at);
}

void sort_unique(std::vector<std::string>& values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
}

ci::EventAttendee attendee_of(const AppleParticipant& p) {
  using S = AppleParticipantStatus;
  using R = AppleParticipantRole;
  ci::EventAttendee out{.name = p.name, .email = p.email, .is_current_user = p.is_current_user};
  switch (p.status) {
    case S::Accepted:
    case S::Delegated:
    case S::Completed:
    case S::InProgress: out.status = ci::AttendeeStatus::accepted; break;
    case S::Tentative: out.status = ci::AttendeeStatus::tentative; break;
    case S::Declined: out.status = ci::AttendeeStatus::declined; break;
    default: out.status = ci::AttendeeStatus::pending;
  }
  switch (p.role) {
    case R::Optional: out.role = ci::AttendeeRole::optional; break;
    case R::Chair: out.role = ci::AttendeeRole::chair; break;
    case R::NonParticipant: out.role = ci::AttendeeRole::nonparticipant; break;
    default: out.role = ci::AttendeeRole::required;
  }
  return out;
}

ci::CalendarEvent event_of(const AppleEvent& event) {
  ci::CalendarEvent out{.provider = ci::CalendarProviderType::apple};
  std::tie(out.id, out.legacy_ids) = apple_event_identity(event);
  out.calendar_id = event.calendar.id;
  out.external_id = event.external_identifier;
  out.title = event.title;
  out.description = event.notes;
  out.location = event.location;
  out.url = event.url;
  out.meeting_link = event.location ? extract_meeting_link(*event.location) : std::nullopt;
  if (!out.meeting_link && event.notes) out.meeting_link = extract_meeting_link(*event.notes);
  out.started_at = json::format_date_time(event.start_date.value, 0, "+00:00");
  out.ended_at = json::format_date_time(event.end_date.value, 0, "+00:00");
  out.timezone = event.time_zone;
  out.is_all_day = event.is_all_day;
  out.status = event.status == AppleEventStatus::Tentative  ? ci::EventStatus::tentative
               : event.status == AppleEventStatus::Canceled ? ci::EventStatus::cancelled
                                                            : ci::EventStatus::confirmed;
  if (event.organizer) out.organizer = ci::EventPerson{event.organizer->name, event.organizer->email, event.organizer->is_current_user};
  for (const auto& attendee : event.attendees) out.attendees.push_back(attendee_of(attendee));
  out.has_recurrence_rules = event.has_recurrence_rules;
  if (event.has_recurrence_rules || event.is_detached) {
    if (event.recurrence) out.recurring_event_id = strip_recurrence_id_suffix(event.recurrence->series_identifier, event);
    else if (!event.external_identifier.empty()) out.recurring_event_id = strip_recurrence_id_suffix(event.external_identifier, event);
    else if (!event.calendar_item_identifier.empty())
      out.recurring_event_id = strip_recurrence_id_suffix(event.calendar_item_identifier, event);
  }
  out.raw = detail::raw_text(event);
  return out;
}

// What decides which of two items of one identity stays.
struct MergeKey {
  std::optional<json::UtcDateTime> last_modified;
  bool detached = false;
  bool cancelled = false;
  std::string event_identifier;

  bool replaced_by(const MergeKey& next) const {
    if (next.detached != detached) return next.detached;
    if (next.last_modified != last_modified) return !last_modified || (next.last_modified && next.last_modified->value > last_modified->value);
    if (next.cancelled != cancelled) return next.cancelled;
    return next.event_identifier > event_identifier;
  }
};

}  // namespace

std::string strip_recurrence_id_suffix(const std::string& identifier, const AppleEvent& event) {
  if (!(event.has_recurrence_rules || event.is_detached) || !event.occurrence_date) return identifier;
  const auto suffix = recurrence_id_suffix(*event.occurrence_date);
  if (!identifier.ends_with(suffix)) return identifier;
  return identifier.substr(0, identifier.size() - suffix.size());
}

std::pair<std::string, std::vector<std::string>> apple_event_identity(const AppleEvent& event) {
  std::string base = event.event_identifier;
  if (event.has_recurrence_rules) base += ":" + zone_date(event, event.occurrence_date.value_or(event.start_date));
  if (!event.occurrence_date && (event.has_recurrence_rules || event.is_detached)) return {base, {}};

  std::optional<json::UtcDateTime> occurrence;
  if (event.has_recurrence_rules || event.is_detached) occurrence = event.occurrence_date;

  std::string kind;
  std::string key;
  if (!event.external_identifier.empty()) kind = "uid", key = event.external_identifier;
  else if (!event.calendar_item_identifier.empty()) kind = "local", key = event.calendar_item_identifier;
  else return {base, {}};

  nlohmann::json occurrence_text = nullptr;
  if (occurrence) {
    if (event.is_all_day) {
      auto zone = known_zone(event.time_zone);
      occurrence_text = zone ? date_in(*zone, *occurrence) : json::format_date(json::Date{year_month_day{floor<days>(occurrence->value)}});
    } else {
      occurrence_text = json::format_date_time(floor<seconds>(occurrence->value));
    }
  }
  const auto identity =
      "apple:v1:" + nlohmann::json::array({event.calendar.id, kind, strip_recurrence_id_suffix(key, event), occurrence_text}).dump();

  std::vector<std::string> legacy = {base};
  if (occurrence) {
    const auto suffix = recurrence_id_suffix(*occurrence);
    const bool had_suffix = event.event_identifier.ends_with(suffix);
    const std::string bare = had_suffix ? event.event_identifier.substr(0, event.event_identifier.size() - suffix.size())
                                        : event.event_identifier;
    if (had_suffix || !event.is_detached) {
      const auto date = zone_date(event, *occurrence);
      legacy.push_back(bare + ":" + date);
      legacy.push_back(bare + suffix);
      legacy.push_back(bare + suffix + ":" + date);
    }
  }
  sort_unique(legacy);
  return {identity, legacy};
}

std::vector<ci::CalendarEvent> map_apple_events(std::vector<AppleEvent> events) {
  std::map<std::string, std::pair<ci::CalendarEvent, MergeKey>> merged;
  for (const auto& event : events) {
    auto mapped = event_of(event);
    MergeKey key{event.last_modified_date, event.is_detached, event.status == AppleEventStatus::Canceled, event.event_identifier};
    auto found = merged.find(mapped.id);
    if (found == merged.end()) {
      auto id = mapped.id;
      merged.emplace(std::move(id), std::pair(std::move(mapped), std::move(key)));
      continue;
    }
    auto& [stored, stored_key] = found->second;
    std::vector<std::string> legacy = stored.legacy_ids;
    legacy.insert(legacy.end(), mapped.legacy_ids.begin(), mapped.legacy_ids.end());
    sort_unique(legacy);
    if (stored_key.replaced_by(key)) {
      stored = std::move(mapped);
      stored_key = std::move(key);
    }
    stored.legacy_ids = std::move(legacy);
  }
  std::vector<ci::CalendarEvent> out;
  out.reserve(merged.size());
  for (auto& [id, entry] : merged) out.push_back(std::move(entry.first));
  return out;
}

}  // namespace calendar
