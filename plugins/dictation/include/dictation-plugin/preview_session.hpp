#pragma once
// The live preview's provider session: the base URL checked, the provider id looked up in the live
// rows, 16 kHz mono forced, one connection opened with the live client core, the blocks streamed and
// every result turned into a "transcript" update. When the audio ends it asks for the final results and
// ends with the committed text once the provider's finalize answer comes (none while an interim text
// is still pending), or with none on any failure, on a provider error, or 5 s after the audio ended.
#include <optional>
#include <string>
#include <string_view>

#include <async/task.hpp>
#include <tessarin-client/adapter_kind.hpp>

#include "dictation-plugin/preview.hpp"

namespace dictation {

inline constexpr std::chrono::seconds kPreviewFinalizeWait{5};

// http, https, ws or wss with a host; the cleartext schemes only for a loopback host, so the key
// never travels unencrypted off the machine.
bool preview_base_url_accepted(std::string_view base_url);

// The adapter a provider id names, when it streams live (byte for byte: "Deepgram" is none).
std::optional<tessarin_client::AdapterKind> preview_adapter_kind(std::string_view provider);

async::Task<std::optional<std::string>> connect_dictation_preview(PreviewConfig config, PreviewAudioReceiver audio,
                                                                  UpdateSender updates);

}  // namespace dictation
