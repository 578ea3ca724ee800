#pragma once
// One live-query message for a subscriber: the query's rows, or the message of its error. The sink is
// where a subscription's messages go; the database plugin's sink writes them to the page's channel
// through the page's renderer, and fails (with its text) once that page has gone.
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace db_reactive {

using Rows = std::vector<nlohmann::json>;

struct QueryEvent {
  struct Result {
    Rows rows;
  };
  struct Error {
    std::string message;
  };
  std::variant<Result, Error> value;

  static QueryEvent result(Rows rows) { return {Result{std::move(rows)}}; }
  static QueryEvent error(std::string message) { return {Error{std::move(message)}}; }
};

// Equal kinds with equal payloads, JSON values compared strictly: 1 and 1.0 differ.
bool same_event(const QueryEvent& a, const QueryEvent& b);
// JSON equality without numeric conversions: integers equal integers of the same value, floats equal
// floats of the same value, never one another.
bool strictly_equal(const nlohmann::json& a, const nlohmann::json& b);

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Hands the event to the subscriber; the failure text otherwise ("live query renderer has closed").
  // Must not suspend or wait for anything but short locks.
  virtual std::expected<void, std::string> deliver(const QueryEvent& event) = 0;
};

}  // namespace db_reactive
