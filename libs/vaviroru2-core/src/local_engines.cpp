#include <vaviroru2-core/local_engines.hpp>

#include <async/clock.hpp>
#include <async/task.hpp>
#include <audio-utils/decoder.hpp>
#include <base/log.hpp>
#include <base/utf8.hpp>
#include <vaviroru2-core/channel_files.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>

namespace vaviroru2_core {
namespace {

using transcribe_sorvel::SorvelModel;

constexpr const char* kTarget = "vaviroru2_core::local_engines";
constexpr const char* kNoAppleSpeechLocale =
    "Add this language in System Settings > General > Language & Region to transcribe it with Apple Speech.";

std::uint64_t elapsed_ms(async::TimePoint since) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(async::Clock::global().now() - since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// After the file name's last dot; empty when there is none or the name is not UTF-8.
std::string file_extension(const std::filesystem::path& path) {
  const auto name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || !base::is_valid_utf8(name)) return {};
  return name.substr(dot + 1);
}

}  // namespace

std::optional<std::string> sorvel_language_hint(const std::vector<tessarin_interface::Language>& languages) {
  if (languages.empty()) return std::nullopt;
  const std::string full = tessarin_interface::language_tag(languages.front());
  std::string tag(base::trim_unicode_white_space(std::string_view(full).substr(0, full.find_first_of("-_"))));
  if (tag.empty()) return std::nullopt;
  std::transform(tag.begin(), tag.end(), tag.begin(), [](unsigned char c) { return std::tolower(c); });
  return tag;
}

async::Task<std::expected<LocalEngineOutput, LocalEngineFailure>> sorvel_batch_task(LocalEngineRequest request,
                                                                                    FailureClassifier classify,
                                                                                    OnDeviceEngines engines) {
  const auto fail = [](std::string message) { return std::unexpected(LocalEngineFailure{"sorvel", std::move(message)}); };
  if (!request.model) co_return fail("Missing Sorvel model.");
  auto parsed = transcribe_sorvel::sorvel_model_from_id(*request.model);
  if (!parsed) co_return fail(parsed.error().to_string());
  const SorvelModel model = *parsed == SorvelModel::parakeet_streaming ? SorvelModel::parakeet_batch : *parsed;
  const std::string model_id(transcribe_sorvel::sorvel_model_id(model));
  const auto hint = sorvel_language_hint(request.languages);
  const std::string language =
      request.languages.empty() ? "auto" : tessarin_interface::language_tag(request.languages.front());
  const auto started = async::Clock::global().now();
  base::log::info(kTarget, "sorvel_batch_start",
                  {{"corvane.stt.provider.name", "sorvel"},
                   {"corvane.stt.model", model_id},
                   {"corvane.stt.language", language},
                   {"corvane.stt.language_hint", hint.value_or("auto")},
                   {"file.extension", file_extension(request.path)}});
  auto job = [model, path = request.path, hint, speakers = request.num_speakers, id = request.session_id,
              sink = request.sink, engines] {
    ProgressReporter context(id, sink);
    return sorvel_transcribe_file(model, path, hint, speakers, context, engines);
  };
  auto handle = async::spawn_blocking(std::move(job));
  auto joined = co_await handle.join();
  if (!joined) {
    base::log::error(kTarget, "sorvel_batch_task_join_failed",
                     {{"corvane.stt.provider.name", "sorvel"},
                      {"corvane.stt.model", model_id},
                      {"error.type", "local_task_join_failed"}});
    co_return fail("Sorvel transcription task failed.");
  }
  if (!*joined) co_return fail(classify(joined->error(), "sorvel_batch"));
  base::log::info(kTarget, "sorvel_batch_completed",
                  {{"corvane.stt.provider.name", "sorvel"},
                   {"corvane.stt.model", model_id},
                   {"elapsed_ms", elapsed_ms(started)},
                   {"transcript.channel_count", (*joined)->size()}});
  co_return LocalEngineOutput{std::move(request.session_id),
                              transcribe_sorvel::sorvel_batch_response(model, std::move(**joined)), BatchRunMode::direct};
}

std::expected<std::vector<transcribe_speechanalyzer::AppleSpeechChannelResult>, std::string>
apple_speech_transcribe_file(const std::filesystem::path& path, const std::string& locale, ProgressReporter& context,
                             transcribe_speechanalyzer::AppleSpeechEngine& engine) {
  if (context.cancelled()) return std::unexpected(kLocalCancelledText);
  auto decoder = audio_utils::AudioDecoder::open_file(path);
  if (!decoder) return std::unexpected(decoder.error().to_string());
  auto files = decode_channel_files(std::move(*decoder), path, context, std::nullopt);
  if (!files) return std::unexpected(files.error());
  if (context.cancelled()) return std::unexpected(kLocalCancelledText);
  context.send(0.05);
  std::vector<transcribe_speechanalyzer::AppleSpeechChannelResult> results;
  for (const auto& file : *files) {
    if (context.cancelled()) return std::unexpected(kLocalCancelledText);
    auto result = engine.transcribe_channel(file.file.path(), locale);
    if (!result) return std::unexpected(result.error().to_string());
    results.push_back(std::move(*result));
  }
  return results;
}

async::Task<std::expected<LocalEngineOutput, LocalEngineFailure>> apple_speech_batch_task(
    LocalEngineRequest request, FailureClassifier classify, transcribe_speechanalyzer::AppleSpeechEngine* engine) {
  const auto fail = [](std::string message) {
    return std::unexpected(LocalEngineFailure{"apple-speech", std::move(message)});
  };
  const auto locale = engine->choose_locale(request.languages);
  if (!locale) co_return fail(kNoAppleSpeechLocale);
  const auto started = async::Clock::global().now();
  base::log::info(kTarget, "apple_speech_batch_start",
                  {{"corvane.stt.provider.name", "apple-speech"}, {"corvane.stt.language", *locale}});
  auto job = [path = request.path, locale = *locale, id = request.session_id, sink = request.sink, engine] {
    ProgressReporter context(id, sink);
    return apple_speech_transcribe_file(path, locale, context, *engine);
  };
  auto handle = async::spawn_blocking(std::move(job));
  auto joined = co_await handle.join();
  if (!joined) co_return fail("Apple Speech transcription task failed: " + joined.error().to_string());
  if (!*joined) co_return fail(classify(joined->error(), "apple_speech_batch"));
  base::log::info(kTarget, "apple_speech_batch_completed",
                  {{"corvane.stt.provider.name", "apple-speech"},
                   {"elapsed_ms", elapsed_ms(started)},
                   {"transcript.channel_count", (*joined)->size()}});
  co_return LocalEngineOutput{std::move(request.session_id),
                              transcribe_speechanalyzer::apple_speech_batch_response(std::move(**joined)),
                              BatchRunMode::direct};
}

}  // namespace vaviroru2_core
