// The raw tap: manifest and sidecar bytes, the clock fit, the writer's segments, the producer's drops,
// the capture pump, and a whole track through to verified FLAC.
#include "audio-actual/raw_tap.hpp"

#include <FLAC++/decoder.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <async/mpsc.hpp>
#include <async/runtime.hpp>
#include <brevanto-flac/background_threads.hpp>
#include <brevanto-flac/flac.hpp>
#include <audio-utils/wav.hpp>
#include <test-support/temp_dir.hpp>
#include <test-support/tmpfs.hpp>

#include <gtest/gtest.h>

#include "audio-actual/capture_pump.hpp"
#include "audio-actual/raw_manifest.hpp"
#include "audio-actual/resampled_stream.hpp"
#include "audio-actual/rt_ring.hpp"
#include "log_capture.hpp"

namespace audio_actual {
namespace {

using namespace std::chrono_literals;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

std::vector<float> read_wav(const std::filesystem::path& p) {
  auto reader = audio_utils::WavReader::open(p);
  EXPECT_TRUE(reader) << p;
  if (!reader) return {};
  std::vector<float> out(reader->samples_left());
  EXPECT_TRUE(reader->read_floats(out));
  return out;
}

std::vector<std::filesystem::path> files_with(const std::filesystem::path& dir, const std::string& ext) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() == ext) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

CaptureInfo capture(std::uint64_t ms, std::optional<audio_device::TransportType> transport) {
  return CaptureInfo{ms, "linux", "Desk Mic", transport, 48000};
}

const std::string kOneCapture =
    "{\n  \"schema\": 1,\n  \"captures\": [\n    {\n      \"started_unix_ms\": 5,\n      \"platform\": \"linux\",\n"
    "      \"mic_device\": \"Desk Mic\",\n      \"mic_transport\": \"Usb\",\n      \"mic_sample_rate\": 48000\n"
    "    }\n  ]\n}";

TEST(RecordingManifest, AppendsKeepsValidEntriesAndSetsCorruptOnesAside) {
  const std::string old_entry =
      R"({"started_unix_ms": 1, "platform": "linux", "mic_device": "Old", "mic_sample_rate": 16000, "extra": 3})";
  struct Case {
    const char* name;
    std::optional<std::string> old;  // nullopt: no file
    std::vector<std::uint64_t> expected_starts;
    bool corrupt;
  };
  const std::vector<Case> cases{
      {"none", std::nullopt, {5}, false},
      {"two valid, schema 7", R"({"schema": 7, "captures": [)" + old_entry + "," + old_entry + "]}", {1, 1, 5}, false},
      {"positional", R"([3, [[2, "linux", "Old", {"Usb": null}, 16000]]])", {2, 5}, false},
      {"second lacks the rate",
       R"({"schema": 1, "captures": [)" + old_entry + R"(, {"started_unix_ms": 1, "platform": "linux", "mic_device": "Old"}]})",
       {5},
       true},
      {"cut off", R"({"schema": 1, "captures": [)", {5}, true},
      {"duplicate member", R"({"schema": 1, "schema": 1, "captures": []})", {5}, true},
      {"negative start", R"({"schema": 1, "captures": [{"started_unix_ms": -1, "platform": "linux", "mic_device": "Old", "mic_sample_rate": 1}]})", {5}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture logs;
    test_support::TempDir tmp;
    const auto dir = tmp.path() / "nested" / "raw";
    if (c.old) {
      std::filesystem::create_directories(dir);
      write_file(dir / "recording.json", *c.old);
    }
    ASSERT_TRUE(write_recording_manifest(dir, capture(5, audio_device::TransportType::Usb)));
    const auto text = read_file(dir / "recording.json");
    auto manifest = json::from_text<RecordingManifest>(text);
    ASSERT_TRUE(manifest) << text;
    EXPECT_EQ(manifest->schema, 1u);
    std::vector<std::uint64_t> starts;
    for (const auto& e : manifest->captures) starts.push_back(e.started_unix_ms);
    EXPECT_EQ(starts, c.expected_starts);
    if (!c.old) {
      EXPECT_EQ(text, kOneCapture);
    }
    // A corrupt manifest is kept beside the new one, not lost.
    std::size_t aside = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (e.path().filename().string().starts_with("recording.json.corrupt-")) {
        ++aside;
        EXPECT_EQ(read_file(e.path()), *c.old);
      }
    }
    EXPECT_EQ(aside, c.corrupt ? 1u : 0u);
    EXPECT_EQ(logs.named("recording_manifest_corrupt").size(), c.corrupt ? 1u : 0u);
    EXPECT_FALSE(std::filesystem::exists(dir / "recording.json.tmp"));
  }
}

TEST(RecordingManifest, OldEntriesAreWrittenBackNormalised) {
  test_support::TempDir tmp;
  write_file(tmp.path() / "recording.json",
             R"({"schema": 1, "captures": [{"started_unix_ms": 1, "platform": "linux", "mic_device": "A", "mic_sample_rate": 8000, "other": [1]},
                {"started_unix_ms": 2, "platform": "linux", "mic_device": "B", "mic_transport": {"Usb": null}, "mic_sample_rate": 8000}]})");
  ASSERT_TRUE(write_recording_manifest(tmp.path(), capture(5, std::nullopt)));
  auto manifest = json::from_text<RecordingManifest>(read_file(tmp.path() / "recording.json"));
  ASSERT_TRUE(manifest);
  ASSERT_EQ(manifest->captures.size(), 3u);
  EXPECT_EQ(manifest->captures[0].mic_transport, std::nullopt);
  EXPECT_EQ(manifest->captures[1].mic_transport, audio_device::TransportType::Usb);
  const auto text = read_file(tmp.path() / "recording.json");
  EXPECT_EQ(text.find("other"), std::string::npos);
  EXPECT_NE(text.find("\"mic_transport\": null"), std::string::npos);
  EXPECT_NE(text.find("\"mic_transport\": \"Usb\""), std::string::npos);
}

TEST(CaptureInfo, TransportOfTheFirstInputOfThatName) {
  using audio_device::AudioDevice;
  using audio_device::AudioDirection;
  using audio_device::TransportType;
  auto device = [](std::string name, AudioDirection d, TransportType t) {
    AudioDevice a;
    a.id = audio_device::DeviceId{name};
    a.name = std::move(name);
    a.direction = d;
    a.transport_type = t;
    return a;
  };
  const std::vector<AudioDevice> list{device("Desk Mic", AudioDirection::Output, TransportType::Hdmi),
                                      device("Desk Mic", AudioDirection::Input, TransportType::Usb),
                                      device("Desk Mic", AudioDirection::Input, TransportType::Bluetooth)};
  const auto info = capture_info_new("Desk Mic", 44100, [&] { return std::optional(list); });
  EXPECT_EQ(info.platform, "linux");
  EXPECT_EQ(info.mic_sample_rate, 44100u);
  EXPECT_EQ(info.mic_transport, TransportType::Usb);
  EXPECT_GT(info.started_unix_ms, 1'700'000'000'000u);
  EXPECT_EQ(capture_info_new("Other", 1, [&] { return std::optional(list); }).mic_transport, std::nullopt);
  EXPECT_EQ(capture_info_new("Desk Mic", 1, [] { return std::optional<std::vector<AudioDevice>>(); }).mic_transport,
            std::nullopt);
}

TEST(SegmentSidecar, LayoutWithAndWithoutTiming) {
  RawSegmentInfo info{"mic", "raw_mic.7.wav", 48000, 1, "f32", 7, 96000, 4096, SegmentTiming{65, 12.5, 0.25, -3.0}};
  EXPECT_EQ(sidecar_text(info),
            "{\n  \"track\": \"mic\",\n  \"file\": \"raw_mic.7.wav\",\n  \"sample_rate\": 48000,\n  \"channels\": 1,\n"
            "  \"sample_format\": \"f32\",\n  \"start_unix_ms\": 7,\n  \"samples\": 96000,\n  \"padded_samples\": 4096,\n"
            "  \"timing\": {\n    \"blocks\": 65,\n    \"clock_ppm\": 12.5,\n    \"residual_rms_ms\": 0.25,\n"
            "    \"wall_lag_ms\": -3.0\n  }\n}");
  info.timing.reset();
  EXPECT_NE(sidecar_text(info).find("\"timing\": null\n}"), std::string::npos);
}

TEST(TimingFit, NeedsThreeWindowsAndSpreadAndMeasuresDrift) {
  // 64 blocks make two windows: no timing; the 65th opens a third.
  TimingFit fit;
  for (int i = 0; i < 64; ++i) fit.add_block(i * 0.1, 0.0);
  EXPECT_FALSE(fit.finish());
  fit.add_block(6.4, 0.0);
  EXPECT_TRUE(fit.finish());

  TimingFit flat;  // every window point at one position
  for (int i = 0; i < 200; ++i) flat.add_block(0.0, i % 5);
  EXPECT_FALSE(flat.finish());

  // A device 100 ppm fast: its blocks' wall-clock lag falls by 0.1 ms per second of audio. Jitter only
  // ever adds lag, and the window minimum filters it out.
  TimingFit drift;
  for (int i = 0; i < 320; ++i) {
    const double x = i * 4096.0 / 48000.0;
    drift.add_block(x, 20.0 - 0.1 * x + (i % 7 == 3 ? 0.0 : 1.5 * (i % 3)));
  }
  auto timing = drift.finish();
  ASSERT_TRUE(timing);
  EXPECT_EQ(timing->blocks, 320u);
  EXPECT_NEAR(timing->clock_ppm, 100.0, 0.5);
  EXPECT_LT(timing->residual_rms_ms, 0.2);
}

RawTapBlock block(std::size_t n, float value, std::uint64_t start, std::uint32_t rate, std::uint64_t padding = 0) {
  return RawTapBlock{std::vector<float>(n, value), start, padding, rate};
}

TEST(RawTapWriter, SegmentsRotateOnRateChangeAndAfterThirtyMinutes) {
  test_support::TempDir tmp;
  const auto dir = tmp.path() / "tap";
  auto [sender, receiver] = RawTapChannel::make();
  // Rate 4 Hz: thirty minutes are 7,200 frames.
  sender.send(block(3, 0.5f, 1000, 4, 2));        // padding at the very start of the segment
  sender.send(block(7000, 0.25f, 2000, 4));
  sender.send(block(300, 0.125f, 3000, 4));       // 7,305 frames: the next block rotates
  sender.send(block(10, 0.75f, 4000, 4));         // starts at 1000 + floor(7305 × 1000 / 4)
  sender.send(block(5, -0.5f, 5000, 8));          // rate change: a new segment named after this block
  sender.close();
  std::vector<std::filesystem::path> finished;
  raw_tap_writer_loop(dir, RawTrack::Mic, std::move(receiver),
                      [&](const std::filesystem::path& p) { finished.push_back(p); });
  const auto second_start = 1000 + 7305 * 1000 / 4;
  ASSERT_EQ(finished, (std::vector<std::filesystem::path>{dir / "raw_mic.1000.wav",
                                                         dir / ("raw_mic." + std::to_string(second_start) + ".wav"),
                                                         dir / "raw_mic.5000.wav"}));
  const auto first = read_wav(finished[0]);
  ASSERT_EQ(first.size(), 7305u);
  EXPECT_EQ(first[0], 0.0f);
  EXPECT_EQ(first[1], 0.0f);
  EXPECT_EQ(first[2], 0.5f);
  EXPECT_EQ(first[7304], 0.125f);
  EXPECT_EQ(read_wav(finished[1]), std::vector<float>(10, 0.75f));
  EXPECT_EQ(read_wav(finished[2]), std::vector<float>(5, -0.5f));
  // Mono float in the extensible layout with the mono channel as front left; sizes filled in.
  const std::string header =
      std::string("RIFF") + std::string("\x50\x00\x00\x00", 4) + "WAVEfmt " + std::string("\x28\x00\x00\x00", 4) +
      std::string("\xfe\xff\x01\x00\x08\x00\x00\x00\x20\x00\x00\x00\x04\x00\x20\x00", 16) +
      std::string("\x16\x00\x20\x00\x01\x00\x00\x00", 8) +
      std::string("\x03\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 16) + "data" +
      std::string("\x14\x00\x00\x00", 4);
  EXPECT_EQ(read_file(finished[2]).substr(0, 68), header);
  EXPECT_EQ(read_file(dir / "raw_mic.1000.json"),
            "{\n  \"track\": \"mic\",\n  \"file\": \"raw_mic.1000.wav\",\n  \"sample_rate\": 4,\n  \"channels\": 1,\n"
            "  \"sample_format\": \"f32\",\n  \"start_unix_ms\": 1000,\n  \"samples\": 7305,\n  \"padded_samples\": 2,\n"
            "  \"timing\": null\n}");
}

// A track and its writer thread sharing a pool: every block after the first is written from a buffer the
// writer gave back, and the file still holds each sample once, in order.
TEST(RawTapWriter, ABlockFromAPooledBufferHoldsOnlyItsOwnSamples) {
  test_support::TempDir tmp;
  const auto dir = tmp.path() / "tap";
  auto pool = std::make_shared<RunPool>();
  auto [sender, receiver] = RawTapChannel::make(2);
  std::vector<std::filesystem::path> finished;
  std::thread writer([&, receiver = std::move(receiver)]() mutable {
    raw_tap_writer_loop(dir, RawTrack::Mic, std::move(receiver),
                        [&](const std::filesystem::path& p) { finished.push_back(p); }, pool);
  });
  constexpr std::size_t kSamples = 40 * kRawBlockSamples + 123;
  std::vector<float> expected(kSamples);
  for (std::size_t i = 0; i < kSamples; ++i) expected[i] = static_cast<float>(i % 10007) / 10007.0f;
  // Whether the writer has given a buffer back (put back at once, so the track's next block takes it).
  const auto given_back = [&] {
    auto buffer = pool->take();
    const bool got = buffer.capacity() > 0;
    pool->give_back(std::move(buffer));
    return got;
  };
  {
    RawTapTrack track(std::move(sender), dir, [] { return std::uint64_t{1000}; }, pool);
    for (std::size_t at = 0; at < kSamples; at += kRawBlockSamples) {
      track.push(std::span<const float>(expected).subspan(at, std::min(kRawBlockSamples, kSamples - at)), 16000);
      // The track never waits (a full queue pads), so the next block waits here for the writer's buffer.
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (at + kRawBlockSamples < kSamples && !given_back() && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    }
  }
  writer.join();
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(read_wav(finished[0]), expected);
  EXPECT_GE(pool->take().capacity(), kRawBlockSamples);  // the buffers went back
}

TEST(RawTapWriter, ASegmentThatCannotBeCreatedLosesItsBlockOnly) {
  testing::LogCapture logs;
  test_support::TempDir tmp;
  write_file(tmp.path() / "file", "x");
  auto [sender, receiver] = RawTapChannel::make();
  sender.send(block(4, 0.5f, 1000, 16));
  sender.close();
  raw_tap_writer_loop(tmp.path() / "file" / "tap", RawTrack::System, std::move(receiver), nullptr);
  auto events = logs.named("raw_audio_segment_create_failed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(testing::field(events[0], "track"), "System");
}

// A writer thread fed one block at a time: with a queue of one, a send returns only once the block two
// before it has been handled, so a test sees each block's outcome in the logs two sends later.
struct FedWriter {
  explicit FedWriter(std::filesystem::path dir) {
    auto [tx, rx] = RawTapChannel::make(1);
    sender.emplace(std::move(tx));
    thread = std::thread([this, dir = std::move(dir), rx = std::move(rx)]() mutable {
      raw_tap_writer_loop(dir, RawTrack::Mic, std::move(rx), [this](const std::filesystem::path& p) { finished.push_back(p); });
    });
  }
  void finish() {
    sender.reset();
    thread.join();
  }
  std::optional<RawTapChannel::Sender> sender;
  std::thread thread;
  std::vector<std::filesystem::path> finished;
};

TEST(RawTapWriter, AFullDiskIsOneOutageWithoutNewFilesAndTheSegmentKeepsStep) {
  // 4096 Hz: one block is one second of audio and 16 KiB on disk.
  constexpr std::uint32_t kRate = 4096;
  struct Case {
    const char* name;
    std::uint64_t leave;        // free bytes when the disk fills
    int while_full;             // blocks sent after the failure showed, with the disk still full
    bool space_back;
    std::size_t segments;       // WAV files at the end, each with its sidecar
  };
  const std::vector<Case> cases{
      {"full for a few seconds", 64 << 10, 6, true, 1},
      {"full from the first block for good", 0, 6, false, 0},
      {"full for longer than a minute", 64 << 10, 70, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto disk = test_support::Tmpfs::mount(1 << 20);
    if (!disk) GTEST_SKIP() << disk.error();
    const auto dir = disk->path() / "tap";
    disk->fill(c.leave);
    testing::LogCapture logs;
    FedWriter writer(dir);
    std::uint64_t sent = 0;
    const auto send = [&] {
      ++sent;
      writer.sender->send(block(kRawBlockSamples, float(sent) / 1000, sent * 1000, kRate));
    };
    while (logs.named("raw_audio_write_failed").empty() && sent < 40) send();
    for (int i = 0; i < c.while_full; ++i) send();
    std::uint64_t first_after = 0;
    if (c.space_back) {
      disk->unfill();
      first_after = sent + 1;
      for (int i = 0; i < 12; ++i) send();
    }
    writer.finish();

    EXPECT_EQ(logs.named("raw_audio_write_failed").size(), 1u);
    EXPECT_EQ(logs.named("raw_audio_write_resumed").size(), c.space_back ? 1u : 0u);
    EXPECT_TRUE(logs.named("raw_audio_segment_create_failed").empty());
    EXPECT_TRUE(logs.named("raw_audio_finalize_failed").empty());
    std::vector<std::filesystem::path> wavs;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      EXPECT_GT(e.file_size(), 0u) << e.path();
      if (e.path().extension() == ".wav") wavs.push_back(e.path());
    }
    std::sort(wavs.begin(), wavs.end());
    ASSERT_EQ(wavs.size(), c.segments);
    ASSERT_EQ(writer.finished, wavs);
    for (const auto& wav : wavs) EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(wav).replace_extension("json")));
    if (wavs.empty()) continue;

    const auto audio = read_wav(wavs[0]);
    if (c.segments == 1) {
      // Every position holds its block's value or, where the disk was full, silence.
      ASSERT_EQ(audio.size(), sent * kRawBlockSamples);
      std::size_t silent = 0;
      for (std::size_t i = 0; i < audio.size(); ++i) {
        const float expected = float(i / kRawBlockSamples + 1) / 1000;
        if (audio[i] == 0.0f) {
          ++silent;
        } else {
          ASSERT_EQ(audio[i], expected) << i;
        }
      }
      EXPECT_EQ(audio.front(), 0.001f);
      EXPECT_EQ(audio.back(), float(sent) / 1000);
      EXPECT_GE(silent, std::size_t(c.while_full) * kRawBlockSamples);
      EXPECT_NE(read_file(std::filesystem::path(wavs[0]).replace_extension("json"))
                    .find("\"padded_samples\": " + std::to_string(silent)),
                std::string::npos);
    } else {
      // The held segment ends with what reached the disk; the track goes on in a segment named
      // after the block that got through.
      EXPECT_EQ(audio.front(), 0.001f);
      const auto resumed_at = std::stoull(wavs[1].stem().extension().string().substr(1));
      EXPECT_GE(resumed_at, first_after * 1000);
      const auto rest = read_wav(wavs[1]);
      EXPECT_EQ(rest.size(), (sent - resumed_at / 1000 + 1) * kRawBlockSamples);
      EXPECT_EQ(rest.back(), float(sent) / 1000);
    }
  }
}

TEST(RawTapTrack, RefusedBlocksBecomePaddingAndCloseSendsThePartialBlock) {
  testing::LogCapture logs;
  auto [sender, receiver] = RawTapChannel::make(1);
  std::uint64_t now = 100;
  {
    RawTapTrack tap(std::move(sender), "/unused", [&] { return now++; });
    for (std::size_t i = 0; i < 4 * kRawBlockSamples; ++i) tap.push(0.5f, 48000);
    auto dropped = logs.named("raw_audio_queue_full");
    ASSERT_EQ(dropped.size(), 3u);
    EXPECT_EQ(testing::field(dropped[0], "dropped"), "4096");
    EXPECT_EQ(testing::field(dropped[2], "dropped"), "12288");
    auto first = receiver.recv();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->padding, 0u);
    EXPECT_EQ(first->start_unix_ms, 100u);
    for (std::size_t i = 0; i < kRawBlockSamples; ++i) tap.push(0.25f, 48000);
    auto next = receiver.recv();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->padding, 12288u);
    EXPECT_EQ(next->samples.size(), kRawBlockSamples);
    for (int i = 0; i < 60; ++i) tap.push(0.1f, 48000);
    for (int i = 0; i < 40; ++i) tap.push(0.1f, 16000);  // a rate change cuts the block short
    auto cut = receiver.recv();
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->samples.size(), 60u);
    EXPECT_EQ(cut->sample_rate, 48000u);
  }
  auto last = receiver.recv();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->samples.size(), 40u);
  EXPECT_EQ(last->sample_rate, 16000u);
  EXPECT_FALSE(receiver.recv());  // closed after it
}

// A writer waiting on a channel that wakes it per batch: a whole batch wakes it, so does a queue that is
// full before the batch is, and the end brings it what is left.
TEST(RawTapChannel, AWaitingWriterIsWokenByAWholeBatchAFullQueueOrTheEnd) {
  struct Case {
    std::size_t capacity;
    std::size_t sent;
    std::size_t before_close;  // what the writer gets while the channel is open
  };
  for (const auto c : {Case{kRawQueueBlocks, kRawBlocksPerWake, kRawBlocksPerWake}, Case{2, 2, 2},
                       Case{kRawQueueBlocks, kRawBlocksPerWake - 1, 0}}) {
    auto [sender, receiver] = RawTapChannel::make(c.capacity, kRawBlocksPerWake);
    std::atomic<std::size_t> received{0};
    std::thread writer([&received, receiver = std::move(receiver)]() mutable {
      while (receiver.recv()) ++received;
    });
    for (std::size_t i = 0; i < c.sent; ++i) {
      EXPECT_EQ(sender.try_send(RawTapBlock{}), RawTapChannel::Sender::TrySend::sent);
    }
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (received < c.before_close && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(received, c.before_close) << c.capacity << " " << c.sent;
    sender.close();
    writer.join();
    EXPECT_EQ(received, c.sent);
  }
}

// Pushing a span is pushing its samples one by one: the same blocks, starts, padding and rates, across
// refusals by a full queue and rate changes.
TEST(RawTapTrack, ASpanPushMakesTheBlocksOfSinglePushes) {
  struct Step {
    std::size_t samples;
    std::uint32_t rate;
  };
  const std::vector<Step> steps = {{100, 48000}, {5000, 48000}, {4096, 48000}, {3, 16000},
                                   {9000, 16000}, {1, 48000},   {0, 48000},    {4095, 48000}};
  const auto blocks_of = [&](bool as_spans) {
    auto [sender, receiver] = RawTapChannel::make(2);
    std::vector<RawTapBlock> blocks;
    std::uint64_t now = 1000;
    {
      RawTapTrack tap(std::move(sender), "/unused", [&] { return now++; });
      const auto drain = [&] {
        for (;;) {
          auto [outcome, block] = receiver.recv_until(async::Clock::global().now());
          if (!block) return;
          blocks.push_back(std::move(*block));
        }
      };
      float value = 0;
      std::size_t n = 0;
      for (const auto& step : steps) {
        std::vector<float> v(step.samples);
        for (auto& x : v) x = value += 1e-4f;
        if (as_spans) {
          tap.push(std::span<const float>(v), step.rate);
        } else {
          for (float x : v) tap.push(x, step.rate);
        }
        if (++n % 3 == 0) drain();  // in between, a queue of two refuses blocks
      }
    }
    while (auto block = receiver.recv()) blocks.push_back(std::move(*block));
    return blocks;
  };
  const auto single = blocks_of(false), spans = blocks_of(true);
  ASSERT_EQ(single.size(), spans.size());
  ASSERT_GE(single.size(), 4u);
  EXPECT_TRUE(std::any_of(single.begin(), single.end(), [](const RawTapBlock& b) { return b.padding > 0; }));
  for (std::size_t i = 0; i < single.size(); ++i) {
    EXPECT_EQ(single[i].samples, spans[i].samples) << i;
    EXPECT_EQ(single[i].start_unix_ms, spans[i].start_unix_ms) << i;
    EXPECT_EQ(single[i].padding, spans[i].padding) << i;
    EXPECT_EQ(single[i].sample_rate, spans[i].sample_rate) << i;
  }
}

// Every sample of a FLAC file, decoded with libFLAC.
std::vector<std::int32_t> decode_flac(const std::filesystem::path& path) {
  struct Decoder final : FLAC::Decoder::File {
    std::vector<std::int32_t> out;
    ::FLAC__StreamDecoderWriteStatus write_callback(const ::FLAC__Frame* f, const FLAC__int32* const b[]) override {
      for (unsigned i = 0; i < f->header.blocksize; ++i) out.push_back(b[0][i]);
      return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    void error_callback(::FLAC__StreamDecoderErrorStatus) override {}
  } decoder;
  EXPECT_EQ(decoder.init(path.string()), FLAC__STREAM_DECODER_INIT_STATUS_OK);
  EXPECT_TRUE(decoder.process_until_end_of_stream());
  return decoder.out;
}

std::vector<std::int32_t> scaled(const std::vector<float>& samples) {
  std::vector<std::int32_t> out;
  for (float x : samples) {
    bool clipped = false;
    out.push_back(brevanto_flac::scale_to_s24(x, clipped));
  }
  return out;
}

TEST(RawTapTrack, ATrackEndsAsVerifiedFlacThatDecodesBitExact) {
  test_support::TempDir tmp;
  std::vector<float> samples;
  for (int i = 0; i < 48000; ++i) samples.push_back(0.6f * std::sin(i * 0.013f));
  {
    auto tap = raw_tap_spawn(tmp.path(), RawTrack::System);
    ASSERT_TRUE(tap);
    for (float x : samples) tap->push(x, 48000);
  }
  ASSERT_TRUE(brevanto_flac::wait_for_background_work(10s));
  const auto flacs = files_with(tmp.path(), ".flac");
  ASSERT_EQ(flacs.size(), 1u);
  EXPECT_TRUE(flacs[0].filename().string().starts_with("raw_system."));
  EXPECT_TRUE(files_with(tmp.path(), ".wav").empty());
  EXPECT_EQ(decode_flac(flacs[0]), scaled(samples));
  auto sidecar = flacs[0];
  const auto text = read_file(sidecar.replace_extension("json"));
  EXPECT_TRUE(text.starts_with("{\n  \"channels\": 1,\n  \"clipped_samples\": 0,\n")) << text;
  EXPECT_NE(text.find("\"samples\": 48000"), std::string::npos);
}

struct PumpFixture {
  std::pair<RtProducer, RtConsumer> halves = make_rt_ring(8192);
  RingCells cells = RingCells::make();
  std::atomic<std::uint32_t> rate{48000};

  PumpSource source() {
    return PumpSource{AsyncRing(std::move(halves.second), cells), [this] { return rate.load(); }, nullptr};
  }
  void push(std::size_t n, float value) {
    std::vector<float> v(n, value);
    const auto pushed = halves.first.write(v.data(), n);
    rt_after_push(cells, PushResult{pushed, n - pushed});
  }
  // As a device that honours the ring's wake mark.
  void push_honouring(std::size_t n, float value) {
    std::vector<float> v(n, value);
    const auto pushed = halves.first.write(v.data(), n);
    rt_after_push(cells, PushResult{pushed, n - pushed}, halves.first);
  }
  // Until the pump sleeps on a mark beyond what was written (a pump woken by it has queued it by then),
  // at most 5 s, and a little longer for one woken by mistake.
  void let_pump_sleep() {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (halves.first.wake_mark_reached() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    std::this_thread::sleep_for(2ms);
  }
};

// The samples of the runs the reader gets until `n` came or the pump ended.
std::size_t samples_forwarded(async::Runtime& runtime, PumpReader& reader, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    auto run = runtime.block_on(reader.runs.recv());
    if (!run) break;
    got += run->samples.size();
  }
  return got;
}

// The pump's reader waiting, on a thread of its own, for `total` samples; made once it waits.
struct WaitingReader {
  // `queued`: how many the pump has queued so far.
  WaitingReader(std::shared_ptr<RunDemand> d, async::Runtime& runtime, std::uint64_t total, std::uint64_t queued = 0)
      : demand(std::move(d)) {
    thread = std::thread([this, &runtime, total] {
      runtime.block_on(demand->wait_for(total));
      woken = true;
    });
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (demand->outstanding() != total - queued && std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
    waiting = demand->outstanding() == total - queued;
  }
  ~WaitingReader() { (void)join(); }
  // Whether it was woken within 5 s; a reader still waiting then is let go of.
  bool join() {
    if (!thread.joinable()) return woken;
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!woken && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    const bool was_woken = woken;
    if (!was_woken) demand->sender_gone();
    thread.join();
    return was_woken;
  }
  std::shared_ptr<RunDemand> demand;
  std::thread thread;
  std::atomic<bool> woken{false};
  bool waiting = false;
};

TEST(CapturePump, ForwardsRunsAndTeesEverySampleIntoTheTap) {
  PumpFixture f;
  auto [tap_sender, tap_receiver] = RawTapChannel::make();
  auto reader = capture_pump_start(f.source(), RawTapTrack(std::move(tap_sender), "/unused", nullptr), "mic");
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->rate, 48000u);
  async::Runtime runtime{async::Runtime::Options{.threads = 1, .blocking_threads = 1}};
  auto next_run = [&] { return runtime.block_on(reader->runs.recv()); };

  f.push(1000, 0.5f);  // a burst, then nothing: 480, 480, 40
  std::vector<std::size_t> sizes;
  while (sizes.size() < 3) {
    auto run = next_run();
    ASSERT_TRUE(run);
    sizes.push_back(run->samples.size());
  }
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{40, 480, 480}));

  f.rate = 16000;  // runs never mix rates
  f.push(100, 0.25f);
  auto run = next_run();
  ASSERT_TRUE(run);
  EXPECT_EQ(run->rate, 16000u);
  EXPECT_EQ(run->samples.size(), 100u);

  f.cells.producer_ended();  // the device ends: the queue closes, and the tap with it
  EXPECT_FALSE(next_run());
  std::size_t tapped = 0;
  while (auto b = tap_receiver.recv()) tapped += b->samples.size();
  EXPECT_EQ(tapped, 1100u);
  EXPECT_TRUE(brevanto_flac::wait_for_background_work(5s));  // the pump thread has ended
}

// A device that honours the ring's wake mark: while the reader waits for 2,000 samples, fragments of
// 100 wake the pump at most once before the 2,000 are in the ring; the last one brings the reader all.
TEST(CapturePump, AWaitingReadersNeedIsGatheredInTheRingBeforeThePumpWakes) {
  PumpFixture f;
  auto [tap_sender, tap_receiver] = RawTapChannel::make();
  auto reader = capture_pump_start(f.source(), RawTapTrack(std::move(tap_sender), "/unused", nullptr), "mic");
  ASSERT_TRUE(reader);
  async::Runtime runtime{async::Runtime::Options{.threads = 1, .blocking_threads = 1}};
  WaitingReader waiting(reader->demand, runtime, 2000);
  ASSERT_TRUE(waiting.waiting);

  for (int i = 0; i < 19; ++i) {
    f.push_honouring(100, 0.5f);
    f.let_pump_sleep();
  }
  EXPECT_GE(reader->demand->outstanding(), 1900u);
  EXPECT_FALSE(waiting.woken);
  f.push_honouring(100, 0.5f);
  EXPECT_TRUE(waiting.join());
  EXPECT_EQ(samples_forwarded(runtime, *reader, 2000), 2000u);
  f.cells.producer_ended();
  EXPECT_FALSE(runtime.block_on(reader->runs.recv()));
  EXPECT_TRUE(brevanto_flac::wait_for_background_work(5s));
}

// A rate change while the pump sleeps on its mark: the device first has the ring read (rt_wait_until_read),
// so the samples before the change go on at the old rate, as they were captured, and its first push at
// the new rate wakes the pump at once (as the system-audio capture does).
TEST(CapturePump, SamplesBeforeARateChangeKeepTheirRate) {
  PumpFixture f;
  auto [tap_sender, tap_receiver] = RawTapChannel::make();
  auto reader = capture_pump_start(f.source(), RawTapTrack(std::move(tap_sender), "/unused", nullptr), "system");
  ASSERT_TRUE(reader);
  async::Runtime runtime{async::Runtime::Options{.threads = 1, .blocking_threads = 1}};
  WaitingReader waiting(reader->demand, runtime, 2000);
  ASSERT_TRUE(waiting.waiting);
  f.push_honouring(100, 0.5f);  // may wake the pump, which then sleeps until 1,900 more are there
  std::this_thread::sleep_for(5ms);
  f.push_honouring(400, 0.5f);
  const std::atomic<bool> running{true};
  EXPECT_TRUE(rt_wait_until_read(f.halves.first, f.cells, running));
  f.rate = 16000;
  f.push(300, 0.25f);  // the first push at the new rate wakes the pump whatever its mark; the run, the reader
  EXPECT_TRUE(waiting.join());
  f.cells.producer_ended();
  std::vector<std::pair<std::uint32_t, std::size_t>> rates;
  while (auto run = runtime.block_on(reader->runs.recv())) {
    if (rates.empty() || rates.back().first != run->rate) rates.emplace_back(run->rate, 0);
    rates.back().second += run->samples.size();
  }
  EXPECT_EQ(rates, (std::vector<std::pair<std::uint32_t, std::size_t>>{{48000, 500}, {16000, 300}}));
  EXPECT_TRUE(brevanto_flac::wait_for_background_work(5s));
}

// The reader's next target nearer than the pump sleeps for (its steps 2,000, 2,000, then 1,000): the
// reader moves the pump's wake mark, so the push that brings its 1,000 wakes them both.
TEST(CapturePump, AReaderNeedingLessThanThePumpSleepsForIsServedAtItsNeed) {
  PumpFixture f;
  auto [tap_sender, tap_receiver] = RawTapChannel::make();
  auto reader = capture_pump_start(f.source(), RawTapTrack(std::move(tap_sender), "/unused", nullptr), "mic");
  ASSERT_TRUE(reader);
  async::Runtime runtime{async::Runtime::Options{.threads = 1, .blocking_threads = 1}};
  const auto forwarded = [&](std::size_t n) { return samples_forwarded(runtime, *reader, n); };
  for (std::uint64_t target : {2000, 4000}) {
    WaitingReader waiting(reader->demand, runtime, target, target - 2000);
    ASSERT_TRUE(waiting.waiting);
    f.let_pump_sleep();
    f.push_honouring(2000, 0.5f);
    EXPECT_TRUE(waiting.join());
    EXPECT_EQ(forwarded(2000), 2000u);
  }
  f.let_pump_sleep();  // sleeping for the reader's likely next 2,000
  WaitingReader waiting(reader->demand, runtime, 5000, 4000);
  ASSERT_TRUE(waiting.waiting);
  f.push_honouring(999, 0.5f);
  f.let_pump_sleep();
  EXPECT_FALSE(waiting.woken);
  f.push_honouring(1, 0.5f);
  EXPECT_TRUE(waiting.join());
  EXPECT_EQ(forwarded(1000), 1000u);
  f.cells.producer_ended();
  EXPECT_FALSE(runtime.block_on(reader->runs.recv()));
  EXPECT_TRUE(brevanto_flac::wait_for_background_work(5s));
}

// A device thread honouring the mark with fragments of uneven size, a reader whose needs move by uneven
// steps (as a resampler's input blocks do): every sample gets through and no wake-up is lost (a lost one
// hangs here).
TEST(CapturePump, UnevenFragmentsAndNeedsLoseNoWakeUp) {
  PumpFixture f;
  auto [tap_sender, tap_receiver] = RawTapChannel::make();
  auto reader = capture_pump_start(f.source(), RawTapTrack(std::move(tap_sender), "/unused", nullptr), "mic");
  ASSERT_TRUE(reader);
  std::size_t pushed = 0;
  std::thread device([&] {
    for (std::size_t i = 0; i < 3000; ++i) {
      const std::size_t n = 7 + i % 13 * 11;
      while (f.halves.first.free_slots() < n) std::this_thread::yield();
      f.push_honouring(n, 0.5f);
      pushed += n;
      if (i % 5 == 0) std::this_thread::yield();
    }
    f.cells.producer_ended();
  });
  async::Runtime runtime{async::Runtime::Options{.threads = 1, .blocking_threads = 1}};
  auto source = channel_source(std::move(reader->runs), reader->demand);
  std::size_t got = 0;
  runtime.block_on([&]() -> async::Task<void> {
    constexpr std::size_t kNeeds[] = {576, 576, 576, 384, 1};
    for (std::size_t k = 0;; ++k) {
      auto run = co_await source->next_run(kNeeds[k % 5]);
      if (!run) co_return;
      got += run->samples.size();
    }
  }());
  device.join();
  EXPECT_EQ(got, pushed);
  source.reset();
  EXPECT_TRUE(brevanto_flac::wait_for_background_work(5s));
}

TEST(CapturePump, EndsWhenTheReaderHasGone) {
  PumpFixture f;
  auto [tap_sender, tap_receiver] = RawTapChannel::make();
  {
    auto reader = capture_pump_start(f.source(), RawTapTrack(std::move(tap_sender), "/unused", nullptr), "system");
    ASSERT_TRUE(reader);
    f.push(700, 0.5f);
  }
  std::size_t tapped = 0;
  while (auto b = tap_receiver.recv()) tapped += b->samples.size();  // ends once the pump released the tap
  EXPECT_EQ(tapped, 700u);
  EXPECT_TRUE(brevanto_flac::wait_for_background_work(5s));
}

// A tap writer that falls behind: the tap's queue holds two blocks and the writer takes them only when
// the test lets it. The transcription side loses nothing; the tap drops whole blocks, counts them and
// has them written as silence ahead of the next block it accepts, so the segment keeps step.
TEST(CapturePump, ASlowTapWriterCostsTheTranscriptionNothingAndTheSegmentKeepsStep) {
  testing::LogCapture logs;
  test_support::TempDir tmp;
  PumpFixture f;
  auto [tap_sender, tap_receiver] = RawTapChannel::make(2);
  auto [relay, written] = RawTapChannel::make();  // what the slow writer has taken, in order
  auto reader = capture_pump_start(f.source(), RawTapTrack(std::move(tap_sender), tmp.path(), nullptr), "mic");
  ASSERT_TRUE(reader);
  async::Runtime runtime{async::Runtime::Options{.threads = 1, .blocking_threads = 1}};

  std::vector<float> fed, forwarded;
  // The device delivers `n` more samples of a ramp; they are read back from the transcription queue
  // (the pump has teed every one into the tap before forwarding it).
  auto deliver = [&](std::size_t n) {
    std::vector<float> v;
    for (std::size_t i = 0; i < n; ++i) v.push_back(static_cast<float>(fed.size() + i + 1) * 1e-5f);
    fed.insert(fed.end(), v.begin(), v.end());
    ASSERT_EQ(f.halves.first.write(v.data(), n), n);
    rt_after_push(f.cells, PushResult{n, 0});
    while (forwarded.size() < fed.size()) {
      auto run = runtime.block_on(reader->runs.recv());
      ASSERT_TRUE(run);
      forwarded.insert(forwarded.end(), run->samples.begin(), run->samples.end());
    }
  };
  auto writer_takes = [&](std::size_t blocks) {
    for (std::size_t i = 0; i < blocks; ++i) {
      auto block = tap_receiver.recv();
      ASSERT_TRUE(block);
      relay.send(std::move(*block));
    }
  };

  for (int i = 0; i < 4; ++i) deliver(kRawBlockSamples);  // blocks 1 and 2 queued, 3 and 4 refused
  writer_takes(2);
  deliver(kRawBlockSamples + 1000);  // block 5 accepted with 8192 samples of padding; 1000 held back
  writer_takes(1);
  f.cells.producer_ended();  // the pump ends and closes the tap, which sends the last 1000
  EXPECT_FALSE(runtime.block_on(reader->runs.recv()));
  writer_takes(1);
  EXPECT_FALSE(tap_receiver.recv());
  EXPECT_TRUE(brevanto_flac::wait_for_background_work(5s));
  relay.close();

  EXPECT_EQ(forwarded, fed);
  EXPECT_TRUE(logs.named("transcription_queue_full").empty());
  const auto full = logs.named("raw_audio_queue_full");
  ASSERT_EQ(full.size(), 2u);
  EXPECT_EQ(testing::field(full[1], "dropped"), "8192");

  raw_tap_writer_loop(tmp.path(), RawTrack::Mic, std::move(written), nullptr);
  const auto wavs = files_with(tmp.path(), ".wav");
  ASSERT_EQ(wavs.size(), 1u);
  auto expected = fed;
  std::fill(expected.begin() + 2 * kRawBlockSamples, expected.begin() + 4 * kRawBlockSamples, 0.0f);
  EXPECT_EQ(read_wav(wavs[0]), expected);
  auto sidecar = wavs[0];
  const auto text = read_file(sidecar.replace_extension("json"));
  EXPECT_NE(text.find("\"padded_samples\": 8192"), std::string::npos) << text;
  EXPECT_NE(text.find("\"samples\": 21480"), std::string::npos) << text;
}

}  // namespace
}  // namespace audio_actual
