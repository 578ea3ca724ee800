#pragma once
// DashScope's two live protocols. The realtime event protocol: a session update first, audio as
// base64 inside JSON, {"type":"session.finish"} at the end, typed events back. The task protocol
// (models `is_dashscope_streaming_model` accepts): a run-task frame acknowledged by "task-started",
// binary audio, a finish-task frame with the same task id, task events back. Both share the base
// URL rule of `dashscope_base_ws_url`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessarin-client/endpoints.hpp"
#include "tessarin-client/live_request.hpp"
#include "tessarin-client/live_session.hpp"
#include "tessarin-interface/stream.hpp"
#include "ws-client/message.hpp"

namespace tessarin_client::dashscope {

inline constexpr std::string_view kDefaultRealtimeModel = "qwen3-asr-flash-realtime";

// The base's host on DashScope's realtime path (ws for local hosts), or the cloud listen URL of a
// house-cloud or local base; the base's query pairs come back apart. No usable base: the default.
UrlWithQuery dashscope_base_ws_url(std::string_view api_base);

// ---- realtime protocol ----

class DashScopeRealtimeLiveAdapter final : public LiveAdapter {
 public:
  AdapterKind kind() const override { return AdapterKind::dashscope; }
  Url build_ws_url(std::string_view tagged_base, const tessarin_interface::ListenParams& params,
                   std::uint8_t channels) const override;
};

Url dashscope_build_ws_url(std::string_view api_base, const tessarin_interface::ListenParams& params);
std::optional<HeaderPair> dashscope_auth_header(const std::optional<std::string>& api_key);
std::optional<ws_client::Message> dashscope_initial_message(const tessarin_interface::ListenParams& params);
ws_client::Message dashscope_audio_message(std::string_view pcm);
ws_client::Message dashscope_finalize_message();
std::vector<tessarin_interface::StreamResponse> dashscope_parse_response(std::string_view text);
// Nothing for empty text; else one result with untimed words split at white space.
std::vector<tessarin_interface::StreamResponse> dashscope_transcript_response(const std::string& text, bool is_final,
                                                                              bool speech_final);

LiveConnectionParts dashscope_realtime_connection_parts(const tessarin_interface::ListenParams& params);

// ---- task protocol ----

// 32 lower-case hexadecimal digits of a version-4 UUID from the system's secure random source.
std::string dashscope_task_new_id();

class DashScopeTaskLiveAdapter final : public LiveAdapter {
 public:
  DashScopeTaskLiveAdapter() : task_id_(dashscope_task_new_id()) {}
  AdapterKind kind() const override { return AdapterKind::dashscope; }
  Url build_ws_url(std::string_view tagged_base, const tessarin_interface::ListenParams& params,
                   std::uint8_t channels) const override;
  const std::string& task_id() const { return task_id_; }

 private:
  std::string task_id_;
};

// The base URL on the task path (a proxy's own path is kept), "model" first, then the base's pairs.
Url dashscope_task_build_ws_url(std::string_view api_base, const tessarin_interface::ListenParams& params);
std::vector<tessarin_interface::StreamResponse> dashscope_task_parse_response(std::string_view text);

LiveConnectionParts dashscope_task_connection_parts(const tessarin_interface::ListenParams& params);

}  // namespace tessarin_client::dashscope
