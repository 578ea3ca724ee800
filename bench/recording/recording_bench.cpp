// The cost of a live recording, measured on the app's own parts:
// - BM_RecordingSession: a live capture session as the app runs it (the transcription plugin's root,
//   source, pipeline, recorder and live listener on the headless host), on a private PulseAudio server
//   whose speakers play speech (the microphone remaps their monitor), streaming to a Deepgram-style
//   websocket fake on 127.0.0.1 that answers two words a second of one speaker's monologue. The capture
//   events reach a page's bridge connection (a WebSocket client in this process). After 5 s of warm-up,
//   for 60 s (BREVANTO_RECORDING_MINUTES for a long run): the process's CPU (user and system) per minute
//   of audio and as a share of one core, the encoder's share (thread CPU inside LAME's calls) and the
//   rest, context switches per second and per audio frame (1,920 samples), allocations per second and
//   per frame, exceptions per minute, bytes to the page per minute,
//   the segment changes' bytes per answer in the first and last minute, and the resident set: at the
//   start, after the first minute, at its highest and at the end, and its anonymous part (the heap; page
//   reclaim on a loaded machine drops file pages from the resident set, not these) at the start, after
//   the first minute and at the end. Both are sampled once a minute and printed to stderr ("rss minute
//   N: ..."), so a long run shows what grows when. The harness threads (page reader, speech player,
//   the answering thread's sends, the provider fake's thread) are not counted: neither their
//   allocations nor their CPU time, which is reported apart (harness_pct_of_core; user and system
//   figures per minute are the whole process's). Context switches are the whole process's. The pulse
//   server and the speech player's children are other processes.
//   Beside the app, in the same run and window, the least recorder of the same two sources: two
//   `parecord` (the microphone and the speakers' monitor, 16 kHz mono), `sox` merging them into two
//   channels and `lame` at the app's settings (16 kHz stereo, 128 kbit/s, quality 2), joined by named
//   pipes; least_recorder_pct_of_core is the four processes' CPU, app_over_least_recorder the ratio.
// - BM_RecorderEncoding: the recorder's sink alone (audio.mp3 and the recovery chunks at the session's
//   settings) over a minute of speech, CPU per minute of audio, and the part inside LAME.
// - BM_MonologueSegmentBytes: the listener's answer handling and the capture events of a monologue of
//   60 minutes (two words an answer, one answer a second) without real time: bytes and CPU per answer
//   in minutes 1, 30 and 60 (the segment grows until the window's limits hold it, then stays flat), and
//   allocations per answer.
#include <base/heap.hpp>
#include <host/app.hpp>
#include <host/headless.hpp>
#include <listener/live_updates.hpp>
#include <listener-core/recorder/sink.hpp>
#include <listener-core/source/source.hpp>
#include <mp3/convert.hpp>
#include <settings-plugin/startup_snapshot.hpp>
#include <test-support/loopback_ws.hpp>
#include <test-support/pulse_server.hpp>
#include <test-support/temp_dir.hpp>
#include <transcription-plugin/capture_runtime.hpp>
#include <transcription-plugin/plugin.hpp>

#include "bridged_app.hpp"
#include "process_counters.hpp"

#include <async/runtime.hpp>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using recording_bench::ProcessSample;
using recording_bench::UncountedThread;

constexpr const char* kSession = "3f2b8c1e-6a4d-4e7f-9b0a-5c6d7e8f9a0b";
constexpr const char* kSpeech =
    "Good morning everyone. The quarterly review starts with the budget, then the hiring plan, and ends with "
    "questions from the team. Let us look at the new design together.";
constexpr double kFramesPerSecond = 16000.0 / 1920.0;

double measured_seconds() {
  const char* minutes = std::getenv("BREVANTO_RECORDING_MINUTES");
  return minutes ? std::atof(minutes) * 60.0 : 60.0;
}

// Answer `n` of a monologue on the microphone's channel: two words, the first at second n.
std::string monologue_results(std::size_t n) {
  const double start = static_cast<double>(n);
  auto word = [](const std::string& w, double at) {
    return R"({"word":")" + w + R"(","start":)" + std::to_string(at) + R"(,"end":)" + std::to_string(at + 0.2) +
           R"(,"confidence":0.9})";
  };
  return R"({"type":"Results","start":)" + std::to_string(start) +
         R"(,"duration":0.5,"is_final":true,"speech_final":true,"from_finalize":false,)" +
         R"("channel":{"alternatives":[{"transcript":"budget review","confidence":0.9,"words":[)" +
         word("budget", start) + "," + word("review", start + 0.25) + R"(]}]},)" +
         R"("metadata":{"request_id":"r","model_info":{"name":"n","version":"v","arch":"a"},"model_uuid":"u"},)" +
         R"("channel_index":[0,2]})";
}

// What the page's connection received, by kind, read on a thread of its own.
class PageReader {
 public:
  explicit PageReader(bench_support::BridgeClient& client) : client_(client) {
    thread_ = std::thread([this] { run(); });
  }
  ~PageReader() { thread_.join(); }  // the client's close ends the read

  // Waits (bounded) for a message satisfying `wanted`, among those not yet waited for.
  template <class Wanted>
  nlohmann::json wait_for(Wanted wanted, std::chrono::seconds limit = 30s) {
    std::unique_lock lock(mutex_);
    const auto deadline = Clock::now() + limit;
    for (;;) {
      while (!inbox_.empty()) {
        auto message = std::move(inbox_.front());
        inbox_.pop_front();
        if (wanted(message)) return message;
      }
      if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && inbox_.empty()) {
        throw std::runtime_error("the page did not get the awaited message");
      }
    }
  }
  // Keeps the messages for wait_for (set-up and stop) or only counts them (the measured run).
  void keep(bool on) {
    std::lock_guard lock(mutex_);
    keep_ = on;
    inbox_.clear();
  }

  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint64_t> messages{0};
  std::atomic<std::uint64_t> segment_bytes{0};
  std::atomic<std::uint64_t> segment_messages{0};

 private:
  void run() {
    UncountedThread harness;
    try {
      for (;;) {
        auto text = client_.read();
        bytes += text.size();
        ++messages;
        if (text.find("\"transcript_segment_delta\"") != std::string::npos) {
          segment_bytes += text.size();
          ++segment_messages;
        }
        std::lock_guard lock(mutex_);
        if (keep_) inbox_.push_back(nlohmann::json::parse(text));
        changed_.notify_all();
      }
    } catch (const std::exception&) {
      // closed
    }
  }

  bench_support::BridgeClient& client_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<nlohmann::json> inbox_;
  bool keep_ = true;
};

// Plays the speech into the speakers again and again until stopped.
class SpeechLoop {
 public:
  SpeechLoop(const test_support::PulseServer& pulse, std::filesystem::path wav) {
    thread_ = std::thread([this, &pulse, wav = std::move(wav)] {
      UncountedThread harness;
      while (!stop_) {
        auto player = pulse.play(wav, "speakers");
        player.wait();
      }
    });
  }
  ~SpeechLoop() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// CPU seconds (user and system) a process of ours has used so far, from /proc.
double child_cpu_seconds(int pid) {
  std::FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!stat) return 0;
  char line[1024] = {};
  const auto n = std::fread(line, 1, sizeof line - 1, stat);
  std::fclose(stat);
  const char* fields = std::strrchr(line, ')');
  if (n == 0 || !fields) return 0;
  unsigned long user = 0, system = 0;
  // After ") ": state, then fields 4..13, then utime (14) and stime (15).
  std::sscanf(fields + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system);
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The least a recorder of the two sources does: two parecord, sox merging, lame at the app's settings.
class LeastRecorder {
 public:
  explicit LeastRecorder(const std::filesystem::path& dir) {
    const auto fifo = [&](const char* name) {
      const auto path = dir / name;
      ::mkfifo(path.c_str(), 0600);
      return path.string();
    };
    const auto mic = fifo("mic.raw"), speakers = fifo("speakers.raw"), mixed = fifo("mixed.raw");
    const std::vector<std::string> raw = {"--raw", "--rate=16000", "--channels=1", "--format=s16le"};
    const auto parecord = [&](const std::string& device, const std::string& into) {
      std::vector<std::string> argv = {"parecord", "-d", device};
      argv.insert(argv.end(), raw.begin(), raw.end());
      argv.push_back(into);
      return test_support::spawn_process(argv);
    };
    const std::vector<std::string> in = {"-t", "raw", "-r", "16000", "-e", "signed", "-b", "16", "-c", "1"};
    std::vector<std::string> sox = {"sox", "-M"};
    sox.insert(sox.end(), in.begin(), in.end());
    sox.push_back(mic);
    sox.insert(sox.end(), in.begin(), in.end());
    sox.push_back(speakers);
    for (const char* a : {"-t", "raw", "-r", "16000", "-e", "signed", "-b", "16", "-c", "2"}) sox.emplace_back(a);
    sox.push_back(mixed);
    processes_.push_back(test_support::spawn_process({"lame", "--silent", "-r", "-s", "16", "--bitwidth", "16",
                                                      "--signed", "--little-endian", "-b", "128", "--cbr", "-q", "2",
                                                      mixed, (dir / "least.mp3").string()}));
    processes_.push_back(test_support::spawn_process(sox));
    processes_.push_back(parecord("mic", mic));
    processes_.push_back(parecord("speakers.monitor", speakers));
  }
  double cpu_seconds() const {
    double total = 0;
    for (const auto& p : processes_) total += child_cpu_seconds(p.pid());
    return total;
  }

 private:
  std::vector<test_support::ChildProcess> processes_;
};

bool is_event(const nlohmann::json& message, std::string_view name) {
  return message.value("type", "") == "event" && message.value("event", "") == name;
}

std::vector<host::Plugin> recording_plugins(const std::filesystem::path& vault) {
  host::Plugin settings;
  settings.name = "settings-stand-in";
  settings.setup = [vault](host::AppHandle handle) -> std::expected<void, host::Error> {
    handle.manage(settings_plugin::StartupSnapshot{vault});
    return {};
  };
  std::vector<host::Plugin> plugins;
  plugins.push_back(std::move(settings));
  plugins.push_back(transcription_plugin::init_transcription_plugin(
      {.children = listener_core::capture_session_children(), .live_dispatch = listener::DispatchOptions{}}));
  return plugins;
}

// The app's transcription side on the headless host, with the live listener, and the page's reader.
struct RecordingApp {
  bench_support::BridgedApp bridged;
  std::optional<PageReader> page;

  explicit RecordingApp(const std::filesystem::path& vault)
      : bridged(
            recording_plugins(vault),
            [](host::Builder& builder) {
              builder.manage(std::shared_ptr<listener_core::AudioProvider>(
                  std::make_shared<listener_core::PulseAudioProvider>()));
            },
            {.threads = 4, .blocking_threads = 4}) {
    page.emplace(*bridged.client);
  }
  ~RecordingApp() {
    bridged.app.reset();  // closes the page's connection, which ends the reader
    page.reset();
  }

  nlohmann::json call(const std::string& cmd, const nlohmann::json& args) {
    std::uint64_t id = 0;
    {
      UncountedThread harness;
      id = bridged.invoke(cmd, args);
    }
    return page->wait_for([id](const nlohmann::json& m) { return m.value("id", 0ULL) == id; });
  }
};

void BM_RecordingSession(benchmark::State& state) {
  base::map_large_blocks_apart();  // as the app's main does
  const double seconds = measured_seconds();
  for (auto _ : state) {
    test_support::PulseServer pulse;  // first: every client of the process talks to it
    pulse.load_module(
        "module-remap-source master=speakers.monitor source_name=mic source_properties=device.description=Microphone");
    pulse.set_default_source("mic");
    const auto speech = pulse.speech_wav(kSpeech);
    test_support::TempDir vault;
    test_support::LoopbackWsServer provider(
        {.record_frames = false,
         .on_thread_start =
             [] {
               thread_local UncountedThread harness;  // the fake's thread, for its whole life
               (void)harness;
             }},
        [](std::size_t, const auto&) { return test_support::UpgradeAnswer{}; });
    RecordingApp app(vault.path());
    // The root actor is spawned by the plugin's set-up without waiting: wait until it answers.
    while (app.call("plugin:transcription|get_capture_state", nlohmann::json::object()).value("type", "") != "resolve") {
    }
    (void)app.call("plugin:transcription|set_media_pause_enabled", {{"enabled", false}});

    SpeechLoop speaker(pulse, speech);
    test_support::TempDir least_dir;
    LeastRecorder least(least_dir.path());
    const nlohmann::json params = {{"session_id", kSession},       {"retain_audio", true},
                                   {"languages", {"en"}},         {"onboarding", false},
                                   {"model", "nova-3"},           {"base_url", "http://127.0.0.1:" + std::to_string(provider.port())},
                                   {"api_key", "bench-key"},      {"keywords", nlohmann::json::array()},
                                   {"mic_device", nullptr},       {"transcription_mode", "live"},
                                   {"participant_human_ids", nlohmann::json::array()}, {"self_human_id", nullptr}};
    const auto started = app.call("plugin:transcription|start_capture", {{"params", params}});
    if (started.value("type", "") != "resolve") throw std::runtime_error("start_capture: " + started.dump());
    if (!provider.wait_for_received(10, 30s)) throw std::runtime_error("no audio reached the provider");

    std::size_t answers = 0;
    const auto answer = [&] {
      UncountedThread harness;
      provider.send({test_support::FakeFrame::text(monologue_results(answers++))});
    };
    // The resident set once a minute of the measured run (none during the warm-up).
    std::optional<Clock::time_point> next_rss;
    std::vector<double> rss_series;
    std::vector<double> anon_series;
    const auto sample_rss = [&] {
      if (!next_rss || Clock::now() < *next_rss) return;
      const auto sample = recording_bench::sample_process();
      rss_series.push_back(sample.rss_mib);
      anon_series.push_back(sample.anon_mib);
      std::fprintf(stderr, "rss minute %zu: %.1f MiB (anonymous %.1f MiB)\n", rss_series.size(), sample.rss_mib,
                   sample.anon_mib);
      *next_rss += 60s;
    };
    const auto run_for = [&](double span) {
      const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(span));
      auto next = Clock::now();
      while (next < until) {
        answer();
        sample_rss();
        next += 1s;
        std::this_thread::sleep_until(next);
      }
    };
    app.page->keep(false);
    run_for(5);  // warm-up

    const auto before = recording_bench::sample_process();
    const double least0 = least.cpu_seconds();
    const std::uint64_t bytes0 = app.page->bytes, messages0 = app.page->messages;
    // Segment change bytes per answer over the first and the last minute of the measured run.
    const auto segment_rate = [&](auto body) {
      const std::uint64_t b0 = app.page->segment_bytes, n0 = answers;
      body();
      const auto n = answers - n0;
      return n ? static_cast<double>(app.page->segment_bytes - b0) / static_cast<double>(n) : 0.0;
    };
    const auto wall0 = Clock::now();
    next_rss = wall0 + 60s;
    const double first_minute = std::min(60.0, seconds);
    const double first = segment_rate([&] { run_for(first_minute); });
    double last = first;
    if (seconds > first_minute) {
      run_for(std::max(0.0, seconds - 2 * first_minute));
      last = segment_rate([&] { run_for(std::min(first_minute, seconds - first_minute)); });
    }
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    const auto after = recording_bench::sample_process();
    const double least_cpu = least.cpu_seconds() - least0;
    const double bytes = static_cast<double>(app.page->bytes - bytes0);
    const double messages = static_cast<double>(app.page->messages - messages0);

    app.page->keep(true);
    (void)app.call("plugin:transcription|stop_capture", nlohmann::json::object());
    app.page->wait_for(
        [](const nlohmann::json& m) {
          return is_event(m, "plugin:transcription:capture-lifecycle-event") && m["payload"].value("type", "") == "stopped";
        },
        180s);

    const double minutes = wall / 60.0;
    // The app's CPU: the process's without the harness threads' (page reader, speech player, provider fake).
    const double harness = after.harness_s - before.harness_s;
    const double user = after.user_s - before.user_s, system = after.system_s - before.system_s;
    const double app_cpu = user + system - harness;
    const double frames = wall * kFramesPerSecond;
    state.counters["audio_min"] = minutes;
    state.counters["cpu_user_s_per_min"] = user / minutes;
    state.counters["cpu_sys_s_per_min"] = system / minutes;
    state.counters["cpu_pct_of_core"] = 100.0 * app_cpu / wall;
    state.counters["harness_pct_of_core"] = 100.0 * harness / wall;
    state.counters["least_recorder_pct_of_core"] = 100.0 * least_cpu / wall;
    state.counters["app_over_least_recorder"] = least_cpu > 0 ? app_cpu / least_cpu : 0;
    const double encoder = after.encoder_s - before.encoder_s;
    state.counters["encoder_pct_of_core"] = 100.0 * encoder / wall;
    state.counters["encoded_samples_per_s"] = static_cast<double>(after.encoded_samples - before.encoded_samples) / wall;
    state.counters["cpu_pct_without_encoder"] = 100.0 * (app_cpu - encoder) / wall;
    state.counters["vol_switches_per_s"] = static_cast<double>(after.voluntary_switches - before.voluntary_switches) / wall;
    state.counters["invol_switches_per_s"] =
        static_cast<double>(after.involuntary_switches - before.involuntary_switches) / wall;
    state.counters["switches_per_frame"] = static_cast<double>(after.voluntary_switches - before.voluntary_switches +
                                                               after.involuntary_switches - before.involuntary_switches) /
                                           frames;
    state.counters["allocs_per_s"] = static_cast<double>(after.allocations - before.allocations) / wall;
    state.counters["allocs_per_frame"] = static_cast<double>(after.allocations - before.allocations) / frames;
    state.counters["exceptions_per_min"] = static_cast<double>(after.exceptions - before.exceptions) / minutes;
    state.counters["page_kib_per_min"] = bytes / 1024.0 / minutes;
    state.counters["page_msgs_per_s"] = messages / wall;
    state.counters["segment_bytes_per_answer_first_min"] = first;
    state.counters["segment_bytes_per_answer_last_min"] = last;
    state.counters["rss_start_mib"] = before.rss_mib;
    state.counters["rss_end_mib"] = after.rss_mib;
    state.counters["rss_min1_mib"] = rss_series.empty() ? after.rss_mib : rss_series.front();
    state.counters["anon_start_mib"] = before.anon_mib;
    state.counters["anon_min1_mib"] = anon_series.empty() ? after.anon_mib : anon_series.front();
    state.counters["anon_end_mib"] = after.anon_mib;
    state.counters["rss_peak_mib"] = std::max(after.rss_mib, rss_series.empty() ? 0.0 : *std::max_element(rss_series.begin(), rss_series.end()));
  }
}
BENCHMARK(BM_RecordingSession)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Mono s16 speech of `seconds`, the espeak-ng text again and again, as 16 kHz floats.
std::vector<float> speech_at_16k(double seconds) {
  test_support::TempDir dir;
  const auto wav = dir.path() / "speech.wav";
  (void)test_support::run_process({"espeak-ng", "-w", wav.string(), kSpeech});
  std::uint32_t rate = 0;
  const auto s16 = test_support::read_wav_s16(wav, &rate);
  std::vector<float> out(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto source = static_cast<std::size_t>(static_cast<double>(i) * rate / 16000.0) % s16.size();
    out[i] = s16[source] / 32768.0f;
  }
  return out;
}

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::uint64_t epoch_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// The recorder's sink alone: frames of 1,920 samples (microphone speech, system audio the same speech)
// into audio.mp3 and the recovery chunks, as the recorder's writer appends them.
void BM_RecorderEncoding(benchmark::State& state) {
  constexpr double kSeconds = 60;
  const auto speech = speech_at_16k(kSeconds);
  for (auto _ : state) {
    test_support::TempDir dir;
    const auto cpu0 = process_cpu_seconds();
    const auto lame0 = recording_bench::sample_process().encoder_s;
    const auto now = epoch_ms();
    auto sink = listener_core::session_audio_prepare(dir.path() / "sessions" / kSession, now, now, true);
    if (!sink) throw std::runtime_error(sink.error().to_string());
    for (std::size_t at = 0; at + 1920 <= speech.size(); at += 1920) {
      const std::span<const float> frame(speech.data() + at, 1920);
      if (auto written = listener_core::recovery_chunk_append(*sink, frame, frame); !written) {
        throw std::runtime_error(written.error().to_string());
      }
    }
    if (auto closed = listener_core::session_audio_close(std::move(*sink)); !closed) {
      throw std::runtime_error(closed.error().to_string());
    }
    const double cpu = process_cpu_seconds() - cpu0;
    state.counters["cpu_s_per_audio_min"] = cpu * 60.0 / kSeconds;
    state.counters["cpu_pct_of_core"] = 100.0 * cpu / kSeconds;
    const double lame = recording_bench::sample_process().encoder_s - lame0;
    state.counters["lame_pct_of_core"] = 100.0 * lame / kSeconds;
  }
}
BENCHMARK(BM_RecorderEncoding)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The plugin's outlet for the listener's changes, as the live listener's sink forwards them.
class RuntimeSink final : public listener::TranscriptSink {
 public:
  explicit RuntimeSink(transcription_plugin::CaptureRuntime& runtime) : runtime_(runtime) {}
  void emit_transcript_delta(const std::string& id, transcript::TranscriptDelta delta) override {
    runtime_.emit_transcript_delta(id, std::move(delta));
  }
  void lend_transcript_delta(const std::string& id, const transcript::TranscriptDelta& delta) override {
    runtime_.emit_transcript_delta(id, delta);
  }
  void emit_segment_delta(const std::string& id, transcript::LiveTranscriptSegmentDelta delta) override {
    runtime_.emit_transcript_segment_delta(id, std::move(delta));
  }
  void emit_connection_error(const std::string& id, std::string message) override {
    runtime_.emit_connection_error(id, std::move(message));
  }

 private:
  transcription_plugin::CaptureRuntime& runtime_;
};

tessarin_interface::StreamResponse monologue_response(std::size_t n) {
  namespace ti = tessarin_interface;
  ti::TranscriptResponse response;
  response.is_final = true;
  response.speech_final = true;
  response.channel_index = {0, 2};
  response.start = static_cast<double>(n);
  response.duration = 0.5;
  ti::StreamAlternatives alternative;
  alternative.transcript = "budget review";
  alternative.confidence = 0.9;
  const double at = static_cast<double>(n);
  alternative.words = {ti::StreamWord{"budget", at, at + 0.2, 0.9, {}, {}, {}},
                       ti::StreamWord{"review", at + 0.25, at + 0.45, 0.9, {}, {}, {}}};
  response.channel.alternatives.push_back(std::move(alternative));
  return tessarin_interface::StreamResponse{std::move(response)};
}

void BM_MonologueSegmentBytes(benchmark::State& state) {
  base::map_large_blocks_apart();  // as the app's main does: a long segment's payload is such a block
  constexpr std::size_t kAnswers = 3600;
  for (auto _ : state) {
    std::uint64_t segment_bytes = 0;
    transcription_plugin::CaptureRuntimeHooks hooks;
    hooks.emit = [&](std::string_view, std::string payload) {
      if (payload.find("\"transcript_segment_delta\"") != std::string::npos) segment_bytes += payload.size();
    };
    transcription_plugin::CaptureRuntime runtime(std::move(hooks), {}, {}, {}, {});
    RuntimeSink sink(runtime);
    auto transcript = listener::new_live_transcript_state("deepgram", {});
    auto watchdog = listener::StallWatchdog::for_adapter("deepgram", async::TimePoint{});
    listener::ResponseContext context{kSession, listener::ChannelMode::MicAndSpeaker, transcript, watchdog, sink};
    struct Minute {
      double bytes = 0;  // per answer, as each of the three below
      double cpu_s = 0;
      double allocations = 0;
    };
    const auto minute = [&](std::size_t from) {
      const auto bytes0 = segment_bytes;
      const auto cpu0 = process_cpu_seconds();
      const auto allocations0 = recording_bench::sample_process().allocations;
      for (std::size_t n = from; n < from + 60; ++n) {
        (void)listener::handle_stream_response(context, monologue_response(n), async::TimePoint{});
      }
      const auto allocations = recording_bench::sample_process().allocations - allocations0;
      return Minute{static_cast<double>(segment_bytes - bytes0) / 60.0, (process_cpu_seconds() - cpu0) / 60.0,
                    static_cast<double>(allocations) / 60.0};
    };
    const auto answers_until = [&](std::size_t from, std::size_t to) {
      for (std::size_t n = from; n < to; ++n) {
        (void)listener::handle_stream_response(context, monologue_response(n), async::TimePoint{});
      }
    };
    const Minute first = minute(0);
    answers_until(60, kAnswers / 2 - 60);
    const Minute middle = minute(kAnswers / 2 - 60);
    answers_until(kAnswers / 2, kAnswers - 60);
    const Minute last = minute(kAnswers - 60);
    const std::pair<const char*, const Minute&> minutes[] = {{"min1", first}, {"min30", middle}, {"min60", last}};
    for (const auto& [name, figures] : minutes) {
      state.counters[std::string("bytes_per_answer_") + name] = figures.bytes;
      state.counters[std::string("us_per_answer_") + name] = figures.cpu_s * 1e6;
      state.counters[std::string("allocs_per_answer_") + name] = figures.allocations;
    }
  }
}
BENCHMARK(BM_MonologueSegmentBytes)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
