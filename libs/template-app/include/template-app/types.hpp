#pragma once
// Records that several prompts share. Every record reads from a JSON object (unknown members skipped,
// optional members absent or null) or from an array of its members in declaration order.
#include <json/schema.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace template_app {

struct Event {
  std::string name;
};
constexpr auto json_schema(json::tag<Event>) { return json::record<Event>("Event", json::field("name", &Event::name)); }

struct Session {
  std::optional<std::string> title;
  std::optional<std::string> started_at;
  std::optional<std::string> ended_at;
  std::optional<Event> event;
};
constexpr auto json_schema(json::tag<Session>) {
  return json::record<Session>("Session", json::field("title", &Session::title),
                               json::field("startedAt", &Session::started_at),
                               json::field("endedAt", &Session::ended_at), json::field("event", &Session::event));
}

struct Participant {
  std::string name;
  std::optional<std::string> job_title;
};
constexpr auto json_schema(json::tag<Participant>) {
  return json::record<Participant>("Participant", json::field("name", &Participant::name),
                                   json::field("jobTitle", &Participant::job_title));
}

struct Segment {
  std::string text;
  std::string speaker;
};
constexpr auto json_schema(json::tag<Segment>) {
  return json::record<Segment>("Segment", json::field("text", &Segment::text), json::field("speaker", &Segment::speaker));
}

struct Transcript {
  std::vector<Segment> segments;
  std::optional<std::uint64_t> started_at;
  std::optional<std::uint64_t> ended_at;
};
constexpr auto json_schema(json::tag<Transcript>) {
  return json::record<Transcript>("Transcript", json::field("segments", &Transcript::segments),
                                  json::field("startedAt", &Transcript::started_at),
                                  json::field("endedAt", &Transcript::ended_at));
}

struct TemplateSection {
  std::string title;
  std::optional<std::string> description;
};
constexpr auto json_schema(json::tag<TemplateSection>) {
  return json::record<TemplateSection>("TemplateSection", json::field("title", &TemplateSection::title),
                                       json::field("description", &TemplateSection::description));
}

struct EnhanceTemplate {
  std::string title;
  std::optional<std::string> description;
  std::vector<TemplateSection> sections;
};
constexpr auto json_schema(json::tag<EnhanceTemplate>) {
  return json::record<EnhanceTemplate>("EnhanceTemplate", json::field("title", &EnhanceTemplate::title),
                                       json::field("description", &EnhanceTemplate::description),
                                       json::field("sections", &EnhanceTemplate::sections));
}

}  // namespace template_app
