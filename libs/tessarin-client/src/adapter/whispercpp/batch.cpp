#include "tessarin-client/adapter/whispercpp/batch.hpp"

#include <algorithm>

#include "audio-utils/decoder.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "json/json.hpp"
#include "tessarin-client/live_batch_events.hpp"
#include "tessarin-client/provider_error.hpp"

namespace tessarin_client::whispercpp {

using namespace tessarin_interface;
namespace events = tessarin_interface::batch_stream_event;

namespace {

constexpr std::string_view kLogTarget = "tessarin_client::adapter::whispercpp::batch";

SttClientError stream_failure(std::string message) {
  return SttClientError{SttClientError::Kind::WebSocket, std::move(message)};
}

// An unreadable payload: its name and size only, never its text.
void log_unreadable(base::log::Level level, std::string_view name, std::size_t size) {
  base::log::emit(level, kLogTarget, name,
                  {{"message", name}, {"error.type", "invalid_provider_payload"}, {"corvane.payload.size_bytes", size}});
}

// The extension as the content-type tables read it: none for a name without a dot or whose only dot
// leads; none when it is not UTF-8.
std::optional<std::string> extension_of(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (!base::is_valid_utf8(ext)) return std::nullopt;
  return ext;
}

double seconds_of(const audio_utils::Duration& d) {
  return static_cast<double>(d.seconds) + static_cast<double>(d.nanoseconds) / 1e9;
}

}  // namespace

std::expected<Url, std::string> whispercpp_batch_url(std::string_view api_base, const ListenParams& params) {
  auto url = parse_url(api_base);
  if (!url) return std::unexpected(std::string("invalid api_base URL"));
  std::string path(url->path());
  if (!path.ends_with("/listen")) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    url->set_path(path + "/listen");
  }
  QueryPairs pairs;
  for (const auto& language : params.languages) {
    pairs.emplace_back("language", std::string(language_iso639_1_code(language.iso639)));
  }
  for (const auto& keyword : params.keywords) pairs.emplace_back("keywords", keyword);
  if (params.model) pairs.emplace_back("model", *params.model);
  append_query_pairs(*url, pairs);
  return std::move(*url);
}

std::string_view whispercpp_content_type(const std::filesystem::path& path) {
  const auto ext = extension_of(path);
  if (!ext) return "audio/wav";
  if (*ext == "webm") return "audio/webm";
  if (*ext == "flac") return "audio/flac";
  if (*ext == "mp3") return "audio/mpeg";
  if (*ext == "m4a") return "audio/mp4";
  if (*ext == "wav") return "audio/wav";
  if (*ext == "ogg") return "audio/ogg";
  return "application/octet-stream";
}

AudioProbe probe_whispercpp_audio(const std::filesystem::path& path) {
  AudioProbe probe{std::string(whispercpp_content_type(path)), 0};
  auto decoder = audio_utils::AudioDecoder::open_file(path);
  if (!decoder) return probe;
  if (auto total = decoder->total_duration()) {
    probe.duration = seconds_of(*total);
    return probe;
  }
  const std::size_t channels = decoder->channel_count();
  const std::uint32_t rate = decoder->sample_rate();
  if (channels == 0 || rate == 0) return probe;
  std::vector<float> buffer(4096);
  std::uint64_t samples = 0;
  while (const auto got = decoder->read(buffer)) samples += got;
  probe.duration = static_cast<double>(samples) / static_cast<double>(channels) / static_cast<double>(rate);
  return probe;
}

std::pair<std::string, std::string> whispercpp_frame_fields(std::string_view frame) {
  std::string event;
  std::string data;
  while (true) {
    const auto end = frame.find('\n');
    std::string_view line = frame.substr(0, end);
    if (line.ends_with('\r') && end != std::string_view::npos) line.remove_suffix(1);
    if (line.size() >= 6 && line.starts_with("event:")) {
      event = std::string(base::trim_unicode_white_space(line.substr(6)));
    } else if (line.size() >= 5 && line.starts_with("data:")) {
      if (!data.empty()) data += '\n';
      data += base::trim_unicode_white_space(line.substr(5));
    }
    if (end == std::string_view::npos) break;
    frame.remove_prefix(end + 1);
  }
  return {std::move(event), std::move(data)};
}

void WhisperCppSseReader::server_error(std::string text, std::vector<BatchStreamItem>& out) {
  report_provider_error("whispercpp", "provider_error", std::nullopt, text);
  out.emplace_back(std::unexpected(stream_failure("server error: " + text)));
}

void WhisperCppSseReader::frame(std::string_view frame, std::vector<BatchStreamItem>& out) {
  const auto [event, data] = whispercpp_frame_fields(frame);
  if (data.empty()) return;
  auto progress = [&](const InferenceProgress& p) {
    running_ = std::max(running_, p.percentage);
    out.emplace_back(std::in_place, events::Progress{p.percentage, p.partial_text});
  };
  auto response = [&](StreamResponse r) {
    double fraction = 0;
    if (const auto* results = std::get_if<TranscriptResponse>(&r); results && total_ > 0) {
      fraction = std::clamp((results->start + results->duration) / total_, 0.0, 1.0);
    }
    running_ = std::max(running_, fraction);
    out.emplace_back(stream_response_to_batch_event(std::move(r), running_));
  };
  if (event == "progress") {
    auto read = json::from_text<InferenceProgress>(data);
    if (!read) return log_unreadable(base::log::Level::warn, "whispercpp_progress_event_parse_failed", data.size());
    progress(*read);
  } else if (event == "segment") {
    auto read = json::from_text<StreamResponse>(data);
    if (!read) return log_unreadable(base::log::Level::warn, "whispercpp_segment_event_parse_failed", data.size());
    response(std::move(*read));
  } else if (event == "result") {
    auto read = json::from_text<BatchResponse>(data);
    if (!read) {
      log_unreadable(base::log::Level::error, "whispercpp_result_event_parse_failed", data.size());
      out.emplace_back(std::unexpected(stream_failure("failed to parse result: " + read.error().to_string())));
      return;
    }
    out.emplace_back(BatchStreamEvent{events::Result{std::move(*read)}});
  } else if (event == "error") {
    auto value = json::from_text<nlohmann::json>(data);
    const nlohmann::json* detail = nullptr;
    if (value && value->is_object()) {
      if (auto it = value->find("detail"); it != value->end() && it->is_string()) detail = &*it;
    }
    server_error(detail ? detail->get<std::string>() : std::string("unknown error"), out);
  } else if (event == "batch") {
    auto read = json::from_text<BatchSseMessage>(data);
    if (!read) return log_unreadable(base::log::Level::warn, "whispercpp_batch_event_parse_failed", data.size());
    if (auto* p = std::get_if<batch_sse::Progress>(&*read)) {
      progress(p->progress);
    } else if (auto* s = std::get_if<batch_sse::Segment>(&*read)) {
      response(std::move(s->response));
    } else if (auto* r = std::get_if<batch_sse::Result>(&*read)) {
      out.emplace_back(BatchStreamEvent{events::Result{std::move(r->response)}});
    } else {
      server_error(std::move(std::get<batch_sse::Error>(*read).detail), out);
    }
  }
}

}  // namespace tessarin_client::whispercpp
