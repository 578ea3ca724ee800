// The session's recording through the bridge: which file it is, presence, the asset URL of its path
// and the speech check.
#include "fixture.hpp"

#include <audio-utils/wav.hpp>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;
using namespace fs_sync_plugin::testing;

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

void touch(const fs::path& path, std::string_view content = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << content;
}


TEST(FsSyncAudio, TheRecordingIsTheFirstOfThreeNamesAndItsPathIsServed) {
  VaultApp app;
  auto client = app.connect();
  const auto dir = app.sessions() / "Work" / kId;
  touch(dir / "audio.wav");
  touch(dir / "audio.mp3");
  const auto mp3 = fs::canonical(dir / "audio.mp3");

  EXPECT_EQ(app.asset_status(mp3), 404u) << "nothing is served before the path is asked for";
  EXPECT_EQ(resolved(client.call(cmd("audio_path"), {{"sessionId", kId}})), (dir / "audio.mp3").string());
  EXPECT_EQ(resolved(client.call(cmd("audio_exist"), {{"sessionId", kId}})), true);
  EXPECT_EQ(app.asset_status(mp3), 200u);
  EXPECT_EQ(app.asset_status(fs::canonical(dir / "audio.wav")), 404u) << "only the one file";

  // Companion and temporary files are never the recording; a missing folder holds none.
  const char* other = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  touch(app.sessions() / other / "audio.mp3.tmp");
  touch(app.sessions() / other / "audio_mic.wav");
  EXPECT_EQ(resolved(client.call(cmd("audio_exist"), {{"sessionId", other}})), false);
  EXPECT_EQ(rejected(client.call(cmd("audio_path"), {{"sessionId", other}})), "audio_path_not_found");
  EXPECT_EQ(rejected(client.call(cmd("audio_has_speech"), {{"sessionId", other}})), "audio_not_found");
  const char* missing = "9b2b7c4e-1c1f-4f43-9d1a-0d6f7c1e2a3b";
  EXPECT_EQ(resolved(client.call(cmd("audio_exist"), {{"sessionId", missing}})), false);
  EXPECT_FALSE(fs::exists(app.sessions() / missing));

  for (const auto* command : {"audio_path", "audio_exist", "audio_has_speech"})
    EXPECT_EQ(rejected(client.call(cmd(command), {{"sessionId", "x"}})), "Path error: session_id_invalid") << command;
}

// A name whose test fails for another reason than absence (here a link through a file: "Not a
// directory") is no recording to the lookup, which goes on to the next name; the presence test asks
// all three names and fails with that error, even when an earlier one exists.
TEST(FsSyncAudio, ANameThatCannotBeTestedIsNoRecordingButFailsThePresenceTest) {
  VaultApp app;
  auto client = app.connect();
  const auto silent_wav = [](const fs::path& path) {
    auto writer = audio_utils::WavWriter::create(path, {});
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->write_floats(std::vector<float>(16000, 0.0f)));
  };
  const auto mp3_first = app.sessions() / kId;
  touch(mp3_first / "audio.mp3");
  fs::create_symlink("audio.mp3/x", mp3_first / "audio.wav");
  const char* wav_after = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  fs::create_directories(app.sessions() / wav_after);
  silent_wav(app.sessions() / wav_after / "audio.wav");
  fs::create_symlink("audio.wav/x", app.sessions() / wav_after / "audio.mp3");
  const char* none = "16fd2706-8baf-433b-82eb-8c7fada847da";
  touch(app.sessions() / none / "_meta.json", "{}");
  fs::create_symlink("_meta.json/x", app.sessions() / none / "audio.ogg");

  EXPECT_EQ(resolved(client.call(cmd("audio_path"), {{"sessionId", kId}})), (mp3_first / "audio.mp3").string());
  EXPECT_EQ(resolved(client.call(cmd("audio_path"), {{"sessionId", wav_after}})),
            (app.sessions() / wav_after / "audio.wav").string());
  EXPECT_EQ(resolved(client.call(cmd("audio_has_speech"), {{"sessionId", wav_after}})), false);
  EXPECT_EQ(rejected(client.call(cmd("audio_path"), {{"sessionId", none}})), "audio_path_not_found");
  EXPECT_EQ(rejected(client.call(cmd("audio_has_speech"), {{"sessionId", none}})), "audio_not_found");
  for (const char* id : {kId, wav_after, none})
    EXPECT_EQ(rejected(client.call(cmd("audio_exist"), {{"sessionId", id}})), "Not a directory") << id;
}

TEST(FsSyncAudio, ARecordingThatLinksOutOfTheVaultIsNeitherAllowedNorServed) {
  VaultApp app;
  auto client = app.connect();
  const auto dir = app.sessions() / kId;
  fs::create_directories(dir);
  fs::create_symlink("/etc/hosts", dir / "audio.mp3");
  EXPECT_EQ(rejected(client.call(cmd("audio_path"), {{"sessionId", kId}})), "Path error: path_outside_base");
  EXPECT_EQ(app.asset_status("/etc/hosts"), 404u);
}

TEST(FsSyncAudio, TheSpeechCheckReadsTheRecording) {
  VaultApp app;
  auto client = app.connect();
  const auto speech_dir = app.sessions() / kId;
  fs::create_directories(speech_dir);
  const std::string say = "espeak-ng -w '" + (speech_dir / "audio.wav").string() + "' 'Hello, shall we begin?' 2>/dev/null";
  if (std::system(say.c_str()) != 0) GTEST_SKIP() << "espeak-ng is not available";
  EXPECT_EQ(resolved(client.call(cmd("audio_has_speech"), {{"sessionId", kId}})), true);

  const char* quiet = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  fs::create_directories(app.sessions() / quiet);
  {
    auto writer = audio_utils::WavWriter::create(app.sessions() / quiet / "audio.wav", {});
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->write_floats(std::vector<float>(3 * 16000, 0.0f)));
  }
  EXPECT_EQ(resolved(client.call(cmd("audio_has_speech"), {{"sessionId", quiet}})), false);

  // Speech in the second channel only, the first silent: each channel has its own detector.
  const char* right = "16fd2706-8baf-433b-82eb-8c7fada847da";
  fs::create_directories(app.sessions() / right);
  {
    auto spoken = audio_utils::WavReader::open(speech_dir / "audio.wav");
    ASSERT_TRUE(spoken);
    std::vector<float> mono;
    while (spoken->samples_left() > 0) {
      auto sample = spoken->read_int();
      ASSERT_TRUE(sample) << sample.error();
      mono.push_back(static_cast<float>(*sample) / 32768.0f);
    }
    audio_utils::WavSpec stereo{.channels = 2, .sample_rate = spoken->spec().sample_rate};
    auto writer = audio_utils::WavWriter::create(app.sessions() / right / "audio.wav", stereo);
    ASSERT_TRUE(writer);
    std::vector<float> frames;
    for (float sample : mono) frames.insert(frames.end(), {0.0f, sample});
    ASSERT_TRUE(writer->write_floats(frames));
  }
  EXPECT_EQ(resolved(client.call(cmd("audio_has_speech"), {{"sessionId", right}})), true);

  // A file stating ten seconds (its fact and data chunks) that holds one.
  const char* cut = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  {
    const auto le = [](std::uint32_t v, int bytes) {
      std::string out;
      for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
      return out;
    };
    const std::uint32_t stated = 10 * 16000;
    std::string wav = "RIFF" + le(4 + 24 + 12 + 8 + stated * 2, 4) + "WAVE";
    wav += "fmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(16000, 4) + le(32000, 4) + le(2, 2) + le(16, 2);
    wav += "fact" + le(4, 4) + le(stated, 4);
    wav += "data" + le(stated * 2, 4) + std::string(16000 * 2, '\0');
    touch(app.sessions() / cut / "audio.wav", wav);
  }
  EXPECT_EQ(rejected(client.call(cmd("audio_has_speech"), {{"sessionId", cut}})), "audio_decode_incomplete");

  // A text file in the recording's place: the decoder's refusal, as text.
  const char* text = "9b2b7c4e-1c1f-4f43-9d1a-0d6f7c1e2a3b";
  touch(app.sessions() / text / "audio.mp3", "only some words, no audio");
  EXPECT_FALSE(rejected(client.call(cmd("audio_has_speech"), {{"sessionId", text}})).empty());
}

}  // namespace

namespace {

TEST(FsSyncAudio, MetadataOfTheRecordingAndOfASource) {
  VaultApp app;
  auto client = app.connect();
  const auto dir = app.sessions() / kId;
  fs::create_directories(dir);
  touch(dir / "audio_mic.wav");
  EXPECT_EQ(resolved(client.call(cmd("audio_metadata"), {{"sessionId", kId}})), nullptr) << "companions are not described";
  touch(dir / "audio.ogg", "abc");
  EXPECT_EQ(resolved(client.call(cmd("audio_metadata"), {{"sessionId", kId}})),
            json({{"contentType", "audio/ogg"},
                  {"filename", "audio.ogg"},
                  {"sha256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
                  {"sizeBytes", 3}}));
  {
    auto writer = audio_utils::WavWriter::create(dir / "tone.wav", {});
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->write_floats(std::vector<float>(8000, 0.0f)));
  }
  const auto source = resolved(client.call(cmd("audio_source_metadata"), {{"sourcePath", (dir / "tone.wav").string()}}));
  EXPECT_EQ(source["durationMs"], 500);
  EXPECT_TRUE(source["modifiedAt"].is_string());
  const auto text = resolved(client.call(cmd("audio_source_metadata"), {{"sourcePath", (dir / "audio.ogg").string()}}));
  EXPECT_TRUE(text["durationMs"].is_null()) << "not audio: no duration, the times still given";
}

}  // namespace

namespace {

TEST(FsSyncAudio, CopyAndDelete) {
  VaultApp app;
  auto client = app.connect();
  const char* target = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  EXPECT_EQ(rejected(client.call(cmd("audio_copy"), {{"sourceSessionId", "same"}, {"targetSessionId", "same"}})),
            "audio_copy_same_session") << "equal ids are refused before anything is resolved";
  EXPECT_EQ(resolved(client.call(cmd("audio_copy"), {{"sourceSessionId", kId}, {"targetSessionId", target}})), false);
  EXPECT_FALSE(fs::exists(app.sessions() / target));
  touch(app.sessions() / kId / "audio.mp3", "mp3 bytes");
  EXPECT_EQ(resolved(client.call(cmd("audio_copy"), {{"sourceSessionId", kId}, {"targetSessionId", target}})), true);
  EXPECT_EQ(rejected(client.call(cmd("audio_copy"), {{"sourceSessionId", kId}, {"targetSessionId", target}})), "audio_target_exists");

  touch(app.sessions() / kId / "audio.wav");
  touch(app.sessions() / kId / ".delete-audio-on-stop");
  touch(app.sessions() / kId / "notes.md");
  EXPECT_EQ(resolved(client.call(cmd("audio_delete"), {{"sessionId", kId}})), true);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(app.sessions() / kId)) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"notes.md"});
  touch(app.sessions() / target / "audio.wav.tmp");
  fs::remove(app.sessions() / target / "audio.mp3");
  EXPECT_EQ(resolved(client.call(cmd("audio_delete"), {{"sessionId", target}})), false);
  EXPECT_FALSE(fs::exists(app.sessions() / target / "audio.wav.tmp"));
  EXPECT_EQ(resolved(client.call(cmd("audio_delete"), {{"sessionId", "9b2b7c4e-1c1f-4f43-9d1a-0d6f7c1e2a3b"}})), false);
}

}  // namespace
