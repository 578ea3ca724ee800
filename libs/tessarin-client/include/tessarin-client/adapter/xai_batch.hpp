#pragma once
// xAI's file transcription: a multipart POST to "<base>/stt" (format, language, diarize, keyterm*,
// file) and the answer turned into a BatchResponse.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "async/core.hpp"
#include "json/json.hpp"
#include "tessarin-client/error.hpp"
#include "tessarin-interface/batch.hpp"
#include "tessarin-interface/listen_params.hpp"

namespace tessarin_client::xai_batch {

struct XaiBatchWord {
  std::string text;
  double start = 0;
  double end = 0;
  std::optional<std::uint64_t> speaker;
};
constexpr auto json_schema(json::tag<XaiBatchWord>) {
  return json::record<XaiBatchWord>("XaiBatchWord", json::field("text", &XaiBatchWord::text),
                                    json::field("start", &XaiBatchWord::start), json::field("end", &XaiBatchWord::end),
                                    json::field("speaker", &XaiBatchWord::speaker));
}
struct XaiBatchChannel {
  std::int32_t index = 0;
  std::string text;
  std::vector<XaiBatchWord> words;
};
constexpr auto json_schema(json::tag<XaiBatchChannel>) {
  return json::record<XaiBatchChannel>("XaiBatchChannel", json::field("index", &XaiBatchChannel::index).or_default(),
                                       json::field("text", &XaiBatchChannel::text).or_default(),
                                       json::field("words", &XaiBatchChannel::words).or_default());
}
struct XaiBatchResponse {
  std::string text;
  std::optional<std::string> language;
  std::optional<double> duration;
  std::vector<XaiBatchWord> words;
  std::vector<XaiBatchChannel> channels;
};
constexpr auto json_schema(json::tag<XaiBatchResponse>) {
  using R = XaiBatchResponse;
  return json::record<R>("XaiBatchResponse", json::field("text", &R::text), json::field("language", &R::language),
                         json::field("duration", &R::duration), json::field("words", &R::words).or_default(),
                         json::field("channels", &R::channels).or_default());
}

std::vector<tessarin_interface::BatchWord> xai_batch_words_to_result(std::vector<XaiBatchWord> words,
                                                                     std::int32_t channel);
tessarin_interface::BatchChannel xai_batch_channel_to_result(XaiBatchChannel channel);
tessarin_interface::BatchResponse xai_convert_response(XaiBatchResponse response);

async::Task<std::expected<tessarin_interface::BatchResponse, SttClientError>> xai_transcribe_file(
    std::string api_base, std::string api_key, tessarin_interface::ListenParams params, std::filesystem::path file);

}  // namespace tessarin_client::xai_batch
