#include <cmath>
#include <optional>
#include <string>

#include <json/detail/number_text.hpp>

#include "frontmatter/document.hpp"

namespace frontmatter {

namespace {

// A nested mapping's key as JSON member name; none for a key JSON cannot name.
std::optional<std::string> key_text(const YamlValue& key) {
  using Kind = YamlValue::Kind;
  switch (key.kind) {
    case Kind::string: return key.text;
    case Kind::boolean: return std::string(key.boolean ? "true" : "false");
    case Kind::integer: return std::to_string(key.integer);
    case Kind::unsigned_integer: return std::to_string(key.unsigned_integer);
    case Kind::floating: {
      if (!std::isfinite(key.floating)) return std::nullopt;
      std::string out;
      json::detail::append_double(out, key.floating);
      return out;
    }
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<nlohmann::json> yaml_to_json(const YamlValue& value) {
  using Kind = YamlValue::Kind;
  switch (value.kind) {
    case Kind::null: return nlohmann::json(nullptr);
    case Kind::boolean: return nlohmann::json(value.boolean);
    case Kind::integer: return nlohmann::json(value.integer);
    case Kind::unsigned_integer: return nlohmann::json(value.unsigned_integer);
    case Kind::floating:
      if (!std::isfinite(value.floating)) return nlohmann::json(nullptr);
      return nlohmann::json(value.floating);
    case Kind::string: return nlohmann::json(value.text);
    case Kind::sequence: {
      auto out = nlohmann::json::array();
      for (const auto& item : value.children) {
        auto converted = yaml_to_json(item);
        if (!converted) return std::nullopt;
        out.push_back(std::move(*converted));
      }
      return out;
    }
    case Kind::mapping: {
      auto out = nlohmann::json::object();
      for (std::size_t i = 0; i + 1 < value.children.size(); i += 2) {
        auto key = key_text(value.children[i]);
        if (!key) return std::nullopt;
        auto converted = yaml_to_json(value.children[i + 1]);
        if (!converted) return std::nullopt;
        out[*key] = std::move(*converted);
      }
      return out;
    }
    case Kind::tagged: {
      auto inner = yaml_to_json(value.children.front());
      if (!inner) return std::nullopt;
      auto out = nlohmann::json::object();
      out[value.text] = std::move(*inner);
      return out;
    }
  }
  return std::nullopt;
}

}  // namespace frontmatter
