#include "vaviroru2-core/openai_progressive.hpp"

#include "vaviroru2-core/local_server_progressive.hpp"

#include <async/clock.hpp>
#include <async/select.hpp>
#include <async/task.hpp>
#include <base/log.hpp>
#include <tessarin-client/adapter/openai/batch_transcribe.hpp>
#include <tessarin-client/adapter_kind.hpp>

#include <algorithm>
#include <deque>

namespace vaviroru2_core {

using namespace tessarin_interface;
using tessarin_client::BatchEventStreamPtr;
using tessarin_client::BatchStreamItem;
using tessarin_client::SttClientError;
namespace events = tessarin_interface::batch_stream_event;

namespace {

constexpr std::string_view kLabel = "openai progressive batch";

double seconds_of(const audio_utils::Duration& d) {
  return static_cast<double>(d.seconds) + static_cast<double>(d.nanoseconds) / 1e9;
}

void shift(StreamResponse& response, double offset) {
  if (auto* transcript = std::get_if<TranscriptResponse>(&response)) {
    transcript->start += offset;
    for (auto& alternative : transcript->channel.alternatives) {
      for (auto& word : alternative.words) {
        word.start += offset;
        word.end += offset;
      }
    }
  } else if (auto* started = std::get_if<SpeechStartedResponse>(&response)) {
    started->timestamp += offset;
  } else if (auto* utterance = std::get_if<UtteranceEndResponse>(&response)) {
    utterance->last_word_end += offset;
  }
}

using OpenOutcome = std::expected<BatchEventStreamPtr, SttClientError>;

async::Task<void> open_into(SegmentOpener open, SegmentFile file, async::OneshotSender<OpenOutcome> out) {
  auto opening = open(std::move(file));
  auto opened = co_await std::move(opening);
  (void)std::move(out).send(std::move(opened));
}

class SegmentedStream final : public tessarin_client::BatchEventStream {
 public:
  SegmentedStream(SplitUpload split, audio_utils::Duration length, std::optional<audio_utils::Duration> total,
                  BatchEventStreamPtr first, SegmentOpener open)
      : split_(std::move(split)),
        length_(seconds_of(length)),
        request_limit_(batch_request_timeout(length)),
        first_(std::move(first)),
        open_(std::move(open)) {
    if (total) total_ = seconds_of(*total);
  }

  async::Task<std::optional<BatchStreamItem>> next() override {
    for (;;) {
      if (!queue_.empty()) {
        auto item = std::move(queue_.front());
        queue_.pop_front();
        co_return item;
      }
      if (ended_) {
        end();
        co_return std::nullopt;
      }
      if (!current_) {
        if (index_ >= split_.segments.size()) {
          auto closing = std::move(combiner_).finish(total_);
          if (closing) queue_.emplace_back(std::move(*closing));
          ended_ = true;
          continue;
        }
        segment_done_ = false;
        if (index_ == 0 && first_) {
          current_ = std::move(first_);
          continue;
        }
        auto heartbeat = co_await wait_for_request();
        if (heartbeat) co_return std::move(*heartbeat);
        continue;
      }
      auto item = co_await current_->next();
      if (!item) {
        current_.reset();
        if (!segment_done_) {
          base::log::error(kBatchLogTarget, "segmented batch stream ended without a result", {{"segment", index_}});
          ended_ = true;
          continue;
        }
        ++index_;
        continue;
      }
      handle(std::move(*item));
    }
  }

 private:
  double scaled(double p) const {
    const double n = static_cast<double>(split_.segments.size());
    return std::min(1.0, (static_cast<double>(index_) + std::clamp(p, 0.0, 1.0)) / n);
  }

  void handle(BatchStreamItem item) {
    if (!item) {
      queue_.emplace_back(std::move(item));
      ended_ = true;
      return;
    }
    const double offset = static_cast<double>(index_) * length_;
    auto& event = *item;
    if (auto* progress = std::get_if<events::Progress>(&event)) {
      queue_.emplace_back(BatchStreamEvent{
          events::Progress{scaled(progress->percentage), combiner_.combined_partial_text(progress->partial_text)}});
    } else if (auto* segment = std::get_if<events::Segment>(&event)) {
      shift(segment->response, offset);
      segment->percentage = scaled(segment->percentage);
      queue_.emplace_back(std::move(item));
    } else if (auto* terminal = std::get_if<events::Terminal>(&event)) {
      combiner_.add_terminal(*terminal);
      segment_done_ = true;
    } else if (auto* result = std::get_if<events::Result>(&event)) {
      combiner_.add_segment_result(result->response, offset);
      segment_done_ = true;
    } else {
      queue_.emplace_back(std::move(item));
      ended_ = true;
    }
  }

  // Waits for the current segment's request: its stream, its failure, or a heartbeat every 10 s;
  // past the segment's time limit the request is dropped and the stream ends with a time-out.
  async::Task<std::optional<BatchStreamItem>> wait_for_request() {
    if (!pending_) {
      auto [tx, rx] = async::oneshot<OpenOutcome>();
      auto opening = open_into(open_, split_.segment(index_), std::move(tx));
      pending_.emplace(Pending{async::spawn(std::move(opening)), std::move(rx), async::Clock::global().now()});
    }
    const auto deadline = pending_->since + request_limit_;
    const auto now = async::Clock::global().now();
    if (now >= deadline) {
      pending_.reset();
      ended_ = true;
      co_return BatchStreamItem(std::unexpected(SttClientError{
          SttClientError::Kind::Http, "http request timed out: the segment request took longer than its time limit"}));
    }
    auto wait = std::min<async::Duration>(kSegmentHeartbeat, deadline - now);
    auto answer = pending_->answer.recv();
    auto tick = async::sleep(wait);
    auto first = co_await async::select(std::move(answer), std::move(tick));
    if (first.index() == 1) {
      if (async::Clock::global().now() >= deadline) co_return std::nullopt;  // the next call ends the stream
      co_return BatchStreamItem(BatchStreamEvent{events::Progress{
          static_cast<double>(index_) / static_cast<double>(split_.segments.size()),
          combiner_.combined_partial_text(std::nullopt)}});
    }
    auto outcome = std::move(std::get<0>(first));
    pending_.reset();
    if (!outcome || !*outcome) {
      ended_ = true;
      if (!outcome) {
        co_return BatchStreamItem(std::unexpected(SttClientError{SttClientError::Kind::Task, "segment request ended"}));
      }
      co_return BatchStreamItem(std::unexpected(std::move(outcome->error())));
    }
    current_ = std::move(**outcome);
    co_return std::nullopt;
  }

  void end() {
    current_.reset();
    first_.reset();
    pending_.reset();
    split_.writing.reset();
    split_.temp_dir = BatchTempDir(std::filesystem::path());
  }

  struct Pending {
    async::JoinHandle<void> task;  // dropping it drops the request
    async::OneshotReceiver<OpenOutcome> answer;
    async::TimePoint since;
  };

  SplitUpload split_;
  double length_ = 0;
  async::Duration request_limit_;
  std::optional<double> total_;
  BatchEventStreamPtr first_;
  SegmentOpener open_;
  BatchEventStreamPtr current_;
  std::optional<Pending> pending_;
  std::size_t index_ = 0;
  bool segment_done_ = false;
  bool ended_ = false;
  SegmentCombiner combiner_;
  std::deque<BatchStreamItem> queue_;
};

async::Task<void> openai_task(SegmentOpener open, ProgressiveStartArgs args, BatchActorRef actor, StopReceiver stop) {
  auto& start = *args.start_notifier;
  const std::filesystem::path path = args.file_path;
  auto probe = [path] { return audio_file_duration(path); };
  auto duration = co_await async::run_blocking(std::move(probe));
  const auto limits = upload_limits(tessarin_client::AdapterKind::openai, args.listen.model);
  auto length = plan_upload_split(path, duration, limits);
  // Equal segments: the first upload, which waits on its segment's encoding, is no longer than the rest.
  if (length) length = even_upload_split(*length, duration);
  if (!length) {
    auto opening = open(SegmentFile{path, nullptr});
    auto opened = co_await std::move(opening);
    if (!opened) {
      fail_progressive_start(actor, start, args.provider, opened.error(), "openai progressive batch failed to start");
      co_return;
    }
    start.deliver(StartOutcome{});
    auto driving = drive_progressive_stream(std::move(*opened), args.provider, std::string(kLabel), std::move(stop),
                                            std::move(actor));
    co_await std::move(driving);
    co_return;
  }
  auto splitting = start_batch_upload_split(path, *length, args.provider);
  auto split = co_await std::move(splitting);
  if (!split) {
    reply_progressive_start_failure(actor, start, split.error(), "openai progressive batch failed to prepare audio");
    co_return;
  }
  // The first segment opens before the start is reported, so that a refused key fails the start.
  auto opening = open(split->segment(0));
  auto first = co_await std::move(opening);
  if (!first) {
    fail_progressive_start(actor, start, args.provider, first.error(), "openai progressive batch failed to start");
    co_return;
  }
  start.deliver(StartOutcome{});
  auto stream = segmented_batch_stream(std::move(*split), *length, duration, std::move(*first), std::move(open));
  auto driving =
      drive_progressive_stream(std::move(stream), args.provider, std::string(kLabel), std::move(stop), std::move(actor));
  co_await std::move(driving);
}

}  // namespace

namespace {

// The segment's upload while its writer goes on; a writer that failed, before or during the
// upload, fails it with the split's text.
async::Task<OpenOutcome> open_growing(std::string api_base, std::string api_key, ListenParams params, SegmentFile file) {
  const auto failed = [] {
    return std::unexpected(SttClientError{SttClientError::Kind::AudioProcessing, std::string(kSplitFailedText)});
  };
  if (file.growing->now().state == mp3::SegmentProgress::State::failed) co_return failed();
  auto part = http::audio_file_part(file.path, [growing = file.growing](std::uint64_t offset) {
    const auto written = growing->wait_past(offset);
    using State = mp3::SegmentProgress::State;
    return http::FileGrowth{written.bytes, written.state == State::writing    ? http::FileGrowth::State::writing
                                           : written.state == State::complete ? http::FileGrowth::State::complete
                                                                              : http::FileGrowth::State::failed};
  });
  if (!part) co_return failed();
  auto opening = tessarin_client::openai::openai_batch_transcribe(std::move(api_base), std::move(api_key),
                                                                  std::move(params), std::move(*part));
  auto opened = co_await std::move(opening);
  if (!opened && file.growing->now().state == mp3::SegmentProgress::State::failed) co_return failed();
  co_return opened;
}

}  // namespace

SegmentOpener openai_segment_opener(std::string api_base, std::string api_key, ListenParams params) {
  return [api_base = std::move(api_base), api_key = std::move(api_key), params = std::move(params)](SegmentFile file) {
    if (file.growing) return open_growing(api_base, api_key, params, std::move(file));
    return tessarin_client::openai::openai_batch_transcribe(api_base, api_key, params, std::move(file.path));
  };
}

BatchEventStreamPtr segmented_batch_stream(SplitUpload split, audio_utils::Duration segment_length,
                                           std::optional<audio_utils::Duration> total_duration,
                                           BatchEventStreamPtr first, SegmentOpener open) {
  return std::make_unique<SegmentedStream>(std::move(split), segment_length, total_duration, std::move(first),
                                           std::move(open));
}

EngineStreamTask openai_stream_task(std::optional<SegmentOpener> open) {
  return [open = std::move(open)](ProgressiveStartArgs args, BatchActorRef actor, StopReceiver stop) {
    auto opener = open ? *open : openai_segment_opener(args.base_url, args.api_key, args.listen);
    return openai_task(std::move(opener), std::move(args), std::move(actor), std::move(stop));
  };
}

EngineStreamTasks default_engine_stream_tasks() {
  return [](ProgressiveEngine engine) -> EngineStreamTask {
    switch (engine) {
      case ProgressiveEngine::argmax: return argmax_stream_task();
      case ProgressiveEngine::whispercpp: return whispercpp_stream_task();
      case ProgressiveEngine::openai: break;
    }
    return openai_stream_task();
  };
}

}  // namespace vaviroru2_core
