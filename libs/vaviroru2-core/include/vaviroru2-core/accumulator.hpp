#pragma once
// Building one transcript from a streamed run: `StreamAccumulator` folds the events of one engine
// stream (per-channel pieces, a terminal summary, a finished result) into the run's output;
// `SegmentCombiner` joins the results of a recording cut into consecutive segments, shifting each
// segment's words to recording time.
#include "vaviroru2-core/run_records.hpp"

#include <tessarin-interface/batch.hpp>
#include <tessarin-interface/batch_stream.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vaviroru2_core {

class StreamAccumulator {
 public:
  void push(const tessarin_interface::BatchStreamEvent& event);
  // The last result as it came, or one built channel by channel from the pieces.
  BatchRunOutput finish(std::string run) &&;

 private:
  struct Channel {
    std::vector<tessarin_interface::BatchWord> words;
    std::vector<std::string> texts;
    std::optional<std::string> final_text;
    double confidence_sum = 0;
    std::uint64_t confidence_count = 0;
  };
  void push_segment(const tessarin_interface::TranscriptResponse& piece);

  std::optional<double> known_duration_;
  std::optional<tessarin_interface::BatchResponse> final_response_;
  std::optional<std::uint32_t> channel_count_;
  std::map<std::int32_t, Channel> channels_;
  double latest_end_ = 0;
};

class SegmentCombiner {
 public:
  // A segment's result; `offset` is where the segment starts in the recording, in seconds.
  void add_segment_result(const tessarin_interface::BatchResponse& response, double offset);
  // A segment's terminal summary.
  void add_terminal(const tessarin_interface::batch_stream_event::Terminal& terminal);
  // The transcript so far, followed by the current segment's partial text.
  std::string combined_partial_text(const std::optional<std::string>& partial) const;
  // A result when any segment gave one, else a terminal when any gave one, else nothing.
  std::optional<tessarin_interface::BatchStreamEvent> finish(std::optional<double> total_duration) &&;

 private:
  bool terminal_seen_ = false;
  double terminal_duration_ = 0;
  std::uint32_t terminal_channels_ = 0;
  std::vector<std::string> texts_;
  std::vector<tessarin_interface::BatchWord> words_;
  std::optional<nlohmann::json> metadata_;
  bool has_result_ = false;
};

}  // namespace vaviroru2_core
