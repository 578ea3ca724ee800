#pragma once
// Type descriptions of the window manager's records for the generated front-end bindings.
#include "windows-plugin/records.hpp"

#include <host/schema_types.hpp>
#include <host/types.hpp>

namespace windows_plugin::detail {

using host::TypeDesc;
using Kind = host::TypeDesc::Kind;

inline host::RecordField required(std::string name, TypeDesc type) { return {std::move(name), std::move(type), false}; }
inline host::RecordField nullable(std::string name, TypeDesc type) {
  return {std::move(name), TypeDesc::wrap(Kind::optional, std::move(type)), false};
}
inline host::RecordField optional(std::string name, TypeDesc type) {
  return {std::move(name), TypeDesc::wrap(Kind::optional, std::move(type)), true};
}
inline TypeDesc of(Kind kind) { return TypeDesc::of(kind); }

}  // namespace windows_plugin::detail

#define WINDOWS_PLUGIN_DESCRIBE(Type, ...)                                           \
  template <>                                                                        \
  struct host::Describe<windows_plugin::Type> {                                      \
    static host::TypeDesc describe(host::TypeRegistry& types) {                      \
      using namespace windows_plugin::detail;                                        \
      return types.add({#Type, __VA_ARGS__, ""});                                    \
    }                                                                                \
  };

WINDOWS_PLUGIN_DESCRIBE(Anchor, host::StringEnum{{"TopRight", "TopLeft", "BottomRight", "BottomLeft", "Center"}})
WINDOWS_PLUGIN_DESCRIBE(DictationPanelAction, host::StringEnum{{"finish", "cancel", "togglePreview"}})
WINDOWS_PLUGIN_DESCRIBE(LiveCaptionPosition, host::StringEnum{{"topCenter", "topLeft", "topRight", "bottomLeft",
                                                               "bottomRight", "bottomCenter"}})
WINDOWS_PLUGIN_DESCRIBE(FloatingBarStatus, host::StringEnum{{"recording", "reconnecting", "error"}})
WINDOWS_PLUGIN_DESCRIBE(FloatingBarColorScheme, host::StringEnum{{"light", "dark"}})
WINDOWS_PLUGIN_DESCRIBE(Navigate, host::Record{{required("path", of(Kind::string)), nullable("search", of(Kind::json))}})
WINDOWS_PLUGIN_DESCRIBE(VisibilityEvent,
                        host::Record{{required("window", host::describe<windows_plugin::AppWindow>(types)),
                                      required("visible", of(Kind::boolean))}})
WINDOWS_PLUGIN_DESCRIBE(WindowDestroyed,
                        host::Record{{required("window", host::describe<windows_plugin::AppWindow>(types))}})
#define WINDOWS_PLUGIN_DESCRIBE_WITH(Type, how) HOST_DESCRIBE_WITH(windows_plugin::Type, how)
WINDOWS_PLUGIN_DESCRIBE_WITH(tab::EditorView, describe_internally_tagged)
WINDOWS_PLUGIN_DESCRIBE_WITH(tab::ContactsSelection, describe_internally_tagged)
WINDOWS_PLUGIN_DESCRIBE_WITH(tab::SessionsState, describe_record)
WINDOWS_PLUGIN_DESCRIBE_WITH(tab::ContactsState, describe_record)
WINDOWS_PLUGIN_DESCRIBE_WITH(tab::TemplatesState, describe_record)
WINDOWS_PLUGIN_DESCRIBE_WITH(tab::ExtensionsState, describe_record)
WINDOWS_PLUGIN_DESCRIBE_WITH(tab::ChangelogState, describe_record)
WINDOWS_PLUGIN_DESCRIBE_WITH(tab::SettingsState, describe_record)
WINDOWS_PLUGIN_DESCRIBE_WITH(tab::TabInput, describe_internally_tagged)
WINDOWS_PLUGIN_DESCRIBE(OpenTab, host::Record{{required("tab", host::describe<windows_plugin::tab::TabInput>(types))}})
WINDOWS_PLUGIN_DESCRIBE(WebviewHealthCheck, host::Record{{required("requestId", of(Kind::string))}})
WINDOWS_PLUGIN_DESCRIBE(FloatingBarStop, host::Record{})
WINDOWS_PLUGIN_DESCRIBE(FloatingBarOpenMain, host::Record{})
WINDOWS_PLUGIN_DESCRIBE(FloatingBarDictationAction,
                        host::Record{{required("sessionId", of(Kind::string)),
                                      required("action", host::describe<windows_plugin::DictationPanelAction>(types))}})
WINDOWS_PLUGIN_DESCRIBE(LiveCaptionState,
                        host::Record{{required("text", of(Kind::string)), required("opacity", of(Kind::f64)),
                                      required("width", of(Kind::f64)), required("lineCount", of(Kind::u32)),
                                      required("position", host::describe<windows_plugin::LiveCaptionPosition>(types)),
                                      required("minimized", of(Kind::boolean))}})
WINDOWS_PLUGIN_DESCRIBE(LiveCaptionOverlayState,
                        host::Record{{required("state", host::describe<windows_plugin::LiveCaptionState>(types))}})
WINDOWS_PLUGIN_DESCRIBE(
    FloatingBarSettingsChange,
    host::Record{{nullable("floatingBarOpacity", of(Kind::f64)), nullable("liveCaptionOpacity", of(Kind::f64)),
                  nullable("liveCaptionWidth", of(Kind::f64)), nullable("liveCaptionLineCount", of(Kind::u32)),
                  nullable("liveCaptionPosition", host::describe<windows_plugin::LiveCaptionPosition>(types)),
                  nullable("liveCaptionMinimized", of(Kind::boolean))}})
WINDOWS_PLUGIN_DESCRIBE(FloatingDictationState,
                        host::Record{{required("sessionId", of(Kind::string)), required("phase", of(Kind::string)),
                                      required("microphone", of(Kind::string)), required("text", of(Kind::string)),
                                      required("partial", of(Kind::string)),
                                      required("previewEnabled", of(Kind::boolean)),
                                      required("previewUnavailable", of(Kind::boolean))}})
WINDOWS_PLUGIN_DESCRIBE(FloatingBarOverlayLayout, host::Record{{required("controlsCenterX", of(Kind::f64)),
                                                                required("expandsUpward", of(Kind::boolean))}})
WINDOWS_PLUGIN_DESCRIBE(FloatingTranscriptBubble,
                        host::Record{{required("id", of(Kind::string)), required("speakerLabel", of(Kind::string)),
                                      required("text", of(Kind::string)), required("isSelf", of(Kind::boolean)),
                                      required("isFinal", of(Kind::boolean)), required("startMs", of(Kind::f64)),
                                      required("endMs", of(Kind::f64)),
                                      required("overlapsPrevious", of(Kind::boolean)),
                                      required("overlapsNext", of(Kind::boolean))}})
WINDOWS_PLUGIN_DESCRIBE(
    FloatingBarState,
    host::Record{{optional("dictation", host::describe<windows_plugin::FloatingDictationState>(types)),
                  required("amplitude", of(Kind::f64)), required("title", of(Kind::string)),
                  required("status", host::describe<windows_plugin::FloatingBarStatus>(types)),
                  required("colorScheme", host::describe<windows_plugin::FloatingBarColorScheme>(types)),
                  required("opacity", of(Kind::f64)), required("liveCaptionOpacity", of(Kind::f64)),
                  required("liveCaptionWidth", of(Kind::f64)), required("liveCaptionLineCount", of(Kind::u32)),
                  required("liveCaptionPosition", host::describe<windows_plugin::LiveCaptionPosition>(types)),
                  required("liveCaptionMinimized", of(Kind::boolean)),
                  required("liveCaptionToggleVisible", of(Kind::boolean)),
                  optional("transcriptBubbles",
                           host::TypeDesc::wrap(Kind::array, host::describe<windows_plugin::FloatingTranscriptBubble>(types))),
                  optional("layout", host::describe<windows_plugin::FloatingBarOverlayLayout>(types))}})
WINDOWS_PLUGIN_DESCRIBE(FloatingBarOverlayState,
                        host::Record{{required("state", host::describe<windows_plugin::FloatingBarState>(types))}})
WINDOWS_PLUGIN_DESCRIBE(FloatingBarOverlayAmplitude, host::Record{{required("amplitude", of(Kind::f64))}})

#undef WINDOWS_PLUGIN_DESCRIBE
