#include "transcription-plugin/microphone_commands.hpp"

#include <actor/registry.hpp>
#include <listener-core/root/root.hpp>

namespace transcription_plugin {

namespace lc = listener_core;

async::Task<std::optional<lc::SourceRef>> mic_control_rpc() {
  auto root = actor::where_is<lc::RootMsg>(lc::root_actor_name());
  if (!root) co_return std::nullopt;
  auto build = [](actor::ReplyPort<lc::RootSnapshot> port) -> lc::RootMsg { return lc::GetSnapshot{std::move(port)}; };
  auto reply = co_await root->call<lc::RootSnapshot>(build, kRootQueryLimit);
  if (!reply || !reply->active_session_id) co_return std::nullopt;
  co_return actor::where_is<lc::SourceMsg>(lc::source_name(*reply->active_session_id));
}

async::Task<std::expected<std::optional<std::string>, CaptureSessionError>> get_current_microphone_device() {
  auto source = co_await mic_control_rpc();
  if (!source) co_return std::unexpected(CaptureSessionError::actor_not_found("active source"));
  using Device = std::optional<std::string>;
  auto build = [](actor::ReplyPort<Device> port) -> lc::SourceMsg { return lc::GetMicDevice{std::move(port)}; };
  auto reply = co_await source->call<Device>(build, kMicDeviceQueryLimit);
  co_return reply ? std::move(*reply) : Device{};
}

async::Task<void> set_mic_muted(bool muted) {
  auto source = co_await mic_control_rpc();
  if (source) (void)source->cast(lc::SetMicMute{muted});
}

async::Task<bool> get_mic_muted() {
  auto source = co_await mic_control_rpc();
  if (!source) co_return false;
  auto build = [](actor::ReplyPort<bool> port) -> lc::SourceMsg { return lc::GetMicMute{std::move(port)}; };
  auto reply = co_await source->call<bool>(build, kMicMutedQueryLimit);
  co_return reply && *reply;
}

}  // namespace transcription_plugin
