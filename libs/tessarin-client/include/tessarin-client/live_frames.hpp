#pragma once
// What a live connection writes besides audio: control messages, the frame encoder of the
// outgoing queue, each provider's end-of-audio (finalize) and keep-alive frames, and the language
// de-duplication every client builder applies to its parameters.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tessarin-client/adapter_kind.hpp"
#include "tessarin-interface/language.hpp"
#include "ws-client/message.hpp"

namespace tessarin_client {

enum class ControlMessage { Finalize, KeepAlive, CloseStream };

// Appends {"type":"<variant>"} to `out`.
void serialize_control_message(ControlMessage message, std::string& out);

// One entry of a connection's outgoing queue: a ready message or a control message.
struct OutgoingItem : std::variant<ws_client::Message, ControlMessage> {
  using variant::variant;
};

// A message passes unchanged (moved, not copied); a control message becomes its JSON text.
ws_client::Message encode_outgoing_frame(OutgoingItem item);

// The end-of-audio frames of one connection, built from what it holds of the connection.
using FinalizeFn = std::shared_ptr<const std::function<std::vector<ws_client::Message>()>>;

// Which wire protocol of a provider a connection speaks, where one provider has two.
enum class LiveProtocol { standard, deepgram_flux };

// The finalize frame of a provider whose frame needs no connection state; none for wisprflow and
// the DashScope task protocol (their adapters build theirs) and for batch-only kinds.
std::optional<ws_client::Message> finalize_message(AdapterKind kind, LiveProtocol protocol = LiveProtocol::standard);
// A FinalizeFn for such a provider.
FinalizeFn stateless_finalize_fn(AdapterKind kind, LiveProtocol protocol = LiveProtocol::standard);

// {"type":"KeepAlive"} for deepgram (standard models), corvane and argmax, {"type":"keepalive"}
// for soniox, none for every other provider.
std::optional<ws_client::Message> keep_alive_message(AdapterKind kind, LiveProtocol protocol = LiveProtocol::standard);

// One entry per language, at the place the language first appears; a later entry without a region
// replaces it, one with a region is dropped.
std::vector<tessarin_interface::Language> dedup_languages(const std::vector<tessarin_interface::Language>& languages);

}  // namespace tessarin_client
