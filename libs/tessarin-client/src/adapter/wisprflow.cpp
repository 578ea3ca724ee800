#include "tessarin-client/adapter/wisprflow.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "tessarin-client/base64.hpp"
#include "tessarin-client/endpoints.hpp"
#include "tessarin-client/provider_hosts.hpp"

namespace tessarin_client::wisprflow {
namespace {

// Root mean square of the packet's samples, each scaled to [-1, 1).
double volume(std::string_view packet) {
  const std::size_t samples = packet.size() / 2;
  if (samples == 0) return 0.0;
  double sum = 0;
  for (std::size_t i = 0; i < samples; ++i) {
    const auto lo = static_cast<unsigned char>(packet[2 * i]);
    const auto hi = static_cast<unsigned char>(packet[2 * i + 1]);
    const auto sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
    const double scaled = sample / 32768.0;
    sum += scaled * scaled;
  }
  return std::sqrt(sum / static_cast<double>(samples));
}

}  // namespace

std::expected<Url, std::string> wisprflow_build_ws_url(std::string_view base, std::string_view path) {
  const std::string fallback = provider_hosts()->wisprflow_default_base;
  auto url = parse_url(base.empty() ? std::string_view(fallback) : base);
  const std::string_view scheme = url ? std::string_view(url->scheme()) : std::string_view();
  if (!url || !(scheme == "ws" || scheme == "wss" || scheme == "http" || scheme == "https") ||
      url_host(*url).empty()) {
    return std::unexpected(std::string("Invalid API URL"));
  }
  url->remove_query();
  url->remove_fragment();
  url->set_encoded_path(path);
  return std::move(*url);
}

Url wisprflow_default_ws_url(std::string_view tagged_base) {
  auto url = wisprflow_build_ws_url(tagged_base, kSocketPath);
  if (!url) url = wisprflow_build_ws_url("", kSocketPath);
  set_ws_scheme(*url);
  return std::move(*url);
}

std::optional<Url> wisprflow_ws_url_with_key(std::string_view tagged_base, const std::optional<std::string>& api_key) {
  auto url = wisprflow_build_ws_url(tagged_base, kSocketPath);
  if (!url) return std::nullopt;
  set_ws_scheme(*url);
  if (api_key) append_query_pairs(*url, {{"api_key", "Bearer " + *api_key}});
  return std::move(*url);
}

async::Task<std::optional<Url>> WisprflowLiveAdapter::build_ws_url_with_api_key(std::string tagged_base,
                                                                                tessarin_interface::ListenParams,
                                                                                std::uint8_t,
                                                                                std::optional<std::string> api_key) const {
  co_return wisprflow_ws_url_with_key(tagged_base, api_key);
}

ws_client::Message wisprflow_audio_message(State& state, std::string chunk) {
  if (chunk.empty()) return ws_client::Message::ping();
  std::vector<std::string> packets;
  std::uint64_t position = 0;
  std::size_t packet_bytes = 0;
  {
    std::lock_guard lock(state.mutex);
    if (!state.packet_bytes) state.packet_bytes = chunk.size() + (chunk.size() % 2);
    packet_bytes = *state.packet_bytes;
    state.samples_sent += chunk.size() / 2;
    state.buffered += chunk;
    if (state.buffered.size() < packet_bytes) return ws_client::Message::ping();
    const std::size_t whole = state.buffered.size() / packet_bytes;
    for (std::size_t i = 0; i < whole; ++i) packets.push_back(state.buffered.substr(i * packet_bytes, packet_bytes));
    state.buffered.erase(0, whole * packet_bytes);
    position = state.packets_sent;
    state.packets_sent += whole;
  }
  nlohmann::json encoded = nlohmann::json::array();
  nlohmann::json volumes = nlohmann::json::array();
  for (const auto& packet : packets) {
    encoded.push_back(base64_encode(packet));
    volumes.push_back(volume(packet));
  }
  // Keys in ascending order, as Wispr Flow's frames have them.
  nlohmann::json message = {
      {"type", "append"},
      {"position", position},
      {"audio_packets",
       {{"packets", encoded},
        {"volumes", volumes},
        {"packet_duration", static_cast<double>(packet_bytes) / 32000.0},
        {"audio_encoding", "wav"},
        {"byte_encoding", "base64"}}}};
  return ws_client::Message::text(message.dump());
}

std::vector<ws_client::Message> wisprflow_finalize_messages(State& state) {
  std::vector<ws_client::Message> frames;
  std::size_t fill = 0;
  {
    std::lock_guard lock(state.mutex);
    if (!state.buffered.empty() && state.packet_bytes) fill = *state.packet_bytes - state.buffered.size();
  }
  if (fill > 0) {
    frames.push_back(wisprflow_audio_message(state, std::string(fill, '\0')));
    std::lock_guard lock(state.mutex);
    state.samples_sent -= std::min<std::uint64_t>(state.samples_sent, fill / 2);
  }
  std::uint64_t packets = 0;
  {
    std::lock_guard lock(state.mutex);
    packets = state.packets_sent;
  }
  frames.push_back(ws_client::Message::text(R"({"total_packets":)" + std::to_string(packets) + R"(,"type":"commit"})"));
  return frames;
}

FinalizeFn wisprflow_finalize_fn(std::shared_ptr<State> state) {
  return std::make_shared<const std::function<std::vector<ws_client::Message>()>>(
      [state = std::move(state)] { return wisprflow_finalize_messages(*state); });
}

}  // namespace tessarin_client::wisprflow
