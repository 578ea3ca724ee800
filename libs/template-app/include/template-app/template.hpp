#pragma once
// The prompt selector: one of fifteen built-in prompts with its input record, in JSON an object with
// one member named by the selector ({"titleUser": {"enhancedNote": "..."}}), and render_template,
// which turns it into the prompt text.
#include "template-app/prompts.hpp"

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace template_app {

struct Template : std::variant<ActivityCaptureSystem, ActivityCaptureUser, DailySummarySystem, DailySummaryUser,
                               EnhanceSystem, EnhanceUser, EventContactSystem, EventContactUser, TitleSystem, TitleUser,
                               ChatSystem, ContextBlock, ToolSearchSessions, TranscriptPatchSystem, TranscriptPatchUser> {
  using variant::variant;
};
constexpr auto json_schema(json::tag<Template>) {
  return json::externally_tagged<Template>(
      json::alternative<ActivityCaptureSystem>("activityCaptureSystem"),
      json::alternative<ActivityCaptureUser>("activityCaptureUser"),
      json::alternative<DailySummarySystem>("dailySummarySystem"),
      json::alternative<DailySummaryUser>("dailySummaryUser"), json::alternative<EnhanceSystem>("enhanceSystem"),
      json::alternative<EnhanceUser>("enhanceUser"), json::alternative<EventContactSystem>("eventContactSystem"),
      json::alternative<EventContactUser>("eventContactUser"), json::alternative<TitleSystem>("titleSystem"),
      json::alternative<TitleUser>("titleUser"), json::alternative<ChatSystem>("chatSystem"),
      json::alternative<ContextBlock>("contextBlock"), json::alternative<ToolSearchSessions>("toolSearchSessions"),
      json::alternative<TranscriptPatchSystem>("transcriptPatchSystem"),
      json::alternative<TranscriptPatchUser>("transcriptPatchUser"));
}

// The three prompts whose source the user may view and edit.
enum class EditableTemplate { enhance_format, enhance_user, title_user };
constexpr auto json_schema(json::tag<EditableTemplate>) {
  return json::string_enum<EditableTemplate>({{"enhanceFormat", EditableTemplate::enhance_format},
                                              {"enhanceUser", EditableTemplate::enhance_user},
                                              {"titleUser", EditableTemplate::title_user}});
}

struct TemplateError {
  enum class Kind { compiled, runtime, parse, validation };
  Kind kind = Kind::compiled;
  std::string message;                         // compiled, runtime, parse
  std::vector<std::string> unknown_variables;  // validation
  std::vector<std::string> unknown_filters;    // validation

  // compiled and runtime: the message; parse: "parse error: <message>"; validation: "validation error:
  // unknown variables: a, b; unknown filters: f" (an empty list is left out with its label).
  std::string to_string() const;
};

// The prompt text of `tpl`. `now` gives the date that system prompts print.
std::expected<std::string, TemplateError> render_template(
    const Template& tpl, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The built-in source text of an editable prompt.
std::string_view template_source(EditableTemplate which);

}  // namespace template_app
