#pragma once
// Reading typed values from JSON text or from an already-parsed value.
#include <expected>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/codec.hpp"
#include "json/detail/text_source.hpp"
#include "json/detail/tree_source.hpp"
#include "json/error.hpp"

namespace json {

// Reads one value of T from text holding exactly one JSON value (white space around it allowed).
// Errors carry the position where reading stopped.
template <class T>
std::expected<T, Error> from_text(std::string_view text, const ReadOptions& options = {}) {
  detail::TextSource source(text, options);
  T value{};
  if (!Codec<T>::read(source, value) || !source.finish()) return std::unexpected(source.take_error());
  return value;
}

// Reads T from a parsed value, with the same texts as from_text but without positions. Command
// arguments are read this way, one argument's value at a time; the error's message is the bare
// reason that "invalid args `<key>` for command `<command>`: <reason>" quotes.
template <class T>
std::expected<T, Error> from_value(const nlohmann::json& value, const ReadOptions& options = {}) {
  detail::TreeSource<nlohmann::json> source(value, options);
  T out{};
  if (!Codec<T>::read(source, out)) return std::unexpected(source.take_error());
  return out;
}

// A value read from text by the same rules (syntax, numbers, nesting limit) that keeps object
// members in their order, repeated keys included, so that a record read from it later still
// refuses a repeated key. The bridge reads each message into one.
using Content = detail::Content;

std::expected<Content, Error> content_from_text(std::string_view text, const ReadOptions& options = {});

// Reads T from content as from_value reads a parsed value (same texts, no positions), except that
// members come in their order and a repeated key is seen ("duplicate field `x`" for a record).
template <class T>
std::expected<T, Error> from_content(const Content& content, const ReadOptions& options = {}) {
  detail::TreeSource<Content> source(content, options, true);
  T out{};
  if (!Codec<T>::read(source, out)) return std::unexpected(source.take_error());
  return out;
}

// The content as a parsed value; a repeated key keeps its last value.
inline nlohmann::json to_value(const Content& content) { return detail::to_value(content); }

}  // namespace json
