#pragma once
// Small text helpers of the prompt templates.
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace template_app {

// Appends `value` with " & ' < > written as the decimal references &#34; &#38; &#39; &#60; &#62;.
void append_escaped(std::string& out, std::string_view value);

// `value` without the leading and trailing code points of Unicode's White_Space property.
std::string_view trim_white_space(std::string_view value);

// The English name of a language code ("pt-BR" -> "Portuguese"); "English" when the code is absent,
// not two letters before its first "-" or "_", or not an ISO 639-1 code.
std::string language_name(const std::optional<std::string>& code);

// The UTC calendar date of `now` as "%Y-%m-%d".
std::string current_date(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The variables a run-time template reads, less the two that the renderer offers: `language` and
// `current_date`.
std::set<std::string> unknown_template_variables(std::set<std::string> variables);

}  // namespace template_app
