#pragma once
// Rewrites HTML through an allow-list: known-safe elements with a few attributes each; dangerous
// elements (script, style, iframe, object, svg, forms' controls ...) dropped with their content;
// other elements replaced by their content; comments dropped; link and image URLs limited to safe
// schemes; text and attribute values escaped; void elements written without an end tag. Mention
// placeholders in text become mention anchors.
#include "mentions.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace buffer {

// Nothing when the HTML cannot be parsed.
std::optional<std::string> sanitize_html(std::string_view html, const std::vector<Mention>& mentions);

}  // namespace buffer
