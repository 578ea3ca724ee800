#include "tessarin-client/preview_outgoing.hpp"

namespace tessarin_client {
namespace {

class PreviewOutgoing final : public ws_client::OutgoingStream {
 public:
  PreviewOutgoing(async::MpscReceiver<SingleItem> audio, AudioToMessage encode,
                  async::OneshotSender<std::monostate> consumed)
      : audio_(std::move(audio)), encode_(std::move(encode)), consumed_(std::move(consumed)) {}

  async::Task<std::optional<ws_client::Message>> next() override {
    auto item = co_await audio_.recv();
    if (!item) {
      if (consumed_) {
        (void)std::move(*consumed_).send(std::monostate{});
        consumed_.reset();
      }
      co_return std::nullopt;
    }
    if (auto* chunk = std::get_if<AudioChunk>(&*item)) co_return encode_(std::move(*chunk));
    co_return encode_outgoing_frame(OutgoingItem{std::get<ControlMessage>(*item)});
  }

 private:
  async::MpscReceiver<SingleItem> audio_;
  AudioToMessage encode_;
  std::optional<async::OneshotSender<std::monostate>> consumed_;
};

}  // namespace

std::unique_ptr<ws_client::OutgoingStream> preview_outgoing(async::MpscReceiver<SingleItem> audio,
                                                            AudioToMessage encode,
                                                            async::OneshotSender<std::monostate> consumed) {
  return std::make_unique<PreviewOutgoing>(std::move(audio), std::move(encode), std::move(consumed));
}

}  // namespace tessarin_client
