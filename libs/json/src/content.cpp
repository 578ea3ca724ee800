#include "json/detail/content.hpp"

#include "json/read.hpp"

namespace json::detail {

Content::Content() = default;
Content::Content(const Content&) = default;
Content::Content(Content&&) noexcept = default;
Content& Content::operator=(const Content&) = default;
Content& Content::operator=(Content&&) noexcept = default;
Content::~Content() = default;

nlohmann::json to_value(const Content& content) {
  switch (content.kind) {
    case Content::Kind::null: return nullptr;
    case Content::Kind::boolean: return content.boolean;
    case Content::Kind::number:
      switch (content.number.kind) {
        case Number::Kind::unsigned_integer: return content.number.unsigned_value;
        case Number::Kind::signed_integer: return content.number.signed_value;
        case Number::Kind::floating: return content.number.float_value;
      }
      break;
    case Content::Kind::string: return content.string;
    case Content::Kind::sequence: {
      nlohmann::json out = nlohmann::json::array();
      for (const Content& element : content.sequence) out.push_back(to_value(element));
      return out;
    }
    case Content::Kind::map: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& [key, value] : content.map) out[key] = to_value(value);
      return out;
    }
  }
  return nullptr;
}

Content to_content(const nlohmann::json& value) {
  Content out;
  switch (value.type()) {
    case nlohmann::json::value_t::boolean:
      out.kind = Content::Kind::boolean;
      out.boolean = value.get<bool>();
      break;
    case nlohmann::json::value_t::number_unsigned:
      out.kind = Content::Kind::number;
      out.number = Number::of_unsigned(value.get<std::uint64_t>());
      break;
    case nlohmann::json::value_t::number_integer:
      out.kind = Content::Kind::number;
      out.number = Number::of_signed(value.get<std::int64_t>());
      break;
    case nlohmann::json::value_t::number_float:
      out.kind = Content::Kind::number;
      out.number = Number::of_float(value.get<double>());
      break;
    case nlohmann::json::value_t::string:
      out.kind = Content::Kind::string;
      out.string = value.get_ref<const std::string&>();
      break;
    case nlohmann::json::value_t::array:
      out.kind = Content::Kind::sequence;
      out.sequence.reserve(value.size());
      for (const auto& element : value) out.sequence.push_back(to_content(element));
      break;
    case nlohmann::json::value_t::object:
      out.kind = Content::Kind::map;
      out.map.reserve(value.size());
      for (const auto& [key, element] : value.items()) out.map.emplace_back(key, to_content(element));
      break;
    default:
      break;
  }
  return out;
}

}  // namespace json::detail

namespace json {

std::expected<Content, Error> content_from_text(std::string_view text, const ReadOptions& options) {
  detail::TextSource source(text, options);
  Content content;
  if (!source.read_content(content) || !source.finish()) return std::unexpected(source.take_error());
  return content;
}

}  // namespace json
