// Whole sessions on a private PulseAudio server (a null sink "speakers" and a virtual microphone fed
// through a pipe), run by the session driver executable: speech played during the session comes back
// from audio.mp3 and from the recovery chunks, which tile the session; a driver killed with SIGKILL
// leaves a ".part" chunk that the next start-up finishes.
//
// BREVANTO_SESSION_SECONDS sets the recorded session's length (default 65 s: one chunk rotation).
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <audio-utils/decoder.hpp>
#include <mp3/frames.hpp>
#include <storage/beneath.hpp>
#include <test-support/pulse_server.hpp>
#include <test-support/temp_dir.hpp>
#include <test-support/tmpfs.hpp>

#include "listener-core/recorder/chunks.hpp"

namespace listener_core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSession = "5b0c2f9e-7d1a-4c3b-9e8f-1a2b3c4d5e6f";
constexpr const char* kSpeech =
    "The quarterly review starts with the budget, then the hiring plan, and ends with questions from the team.";

std::uint64_t epoch_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

int session_seconds() {
  const char* value = std::getenv("BREVANTO_SESSION_SECONDS");
  return value ? std::atoi(value) : 65;
}

// The driver's "<word> <number>" line, once it is there.
std::optional<std::uint64_t> logged(const fs::path& base, const std::string& word) {
  std::ifstream in(base / "driver.log");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(word + " ")) return std::stoull(line.substr(word.size() + 1));
  }
  return std::nullopt;
}

std::string driver_log(const fs::path& base) {
  std::ifstream in(base / "driver.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// One channel of a decoded file at its own rate.
std::vector<float> decode_channel(const fs::path& path, std::size_t channel, std::uint32_t* rate) {
  auto decoder = audio_utils::AudioDecoder::open_file(path);
  EXPECT_TRUE(decoder) << path;
  if (!decoder) return {};
  *rate = decoder->sample_rate();
  const auto channels = decoder->channel_count();
  std::vector<float> all(1 << 16), out;
  while (const auto got = decoder->read(all)) {
    for (std::size_t i = channel; i < got; i += channels) out.push_back(all[i]);
  }
  return out;
}

std::vector<float> speech_samples(const fs::path& wav, std::uint32_t* rate) {
  const auto s16 = test_support::read_wav_s16(wav, rate);
  std::vector<float> out(s16.size());
  for (std::size_t i = 0; i < s16.size(); ++i) out[i] = s16[i] / 32768.0f;
  return out;
}

class PulseSession : public ::testing::Test {
 protected:
  void SetUp() override {
    pulse_.add_pipe_source("mic", "VirtualMic", 16000, 1);
    pulse_.set_default_source("mic");
    speech_ = pulse_.speech_wav(kSpeech);
    speech_audio_ = speech_samples(speech_, &speech_rate_);
  }

  test_support::ChildProcess driver(const std::vector<std::string>& args) {
    std::vector<std::string> argv{SESSION_DRIVER_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return test_support::spawn_process(argv);
  }

  // Plays the speech into the speakers again and again until `until` (epoch ms), the first time also
  // into the microphone when `mic` (the pipe is only read while a capture runs: a write after the
  // session's end would wait for ever). Gives the epoch ms at which the last playback ended.
  std::uint64_t play_until(std::uint64_t until, bool mic) {
    std::uint64_t last_end = 0;
    const auto s16 = test_support::read_wav_s16(speech_);
    while (epoch_ms() + 500 < until) {
      auto player = pulse_.play(speech_, "speakers");
      if (mic) {
        test_support::PipeWriter writer(pulse_.pipe_path("mic"), resample_to_16k(s16), 16000);
        mic = false;
      }
      player.wait();
      last_end = epoch_ms();
      std::this_thread::sleep_for(300ms);
    }
    return last_end;
  }

  std::vector<std::int16_t> resample_to_16k(const std::vector<std::int16_t>& in) const {
    std::vector<std::int16_t> out;
    for (double t = 0; t < in.size(); t += double(speech_rate_) / 16000) out.push_back(in[static_cast<std::size_t>(t)]);
    return out;
  }

  test_support::PulseServer pulse_;
  test_support::TempDir base_;
  fs::path speech_;
  std::vector<float> speech_audio_;
  std::uint32_t speech_rate_ = 0;
};

TEST_F(PulseSession, SpeechPlayedDuringASessionComesBackFromTheRecordingAndTheTilingChunks) {
  const int seconds = session_seconds();
  auto process = driver({"record", base_.path().string(), kSession, std::to_string(seconds)});
  ASSERT_TRUE(wait_for([&] { return logged(base_.path(), "started").has_value(); }, 120s)) << driver_log(base_.path());
  const auto started = *logged(base_.path(), "started");
  play_until(started + seconds * 1000ull, seconds >= 12);
  ASSERT_EQ(process.wait(), 0) << driver_log(base_.path());
  const auto log = driver_log(base_.path());
  std::cout << log;

  const auto dir = base_.path() / "sessions" / kSession;
  ASSERT_TRUE(fs::exists(dir / "audio.mp3")) << log;
  std::uint32_t rate = 0;
  const auto recording = decode_channel(dir / "audio.mp3", 1, &rate);
  ASSERT_EQ(rate, 16000u);
  const double recorded_s = double(recording.size()) / rate;
  std::cout << "audio.mp3: " << recorded_s << " s of a " << seconds << " s session\n";
  EXPECT_NEAR(recorded_s, seconds, 3.0);
  const double speech_match = test_support::envelope_correlation(speech_audio_, speech_rate_, recording, rate, 8000);
  std::cout << "speech in audio.mp3 (system audio): envelope correlation " << speech_match << "\n";
  EXPECT_GT(speech_match, 0.6);

  const auto session = storage::open_dir_beneath(dir, "");
  ASSERT_TRUE(session);
  auto chunks = list_recovery_chunks(*session);
  ASSERT_TRUE(chunks);
  ASSERT_EQ(chunks->size(), static_cast<std::size_t>(seconds / 60 + 1)) << log;
  std::vector<float> joined;
  for (std::size_t i = 0; i < chunks->size(); ++i) {
    const auto& chunk = (*chunks)[i];
    if (i > 0) { EXPECT_EQ(chunk.start_ms, (*chunks)[i - 1].end_ms); }  // no gap, no overlap
    std::uint32_t chunk_rate = 0;
    auto audio = decode_channel(chunk.path, 1, &chunk_rate);
    const auto lead_in = (chunk.start_ms - chunk.audio_start_ms) * chunk_rate / 1000;
    const auto length = (chunk.end_ms - chunk.start_ms) * chunk_rate / 1000;
    EXPECT_NEAR(double(audio.size()), double(lead_in + length), 0.1 * chunk_rate) << chunk.id;
    audio.erase(audio.begin(), audio.begin() + std::min<std::size_t>(lead_in, audio.size()));
    // Each chunk against its own span of audio.mp3: a chunk's audio is placed by its name to within
    // a frame (36 ms) and a carrier frame, so the lag is searched per chunk, not once for the whole.
    const auto from = std::min<std::size_t>(chunk.start_ms * 16, recording.size());
    const auto to = std::min<std::size_t>(from + audio.size(), recording.size());
    const std::vector<float> span(recording.begin() + from, recording.begin() + to);
    const double chunk_match = test_support::envelope_correlation(span, 16000, audio, 16000, 100);
    std::cout << "chunk " << chunk.id << " against audio.mp3: envelope correlation " << chunk_match << "\n";
    EXPECT_GT(chunk_match, 0.9) << chunk.id;
    joined.insert(joined.end(), audio.begin(), audio.end());
  }
  EXPECT_NEAR(double(joined.size()) / 16000, recorded_s, 0.5);
  for (auto& entry : fs::directory_iterator(dir / "audio-recovery")) EXPECT_NE(entry.path().extension(), ".part");
}

TEST_F(PulseSession, AKilledSessionLeavesAPartChunkThatTheNextStartFinishes) {
  auto process = driver({"record", base_.path().string(), kSession, "600"});
  ASSERT_TRUE(wait_for([&] { return logged(base_.path(), "started").has_value(); }, 120s)) << driver_log(base_.path());
  const auto started = *logged(base_.path(), "started");
  const auto last_played = play_until(started + 12000, false);
  const auto killed_at = epoch_ms();
  process.kill(SIGKILL);
  process.wait();

  const auto recovery = base_.path() / "sessions" / kSession / "audio-recovery";
  std::vector<std::string> parts;
  for (auto& entry : fs::directory_iterator(recovery)) parts.push_back(entry.path().filename());
  ASSERT_EQ(parts.size(), 1u);
  ASSERT_TRUE(parts[0].ends_with(".part")) << parts[0];

  auto cleanup = driver({"cleanup", base_.path().string()});
  ASSERT_EQ(cleanup.wait(), 0) << driver_log(base_.path());
  const auto session = storage::open_dir_beneath(recovery.parent_path(), "");
  ASSERT_TRUE(session);
  auto chunks = list_recovery_chunks(*session);
  ASSERT_TRUE(chunks);
  ASSERT_EQ(chunks->size(), 1u) << driver_log(base_.path());
  const auto& chunk = chunks->front();
  const auto recovered_end = chunk.capture_started_at + chunk.end_ms;
  const double lost_after_played = (double(last_played) - double(recovered_end)) / 1000;
  const double lost_before_kill = (double(killed_at) - double(recovered_end)) / 1000;
  std::cout << "recovered " << chunk.id << "; audio lost: " << lost_after_played
            << " s after the last speech played, " << lost_before_kill << " s before the kill\n";
  RecordProperty("seconds_lost_after_last_played", std::to_string(lost_after_played));
  // The open chunk is handed to the operating system every second; a little more is the encoder's.
  EXPECT_LT(lost_before_kill, 2.5);

  std::uint32_t rate = 0;
  const auto audio = decode_channel(chunk.path, 1, &rate);
  const double match = test_support::envelope_correlation(speech_audio_, speech_rate_, audio, rate, 8000);
  std::cout << "speech in the recovered chunk: envelope correlation " << match << "\n";
  EXPECT_GT(match, 0.6);
}

// The disk fills 6 s into a 30 s session and has room again 8 s later. The raw tap holds its segments
// and logs one line per track, the recorder's files end on whole frames and go on after the gap, no
// file is left empty, and the stop names the interruption.
TEST_F(PulseSession, AFullDiskIsOneLoggedGapAndTheStopSaysSo) {
  // The recorder wants 256 MiB free on the session's volume.
  auto disk = test_support::Tmpfs::mount(320ull << 20);
  if (!disk) GTEST_SKIP() << disk.error();
  const auto base = disk->path();
  const auto errors = base_.path() / "driver.stderr";
  std::vector<std::string> argv{SESSION_DRIVER_PATH, "record", base.string(), kSession, "30"};
  auto process = test_support::spawn_process(argv, errors);
  ASSERT_TRUE(wait_for([&] { return logged(base, "started").has_value(); }, 120s)) << driver_log(base);
  const auto started = *logged(base, "started");
  std::thread player([&] { play_until(started + 30000, false); });
  std::this_thread::sleep_until(std::chrono::system_clock::time_point(std::chrono::milliseconds(started + 6000)));
  disk->fill();
  std::this_thread::sleep_for(8s);
  disk->unfill();
  player.join();
  ASSERT_EQ(process.wait(), 0) << driver_log(base);
  const auto log = driver_log(base);
  std::stringstream stderr_text;
  stderr_text << std::ifstream(errors).rdbuf();
  std::cout << log << stderr_text.str();

  const auto dir = base / "sessions" / kSession;
  std::map<std::string, int> raw_files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    EXPECT_GT(entry.file_size(), 0u) << entry.path();
    const auto name = entry.path().filename().string();
    if (name.starts_with("raw_")) ++raw_files[name.substr(0, name.find('.')) + entry.path().extension().string()];
  }
  // Each track: one segment held through the gap (or, with its FLAC, converted), not one per attempt.
  for (const auto& [kind, count] : raw_files) EXPECT_LE(count, 1) << kind;
  // One line per track for the whole gap.
  std::size_t outage_lines = 0;
  const auto text = stderr_text.str();
  for (const char* name : {"raw_audio_write_failed", "raw_audio_segment_create_failed", "raw_audio_flush_failed"}) {
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) ++outage_lines;
  }
  EXPECT_GE(outage_lines, 1u);
  EXPECT_LE(outage_lines, 2u);

  auto walked = mp3::walk_mpeg_frames(dir / "audio.mp3");
  ASSERT_TRUE(walked);
  EXPECT_EQ(walked->skipped_bytes, 0u);
  EXPECT_EQ(walked->whole_frames_end, fs::file_size(dir / "audio.mp3"));
  std::uint32_t rate = 0;
  const auto recording = decode_channel(dir / "audio.mp3", 1, &rate);
  std::cout << "audio.mp3: " << double(recording.size()) / 16000 << " s of a 30 s session with 8 s of full disk\n";
  EXPECT_NEAR(double(recording.size()) / rate, walked->frames * 576.0 / 16000, 0.2);
  EXPECT_NE(log.find("inactive " + (dir / "audio.mp3").string() + " audio_storage_unavailable: "), std::string::npos);
  // The recorder after the gap starts its chunks where the audio it was handed belongs: no overlap.
  const auto session = storage::open_dir_beneath(dir, "");
  ASSERT_TRUE(session);
  auto chunks = list_recovery_chunks(*session);
  ASSERT_TRUE(chunks);
  ASSERT_GE(chunks->size(), 2u);
  for (std::size_t i = 1; i < chunks->size(); ++i) {
    std::cout << "chunk " << (*chunks)[i - 1].id << " then " << (*chunks)[i].id << "\n";
    EXPECT_GE((*chunks)[i].start_ms, (*chunks)[i - 1].end_ms);
  }
}

}  // namespace
}  // namespace listener_core
