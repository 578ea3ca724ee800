#pragma once
// "clock.jsonl" of a session directory: one line per probe of the team backend's clock, appended.
#include <storage/io_error.hpp>

#include <json/json.hpp>

#include <expected>
#include <filesystem>
#include <string>

namespace brevanto_upload {

// The four times of one exchange with "/time", in milliseconds since the Unix epoch: t1 sent, t2 the
// server's receipt, t3 the server's reply, t4 received.
struct ClockSample {
  double t1 = 0;
  double t2 = 0;
  double t3 = 0;
  double t4 = 0;
  bool operator==(const ClockSample&) const = default;
};
constexpr auto json_schema(json::tag<ClockSample>) {
  return json::record<ClockSample>("ClockSample", json::field("t1", &ClockSample::t1),
                                   json::field("t2", &ClockSample::t2), json::field("t3", &ClockSample::t3),
                                   json::field("t4", &ClockSample::t4));
}

// {"t1":..,"t2":..,"t3":..,"t4":..}: shortest round-trip numbers, a whole number with ".0", a value
// that is not finite as null; no line feed.
std::string clock_sample_line(const ClockSample& sample);

// Appends the line and a line feed to clock.jsonl in `session_dir` in one write; the directory is
// not created.
std::expected<void, storage::IoError> append_clock_sample(const std::filesystem::path& session_dir,
                                                          const ClockSample& sample);

}  // namespace brevanto_upload
