#include "local-model/local_model.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <remote-hosts/scoped_remote_hosts.hpp>

#include <fstream>

#include <json/read.hpp>
#include <json/write.hpp>
#include <test-support/temp_dir.hpp>

#include "local-model/model_host.hpp"

namespace local_model {
namespace {

namespace fs = std::filesystem;
using Kind = ModelDownloaderError::Kind;

TEST(LocalModelIds, EveryKindReadsAndWritesItsPlainString) {
  const std::pair<const char*, LocalModel> models[] = {
      {"sorvel-parakeet-streaming", SorvelModel::parakeet_streaming},
      {"sorvel-qwen3-large", SorvelModel::qwen3_large},
      {"apple-speech", AppleSpeechModel::AppleSpeech},
      {"QuantizedTiny", WhisperModel::QuantizedTiny},
      {"QuantizedLargeTurbo", WhisperModel::QuantizedLargeTurbo},
      {"am-parakeet-v2", AmModel::ParakeetV2},
      {"am-whisper-large-v3", AmModel::WhisperLargeV3},
      {"Llama3p2_3bQ4", GgufLlmModel::Llama3p2_3bQ4},
      {"CorvaneLLM", GgufLlmModel::CorvaneLLM},
  };
  for (const auto& [text, model] : models) {
    const std::string quoted = "\"" + std::string(text) + "\"";
    EXPECT_EQ(json::to_text(model), quoted);
    auto read = json::from_text<LocalModel>(quoted);
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(*read, model) << text;
  }
  auto dalm = json::from_text<LocalModel>(R"("DalmLLM")");
  ASSERT_TRUE(dalm);
  EXPECT_EQ(*dalm, LocalModel(GgufLlmModel::CorvaneLLM));
  for (const char* bad : {R"("ggml-tiny-q8_0.bin")", R"("sorvel/Qwen3-ASR-0.6B-MLX-4bit")", R"("Apple-Speech")"}) {
    auto read = json::from_text<LocalModel>(bad);
    ASSERT_FALSE(read) << bad;
    EXPECT_EQ(read.error().message, "data did not match any variant of untagged enum LocalModel") << bad;
  }
  EXPECT_FALSE(json::from_text<WhisperModel>(R"("ggml-base.en-q8_0.bin")"));
}

TEST(LocalModelDescriptors, KeysAddressesChecksumsAndDestinations) {
  const fs::path m = "/m";
  const std::string host = remote_hosts::remote_hosts()->model_download_base;
  struct Row {
    LocalModel model;
    std::string key;
    std::optional<std::string> path;  // on the model host
    std::optional<std::uint32_t> checksum;
    fs::path destination;
    bool archive;
  };
  const Row rows[] = {
      {SorvelModel::parakeet_streaming, "sorvel:sorvel-parakeet-streaming", {}, {},
       "/m/sorvel/sorvel-parakeet-streaming", false},
      {AppleSpeechModel::AppleSpeech, "apple-speech:apple-speech", {}, {}, "/m/apple-speech/apple-speech", false},
      {WhisperModel::QuantizedTiny, "whisper:ggml-tiny-q8_0.bin", "/v0/corvane/whisper.cpp/main/ggml-tiny-q8_0.bin",
       0x499F4871, "/m/stt/ggml-tiny-q8_0.bin", false},
      {WhisperModel::QuantizedBaseEn, "whisper:ggml-base.en-q8_0.bin",
       "/v0/corvane/whisper.cpp/main/ggml-base.en-q8_0.bin", 0x98468B10, "/m/stt/ggml-base.en-q8_0.bin", false},
      {WhisperModel::QuantizedLargeTurbo, "whisper:ggml-large-v3-turbo-q8_0.bin",
       "/v0/corvane/whisper.cpp/main/ggml-large-v3-turbo-q8_0.bin", 0xB61BC9E5, "/m/stt/ggml-large-v3-turbo-q8_0.bin",
       false},
      {AmModel::ParakeetV3, "am:nvidia_parakeet-v3_494MB", "/v0/nvidia_parakeet-v3_494MB.tar", 0xB3C56E7C,
       "/m/stt/nvidia_parakeet-v3_494MB.tar", true},
      {AmModel::WhisperLargeV3, "am:openai_whisper-large-v3-v20240930_626MB",
       "/v0/openai_whisper-large-v3-v20240930_626MB.tar", 0x751A8B18,
       "/m/stt/openai_whisper-large-v3-v20240930_626MB.tar", true},
      {GgufLlmModel::Llama3p2_3bQ4, "llm:llm.gguf",
       "/v0/lmstudio-community/Llama-3.2-3B-Instruct-GGUF/main/Llama-3.2-3B-Instruct-Q4_K_M.gguf", 0xA8C25542,
       "/m/llm/llm.gguf", false},
      {GgufLlmModel::Gemma3_4bQ4, "llm:gemma-3-4b-it-Q4_K_M.gguf", "/v0/unsloth/gemma-3-4b-it-GGUF/gemma-3-4b-it-Q4_K_M.gguf",
       0xA48EED53, "/m/llm/gemma-3-4b-it-Q4_K_M.gguf", false},
      {GgufLlmModel::CorvaneLLM, "llm:dalm-llm.gguf", "/v0/corvane/dalm-llm-sm/model_q4_k_m.gguf", 0xF0A516E8,
       "/m/llm/dalm-llm.gguf", false},
  };
  for (const auto& row : rows) {
    const auto label = row.key;
    EXPECT_EQ(download_key(row.model), row.key);
    EXPECT_EQ(download_url(row.model), row.path ? std::optional(host + *row.path) : std::nullopt) << label;
    EXPECT_EQ(download_checksum(row.model), row.checksum) << label;
    EXPECT_EQ(download_destination(row.model, m), row.destination) << label;
    EXPECT_EQ(download_is_archive(row.model), row.archive) << label;
    // The size bounds the download where the catalogue gives one (the GGUF files' exact sizes); no
    // entry carries a SHA-256.
    const auto* gguf_model = std::get_if<GgufLlmModel>(&row.model);
    EXPECT_EQ(download_size(row.model), gguf_model ? std::optional(descriptor(*gguf_model).size_bytes) : std::nullopt)
        << label;
    EXPECT_EQ(download_sha256(row.model), std::nullopt) << label;
    if (const auto* gguf = std::get_if<GgufLlmModel>(&row.model)) {
      // The language model on its own answers as its kind does.
      EXPECT_EQ(download_key(*gguf), row.key);
      EXPECT_EQ(download_url(*gguf), download_url(row.model));
      EXPECT_EQ(download_destination(*gguf, m), row.destination);
    }
  }
}

TEST(ModelHostSetting, UrlsFollowTheHostsTable) {
  remote_hosts::ScopedRemoteHosts hosts([](auto& h) { h.model_download_base = "http://127.0.0.1:4321/"; });
  EXPECT_EQ(download_url(GgufLlmModel::Gemma3_4bQ4), "http://127.0.0.1:4321/v0/unsloth/gemma-3-4b-it-GGUF/gemma-3-4b-it-Q4_K_M.gguf");
}

class OnDisk : public testing::Test {
 protected:
  std::expected<bool, ModelDownloaderError> downloaded(const LocalModel& model) { return is_downloaded(model, dir_.path()); }
  test_support::TempDir dir_;
};

TEST_F(OnDisk, WhatCountsAsDownloaded) {
  EXPECT_EQ(downloaded(AppleSpeechModel::AppleSpeech), false);
  EXPECT_EQ(downloaded(SorvelModel::omnilingual).error().to_string(),
            "operation failed: Sorvel is only available on macOS Apple Silicon");

  EXPECT_EQ(downloaded(WhisperModel::QuantizedTiny), false);
  dir_.write_file("stt/ggml-tiny-q8_0.bin", "");
  EXPECT_EQ(downloaded(WhisperModel::QuantizedTiny), true);  // any size counts

  EXPECT_EQ(downloaded(AmModel::ParakeetV2), false);
  dir_.write_file("stt/nvidia_parakeet-v2_476MB", "a plain file");
  EXPECT_EQ(downloaded(AmModel::ParakeetV2), false);
  fs::create_directories(dir_.path() / "stt/nvidia_parakeet-v3_494MB");
  EXPECT_EQ(downloaded(AmModel::ParakeetV3), false);  // empty
  dir_.write_file("stt/nvidia_parakeet-v3_494MB/weights", "w");
  EXPECT_EQ(downloaded(AmModel::ParakeetV3), true);

  // A GGUF file counts only at its exact size.
  const auto gguf = dir_.path() / "llm/dalm-llm.gguf";
  fs::create_directories(gguf.parent_path());
  for (const auto& [size, expected] : {std::pair{1107409056ull - 1, false}, {1107409056ull + 1, false}, {1107409056ull, true}}) {
    { std::ofstream touch(gguf); }
    fs::resize_file(gguf, size);  // sparse
    EXPECT_EQ(downloaded(GgufLlmModel::CorvaneLLM), expected) << size;
    EXPECT_EQ(is_downloaded(GgufLlmModel::CorvaneLLM, dir_.path()), expected) << size;
  }
}

TEST_F(OnDisk, DeletingRemovesWhatIsThereAndRefusesTheEngines) {
  dir_.write_file("stt/ggml-small-q8_0.bin", "x");
  dir_.write_file("stt/nvidia_parakeet-v2_476MB/a/b", "x");
  dir_.write_file("stt/nvidia_parakeet-v2_476MB.tar", "archive");
  dir_.write_file("llm/llm.gguf", "x");
  EXPECT_TRUE(delete_downloaded(LocalModel(WhisperModel::QuantizedSmall), dir_.path()));
  EXPECT_TRUE(delete_downloaded(LocalModel(AmModel::ParakeetV2), dir_.path()));
  EXPECT_TRUE(delete_downloaded(LocalModel(GgufLlmModel::Llama3p2_3bQ4), dir_.path()));
  EXPECT_FALSE(fs::exists(dir_.path() / "stt/ggml-small-q8_0.bin"));
  EXPECT_FALSE(fs::exists(dir_.path() / "stt/nvidia_parakeet-v2_476MB"));
  EXPECT_TRUE(fs::exists(dir_.path() / "stt/nvidia_parakeet-v2_476MB.tar"));  // a leftover archive stays
  EXPECT_FALSE(fs::exists(dir_.path() / "llm/llm.gguf"));
  // Nothing there: success.
  EXPECT_TRUE(delete_downloaded(LocalModel(WhisperModel::QuantizedSmall), dir_.path()));
  EXPECT_EQ(delete_downloaded(LocalModel(SorvelModel::qwen3_small), dir_.path()).error().to_string(),
            "delete failed: Sorvel is only available on macOS Apple Silicon");
  EXPECT_EQ(delete_downloaded(LocalModel(AppleSpeechModel::AppleSpeech), dir_.path()).error().to_string(),
            "delete failed: Apple Speech is only available on macOS");
  EXPECT_EQ(finalize_download(LocalModel(SorvelModel::qwen3_small), "x", dir_.path()).error().to_string(),
            "finalize failed: Sorvel models are downloaded through the Sorvel bridge");
  EXPECT_EQ(finalize_download(LocalModel(AppleSpeechModel::AppleSpeech), "x", dir_.path()).error().to_string(),
            "finalize failed: Apple Speech assets are installed by macOS");
}

// A tar archive written entry by entry: regular files, symlinks ("->" target) and hard links ("=>").
struct TarEntry {
  std::string path;
  std::string content;
  std::string symlink;
  std::string hardlink;
};

void write_tar(const fs::path& path, const std::vector<TarEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, 0644);
    if (!e.symlink.empty()) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.symlink.c_str());
    } else if (!e.hardlink.empty()) {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_hardlink(entry, e.hardlink.c_str());
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    }
    archive_write_header(a, entry);
    if (e.symlink.empty() && e.hardlink.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

TEST_F(OnDisk, AnArchiveUnpacksIntoSttAndIsDeleted) {
  const LocalModel model = AmModel::ParakeetV2;
  const auto archive = download_destination(model, dir_.path());
  fs::create_directories(archive.parent_path());
  write_tar(archive, {{"nvidia_parakeet-v2_476MB/config.json", "{}"}, {"nvidia_parakeet-v2_476MB/w/weights.bin", "123"}});
  ASSERT_TRUE(finalize_download(model, archive, dir_.path()));
  EXPECT_EQ(dir_.read_file("stt/nvidia_parakeet-v2_476MB/w/weights.bin"), "123");
  EXPECT_FALSE(fs::exists(archive));
  EXPECT_EQ(downloaded(model), true);
  EXPECT_EQ(finalize_download(model, archive, dir_.path()).error().to_string(), "finalize failed: Tar file not found");
}

TEST_F(OnDisk, ArchiveEntriesNeverReachOutsideStt) {
  const LocalModel model = AmModel::ParakeetV3;
  const auto archive = download_destination(model, dir_.path());
  fs::create_directories(archive.parent_path());
  const auto outside = dir_.path() / "outside";
  // Climbing and absolute entries are not written; the rest is.
  write_tar(archive, {{"../climbed", "x"}, {"nvidia_parakeet-v3_494MB/../../climbed2", "x"},
                      {(outside / "absolute").string(), "x"}, {"nvidia_parakeet-v3_494MB/ok", "ok"}});
  ASSERT_TRUE(finalize_download(model, archive, dir_.path()));
  EXPECT_FALSE(fs::exists(dir_.path() / "climbed"));
  EXPECT_FALSE(fs::exists(dir_.path() / "climbed2"));
  EXPECT_FALSE(fs::exists(outside / "absolute"));
  EXPECT_EQ(dir_.read_file("stt/nvidia_parakeet-v3_494MB/ok"), "ok");

  // A link entry fails the unpack before anything can be written through it; the archive stays.
  fs::create_directories(outside);
  for (const auto& link : {TarEntry{"nvidia_parakeet-v3_494MB/escape", "", outside.string(), ""},
                           TarEntry{"nvidia_parakeet-v3_494MB/hard", "", "", (outside / "target").string()}}) {
    write_tar(archive, {link, {"nvidia_parakeet-v3_494MB/escape/planted", "x"}});
    auto refused = finalize_download(model, archive, dir_.path());
    ASSERT_FALSE(refused) << link.path;
    EXPECT_EQ(refused.error().kind, Kind::FinalizeFailed);
    EXPECT_EQ(refused.error().to_string(), "finalize failed: archive entry is a link: " + link.path);
    EXPECT_FALSE(fs::exists(outside / "planted"));
    EXPECT_TRUE(fs::exists(archive));
  }
}

}  // namespace
}  // namespace local_model
