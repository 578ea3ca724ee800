#include "server/external_stt.hpp"

#include <am/client.hpp>
#include <async/readable.hpp>
#include <async/select.hpp>
#include <async/task.hpp>
#include <base/log.hpp>
#include <base/utf8.hpp>
#include <platform/dirs.hpp>

#include <cerrno>
#include <unistd.h>

#include <array>

namespace local_stt_plugin {

namespace {

constexpr std::string_view kTarget = "local_stt::external_stt";

// The model is told 21 times at most, 500 ms apart: the first attempts also wait for the program to
// listen.
constexpr int kInitRetries = 20;
constexpr std::chrono::milliseconds kInitPause{500};

platform::ProcessRegistry& processes() { return platform::ProcessRegistry::process_wide(); }

}  // namespace

struct ExternalSttState {
  std::string base_url;
  std::filesystem::path models_dir;
  am::AmClient client;
  std::optional<std::string> api_key;
  std::optional<pid_t> process;
  std::optional<async::JoinHandle<void>> task;
  am::AmModel model;

  ExternalSttState(std::string url, std::filesystem::path dir, std::optional<std::string> key, am::AmModel m)
      : base_url(url), models_dir(std::move(dir)), client(std::move(url), request_limits()), api_key(std::move(key)), model(m) {}

  // Each request to the program ends within the health deadline, so that a program that accepts and
  // never answers cannot hold the actor (and its stop) for longer.
  static http::Limits request_limits() {
    http::Limits limits;
    limits.total_timeout = std::chrono::seconds(10);
    return limits;
  }
  ExternalSttState(const ExternalSttState&) = delete;
  // However the actor ends (a kill included, which skips its stop step), the program goes with it.
  ~ExternalSttState() { terminate_server(); }

  void terminate_server() {
    // The output task first, so that it does not report the kill as the program's end.
    if (auto handle = std::exchange(task, std::nullopt)) handle->cancel();
    if (auto pid = std::exchange(process, std::nullopt)) {
      auto ended = processes().terminate(*pid, std::chrono::milliseconds(0));
      // A program already collected (it exited and the output task reaped it) is not an error.
      if (!ended && ended.error().code && ended.error().code != std::errc::no_such_process &&
          ended.error().code != std::errc::invalid_argument) {
        base::log::error(kTarget, "failed_to_kill_process: " + ended.error().to_string());
      }
    }
  }
};

bool is_server_chatter(std::string_view line) {
  static constexpr std::array<std::string_view, 5> kChatter = {"[WebSocket]", "Sent interim text:", "[TranscriptionHandler]",
                                                               "/v1/status", "text:"};
  for (auto marker : kChatter)
    if (line.find(marker) != std::string_view::npos) return true;
  return false;
}

namespace {

// Logs one line of the program's output unless it is chatter or not text.
void log_line(std::string_view line) {
  if (!base::is_valid_utf8(line)) return;
  const auto trimmed = base::trim_unicode_white_space(line);
  if (trimmed.empty() || is_server_chatter(trimmed)) return;
  base::log::info(kTarget, "external_stt_output", {{"line", std::string(trimmed)}});
}

// Reads what the pipe holds without waiting, logging each whole line; true once it has ended.
bool drain(int fd, std::string& pending) {
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      pending.append(buffer, static_cast<std::size_t>(n));
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        log_line(std::string_view(pending).substr(0, end));
        pending.erase(0, end + 1);
      }
      if (pending.size() > 64 * 1024) pending.clear();  // a line without end is not kept for ever
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return false;
    if (!pending.empty()) log_line(pending);
    pending.clear();
    return true;
  }
}

// Both output pipes until each has ended.
async::Task<void> read_outputs(platform::OwnedFd out, platform::OwnedFd err) {
  std::string out_pending;
  std::string err_pending;
  bool out_done = false;
  bool err_done = false;
  for (;;) {
    if (!out_done) out_done = drain(out.get(), out_pending);
    if (!err_done) err_done = drain(err.get(), err_pending);
    if (out_done && err_done) co_return;
    if (out_done) co_await async::readable(err.get());
    else if (err_done) co_await async::readable(out.get());
    else co_await async::select(async::readable(out.get()), async::readable(err.get()));
  }
}

std::string termination_text(const platform::ExitStatus& status) {
  auto shown = [](const std::optional<int>& v) { return v ? "Some(" + std::to_string(*v) + ")" : std::string("None"); };
  return "TerminatedPayload { code: " + shown(status.code) + ", signal: " + shown(status.signal) + " }";
}

// Logs the program's output until it ends, then tells the actor.
async::Task<void> server_output_task(actor::ActorRef<ExternalSttMessage> self, pid_t pid, platform::OwnedFd out,
                                     platform::OwnedFd err) {
  auto watch = processes().end_watch(pid);
  if (!watch) {
    base::log::error(kTarget, watch.error().to_string());
    (void)self.cast(ProcessTerminated{watch.error().to_string()});
    co_return;
  }
  auto outputs = read_outputs(std::move(out), std::move(err));
  auto ended = async::readable(watch->get());
  // The program's end decides; the pipes are read meanwhile (a descendant holding them open is not
  // waited for).
  auto first = co_await async::select(std::move(ended), std::move(outputs));
  if (first.index() == 1) co_await async::readable(watch->get());
  auto status = processes().wait(pid);
  if (!status) co_return;  // collected by the actor's kill: the actor is ending already
  const auto text = termination_text(*status);
  base::log::error(kTarget, text);
  (void)self.cast(ProcessTerminated{text});
}

std::string port_text(std::uint16_t port) { return std::to_string(port); }

async::Task<std::expected<am::InitResponse, am::Error>> initialize_server_model(const am::AmClient& client,
                                                                                const std::string& api_key, am::AmModel model,
                                                                                const std::filesystem::path& models_dir) {
  const auto request = am::init_request(api_key, model, models_dir);
  for (int attempt = 0;; ++attempt) {
    auto reply = co_await client.init(request);
    if (reply) co_return reply;
    base::log::warn(kTarget, "external_stt_init_failed: " + reply.error().debug_string());
    if (attempt >= kInitRetries) co_return reply;
    co_await async::sleep(kInitPause);
  }
}

}  // namespace

async::Task<actor::Result<std::shared_ptr<ExternalSttState>>> ExternalSttActor::on_start(Self self, ExternalSttArgs args) {
  if (!args.cmd_builder) co_return std::unexpected(actor::Error("no command builder"));
  auto command = (*args.cmd_builder)();
  if (!command) co_return std::unexpected(std::move(command.error()));
  auto spec = command->process_spec();
  spec.argv.push_back("--port");
  spec.argv.push_back(port_text(args.port));
  auto spawned = processes().spawn(spec);
  if (!spawned)
    co_return std::unexpected(actor::Error(LocalSttError::with_text(LocalSttError::Kind::ShellError, spawned.error().to_string())));
  auto state = std::make_shared<ExternalSttState>("http://localhost:" + port_text(args.port) + "/v1", args.models_dir,
                                                  std::move(args.api_key), args.model);
  state->process = spawned->pid;
  state->task = async::spawn(
      server_output_task(self, spawned->pid, std::move(spawned->stdout_pipe), std::move(spawned->stderr_pipe)));
  co_return state;
}

async::Task<actor::Result<>> ExternalSttActor::after_start(Self, std::shared_ptr<ExternalSttState>& state) {
  auto reply = co_await initialize_server_model(state->client, state->api_key.value_or(""), state->model, state->models_dir);
  if (!reply) {
    state->terminate_server();
    co_return std::unexpected(actor::Error(reply.error().to_string()));
  }
  base::log::info(kTarget, "external_stt_initialized", {{"res", am::debug_string(*reply)}});
  co_return actor::Result<>{};
}

async::Task<actor::Result<>> ExternalSttActor::handle(Self, ExternalSttMessage message, std::shared_ptr<ExternalSttState>& state) {
  if (auto* terminated = std::get_if<ProcessTerminated>(&message)) {
    state->terminate_server();
    co_return std::unexpected(actor::Error(terminated->text));
  }
  auto& health = std::get<GetHealth>(message);
  auto client = state->client;
  auto status = co_await client.status();
  auto server_status = local_stt_core::ServerStatus::Unreachable;
  if (!status) {
    base::log::error(kTarget, status.error().debug_string());
  } else if (status->status == am::ServerState::Ready) {
    server_status = local_stt_core::ServerStatus::Ready;
  } else if (status->status == am::ServerState::Initializing) {
    server_status = local_stt_core::ServerStatus::Loading;
  }
  local_stt_core::ServerInfo info{state->base_url, server_status, local_model::LocalModel{state->model}, std::nullopt};
  auto sent = std::move(health.reply).send(std::move(info));
  if (!sent) co_return std::unexpected(actor::Error(sent.error()));
  co_return actor::Result<>{};
}

async::Task<actor::Result<>> ExternalSttActor::on_stop(Self, std::shared_ptr<ExternalSttState>& state) {
  state->terminate_server();
  co_return actor::Result<>{};
}

}  // namespace local_stt_plugin
