// DashScope's task protocol.
#include <array>

#include "base/log.hpp"
#include "base/panic.hpp"
#include "base/uuid.hpp"
#include "tessarin-client/adapter/dashscope/live.hpp"
#include "tessarin-client/adapter/dashscope/task_events.hpp"
#include "tessarin-client/dashscope_task.hpp"
#include "tessarin-client/provider_error.hpp"
#include "tessarin-client/provider_hosts.hpp"

namespace tessarin_client::dashscope {
namespace {

using namespace tessarin_interface;

constexpr std::string_view kLogTarget = "tessarin_client::adapter::dashscope::streaming";
constexpr std::string_view kProvider = "dashscope";

std::vector<StreamResponse> sentence_response(const TaskEvent& event) {
  if (!event.payload || !event.payload->output || !event.payload->output->sentence) return {};
  const auto& sentence = *event.payload->output->sentence;
  if (sentence.text.empty()) return {};
  const double start = sentence.begin_time ? static_cast<double>(*sentence.begin_time) / 1000.0 : 0.0;
  const double end = sentence.end_time ? static_cast<double>(*sentence.end_time) / 1000.0 : start;
  TranscriptResponse result;
  result.start = start;
  result.duration = end - start > 0 ? end - start : 0.0;
  result.is_final = result.speech_final = sentence.sentence_end;
  result.channel_index = {0, 1};
  result.metadata = stream_metadata_default();
  std::vector<StreamWord> words;
  for (const auto& w : sentence.words) {
    if (w.text.empty()) continue;
    StreamWord word;
    word.word = w.text;
    word.punctuated_word = w.text + w.punctuation;
    word.start = static_cast<double>(w.begin_time) / 1000.0;
    word.end = static_cast<double>(w.end_time) / 1000.0;
    word.confidence = 1.0;
    words.push_back(std::move(word));
  }
  result.channel.alternatives.push_back(StreamAlternatives{sentence.text, std::move(words), 1.0, {}});
  return {std::move(result)};
}

std::vector<StreamResponse> finished_response() {
  TranscriptResponse result;
  result.is_final = result.speech_final = result.from_finalize = true;
  result.channel_index = {0, 1};
  result.metadata = stream_metadata_default();
  result.channel.alternatives.push_back(StreamAlternatives{"", {}, 1.0, {}});
  return {std::move(result)};
}

}  // namespace

std::string dashscope_task_new_id() {
  std::array<std::uint8_t, 16> bytes{};
  if (!base::fill_system_random(bytes)) base::panic("the system's random source failed");
  std::string id = base::uuid_v4_from_bytes(bytes);
  std::erase(id, '-');
  return id;
}

Url DashScopeTaskLiveAdapter::build_ws_url(std::string_view tagged_base, const ListenParams& params,
                                           std::uint8_t) const {
  return dashscope_task_build_ws_url(tagged_base, params);
}

Url dashscope_task_build_ws_url(std::string_view api_base, const ListenParams& params) {
  auto base = dashscope_base_ws_url(api_base);
  const auto hosts = provider_hosts();
  if (base.url.path() == hosts->of(CloudProvider::dashscope).socket_path) base.url.set_path(hosts->dashscope_task_path);
  QueryPairs pairs{{"model", dashscope_task_model(params)}};
  pairs.insert(pairs.end(), base.query.begin(), base.query.end());
  append_query_pairs(base.url, pairs);
  return std::move(base.url);
}

std::vector<StreamResponse> dashscope_task_parse_response(std::string_view text) {
  auto event = decode_task_event(text);
  if (!event) {
    base::log::warn(kLogTarget, "dashscope_streaming_json_parse_failed",
                    {{"error.type", "invalid_provider_payload"}, {"corvane.payload.size_bytes", text.size()}});
    return {};
  }
  const auto& name = event->header.event;
  if (name == "task-failed") {
    const std::string code = event->header.error_code.value_or("");
    const std::string message = event->header.error_message.value_or("");
    report_provider_error(kProvider, code, std::nullopt, message);
    return {ErrorResponse{std::nullopt, code + ": " + message, std::string(kProvider)}};
  }
  if (name == "task-started") {
    base::log::debug(kLogTarget, "dashscope_task_started");
    return {};
  }
  if (name == "task-finished") {
    base::log::debug(kLogTarget, "dashscope_task_finished");
    return finished_response();
  }
  if (name == "result-generated") return sentence_response(*event);
  base::log::debug(kLogTarget, "dashscope_streaming_unknown_event", {{"corvane.payload.size_bytes", text.size()}});
  return {};
}

LiveConnectionParts dashscope_task_connection_parts(const ListenParams& params) {
  auto adapter = std::make_shared<DashScopeTaskLiveAdapter>();
  LiveConnectionParts parts;
  parts.adapter = adapter;
  parts.dashscope_task_protocol = true;
  parts.initial_message = ws_client::Message::text(dashscope_task_initial_message(adapter->task_id(), params));
  parts.parse = dashscope_task_parse_response;
  parts.audio = binary_audio_message;
  const std::string finish = dashscope_task_finish_message(adapter->task_id());
  parts.finalize = std::make_shared<const std::function<std::vector<ws_client::Message>()>>(
      [finish] { return std::vector<ws_client::Message>{ws_client::Message::text(finish)}; });
  return parts;
}

}  // namespace tessarin_client::dashscope
