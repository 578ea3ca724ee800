#pragma once
// Properties every fuzz entry over the readers checks: an error's position lies inside the input,
// and a value that reads writes text that reads back to the same value. A broken one aborts.
#include <cstddef>
#include <cstdlib>
#include <string_view>

#include "json/json.hpp"

namespace fuzz_checks {

inline void check_position(const json::Error& error, std::string_view text) {
  if (!error.has_position()) return;
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n';
  if (error.line > lines || error.column > text.size()) std::abort();
}

// Reads T; on success every writer form reads back equal, on failure the position is checked.
template <class T>
void read_and_round_trip(std::string_view text) {
  auto read = json::from_text<T>(text);
  if (!read) {
    check_position(read.error(), text);
    return;
  }
  for (const json::WriteOptions options : {json::WriteOptions{}, json::WriteOptions{true, true}}) {
    auto again = json::from_text<T>(json::to_text(*read, options));
    if (!again || !(*again == *read)) std::abort();
  }
}

// A value a reader produced (or built from what it read) writes text that reads back equal.
template <class T>
void check_writes_back(const T& value) {
  auto again = json::from_text<T>(json::to_text(value));
  if (!again || !(*again == value)) std::abort();
}

}  // namespace fuzz_checks
