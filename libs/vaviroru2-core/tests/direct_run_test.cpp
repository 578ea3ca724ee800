// The direct route against loopback fakes of each provider row, and its preparations: parts of a
// recording past the upload limits, the house cloud's MP3, Google Cloud's chunks.
#include "vaviroru2-core/direct_run.hpp"

#include "wav_fixtures.hpp"

#include <async/clock.hpp>
#include <async/runtime.hpp>
#include <async/testing.hpp>
#include <base/log.hpp>
#include <soniox/client.hpp>
#include <test-support/loopback_http.hpp>
#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

namespace vaviroru2_core {
namespace {

using namespace std::chrono_literals;
using tessarin_client::AdapterKind;
using tessarin_client::SttClientError;
using test_support::FakeReply;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;
using namespace tessarin_interface;
using Kind = BatchRunError::Kind;

constexpr std::string_view kBatchAnswer = R"({"metadata":{"request_id":"r1"},"results":{"channels":[{"alternatives":[
  {"transcript":"hello world","confidence":0.9,"words":[
    {"word":"hello","start":0.1,"end":0.4,"confidence":0.95,"speaker":0},
    {"word":"world","start":0.5,"end":0.9,"confidence":0.85,"speaker":1}]}]}]}})";

constexpr std::string_view kCompatibleAnswer =
    R"({"text":"hello world","words":[{"word":"hello","start":0.1,"end":0.4},{"word":"world","start":0.5,"end":0.9}]})";

// One provider row and what its fake answers for a good request.
struct Row {
  AdapterKind kind;
  std::string base_path;
  std::string answer;
  std::string transcript;
};

const Row kRows[] = {
    {AdapterKind::deepgram, "/v1", std::string(kBatchAnswer), "hello world"},
    {AdapterKind::corvane, "/stt", std::string(kBatchAnswer), "hello world"},
    {AdapterKind::argmax, "/v1", std::string(kBatchAnswer), "hello world"},
    {AdapterKind::xai, "/v1", R"({"text":"hi there","words":[{"text":"hi","start":0,"end":0.5},{"text":"there","start":0.5,"end":1}]})",
     "hi there"},
    {AdapterKind::cartesia, "", R"({"type":"transcript","text":" hi ","duration":1,"words":[{"word":"hi","start":0.5,"end":0.8}]})",
     " hi "},
    {AdapterKind::cohere, "/v2", R"({"text":" bonjour "})", "bonjour"},
    {AdapterKind::zai, "/v4", std::string(kCompatibleAnswer), "hello world"},
    {AdapterKind::groq, "/openai/v1", std::string(kCompatibleAnswer), "hello world"},
    {AdapterKind::together, "/v1", std::string(kCompatibleAnswer), "hello world"},
    {AdapterKind::siliconflow, "/v1", std::string(kCompatibleAnswer), "hello world"},
    {AdapterKind::aws_transcribe, "/gw", std::string(kCompatibleAnswer), "hello world"},
    {AdapterKind::openrouter, "/api/v1", std::string(kCompatibleAnswer), "hello world"},
    {AdapterKind::openai, "/v1", R"({"text":" hello world "})", "hello world"},
    {AdapterKind::fireworks, "/v1", R"({"text":"hello world","words":[]})", "hello world"},
    {AdapterKind::elevenlabs, "", R"({"text":"hello world"})", "hello world"},
    {AdapterKind::aquavoice, "/v1", R"({"text":"hello world"})", "hello world"},
};

// Runs the project clock on while a test's requests go out: 0.5 s per millisecond.
class ClockDriver {
 public:
  ClockDriver() : thread_([this] {
      while (!stop_) {
        async::Clock::global().advance(500ms);
        std::this_thread::sleep_for(1ms);
      }
    }) {}
  ~ClockDriver() {
    stop_ = true;
    thread_.join();
  }

 private:
  async::testing::PausedClock paused_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

class DirectRun : public ::testing::Test {
 protected:
  void SetUp() override {
    recording_ = testing::write_recording(dir_.path() / "meeting.wav", 1, 8000, 2.0);
    previous_ = base::log::set_subscriber(capture_);
  }
  void TearDown() override { base::log::set_subscriber(previous_); }

  DirectOutcome run(AdapterKind kind, std::string base, std::filesystem::path file = {}, ListenParams params = {}) {
    if (file.empty()) file = recording_;
    DirectBatchRequest request{"s1", file.string(), std::move(base), "secret-key"};
    ClockDriver driver;
    return runtime_.block_on(direct_batch_transcribe(std::move(request), std::move(params), kind));
  }
  std::size_t count(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& e : capture_->events()) n += e.name == name;
    return n;
  }

  test_support::TempDir dir_;
  std::filesystem::path recording_;
  async::Runtime runtime_{async::Runtime::Options{.threads = 2, .blocking_threads = 4}};
  std::shared_ptr<base::log::CapturingSubscriber> capture_ = std::make_shared<base::log::CapturingSubscriber>();
  std::shared_ptr<base::log::Subscriber> previous_;
};

const std::string& transcript_of(const BatchResponse& r) { return r.results.channels.at(0).alternatives.at(0).transcript; }

TEST_F(DirectRun, EveryRowSucceedsRetriesARateLimitAndReportsAServerError) {
  for (const auto& row : kRows) {
    const auto id = std::string(tessarin_client::adapter_kind_as_str(row.kind));
    SCOPED_TRACE(id);
    std::mutex mutex;
    int calls = 0;
    std::string script = "ok";
    LoopbackHttpServer server({}, [&](const RecordedRequest&) {
      std::lock_guard lock(mutex);
      ++calls;
      if (script == "500") return FakeReply{.status = 503, .body = "upstream down"};
      // The body's delay decides, never the header.
      if (script == "429" && calls == 1)
        return FakeReply{.status = 429, .headers = {{"Retry-After", "3000"}},
                         .body = R"({"error":{"details":[{"retryDelay":"0.2s"}]}})"};
      return FakeReply{.body = row.answer};
    });
    ListenParams params;
    if (row.kind == AdapterKind::cohere) params.languages.push_back(*parse_language("fr"));

    auto ok = run(row.kind, server.url(row.base_path), {}, params);
    ASSERT_TRUE(ok) << ok.error().to_string();
    EXPECT_EQ(transcript_of(*ok), row.transcript);
    const auto sent = server.requests().at(0);
    if (row.kind == AdapterKind::corvane) {
      // The house cloud behind a local "/stt" proxy names itself "dalmeric".
      EXPECT_NE(sent.target.find("provider=dalmeric"), std::string::npos) << sent.target;
    }

    script = "429";
    calls = 0;
    auto retried = run(row.kind, server.url(row.base_path), {}, params);
    ASSERT_TRUE(retried) << retried.error().to_string();
    EXPECT_EQ(calls, 2);

    script = "500";
    auto failed = run(row.kind, server.url(row.base_path), {}, params);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, Kind::DirectRequestFailed);
    EXPECT_EQ(failed.error().provider, id);  // corvane, not its proxy id
    EXPECT_EQ(batch_error_code(failed.error().kind), BatchErrorCode::direct_request_failed);
  }
  for (const auto& e : capture_->events())
    for (const auto& f : e.fields) EXPECT_EQ(base::log::format_value(f.value).find("secret-key"), std::string::npos);
}

TEST_F(DirectRun, SonioxIgnoresTheBaseAndCallsItsHost) {
  LoopbackHttpServer server({}, [](const RecordedRequest& r) {
    const std::string key = r.method + " " + r.target;
    if (key == "POST /v1/files") return FakeReply{.body = R"({"id":"f1"})"};
    if (key == "POST /v1/transcriptions") return FakeReply{.body = R"({"id":"t1","status":"queued"})"};
    if (key == "GET /v1/transcriptions/t1") return FakeReply{.body = R"({"status":"completed"})"};
    if (key == "GET /v1/transcriptions/t1/transcript")
      return FakeReply{.body = R"({"text":"Hi there","tokens":[{"text":"Hi","start_ms":0,"end_ms":200}]})"};
    if (r.method == "DELETE") return FakeReply{.status = 204};
    return FakeReply{.status = 404, .body = "no route"};
  });
  soniox::set_api_base(server.url());
  auto outcome = run(AdapterKind::soniox, "http://127.0.0.1:9/elsewhere");
  soniox::set_api_base("https://api.soniox.com");
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_EQ(server.requests().at(0).target, "/v1/files");
}

TEST_F(DirectRun, SlowAnswersWaitForTheHeadAndTheLimitEndsThem) {
  // Deepgram answers only when done: 90 s of silence after the upload is no idle failure.
  std::atomic<bool> never_done = false;
  LoopbackHttpServer server({}, [&](const RecordedRequest&) {
    if (never_done) {
      // The head at once, then a byte a second for half an hour: never idle, never done, so only the
      // run's own limit can end it (a provider silent after the upload meets the 10-minute wait for
      // the reply's head first).
      FakeReply reply;
      reply.pieces.assign(1800, {" ", 1s});
      return reply;
    }
    const auto start = async::Clock::global().now();
    while (async::Clock::global().now() - start < 90s) std::this_thread::sleep_for(1ms);
    return FakeReply{.body = std::string(kBatchAnswer)};
  });
  auto late = run(AdapterKind::deepgram, server.url("/v1"));
  ASSERT_TRUE(late) << late.error().to_string();
  // TimedOut at the run's limit (900 s for a 2 s recording), and the abandoned transfer does not hold
  // the run: its own limits would never end it.
  never_done = true;
  const auto start = async::Clock::global().now();
  auto timed_out = run(AdapterKind::deepgram, server.url("/v1"));
  const auto took = async::Clock::global().now() - start;
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), BatchRunError::timed_out("deepgram", 900)) << timed_out.error().to_string();
  EXPECT_EQ(timed_out.error().to_string(), "deepgram transcription timed out after 900 seconds.");
  EXPECT_LT(took, 1000s);
}

TEST_F(DirectRun, RefusedRows) {
  auto dashscope = run(AdapterKind::dashscope, "", dir_.path() / "missing.wav");
  ASSERT_FALSE(dashscope);
  EXPECT_EQ(dashscope.error(), BatchRunError::with_provider(Kind::DirectBatchUnsupported, "dashscope"));
  EXPECT_EQ(run(AdapterKind::nari, "").error().to_string(), "nari requires progressive batch mode");
}

// A split recording against a Deepgram fake that fails on the part named `fail_on` (0: none).
struct PartsFake {
  std::mutex mutex;
  std::vector<std::string> sizes;
  int fail_on = 0;
  FakeReply answer(const RecordedRequest& r) {
    std::lock_guard lock(mutex);
    sizes.push_back(r.body.substr(0, 3));
    if (int(sizes.size()) == fail_on) return FakeReply{.status = 500, .body = "bad part"};
    return FakeReply{.body = std::string(kBatchAnswer)};
  }
};

TEST_F(DirectRun, ARecordingPastTheLimitsGoesInPartsMergedInOrder) {
  // In "audio-recovery" the parts' folder is made beside the recording, where the test can see it.
  std::filesystem::create_directories(dir_.path() / "audio-recovery");
  const auto long_recording = testing::write_recording(dir_.path() / "audio-recovery" / "long.wav", 1, 8000, 60.0);
  auto entries = [&] { return std::distance(std::filesystem::directory_iterator(long_recording.parent_path()), {}); };
  PartsFake fake;
  LoopbackHttpServer server({}, [&](const RecordedRequest& r) { return fake.answer(r); });
  const auto row = *direct_provider(AdapterKind::deepgram);
  const std::optional<UploadLimits> limits = UploadLimits{kNoByteLimit, {25, 0}};
  auto send = [&](std::filesystem::path file, std::optional<UploadLimits> l) {
    ClockDriver driver;
    return runtime_.block_on(direct_file_transcribe(row, {"s1", file.string(), server.url("/v1"), "k"}, {}, l));
  };
  auto merged = send(long_recording, limits);
  ASSERT_TRUE(merged) << merged.error().to_string();
  ASSERT_EQ(fake.sizes.size(), 3u);
  for (const auto& head : fake.sizes) EXPECT_TRUE(head == "ID3" || head.starts_with("\xff")) << head;  // MP3 parts
  const auto& words = merged->results.channels.at(0).alternatives.at(0).words;
  ASSERT_EQ(words.size(), 6u);
  EXPECT_DOUBLE_EQ(words[2].start, 25.1);
  EXPECT_DOUBLE_EQ(words[4].start, 50.1);
  EXPECT_EQ(words[5].speaker, 5u);
  EXPECT_EQ(transcript_of(*merged), "hello world hello world hello world");
  EXPECT_EQ(count("batch audio split for provider upload limits"), 1u);
  // One "session" span per part, each around that part's request; the split itself lies outside.
  std::size_t in_session = 0;
  for (const auto& e : capture_->events()) {
    if (e.name == "transcribing file" || e.name == "batch transcription completed") {
      EXPECT_EQ(e.spans, std::vector<std::string>{"session"});
      ++in_session;
    }
    if (e.name == "batch audio split for provider upload limits") { EXPECT_TRUE(e.spans.empty()); }
  }
  EXPECT_EQ(in_session, 6u);

  // Z.ai's own limits (25 s) through the entry: three requests, merged at 0, 25 and 50 s.
  fake.sizes.clear();
  LoopbackHttpServer zai({}, [&](const RecordedRequest& r) {
    fake.answer(r);
    return FakeReply{.body = std::string(kCompatibleAnswer)};
  });
  {
    ClockDriver driver;
    auto whole = runtime_.block_on(
        direct_batch_transcribe({"s1", long_recording.string(), zai.url("/v4"), "k"}, {}, AdapterKind::zai));
    ASSERT_TRUE(whole) << whole.error().to_string();
    const auto& zai_words = whole->results.channels.at(0).alternatives.at(0).words;
    ASSERT_EQ(zai_words.size(), 6u);
    EXPECT_DOUBLE_EQ(zai_words[0].start, 0.1);
    EXPECT_DOUBLE_EQ(zai_words[2].start, 25.1);
    EXPECT_DOUBLE_EQ(zai_words[4].start, 50.1);
  }
  EXPECT_EQ(fake.sizes.size(), 3u);
  EXPECT_EQ(entries(), 1);

  // Over the byte limit only: still cut by duration.
  fake.sizes.clear();
  ASSERT_TRUE(send(long_recording, UploadLimits{1000, {40, 0}}));
  EXPECT_EQ(fake.sizes.size(), 2u);
  // Exactly the duration limit: whole.
  fake.sizes.clear();
  ASSERT_TRUE(send(long_recording, UploadLimits{kNoByteLimit, {60, 0}}));
  EXPECT_EQ(fake.sizes.size(), 1u);

  // The second part fails: its error, no third request, the parts' folder gone.
  fake.sizes.clear();
  fake.fail_on = 2;
  auto failed = send(long_recording, limits);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, Kind::DirectRequestFailed);
  EXPECT_EQ(fake.sizes.size(), 2u);
  EXPECT_EQ(entries(), 1);
}

TEST_F(DirectRun, TheHouseCloudGetsAnOversizedWavAsMp3) {
  auto prepare = [&](const std::filesystem::path& file, std::uint64_t max) {
    return runtime_.block_on(prepare_cloud_upload(file, max));
  };
  const auto size = std::filesystem::file_size(recording_);
  auto whole = prepare(recording_, size);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->path, recording_);
  EXPECT_FALSE(whole->temp_dir);

  std::filesystem::create_directories(dir_.path() / "audio-recovery");
  const auto upper = testing::write_recording(dir_.path() / "audio-recovery" / "meeting.WAV", 1, 8000, 2.0);
  auto encoded = prepare(upper, size - 1);
  ASSERT_TRUE(encoded) << encoded.error().to_string();
  EXPECT_EQ(encoded->path.filename(), "audio.mp3");
  EXPECT_EQ(encoded->path.parent_path().parent_path(), upper.parent_path());  // inside "audio-recovery"
  EXPECT_TRUE(count("large_batch_audio_compressed_for_upload"));
  const auto folder = encoded->temp_dir->path();
  encoded = std::unexpected(BatchRunError{});
  EXPECT_FALSE(std::filesystem::exists(folder));

  for (const auto* name : {"meeting.ogg", "meeting.mp3", "meeting"}) {
    const auto other = dir_.write_file(name, std::string(100, 'x'));
    auto refused = prepare(other, 10);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), BatchRunError::with_message(Kind::DirectRequestFailed, "corvane",
        "This recording is too large for cloud transcription. Convert it to MP3 and try again."));
  }
  auto still_large = prepare(recording_, 10);
  ASSERT_FALSE(still_large);
  EXPECT_EQ(still_large.error().to_string(),
            "This recording is too large for cloud transcription. Split it into smaller files and try again.");
  auto gone = prepare(dir_.path() / "gone.wav", 10);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().to_string(), "Audio file not found. The recording may have been moved or deleted.");
}

TEST(GoogleCloudChunks, ChunksPerChannelOfFiftyFiveSeconds) {
  test_support::TempDir dir;
  const auto mono = testing::write_recording(dir.path() / "mono.wav", 1, 16000, 120.0);
  auto chunks = google_cloud_split_channels(mono);
  ASSERT_TRUE(chunks) << chunks.error();
  ASSERT_EQ(chunks->channels.size(), 1u);
  ASSERT_EQ(chunks->channels[0].size(), 3u);
  const double seconds[] = {55, 55, 10};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(chunks->channels[0][i].filename(), "channel-0-segment-" + std::to_string(i) + ".wav");
    auto reader = audio_utils::WavReader::open(chunks->channels[0][i]);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->spec().channels, 1);
    EXPECT_EQ(reader->spec().bits_per_sample, 16);
    EXPECT_EQ(reader->spec().sample_rate, 16000u);
    EXPECT_EQ(reader->sample_count(), std::uint32_t(seconds[i] * 16000));
  }
  const auto exact = testing::write_recording(dir.path() / "exact.wav", 2, 16000, 110.0);
  auto two = google_cloud_split_channels(exact);
  ASSERT_TRUE(two);
  ASSERT_EQ(two->channels.size(), 2u);
  EXPECT_EQ(two->channels[1].size(), 2u);
  EXPECT_EQ(two->channels[1][1].filename(), "channel-1-segment-1.wav");
  const auto folder = two->temp_dir.path();
  two = std::unexpected(std::string());
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_FALSE(google_cloud_split_channels(testing::write_recording(dir.path() / "nine.wav", 9, 16000, 0.1)));
}

// A scripted Google Cloud request: the params it was given, an answer with one word at 1 s.
std::vector<ListenParams> g_google_params;
async::Task<std::expected<BatchResponse, SttClientError>> google_fake(std::string, std::string, ListenParams params,
                                                                      std::filesystem::path) {
  g_google_params.push_back(params);
  BatchWord word;
  word.word = "w";
  word.start = 1;
  word.end = 2;
  co_return BatchResponse{{{"ignored", 1}}, {{BatchChannel{{BatchAlternatives{"w", 1, {word}}}}}}};
}

TEST(GoogleCloudChunks, StereoGivesOneEntryPerChannelAndChunksDeclareOneChannel) {
  test_support::TempDir dir;
  const auto stereo = testing::write_recording(dir.path() / "stereo.wav", 2, 16000, 2.0);
  g_google_params.clear();
  const DirectProvider row{"google_cloud", {"google_cloud", google_fake}};
  ListenParams params;
  params.channels = 2;
  async::Runtime runtime{async::Runtime::Options{.threads = 1, .blocking_threads = 2}};
  // 1 s chunks: two per channel, the second shifted by 1 s.
  auto result = runtime.block_on(google_cloud_batch_transcribe(row, {"s", stereo.string(), "", "k"}, params, 16000));
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->metadata, (nlohmann::json{{"provider", "google_cloud"}}));
  ASSERT_EQ(result->results.channels.size(), 2u);
  const auto& second = result->results.channels[1].alternatives.at(0).words;
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].channel, 1);
  EXPECT_DOUBLE_EQ(second[1].start, 2.0);
  ASSERT_EQ(g_google_params.size(), 4u);
  for (const auto& p : g_google_params) EXPECT_EQ(p.channels, 1);

  const auto empty = testing::write_recording(dir.path() / "empty.wav", 1, 16000, 0.0);
  auto nothing = runtime.block_on(google_cloud_batch_transcribe(row, {"s", empty.string(), "", "k"}, params));
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().to_string(), "This recording has no audio to transcribe.");
  auto unreadable = runtime.block_on(google_cloud_batch_transcribe(row, {"s", (dir.path() / "x.wav").string(), "", "k"}, params));
  EXPECT_EQ(unreadable.error(), google_cloud_preparation_failed());
}

}  // namespace
}  // namespace vaviroru2_core
