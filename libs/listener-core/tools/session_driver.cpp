// Runs the capture side's root on the real devices (PulseAudio) with the recording runtime stand-in,
// for the end-to-end tests and for trying sessions by hand.
//
//   listener-session-driver record  <base dir> <session id> <seconds>
//   listener-session-driver cleanup <base dir>
//
// `record` starts the root (its start-up clean-up runs first), starts a session that keeps its audio,
// lets it capture for the given seconds, stops it and waits until it is no longer finalizing. `cleanup`
// only starts the root and waits for its start-up clean-up. Both append what happened to
// <base dir>/driver.log ("started <epoch ms>", then the runtime's events), and exit 0 on success.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include <actor/spawn.hpp>
#include <async/runtime.hpp>
#include <brevanto-flac/background_threads.hpp>

#include "listener-core/root/root.hpp"
#include "listener-core/session/recording_runtime.hpp"
#include "listener-core/source/source.hpp"

namespace lc = listener_core;
using namespace std::chrono_literals;

namespace {

std::uint64_t epoch_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

void note(const std::filesystem::path& base, const std::string& line) {
  std::ofstream out(base / "driver.log", std::ios::app);
  out << line << '\n';
}

async::Task<lc::RootRef> spawn_root(std::shared_ptr<lc::RecordingRuntime> runtime) {
  lc::RootArgs args{runtime, std::make_shared<lc::PulseAudioProvider>(), lc::capture_session_children()};
  auto spawned = co_await actor::spawn(lc::root_actor_name(), lc::RootActor{}, std::move(args));
  if (!spawned) throw std::runtime_error("root did not start: " + spawned.error().to_string());
  co_return spawned->actor;
}

async::Task<lc::RootCaptureState> state_of(const lc::RootRef& root) {
  auto build = [](actor::ReplyPort<lc::RootCaptureState> port) { return lc::RootMsg{lc::GetState{std::move(port)}}; };
  auto reply = co_await root.call<lc::RootCaptureState>(build, 10min);  // behind the start-up clean-up
  if (!reply) throw std::runtime_error("root did not answer");
  co_return *reply;
}

void write_events(const std::filesystem::path& base, const lc::RecordingRuntime& runtime) {
  for (const auto& text : runtime.error_texts()) note(base, "error " + text);
  for (const auto& event : runtime.lifecycle()) {
    if (auto* inactive = std::get_if<lc::SessionInactive>(&event)) {
      note(base, "inactive " + inactive->audio_path.value_or("-") + " " + inactive->stop_reason.value_or("-"));
    }
  }
}

int run(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: listener-session-driver record <base> <session id> <seconds> | cleanup <base>\n";
    return 2;
  }
  const std::string mode = argv[1];
  const std::filesystem::path base = argv[2];
  std::filesystem::create_directories(base);
  auto runtime = std::make_shared<lc::RecordingRuntime>(base);
  async::Runtime async_runtime(async::Runtime::Options{.threads = 4});

  auto root = async_runtime.block_on(spawn_root(runtime));
  (void)async_runtime.block_on(state_of(root));  // the start-up clean-up has run
  if (mode == "cleanup") {
    note(base, "cleaned " + std::to_string(epoch_ms()));
    write_events(base, *runtime);
    return 0;
  }
  if (mode != "record" || argc < 5) return 2;

  lc::SessionParams params;
  params.session_id = argv[3];
  params.retain_audio = true;
  auto start = [&]() -> async::Task<std::expected<void, lc::StartSessionError>> {
    auto build = [&params](actor::ReplyPort<std::expected<void, lc::StartSessionError>> port) {
      return lc::RootMsg{lc::StartSession{std::move(params), std::move(port)}};
    };
    auto reply = co_await root.call<std::expected<void, lc::StartSessionError>>(build, 30s);
    if (!reply) throw std::runtime_error("root did not answer the start");
    co_return *reply;
  };
  const auto started_ms = epoch_ms();
  auto started = async_runtime.block_on(start());
  if (!started) {
    std::cerr << "start failed: " << lc::start_session_error_name(started.error()) << '\n';
    return 1;
  }
  note(base, "started " + std::to_string(started_ms));
  std::this_thread::sleep_for(std::chrono::seconds(std::stoi(argv[4])));  // real capture time

  auto stop = [&]() -> async::Task<void> {
    auto build = [](actor::ReplyPort<std::monostate> port) { return lc::RootMsg{lc::StopSession{std::move(port)}}; };
    (void)co_await root.call<std::monostate>(build, 30s);
  };
  async_runtime.block_on(stop());
  note(base, "stopping " + std::to_string(epoch_ms()));
  for (int i = 0; i < 3000; ++i) {  // up to 5 minutes of finalizing
    if (async_runtime.block_on(state_of(root)) == lc::RootCaptureState::Inactive) {
      note(base, "stopped " + std::to_string(epoch_ms()));
      write_events(base, *runtime);
      return 0;
    }
    std::this_thread::sleep_for(100ms);
  }
  std::cerr << "the session did not finish\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int status = 1;
  try {
    status = run(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << error.what() << '\n';
  }
  // The raw tap's FLAC conversions finish on threads of their own, which log when done: they must end
  // before the process's static objects (the log's subscriber among them) are destroyed. One still
  // running after a minute must not meet them destroyed: the process then ends without their destructors.
  if (!brevanto_flac::wait_for_background_work(std::chrono::seconds(60))) {
    std::cerr << "background work still running at exit\n";
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status == 0 ? 1 : status);
  }
  return status;
}
