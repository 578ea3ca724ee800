#include "tessarin-client/adapter/xai_batch.hpp"

#include "tessarin-client/endpoints.hpp"
#include "base/utf8.hpp"

namespace tessarin_client::xai_batch {

using namespace tessarin_interface;

std::vector<BatchWord> xai_batch_words_to_result(std::vector<XaiBatchWord> words, std::int32_t channel) {
  std::vector<BatchWord> out;
  out.reserve(words.size());
  for (auto& w : words) {
    std::string punctuated = w.text;
    out.push_back(BatchWord{std::move(w.text), w.start, w.end, 1.0, channel, w.speaker, std::move(punctuated)});
  }
  return out;
}

BatchChannel xai_batch_channel_to_result(XaiBatchChannel channel) {
  return BatchChannel{{BatchAlternatives{std::string(base::trim_unicode_white_space(channel.text)), 1.0,
                                         xai_batch_words_to_result(std::move(channel.words), channel.index)}}};
}

BatchResponse xai_convert_response(XaiBatchResponse response) {
  BatchResponse out;
  out.metadata = {{"provider", "xai"},
                  {"language", response.language ? nlohmann::json(*response.language) : nlohmann::json(nullptr)},
                  {"duration", response.duration ? nlohmann::json(*response.duration) : nlohmann::json(nullptr)}};
  if (!response.channels.empty()) {
    for (auto& channel : response.channels) out.results.channels.push_back(xai_batch_channel_to_result(std::move(channel)));
  } else {
    out.results.channels.push_back(BatchChannel{{BatchAlternatives{
        std::string(base::trim_unicode_white_space(response.text)), 1.0, xai_batch_words_to_result(std::move(response.words), 0)}}});
  }
  return out;
}

}  // namespace tessarin_client::xai_batch
