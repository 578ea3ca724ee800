#pragma once
// The actor "external_stt": runs the speech server program on a loopback port, tells it which model
// to load, answers health requests and kills the program however it ends.
#include "local-stt-plugin/error.hpp"
#include "local-stt-plugin/server.hpp"

#include <actor/actor.hpp>
#include <am/am_model.hpp>
#include <platform/child_processes.hpp>
#include <sidecar2-plugin/sidecar.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace local_stt_plugin {

// The server program with its arguments ("serve --any-token"); the port is added at its start.
using SidecarCommand = sidecar2_plugin::SidecarCommand;

// Builds the server program's command ("velmor-sidecar-stt serve --any-token"); called once per start.
using SidecarCommandBuilder = std::function<std::expected<SidecarCommand, LocalSttError>()>;

struct ExternalSttArgs {
  std::optional<std::string> api_key;  // never empty when started through the plugin
  std::filesystem::path models_dir;
  std::shared_ptr<const SidecarCommandBuilder> cmd_builder;
  std::uint16_t port = 0;
  am::AmModel model = am::AmModel::ParakeetV2;
};

struct ExternalSttState;

class ExternalSttActor : public actor::Actor<ExternalSttMessage, std::shared_ptr<ExternalSttState>, ExternalSttArgs> {
 public:
  using Self = actor::ActorRef<ExternalSttMessage>;
  async::Task<actor::Result<std::shared_ptr<ExternalSttState>>> on_start(Self self, ExternalSttArgs args) override;
  async::Task<actor::Result<>> after_start(Self self, std::shared_ptr<ExternalSttState>& state) override;
  async::Task<actor::Result<>> handle(Self self, ExternalSttMessage message, std::shared_ptr<ExternalSttState>& state) override;
  async::Task<actor::Result<>> on_stop(Self self, std::shared_ptr<ExternalSttState>& state) override;
};

// Whether a line of the server's output is chatter that stays out of the log.
bool is_server_chatter(std::string_view line);

}  // namespace local_stt_plugin
