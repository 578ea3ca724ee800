#pragma once
// What a message reader gave, as one string a table of cases compares: the message written back as
// compact JSON (its tag first), or "error: " and the error's text.
#include <expected>
#include <string>

#include "json/json.hpp"

template <class T>
std::string outcome(const std::expected<T, json::Error>& read) {
  return read ? json::to_text(*read) : "error: " + read.error().to_string();
}

// A table of frames and what each reads as.
struct FrameCase {
  std::string frame;
  std::string expected;
};
