#include "template-engine/value.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace template_engine {

namespace {
std::size_t add_saturating(std::size_t a, std::size_t b) {
  std::size_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? SIZE_MAX : sum;
}
std::size_t entry_weight(const std::string& key, const Value& value) {
  return add_saturating(sizeof(std::pair<std::string, Value>) - sizeof(Value) + key.size(), value.weight());
}
}  // namespace

ListBox::ListBox(List items) : List(std::move(items)) {
  for (const auto& item : *this) {
    depth = std::max(depth, item.depth() + 1);
    weight = add_saturating(weight, item.weight());
  }
}

std::size_t Value::depth() const {
  if (is_list()) return std::get<std::shared_ptr<const ListBox>>(v_)->depth;
  if (is_map()) return as_map().depth();
  return 0;
}

std::size_t Value::weight() const {
  std::size_t own = sizeof(Value);
  if (is_string()) return own + as_string().size();
  if (is_list()) return add_saturating(own, std::get<std::shared_ptr<const ListBox>>(v_)->weight);
  if (is_map()) return add_saturating(own, as_map().weight());
  return own;
}

const Value* Map::find(std::string_view key) const {
  for (const auto& [k, v] : entries_) {
    if (k == key) return &v;
  }
  return nullptr;
}

void Map::set(std::string key, Value value) {
  depth_ = std::max(depth_, value.depth() + 1);
  for (auto& [k, v] : entries_) {
    if (k == key) {
      weight_ = add_saturating(weight_ - entry_weight(k, v), entry_weight(k, value));
      v = std::move(value);
      return;
    }
  }
  weight_ = add_saturating(weight_, entry_weight(key, value));
  entries_.emplace_back(std::move(key), std::move(value));
}

Value Value::from_json(const nlohmann::json& json) {
  switch (json.type()) {
    case nlohmann::json::value_t::null: return Value(None{});
    case nlohmann::json::value_t::boolean: return Value(json.get<bool>());
    case nlohmann::json::value_t::number_integer: return Value(json.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
      auto u = json.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(INT64_MAX)) return Value(static_cast<double>(u));
      return Value(static_cast<std::int64_t>(u));
    }
    case nlohmann::json::value_t::number_float: return Value(json.get<double>());
    case nlohmann::json::value_t::string: return Value(json.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: {
      List list;
      list.reserve(json.size());
      for (const auto& item : json) list.push_back(from_json(item));
      return Value(std::move(list));
    }
    case nlohmann::json::value_t::object: {
      Map map;
      map.reserve(json.size());
      for (const auto& [k, v] : json.items()) map.set(k, from_json(v));
      return Value(std::move(map));
    }
    default: return Value(None{});
  }
}

bool Value::truthy() const {
  return std::visit(
      [](const auto& v) -> bool {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Undefined> || std::is_same_v<T, None>) return false;
        else if constexpr (std::is_same_v<T, bool>) return v;
        else if constexpr (std::is_same_v<T, std::int64_t>) return v != 0;
        else if constexpr (std::is_same_v<T, double>) return v != 0.0;
        else if constexpr (std::is_same_v<T, std::string>) return !v.empty();
        else if constexpr (std::is_same_v<T, std::shared_ptr<const ListBox>>) return !v->empty();
        else if constexpr (std::is_same_v<T, std::shared_ptr<const Map>>) return v->size() > 0;
        else return true;
      },
      v_);
}

std::string float_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  if (value == std::floor(value) && std::fabs(value) < 1e16) return fmt::format("{:.1f}", value);
  std::string s = fmt::format("{}", value);
  // Python writes exponents with a sign and at least two digits: 1e+16, 1.5e-07.
  auto e = s.find('e');
  if (e != std::string::npos) {
    std::string mant = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    char sign = '+';
    if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) {
      sign = exp[0];
      exp.erase(0, 1);
    }
    if (exp.size() < 2) exp.insert(0, 1, '0');
    s = mant + "e" + sign + exp;
  }
  return s;
}

namespace {
void append_repr(const Value& v, std::string& out) {
  if (v.is_string()) {
    out += '"';
    for (char c : v.as_string()) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  } else {
    v.append_text(out);
  }
}
}  // namespace

void Value::append_text(std::string& out) const {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Undefined>) {
        } else if constexpr (std::is_same_v<T, None>) out += "none";
        else if constexpr (std::is_same_v<T, bool>) out += v ? "true" : "false";
        else if constexpr (std::is_same_v<T, std::int64_t>) fmt::format_to(std::back_inserter(out), "{}", v);
        else if constexpr (std::is_same_v<T, double>) out += float_text(v);
        else if constexpr (std::is_same_v<T, std::string>) out += v;
        else if constexpr (std::is_same_v<T, std::shared_ptr<const ListBox>>) {
          out += '[';
          bool first = true;
          for (const auto& item : *v) {
            if (!first) out += ", ";
            first = false;
            append_repr(item, out);
          }
          out += ']';
        } else if constexpr (std::is_same_v<T, std::shared_ptr<const Map>>) {
          out += '{';
          bool first = true;
          for (const auto& [k, item] : v->entries()) {
            if (!first) out += ", ";
            first = false;
            append_repr(Value(k), out);
            out += ": ";
            append_repr(item, out);
          }
          out += '}';
        } else {
          out += "<callable>";
        }
      },
      v_);
}

namespace {
// Python's repr() of a text: single quotes unless the text holds one and no double quote.
void append_py_repr_text(const std::string& s, std::string& out) {
  const char quote = s.find('\'') != std::string::npos && s.find('"') == std::string::npos ? '"' : '\'';
  out += quote;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (c == quote || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7F) {
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", u);
    } else {
      out += c;
    }
  }
  out += quote;
}

void append_py_repr(const Value& v, std::string& out) {
  if (v.is_string()) append_py_repr_text(v.as_string(), out);
  else v.append_str(out);
}
}  // namespace

void Value::append_str(std::string& out) const {
  if (is_none()) {
    out += "None";
  } else if (is_bool()) {
    out += as_bool() ? "True" : "False";
  } else if (is_list()) {
    out += '[';
    bool first = true;
    for (const auto& item : as_list()) {
      if (!first) out += ", ";
      first = false;
      append_py_repr(item, out);
    }
    out += ']';
  } else if (is_map()) {
    out += '{';
    bool first = true;
    for (const auto& [k, item] : as_map().entries()) {
      if (!first) out += ", ";
      first = false;
      append_py_repr_text(k, out);
      out += ": ";
      append_py_repr(item, out);
    }
    out += '}';
  } else {
    append_text(out);
  }
}

std::string Value::to_str() const {
  std::string out;
  append_str(out);
  return out;
}

std::string Value::to_text() const {
  std::string out;
  append_text(out);
  return out;
}

std::string_view Value::kind_name() const {
  switch (v_.index()) {
    case 0: return "undefined";
    case 1: return "none";
    case 2: return "bool";
    case 3: return "int";
    case 4: return "float";
    case 5: return "string";
    case 6: return "list";
    case 7: return "map";
    default: return "callable";
  }
}

bool operator==(const Value& a, const Value& b) {
  if (a.is_number() && b.is_number()) {
    if (a.is_int() && b.is_int()) return a.as_int() == b.as_int();
    return a.as_number() == b.as_number();
  }
  // Python: True == 1
  if (a.is_bool() && b.is_number()) return (a.as_bool() ? 1.0 : 0.0) == b.as_number();
  if (b.is_bool() && a.is_number()) return (b.as_bool() ? 1.0 : 0.0) == a.as_number();
  if (a.storage().index() != b.storage().index()) return false;
  if (a.is_undefined() || a.is_none()) return true;
  if (a.is_bool()) return a.as_bool() == b.as_bool();
  if (a.is_string()) return a.as_string() == b.as_string();
  if (a.is_list()) return a.as_list() == b.as_list();
  if (a.is_map()) {
    const auto& x = a.as_map();
    const auto& y = b.as_map();
    if (x.size() != y.size()) return false;
    for (const auto& [k, v] : x.entries()) {
      const Value* other = y.find(k);
      if (!other || !(*other == v)) return false;
    }
    return true;
  }
  return &a.as_callable() == &b.as_callable();
}

}  // namespace template_engine
