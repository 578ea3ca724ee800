#include "template-app/template.hpp"
#include "template-app/describe.hpp"
#include "template-app/text.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace template_app {

std::string TemplateError::to_string() const {
  switch (kind) {
    case Kind::compiled:
    case Kind::runtime: return message;
    case Kind::parse: return "parse error: " + message;
    case Kind::validation: {
      std::string report;
      if (!unknown_variables.empty()) report = fmt::format("unknown variables: {}", fmt::join(unknown_variables, ", "));
      if (!unknown_filters.empty()) {
        if (!report.empty()) report += "; ";
        report += fmt::format("unknown filters: {}", fmt::join(unknown_filters, ", "));
      }
      return "validation error: " + report;
    }
  }
  return message;
}

namespace {

// Size estimates: the fixed text plus an allowance per interpolation.
template <class F>
std::string compiled(std::size_t estimate, F&& write) {
  std::string out;
  out.reserve(estimate);
  write(out);
  return out;
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::expected<std::string, TemplateError> render_template(const Template& tpl, std::chrono::system_clock::time_point now) {
  return std::visit(
      Overloaded{
          [&](const ActivityCaptureSystem& in) -> std::expected<std::string, TemplateError> {
            return compiled(320, [&](std::string& out) { render_activity_capture_system(in, current_date(now), out); });
          },
          [&](const ActivityCaptureUser&) -> std::expected<std::string, TemplateError> {
            return compiled(200, [&](std::string& out) { render_activity_capture_user(out); });
          },
          [&](const DailySummarySystem& in) -> std::expected<std::string, TemplateError> {
            return compiled(1024, [&](std::string& out) { render_daily_summary_system(in, current_date(now), out); });
          },
          [&](const DailySummaryUser& in) -> std::expected<std::string, TemplateError> {
            return compiled(2048 + in.analyses.size() * 160,
                            [&](std::string& out) { render_daily_summary_user(in, out); });
          },
          [&](const EnhanceSystem& in) -> std::expected<std::string, TemplateError> {
            return render_enhance_system(in, current_date(now));
          },
          [&](const EnhanceUser& in) -> std::expected<std::string, TemplateError> {
            std::size_t estimate = 256 + in.pre_meeting_memo.size() + in.post_meeting_memo.size();
            for (const auto& t : in.transcripts) {
              for (const auto& s : t.segments) estimate += s.text.size() + s.speaker.size() + 4;
            }
            return compiled(estimate, [&](std::string& out) { render_enhance_user(in, out); });
          },
          [&](const EventContactSystem&) -> std::expected<std::string, TemplateError> {
            return compiled(1100, [&](std::string& out) { render_event_contact_system(out); });
          },
          [&](const EventContactUser& in) -> std::expected<std::string, TemplateError> {
            return compiled(256 + in.candidates.size() * 64, [&](std::string& out) { render_event_contact_user(in, out); });
          },
          [&](const TitleSystem& in) -> std::expected<std::string, TemplateError> {
            return compiled(420, [&](std::string& out) { render_title_system(in, current_date(now), out); });
          },
          [&](const TitleUser& in) -> std::expected<std::string, TemplateError> {
            return compiled(128 + in.enhanced_note.size(), [&](std::string& out) { render_title_user(in, out); });
          },
          [&](const ChatSystem& in) -> std::expected<std::string, TemplateError> {
            return compiled(1600, [&](std::string& out) { render_chat_system(in, current_date(now), out); });
          },
          [&](const ContextBlock& in) -> std::expected<std::string, TemplateError> {
            return compiled(64 + in.contexts.size() * 512, [&](std::string& out) { render_context_block(in, out); });
          },
          [&](const ToolSearchSessions& in) -> std::expected<std::string, TemplateError> {
            return compiled(64 + in.results.size() * 128, [&](std::string& out) { render_tool_search_sessions(in, out); });
          },
          [&](const TranscriptPatchSystem& in) -> std::expected<std::string, TemplateError> {
            return compiled(1500, [&](std::string& out) { render_transcript_patch_system(in, current_date(now), out); });
          },
          [&](const TranscriptPatchUser& in) -> std::expected<std::string, TemplateError> {
            return compiled(64 + in.transcript_json.size(), [&](std::string& out) { render_transcript_patch_user(in, out); });
          },
      },
      static_cast<const Template::variant&>(tpl));
}

std::string_view template_source(EditableTemplate which) {
  static constexpr std::string_view kEnhanceUserSource =
      "{%- import \"_macros.jinja\" as macros -%}\n\n# Context\n\n{{ macros::session_context_non_opt(s=session) }}\n"
      "{{- macros::participants_list(participants=participants) }}\n{% if !pre_meeting_memo.is_empty() %}\n\n"
      "# Pre-Meeting Notes\n\n{{ pre_meeting_memo }}\n{% endif %}\n{% if !post_meeting_memo.is_empty() %}\n\n"
      "# Meeting Notes\n\n{{ post_meeting_memo }}\n{% endif %}\n\n# Transcript\n\n"
      "{{ macros::transcripts(transcripts=transcripts) }}\n{% if template.is_some() %}\n\n# Output Template\n\n"
      "{{- macros::template_numbered(template=template) }}\n{% endif %}\n";
  static constexpr std::string_view kTitleUserSource =
      "<note>\n{{ enhanced_note }}\n</note>\n\nNow, give me SUPER CONCISE title for above note. Only about the topic of "
      "the meeting.\n";
  switch (which) {
    case EditableTemplate::enhance_format: return kDefaultFormatRequirements;
    case EditableTemplate::enhance_user: return kEnhanceUserSource;
    case EditableTemplate::title_user: return kTitleUserSource;
  }
  return {};
}

}  // namespace template_app

host::TypeDesc host::Describe<template_app::Template>::describe(host::TypeRegistry& types) {
  using namespace template_app;
  ExternalUnion shape;
  auto add = [&]<class R>(std::string_view tag) { shape.variants.emplace_back(std::string(tag), host::describe<R>(types)); };
  add.operator()<ActivityCaptureSystem>("activityCaptureSystem");
  add.operator()<ActivityCaptureUser>("activityCaptureUser");
  add.operator()<DailySummarySystem>("dailySummarySystem");
  add.operator()<DailySummaryUser>("dailySummaryUser");
  add.operator()<EnhanceSystem>("enhanceSystem");
  add.operator()<EnhanceUser>("enhanceUser");
  add.operator()<EventContactSystem>("eventContactSystem");
  add.operator()<EventContactUser>("eventContactUser");
  add.operator()<TitleSystem>("titleSystem");
  add.operator()<TitleUser>("titleUser");
  add.operator()<ChatSystem>("chatSystem");
  add.operator()<ContextBlock>("contextBlock");
  add.operator()<ToolSearchSessions>("toolSearchSessions");
  add.operator()<TranscriptPatchSystem>("transcriptPatchSystem");
  add.operator()<TranscriptPatchUser>("transcriptPatchUser");
  return types.add({"Template", std::move(shape), ""});
}
