#include "js-plugin/number_text.hpp"

#include <json/detail/number_text.hpp>

#include <cmath>

namespace js_plugin {

std::string number_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string text;
  json::detail::append_plain_double(text, value);
  // The writer marks a whole number with ".0"; shortest digits never end a real fraction with a zero.
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return text;
}

}  // namespace js_plugin
