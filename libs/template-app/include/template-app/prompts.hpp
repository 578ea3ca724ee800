#pragma once
// The input records of the built-in prompts and their renderers. Each renderer appends its prompt to
// `out`; the system prompts print `date` (today's UTC date) and the language name.
#include "template-app/types.hpp"

#include <expected>
#include <string>

namespace template_app {

#define TEMPLATE_APP_LANGUAGE_RECORD(Name)                                                        \
  struct Name {                                                                                   \
    std::optional<std::string> language;                                                          \
  };                                                                                              \
  constexpr auto json_schema(json::tag<Name>) {                                                   \
    return json::record<Name>(#Name, json::field("language", &Name::language));                   \
  }
TEMPLATE_APP_LANGUAGE_RECORD(ActivityCaptureSystem)
TEMPLATE_APP_LANGUAGE_RECORD(DailySummarySystem)
TEMPLATE_APP_LANGUAGE_RECORD(TitleSystem)
TEMPLATE_APP_LANGUAGE_RECORD(ChatSystem)
TEMPLATE_APP_LANGUAGE_RECORD(TranscriptPatchSystem)
#undef TEMPLATE_APP_LANGUAGE_RECORD

// ---- activity capture ----
struct ActivityCaptureUser {
  std::string app_name;
  std::optional<std::string> window_title;
  std::string reason;
  std::string fingerprint;
};
constexpr auto json_schema(json::tag<ActivityCaptureUser>) {
  return json::record<ActivityCaptureUser>(
      "ActivityCaptureUser", json::field("appName", &ActivityCaptureUser::app_name),
      json::field("windowTitle", &ActivityCaptureUser::window_title), json::field("reason", &ActivityCaptureUser::reason),
      json::field("fingerprint", &ActivityCaptureUser::fingerprint));
}
void render_activity_capture_system(const ActivityCaptureSystem& in, const std::string& date, std::string& out);
void render_activity_capture_user(std::string& out);

// ---- daily summary ----
struct DailySummaryStats {
  std::uint32_t signal_count = 0;
  std::uint32_t screenshot_count = 0;
  std::uint32_t analysis_count = 0;
  std::uint32_t unique_app_count = 0;
  std::optional<std::string> first_signal;
  std::optional<std::string> last_signal;
};
constexpr auto json_schema(json::tag<DailySummaryStats>) {
  using S = DailySummaryStats;
  return json::record<S>("DailySummaryStats", json::field("signalCount", &S::signal_count),
                         json::field("screenshotCount", &S::screenshot_count),
                         json::field("analysisCount", &S::analysis_count),
                         json::field("uniqueAppCount", &S::unique_app_count), json::field("firstSignal", &S::first_signal),
                         json::field("lastSignal", &S::last_signal));
}
struct DailySummaryAppStat {
  std::string app_name;
  std::uint32_t count = 0;
};
constexpr auto json_schema(json::tag<DailySummaryAppStat>) {
  return json::record<DailySummaryAppStat>("DailySummaryAppStat", json::field("appName", &DailySummaryAppStat::app_name),
                                           json::field("count", &DailySummaryAppStat::count));
}
struct DailySummaryAnalysis {
  std::string time;
  std::string app_name;
  std::optional<std::string> window_title;
  std::string reason;
  std::string summary;
};
constexpr auto json_schema(json::tag<DailySummaryAnalysis>) {
  using A = DailySummaryAnalysis;
  return json::record<A>("DailySummaryAnalysis", json::field("time", &A::time), json::field("appName", &A::app_name),
                         json::field("windowTitle", &A::window_title), json::field("reason", &A::reason),
                         json::field("summary", &A::summary));
}
struct DailySummaryUser {
  std::string date;
  std::optional<std::string> timezone;
  DailySummaryStats stats;
  std::vector<DailySummaryAppStat> top_apps;
  std::vector<DailySummaryAnalysis> analyses;
  std::uint32_t total_analysis_count = 0;
  std::optional<std::string> existing_summary;
};
constexpr auto json_schema(json::tag<DailySummaryUser>) {
  using U = DailySummaryUser;
  return json::record<U>("DailySummaryUser", json::field("date", &U::date), json::field("timezone", &U::timezone),
                         json::field("stats", &U::stats), json::field("topApps", &U::top_apps),
                         json::field("analyses", &U::analyses), json::field("totalAnalysisCount", &U::total_analysis_count),
                         json::field("existingSummary", &U::existing_summary));
}
void render_daily_summary_system(const DailySummarySystem& in, const std::string& date, std::string& out);
void render_daily_summary_user(const DailySummaryUser& in, std::string& out);

// ---- enhance ----
struct EnhanceSystem {
  std::optional<std::string> language;
  std::string format_override;
};
constexpr auto json_schema(json::tag<EnhanceSystem>) {
  return json::record<EnhanceSystem>("EnhanceSystem", json::field("language", &EnhanceSystem::language),
                                     json::field("formatOverride", &EnhanceSystem::format_override));
}
struct EnhanceUser {
  Session session;
  std::vector<Participant> participants;
  std::optional<EnhanceTemplate> template_;
  std::vector<Transcript> transcripts;
  std::string pre_meeting_memo;
  std::string post_meeting_memo;
};
constexpr auto json_schema(json::tag<EnhanceUser>) {
  using U = EnhanceUser;
  return json::record<U>("EnhanceUser", json::field("session", &U::session), json::field("participants", &U::participants),
                         json::field("template", &U::template_), json::field("transcripts", &U::transcripts),
                         json::field("preMeetingMemo", &U::pre_meeting_memo),
                         json::field("postMeetingMemo", &U::post_meeting_memo));
}
struct TemplateError;
std::expected<std::string, TemplateError> render_enhance_system(const EnhanceSystem& in, const std::string& date);
void render_enhance_user(const EnhanceUser& in, std::string& out);
// The default format requirements (893 bytes, ending with a line break).
extern const std::string_view kDefaultFormatRequirements;
// The main enhance system template (2782 bytes).
extern const std::string_view kEnhanceSystemTemplate;

// ---- event contact ----
struct EventContactSystem {};
constexpr auto json_schema(json::tag<EventContactSystem>) { return json::record<EventContactSystem>("EventContactSystem"); }
struct EventContactCandidate {
  std::optional<std::string> name;
  std::optional<std::string> email;
  bool is_current_user = false;
  bool is_organizer = false;
};
constexpr auto json_schema(json::tag<EventContactCandidate>) {
  using C = EventContactCandidate;
  return json::record<C>("EventContactCandidate", json::field("name", &C::name), json::field("email", &C::email),
                         json::field("isCurrentUser", &C::is_current_user), json::field("isOrganizer", &C::is_organizer));
}
struct EventContactUser {
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::vector<EventContactCandidate> candidates;
};
constexpr auto json_schema(json::tag<EventContactUser>) {
  using U = EventContactUser;
  return json::record<U>("EventContactUser", json::field("title", &U::title), json::field("description", &U::description),
                         json::field("candidates", &U::candidates));
}
void render_event_contact_system(std::string& out);
void render_event_contact_user(const EventContactUser& in, std::string& out);

// ---- title ----
struct TitleUser {
  std::string enhanced_note;
};
constexpr auto json_schema(json::tag<TitleUser>) {
  return json::record<TitleUser>("TitleUser", json::field("enhancedNote", &TitleUser::enhanced_note));
}
void render_title_system(const TitleSystem& in, const std::string& date, std::string& out);
void render_title_user(const TitleUser& in, std::string& out);

// ---- chat ----
struct SessionContext {
  std::optional<std::string> title;
  std::optional<std::string> date;
  std::optional<std::string> raw_content;
  std::optional<std::string> enhanced_content;
  std::optional<std::string> meeting_chat;
  std::optional<Transcript> transcript;
  std::vector<Participant> participants;
  std::optional<Event> event;
};
constexpr auto json_schema(json::tag<SessionContext>) {
  using C = SessionContext;
  return json::record<C>("SessionContext", json::field("title", &C::title), json::field("date", &C::date),
                         json::field("rawContent", &C::raw_content), json::field("enhancedContent", &C::enhanced_content),
                         json::field("meetingChat", &C::meeting_chat), json::field("transcript", &C::transcript),
                         json::field("participants", &C::participants), json::field("event", &C::event));
}
struct ContextBlock {
  std::vector<SessionContext> contexts;
};
constexpr auto json_schema(json::tag<ContextBlock>) {
  return json::record<ContextBlock>("ContextBlock", json::field("contexts", &ContextBlock::contexts));
}
void render_chat_system(const ChatSystem& in, const std::string& date, std::string& out);
void render_session_context(const SessionContext& in, std::string& out);
void render_context_block(const ContextBlock& in, std::string& out);

// ---- tool ----
struct ToolSearchSessionItem {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> excerpt;
  float score = 0;
  std::optional<std::uint64_t> created_at;
  std::optional<SessionContext> session_context;
};
constexpr auto json_schema(json::tag<ToolSearchSessionItem>) {
  using I = ToolSearchSessionItem;
  return json::record<I>("ToolSearchSessionItem", json::field("id", &I::id), json::field("title", &I::title),
                         json::field("excerpt", &I::excerpt), json::field("score", &I::score),
                         json::field("createdAt", &I::created_at), json::field("sessionContext", &I::session_context));
}
struct ToolSearchSessions {
  std::string query;
  std::vector<ToolSearchSessionItem> results;
};
constexpr auto json_schema(json::tag<ToolSearchSessions>) {
  return json::record<ToolSearchSessions>("ToolSearchSessions", json::field("query", &ToolSearchSessions::query),
                                          json::field("results", &ToolSearchSessions::results));
}
void render_tool_search_sessions(const ToolSearchSessions& in, std::string& out);

// ---- transcript patch ----
struct TranscriptPatchUser {
  std::string transcript_json;
};
constexpr auto json_schema(json::tag<TranscriptPatchUser>) {
  return json::record<TranscriptPatchUser>("TranscriptPatchUser",
                                           json::field("transcriptJson", &TranscriptPatchUser::transcript_json));
}
void render_transcript_patch_system(const TranscriptPatchSystem& in, const std::string& date, std::string& out);
void render_transcript_patch_user(const TranscriptPatchUser& in, std::string& out);

}  // namespace template_app
