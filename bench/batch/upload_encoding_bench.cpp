// The cost of preparing a long recording for a provider with upload limits, against LAME's own
// command line at the same settings in the same run.
//
// BM_OneHourStreamedUpload: a generated one-hour 48 kHz stereo WAV of speech through the streamed
// route (OpenAI's limits: 1500 s per upload) to a loopback fake that answers each upload at once. A
// relay between the app and the fake notes when the first request byte arrives and when each upload's
// answer starts (the upload has ended then). Reported: seconds to the first byte and to the last
// upload's end, the app's CPU seconds (the process's without the relay's threads; the fake's few
// milliseconds stay counted), and in the same run two baselines on the same file: `lame -m m -b 64
// -q 2` (CPU seconds of the child) and the one-thread split into 1500 s segments that the route
// waited for before its first upload until now (split_into_mp3_segments), with the app's ratios; and
// the app's segment writer run for each segment in turn on one thread (what the side-by-side writing
// costs apart from running at once).
//
// BM_OneHourMp3StreamedUpload: the same for a recording as the app writes its own "audio.mp3" (16 kHz
// stereo MP3 at 128 kbit/s, made from the same speech by the app's encoder): the route decodes it (in
// pieces side by side) into a file of the samples the segment writers take, then writes and uploads
// as for a WAV, each segment encoded in pieces side by side while fewer segments than cores are. The
// `lame` baseline decodes the MP3 itself (--mp3input); the one-thread split is what the route waited
// for before its first upload until now for every compressed recording.
#include <benchmark/benchmark.h>

#include <async/runtime.hpp>
#include <mp3/convert.hpp>
#include <mp3/segment.hpp>
#include <test-support/loopback_http.hpp>
#include <test-support/loopback_listener.hpp>
#include <test-support/pulse_server.hpp>
#include <test-support/temp_dir.hpp>
#include <vaviroru2-core/run.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kSeconds = 3600;

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double process_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// One hour of espeak-ng speech, stereo s16 at `kRate` (the second channel the first a little later).
std::filesystem::path make_recording(const test_support::TempDir& dir, std::uint32_t kRate) {
  const auto speech_path = dir.path() / "speech.wav";
  (void)test_support::run_process({"espeak-ng", "-w", speech_path.string(),
                                   "Good morning everyone. The quarterly review starts with the budget, then the "
                                   "hiring plan, and ends with questions from the team."});
  std::uint32_t speech_rate = 0;
  const auto speech = test_support::read_wav_s16(speech_path, &speech_rate);
  std::vector<std::int16_t> second(2 * kRate);
  const auto path = dir.path() / ("one-hour-" + std::to_string(kRate) + ".wav");
  std::FILE* out = std::fopen(path.c_str(), "wb");
  const std::uint32_t data_bytes = kSeconds * kRate * 4;
  auto put32 = [&](std::uint32_t v) { std::fwrite(&v, 4, 1, out); };
  auto put16 = [&](std::uint16_t v) { std::fwrite(&v, 2, 1, out); };
  std::fwrite("RIFF", 1, 4, out);
  put32(36 + data_bytes);
  std::fwrite("WAVEfmt ", 1, 8, out);
  put32(16);
  put16(1);
  put16(2);
  put32(kRate);
  put32(kRate * 4);
  put16(4);
  put16(16);
  std::fwrite("data", 1, 4, out);
  put32(data_bytes);
  std::uint64_t at = 0;
  for (std::uint32_t s = 0; s < kSeconds; ++s) {
    for (std::uint32_t i = 0; i < kRate; ++i, ++at) {
      const auto source = static_cast<std::size_t>(static_cast<double>(at) * speech_rate / kRate);
      second[2 * i] = speech[source % speech.size()];
      second[2 * i + 1] = speech[(source + 300) % speech.size()] / 2;
    }
    std::fwrite(second.data(), 2, second.size(), out);
  }
  std::fclose(out);
  return path;
}

// A TCP relay to the fake: the time of the first byte any client sends, and of the first byte of
// every answer.
class TimingRelay {
 public:
  explicit TimingRelay(std::uint16_t upstream) : upstream_(upstream) {
    const auto listener = test_support::listen_on_loopback();
    listener_ = listener.fd;
    port_ = listener.port;
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~TimingRelay() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    for (auto& t : pipes_) t.join();
  }
  std::uint16_t port() const { return port_; }
  double cpu_seconds() const { return cpu_us_ / 1e6; }

  void reset(Clock::time_point start) {
    std::lock_guard lock(mutex_);
    start_ = start;
    first_request_byte_.reset();
    answers_.clear();
  }
  std::optional<double> first_request_byte() {
    std::lock_guard lock(mutex_);
    return first_request_byte_;
  }
  std::vector<double> answers() {
    std::lock_guard lock(mutex_);
    return answers_;
  }

 private:
  void accept_loop() {
    for (;;) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      const int server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(upstream_);
      ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address);
      pipes_.emplace_back([this, client, server] { pump(client, server, true); });
      pipes_.emplace_back([this, client, server] { pump(server, client, false); });
    }
  }

  void pump(int from, int to, bool request) {
    const double cpu0 = thread_cpu_seconds();
    std::vector<char> buffer(1 << 16);
    bool first = true;
    for (;;) {
      const auto n = ::recv(from, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      if (first) {
        first = false;
        const double at = std::chrono::duration<double>(Clock::now() - start_).count();
        std::lock_guard lock(mutex_);
        if (request && !first_request_byte_) first_request_byte_ = at;
        if (!request) answers_.push_back(at);
      }
      if (::send(to, buffer.data(), static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
    }
    ::shutdown(to, SHUT_WR);
    if (!request) {
      ::close(from);
      ::close(to);
    }
    cpu_us_ += static_cast<std::uint64_t>((thread_cpu_seconds() - cpu0) * 1e6);
  }

  std::uint16_t upstream_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> pipes_;
  std::mutex mutex_;
  Clock::time_point start_ = Clock::now();
  std::optional<double> first_request_byte_;
  std::vector<double> answers_;
  std::atomic<std::uint64_t> cpu_us_{0};
};

class NullSink final : public vaviroru2_core::BatchProgressSink {
 public:
  void emit(std::string_view, const tessarin_interface::BatchStreamEvent&) override {}
  bool cancelled() const override { return false; }
};

// CPU seconds (user and system) of `lame` encoding the file at the app's segment settings.
double lame_cpu_seconds(const std::filesystem::path& wav, const std::filesystem::path& out) {
  const bool mp3_input = wav.extension() == ".mp3";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (mp3_input) {
      ::execlp("lame", "lame", "--silent", "--mp3input", "-m", "m", "-b", "64", "--cbr", "-q", "2", wav.c_str(),
               out.c_str(), nullptr);
    }
    ::execlp("lame", "lame", "--silent", "-m", "m", "-b", "64", "--cbr", "-q", "2", wav.c_str(), out.c_str(), nullptr);
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("lame failed");
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void run_streamed_upload(benchmark::State& state, const test_support::TempDir& dir,
                         const std::filesystem::path& recording) {
  const std::string events =
      "data: {\"type\":\"transcript.text.delta\",\"delta\":\"budget\"}\n\n"
      "data: {\"type\":\"transcript.text.done\",\"text\":\"budget\"}\n\ndata: [DONE]\n\n";
  test_support::LoopbackHttpServer fake({}, [&](const test_support::RecordedRequest&) {
    return test_support::FakeReply{.headers = {{"Content-Type", "text/event-stream"}}, .body = events};
  });
  TimingRelay relay(fake.port());
  async::Runtime runtime;
  double app_cpu = 0, lame_cpu = 0, split_cpu = 0, in_turn_cpu = 0, first_byte = 0, last_upload = 0, wall = 0;
  double samples_decode = 0;  // a compressed recording's samples decoded once, wall seconds
  std::size_t uploads = 0;
  for (auto _ : state) {
    const double relay0 = relay.cpu_seconds();
    const double cpu0 = process_cpu_seconds();
    const auto start = Clock::now();
    relay.reset(start);
    vaviroru2_core::BatchRunParams params;
    params.session_id = "bench";
    params.provider = vaviroru2_core::BatchProvider::openai;
    params.file_path = recording.string();
    params.base_url = "http://127.0.0.1:" + std::to_string(relay.port()) + "/v1";
    params.api_key = "k";
    auto outcome = runtime.block_on(vaviroru2_core::run_batch_transcription(params, std::make_shared<NullSink>()));
    wall += std::chrono::duration<double>(Clock::now() - start).count();
    app_cpu += process_cpu_seconds() - cpu0 - (relay.cpu_seconds() - relay0);
    if (!outcome) {
      state.SkipWithError(outcome.error().to_string().c_str());
      break;
    }
    first_byte += relay.first_request_byte().value_or(-1);
    const auto answers = relay.answers();
    uploads = answers.size();
    last_upload += answers.empty() ? -1 : answers.back();
    state.PauseTiming();
    lame_cpu += lame_cpu_seconds(recording, dir.path() / "lame.mp3");
    const double split0 = process_cpu_seconds();
    test_support::TempDir segments;
    if (!mp3::split_into_mp3_segments(recording, segments.path(), {1500, 0})) throw std::runtime_error("split failed");
    split_cpu += process_cpu_seconds() - split0;
    const double in_turn0 = process_cpu_seconds();
    const audio_utils::Duration even{1200, 1'000'000};  // the route's cut of an hour
    // A compressed recording's segments are written from its samples decoded once, as the route does.
    auto source = recording;
    if (recording.extension() != ".wav") {
      source = segments.path() / "samples.wav";
      const auto decode0 = Clock::now();
      if (!mp3::write_segment_samples(recording, source)) throw std::runtime_error("decoding failed");
      samples_decode += std::chrono::duration<double>(Clock::now() - decode0).count();
    }
    for (std::size_t i = 0; i < uploads; ++i) {
      if (!mp3::write_mp3_segment(source, segments.path(), even, i)) throw std::runtime_error("segment failed");
    }
    in_turn_cpu += process_cpu_seconds() - in_turn0;
    state.ResumeTiming();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["uploads"] = static_cast<double>(uploads);
  state.counters["first_byte_s"] = first_byte / n;
  state.counters["last_upload_end_s"] = last_upload / n;
  state.counters["run_wall_s"] = wall / n;
  state.counters["app_cpu_s"] = app_cpu / n;
  state.counters["lame_cpu_s"] = lame_cpu / n;
  state.counters["app_over_lame"] = app_cpu / lame_cpu;
  state.counters["one_thread_split_cpu_s"] = split_cpu / n;
  state.counters["app_over_one_thread_split"] = app_cpu / split_cpu;
  state.counters["segments_in_turn_cpu_s"] = in_turn_cpu / n;
  if (samples_decode > 0) state.counters["samples_decode_s"] = samples_decode / n;
}
void BM_OneHourStreamedUpload(benchmark::State& state) {
  test_support::TempDir dir;
  run_streamed_upload(state, dir, make_recording(dir, 48000));
}
BENCHMARK(BM_OneHourStreamedUpload)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

void BM_OneHourMp3StreamedUpload(benchmark::State& state) {
  test_support::TempDir dir;
  const auto wav = make_recording(dir, 16000);
  const auto recording = dir.path() / "audio.mp3";
  if (!mp3::wav_to_mp3(wav, recording)) throw std::runtime_error("encoding the recording failed");
  std::filesystem::remove(wav);
  run_streamed_upload(state, dir, recording);
}
BENCHMARK(BM_OneHourMp3StreamedUpload)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
