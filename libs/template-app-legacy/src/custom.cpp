#include "template-app-legacy/custom.hpp"
#include "template-app-legacy/url.hpp"

#include <fmt/format.h>

#include <cmath>
#include <mutex>
#include <utility>

namespace template_app_legacy {

using template_engine::Args;
using template_engine::Error;
using template_engine::ErrorKind;
using template_engine::Value;

namespace {

constexpr std::pair<std::string_view, std::string_view> kNamedTemplates[] = {
#include "named_templates.inc"
};

Error filter_error(ErrorKind kind, std::string detail) { return Error{kind, std::move(detail), "", 0}; }

// The items a filter walks: a list, a text's code points, or nothing for undefined and none.
std::expected<template_engine::List, Error> items_of(const Value& v, std::string_view filter) {
  if (v.is_undefined() || v.is_none()) return template_engine::List{};
  if (v.is_list()) return v.as_list();
  if (v.is_string()) {
    template_engine::List chars;
    const std::string& s = v.as_string();
    for (std::size_t i = 0; i < s.size();) {
      auto c = static_cast<unsigned char>(s[i]);
      std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
      chars.emplace_back(s.substr(i, n));
      i += n;
    }
    return chars;
  }
  if (v.is_map()) {
    template_engine::List keys;
    for (const auto& [k, _] : v.as_map().entries()) keys.emplace_back(k);
    return keys;
  }
  return std::unexpected(filter_error(ErrorKind::invalid_operation,
                                      fmt::format("filter `{}` cannot iterate {}", filter, v.kind_name())));
}

// A member as text: missing gives "", null gives "none".
void append_member(const Value& item, std::string_view key, std::string& out) {
  if (!item.is_map()) return;
  if (const Value* v = item.as_map().find(key)) v->append_text(out);
}

const Value* member(const Value& item, std::string_view key) {
  return item.is_map() ? item.as_map().find(key) : nullptr;
}

}  // namespace

template_engine::Environment make_custom_environment(UrlPolicy url_policy) {
  template_engine::Environment env({.undefined = template_engine::UndefinedMode::lenient, .python_methods = true});
  for (const auto& [name, source] : kNamedTemplates) {
    auto added = env.add_template(std::string(name), source);
    if (!added) throw std::logic_error("named template does not compile: " + added.error().to_string());
  }
  env.add_filter("transcript", transcript_filter);
  env.add_filter("url", [url_policy](const Value& v, const Args& args) -> std::expected<Value, Error> {
    if (auto ok = template_engine::expect_args(args, 0, "filter `url`"); !ok) return std::unexpected(ok.error());
    auto page = fetch_url_markdown(v.is_string() ? v.as_string() : std::string(), url_policy);
    if (!page) return std::unexpected(filter_error(ErrorKind::invalid_operation, "url: " + page.error()));
    return Value(std::move(*page));
  });
  env.add_filter("timeline", timeline_filter);
  env.add_test("todo", [](const Value& v, const Args& args) -> std::expected<bool, Error> {
    if (auto ok = template_engine::expect_args(args, 0, "test `todo`"); !ok) return std::unexpected(ok.error());
    return !v.is_undefined() && v.to_text() == "dynamic";
  });
  return env;
}

std::expected<Value, Error> transcript_filter(const Value& segments, const Args& args) {
  if (auto ok = template_engine::expect_args(args, 0, "filter `transcript`"); !ok) return std::unexpected(ok.error());
  auto items = items_of(segments, "transcript");
  if (!items) return std::unexpected(items.error());
  std::string out;
  for (const auto& item : *items) {
    out += '[';
    if (item.is_undefined()) out += "Unknown Speaker";
    else append_member(item, "speaker_label", out);
    out += "]\n";
    append_member(item, "text", out);
    out += "\n\n";
  }
  return Value(std::move(out));
}

// One line per speaker turn (consecutive words of one speaker): "[mm:ss] <speaker>: <words>", the time
// being the turn's first word's `start_ms`, the speaker its `speaker_label` (or `speaker`), else
// "Unknown Speaker".
std::expected<Value, Error> timeline_filter(const Value& words, const Args& args) {
  if (auto ok = template_engine::expect_args(args, 0, "filter `timeline`"); !ok) return std::unexpected(ok.error());
  auto items = items_of(words, "timeline");
  if (!items) return std::unexpected(items.error());
  auto speaker_of = [](const Value& w) {
    const Value* s = member(w, "speaker_label");
    if (!s || s->is_none()) s = member(w, "speaker");
    return s && !s->is_none() ? s->to_text() : std::string("Unknown Speaker");
  };
  std::string out;
  std::string current;
  bool open = false;
  for (const auto& w : *items) {
    std::string speaker = speaker_of(w);
    std::string text;
    append_member(w, "text", text);
    if (!open || speaker != current) {
      if (open) out += '\n';
      const Value* start = member(w, "start_ms");
      double ms = start && start->is_number() ? std::max(0.0, start->as_number()) : 0.0;
      auto seconds = static_cast<std::uint64_t>(ms / 1000.0);
      fmt::format_to(std::back_inserter(out), "[{:02}:{:02}] {}:", seconds / 60, seconds % 60, speaker);
      current = speaker;
      open = true;
    }
    if (!text.empty()) {
      out += ' ';
      out += text;
    }
  }
  return Value(std::move(out));
}

const template_engine::Environment& custom_environment() {
  static const template_engine::Environment env = make_custom_environment(UrlPolicy{});
  return env;
}

std::expected<std::string, Error> render_custom(std::string_view template_content, const nlohmann::json& ctx) {
  const auto& env = custom_environment();
  FetchDeadline deadline(kRenderFetchBudget);
  return env.render_str(template_content, Value::from_json(ctx));
}

}  // namespace template_app_legacy
