#pragma once
// The actor "external_stt": runs the speech server program on a loopback port, tells it which model
// to load, answers health requests and kills the program however it ends.
#include "local-stt-plugin/error.hpp"
#include "local-stt-plugin/server.hpp"

#include <actor/actor.hpp>
#include <am/am_model.hpp>
#include <platform/child_processes.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace local_stt_plugin {

// A program to run: argv and working directory.
struct SidecarCommand {
  std::vector<std::string> argv;
  std::filesystem::path working_dir;
};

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

// The command of `program` beside the executable (or in `dir` when given), with `args` appended and
// the home directory as working directory; never looked up in PATH.
std::expected<SidecarCommand, SidecarError> sidecar_command(std::string_view program, const std::vector<std::string>& args,
                                                             const std::optional<std::filesystem::path>& dir);

// Whether a line of the server's output is chatter that stays out of the log.
bool is_server_chatter(std::string_view line);

}  // namespace local_stt_plugin
