#pragma once
// The batch runs of the two on-device engines, Sorvel and Apple Speech: the request checked, the
// file transcribed on the blocking pool, every failure turned into the run's failure with a fixed
// provider name, and the engine's per-channel results made into the run's transcript. On this
// platform both engines' bridges refuse, so these runs end in their errors.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <async/core.hpp>
#include <tessarin-interface/batch.hpp>
#include <tessarin-interface/language.hpp>
#include <transcribe-speechanalyzer/engine.hpp>
#include <vaviroru2-core/on_device.hpp>
#include <vaviroru2-core/progress.hpp>
#include <vaviroru2-core/run_records.hpp>

namespace vaviroru2_core {

struct LocalEngineRequest {
  std::string session_id;
  std::optional<std::string> model;  // the Sorvel model id
  std::vector<tessarin_interface::Language> languages;
  std::optional<std::uint32_t> num_speakers;
  std::filesystem::path path;
  BatchProgressSinkRef sink;
};

struct LocalEngineOutput {
  std::string session_id;
  tessarin_interface::BatchResponse response;
  BatchRunMode mode = BatchRunMode::direct;
};

// The run's direct-request failure: provider "sorvel" or "apple-speech" and the text for the user.
struct LocalEngineFailure {
  std::string provider;
  std::string message;
  friend bool operator==(const LocalEngineFailure&, const LocalEngineFailure&) = default;
};

// Turns a job's raw error text into the user's text and records the failure under `operation`
// ("sorvel_batch", "apple_speech_batch"): the batch errors' classification and failure report.
using FailureClassifier = std::function<std::string(const std::string& raw, std::string_view operation)>;

// The first language's tag up to its first "-" or "_", trimmed and lower-cased; none when empty.
std::optional<std::string> sorvel_language_hint(const std::vector<tessarin_interface::Language>& languages);

async::Task<std::expected<LocalEngineOutput, LocalEngineFailure>> sorvel_batch_task(LocalEngineRequest request,
                                                                                    FailureClassifier classify,
                                                                                    OnDeviceEngines engines = {});

// The recording prepared as for Sorvel (channel files, identical second channel dropped, progress 0.05),
// then each channel file handed to Apple Speech in the locale.
std::expected<std::vector<transcribe_speechanalyzer::AppleSpeechChannelResult>, std::string>
apple_speech_transcribe_file(const std::filesystem::path& path, const std::string& locale, ProgressReporter& context,
                             transcribe_speechanalyzer::AppleSpeechEngine& engine);

async::Task<std::expected<LocalEngineOutput, LocalEngineFailure>> apple_speech_batch_task(
    LocalEngineRequest request, FailureClassifier classify,
    transcribe_speechanalyzer::AppleSpeechEngine* engine = &transcribe_speechanalyzer::platform_apple_speech_engine());

}  // namespace vaviroru2_core
