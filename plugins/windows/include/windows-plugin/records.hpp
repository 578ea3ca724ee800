#pragma once
// The records the window manager carries: event payloads, the floating bar's and the live caption's
// state, and the anchor of a pinned window. Each declares its JSON form next to it.
#include "windows-plugin/app_window.hpp"
#include "windows-plugin/tab/tab_input.hpp"

#include <host/types.hpp>
#include <json/json.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace windows_plugin {

// A corner or the centre of a work area (read only).
enum class Anchor { TopRight, TopLeft, BottomRight, BottomLeft, Center };
constexpr auto json_schema(json::tag<Anchor>) {
  return json::string_enum<Anchor>({{"TopRight", Anchor::TopRight},
                                    {"TopLeft", Anchor::TopLeft},
                                    {"BottomRight", Anchor::BottomRight},
                                    {"BottomLeft", Anchor::BottomLeft},
                                    {"Center", Anchor::Center}});
}

// A route for a window's front end; `search` keys are kept in byte order.
struct Navigate {
  std::string path;
  std::optional<std::map<std::string, nlohmann::json>> search;
  bool operator==(const Navigate&) const = default;
};
constexpr auto json_schema(json::tag<Navigate>) {
  return json::record<Navigate>("Navigate", json::field("path", &Navigate::path),
                                json::field("search", &Navigate::search));
}

struct VisibilityEvent {
  AppWindow window;
  bool visible = false;
};
constexpr auto json_schema(json::tag<VisibilityEvent>) {
  return json::record<VisibilityEvent>("VisibilityEvent", json::field("window", &VisibilityEvent::window),
                                       json::field("visible", &VisibilityEvent::visible));
}

struct WindowDestroyed {
  AppWindow window;
};
constexpr auto json_schema(json::tag<WindowDestroyed>) {
  return json::record<WindowDestroyed>("WindowDestroyed", json::field("window", &WindowDestroyed::window));
}

// The main-window tab to open.
struct OpenTab {
  tab::TabInput tab;
};
constexpr auto json_schema(json::tag<OpenTab>) {
  return json::record<OpenTab>("OpenTab", json::field("tab", &OpenTab::tab));
}

struct WebviewHealthCheck {
  std::string request_id;
};
constexpr auto json_schema(json::tag<WebviewHealthCheck>) {
  return json::record<WebviewHealthCheck>("WebviewHealthCheck",
                                          json::field("requestId", &WebviewHealthCheck::request_id));
}

struct FloatingBarStop {};
constexpr auto json_schema(json::tag<FloatingBarStop>) { return json::record<FloatingBarStop>("FloatingBarStop"); }
struct FloatingBarOpenMain {};
constexpr auto json_schema(json::tag<FloatingBarOpenMain>) {
  return json::record<FloatingBarOpenMain>("FloatingBarOpenMain");
}

enum class DictationPanelAction { finish, cancel, togglePreview };
constexpr auto json_schema(json::tag<DictationPanelAction>) {
  return json::string_enum<DictationPanelAction>({{"finish", DictationPanelAction::finish},
                                                  {"cancel", DictationPanelAction::cancel},
                                                  {"togglePreview", DictationPanelAction::togglePreview}});
}

struct FloatingBarDictationAction {
  std::string session_id;
  DictationPanelAction action = DictationPanelAction::finish;
};
constexpr auto json_schema(json::tag<FloatingBarDictationAction>) {
  return json::record<FloatingBarDictationAction>(
      "FloatingBarDictationAction", json::field("sessionId", &FloatingBarDictationAction::session_id),
      json::field("action", &FloatingBarDictationAction::action));
}

enum class LiveCaptionPosition { topCenter, topLeft, topRight, bottomLeft, bottomRight, bottomCenter };
constexpr auto json_schema(json::tag<LiveCaptionPosition>) {
  return json::string_enum<LiveCaptionPosition>({{"topCenter", LiveCaptionPosition::topCenter},
                                                 {"topLeft", LiveCaptionPosition::topLeft},
                                                 {"topRight", LiveCaptionPosition::topRight},
                                                 {"bottomLeft", LiveCaptionPosition::bottomLeft},
                                                 {"bottomRight", LiveCaptionPosition::bottomRight},
                                                 {"bottomCenter", LiveCaptionPosition::bottomCenter}});
}

struct LiveCaptionState {
  std::string text;
  double opacity = 0;
  double width = 0;
  std::uint32_t line_count = 0;
  LiveCaptionPosition position = LiveCaptionPosition::topCenter;
  bool minimized = false;
  bool operator==(const LiveCaptionState&) const = default;
};
constexpr auto json_schema(json::tag<LiveCaptionState>) {
  return json::record<LiveCaptionState>(
      "LiveCaptionState", json::field("text", &LiveCaptionState::text),
      json::field("opacity", &LiveCaptionState::opacity), json::field("width", &LiveCaptionState::width),
      json::field("lineCount", &LiveCaptionState::line_count), json::field("position", &LiveCaptionState::position),
      json::field("minimized", &LiveCaptionState::minimized));
}

struct LiveCaptionOverlayState {
  LiveCaptionState state;
};
constexpr auto json_schema(json::tag<LiveCaptionOverlayState>) {
  return json::record<LiveCaptionOverlayState>("LiveCaptionOverlayState",
                                               json::field("state", &LiveCaptionOverlayState::state));
}

struct FloatingBarSettingsChange {
  std::optional<double> floating_bar_opacity;
  std::optional<double> live_caption_opacity;
  std::optional<double> live_caption_width;
  std::optional<std::uint32_t> live_caption_line_count;
  std::optional<LiveCaptionPosition> live_caption_position;
  std::optional<bool> live_caption_minimized;
};
constexpr auto json_schema(json::tag<FloatingBarSettingsChange>) {
  using S = FloatingBarSettingsChange;
  return json::record<S>("FloatingBarSettingsChange", json::field("floatingBarOpacity", &S::floating_bar_opacity),
                         json::field("liveCaptionOpacity", &S::live_caption_opacity),
                         json::field("liveCaptionWidth", &S::live_caption_width),
                         json::field("liveCaptionLineCount", &S::live_caption_line_count),
                         json::field("liveCaptionPosition", &S::live_caption_position),
                         json::field("liveCaptionMinimized", &S::live_caption_minimized));
}

enum class FloatingBarStatus { recording, reconnecting, error };
constexpr auto json_schema(json::tag<FloatingBarStatus>) {
  return json::string_enum<FloatingBarStatus>({{"recording", FloatingBarStatus::recording},
                                               {"reconnecting", FloatingBarStatus::reconnecting},
                                               {"error", FloatingBarStatus::error}});
}

enum class FloatingBarColorScheme { light, dark };
constexpr auto json_schema(json::tag<FloatingBarColorScheme>) {
  return json::string_enum<FloatingBarColorScheme>(
      {{"light", FloatingBarColorScheme::light}, {"dark", FloatingBarColorScheme::dark}});
}

struct FloatingDictationState {
  std::string session_id;
  std::string phase;
  std::string microphone;
  std::string text;
  std::string partial;
  bool preview_enabled = false;
  bool preview_unavailable = false;
  bool operator==(const FloatingDictationState&) const = default;
};
constexpr auto json_schema(json::tag<FloatingDictationState>) {
  using S = FloatingDictationState;
  return json::record<S>("FloatingDictationState", json::field("sessionId", &S::session_id),
                         json::field("phase", &S::phase), json::field("microphone", &S::microphone),
                         json::field("text", &S::text), json::field("partial", &S::partial),
                         json::field("previewEnabled", &S::preview_enabled),
                         json::field("previewUnavailable", &S::preview_unavailable));
}

struct FloatingBarOverlayLayout {
  double controls_center_x = 0;
  bool expands_upward = true;
  bool operator==(const FloatingBarOverlayLayout&) const = default;
};
constexpr auto json_schema(json::tag<FloatingBarOverlayLayout>) {
  using S = FloatingBarOverlayLayout;
  return json::record<S>("FloatingBarOverlayLayout", json::field("controlsCenterX", &S::controls_center_x),
                         json::field("expandsUpward", &S::expands_upward));
}

struct FloatingTranscriptBubble {
  std::string id;
  std::string speaker_label;
  std::string text;
  bool is_self = false;
  bool is_final = false;
  double start_ms = 0;
  double end_ms = 0;
  bool overlaps_previous = false;
  bool overlaps_next = false;
  bool operator==(const FloatingTranscriptBubble&) const = default;
};
constexpr auto json_schema(json::tag<FloatingTranscriptBubble>) {
  using S = FloatingTranscriptBubble;
  return json::record<S>("FloatingTranscriptBubble", json::field("id", &S::id),
                         json::field("speakerLabel", &S::speaker_label), json::field("text", &S::text),
                         json::field("isSelf", &S::is_self), json::field("isFinal", &S::is_final),
                         json::field("startMs", &S::start_ms), json::field("endMs", &S::end_ms),
                         json::field("overlapsPrevious", &S::overlaps_previous),
                         json::field("overlapsNext", &S::overlaps_next));
}

struct FloatingBarState {
  std::optional<FloatingDictationState> dictation;
  double amplitude = 0;
  std::string title;
  FloatingBarStatus status = FloatingBarStatus::recording;
  FloatingBarColorScheme color_scheme = FloatingBarColorScheme::light;
  double opacity = 0;
  double live_caption_opacity = 0;
  double live_caption_width = 0;
  std::uint32_t live_caption_line_count = 0;
  LiveCaptionPosition live_caption_position = LiveCaptionPosition::topCenter;
  bool live_caption_minimized = false;
  bool live_caption_toggle_visible = false;
  std::optional<std::vector<FloatingTranscriptBubble>> transcript_bubbles;
  std::optional<FloatingBarOverlayLayout> layout;
  bool operator==(const FloatingBarState&) const = default;
};
constexpr auto json_schema(json::tag<FloatingBarState>) {
  using S = FloatingBarState;
  return json::record<S>("FloatingBarState", json::field("dictation", &S::dictation),
                         json::field("amplitude", &S::amplitude), json::field("title", &S::title),
                         json::field("status", &S::status), json::field("colorScheme", &S::color_scheme),
                         json::field("opacity", &S::opacity),
                         json::field("liveCaptionOpacity", &S::live_caption_opacity),
                         json::field("liveCaptionWidth", &S::live_caption_width),
                         json::field("liveCaptionLineCount", &S::live_caption_line_count),
                         json::field("liveCaptionPosition", &S::live_caption_position),
                         json::field("liveCaptionMinimized", &S::live_caption_minimized),
                         json::field("liveCaptionToggleVisible", &S::live_caption_toggle_visible),
                         json::field("transcriptBubbles", &S::transcript_bubbles).skip_if_none(),
                         json::field("layout", &S::layout).or_default());
}

struct FloatingBarOverlayState {
  FloatingBarState state;
};
constexpr auto json_schema(json::tag<FloatingBarOverlayState>) {
  return json::record<FloatingBarOverlayState>("FloatingBarOverlayState",
                                               json::field("state", &FloatingBarOverlayState::state));
}

struct FloatingBarOverlayAmplitude {
  double amplitude = 0;
};
constexpr auto json_schema(json::tag<FloatingBarOverlayAmplitude>) {
  return json::record<FloatingBarOverlayAmplitude>("FloatingBarOverlayAmplitude",
                                                   json::field("amplitude", &FloatingBarOverlayAmplitude::amplitude));
}

}  // namespace windows_plugin
