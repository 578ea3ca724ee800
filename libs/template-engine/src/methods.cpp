// Python-style methods on texts, maps and lists, for environments that switch them on.
#include "render.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace template_engine {
namespace {

std::expected<void, Error> arity(const Renderer& r, const Args& args, std::size_t min, std::size_t max,
                                 std::string_view method) {
  if (!args.keyword.empty() || args.positional.size() > max) {
    return std::unexpected(r.error(ErrorKind::too_many_arguments, fmt::format("too many arguments for method {}", method)));
  }
  if (args.positional.size() < min) {
    return std::unexpected(r.error(ErrorKind::missing_argument, fmt::format("missing argument for method {}", method)));
  }
  return {};
}

std::expected<std::string, Error> string_arg(const Renderer& r, const Value& v, std::string_view method) {
  if (!v.is_string()) {
    return std::unexpected(r.error(ErrorKind::invalid_operation, fmt::format("method {} needs a string argument", method)));
  }
  return v.as_string();
}

List split_whitespace(std::string_view s, std::int64_t maxsplit) {
  List out;
  std::size_t i = 0, len = 0;
  while (true) {
    while (i < s.size() && is_py_space(s, i, len)) i += len;
    if (i >= s.size()) break;
    if (maxsplit >= 0 && static_cast<std::int64_t>(out.size()) == maxsplit) {
      // the rest, with its trailing white space removed
      out.emplace_back(py_strip(s.substr(i), nullptr, false, true));
      break;
    }
    std::size_t start = i;
    while (i < s.size() && !is_py_space(s, i, len)) ++i;
    out.emplace_back(s.substr(start, i - start));
  }
  return out;
}

std::expected<Value, Error> string_method(Renderer& r, const std::string& s, std::string_view name, const Args& args) {
  auto ok = [](auto&& v) -> std::expected<Value, Error> { return Value(std::forward<decltype(v)>(v)); };
  if (name == "upper" || name == "lower" || name == "title" || name == "capitalize") {
    if (auto a = arity(r, args, 0, 0, name); !a) return std::unexpected(a.error());
    bool found = false;
    return apply_builtin_filter(r, name, Value(s), Args{}, found);
  }
  if (name == "strip" || name == "lstrip" || name == "rstrip") {
    if (auto a = arity(r, args, 0, 1, name); !a) return std::unexpected(a.error());
    const Value* chars = args.positional.empty() || args.positional[0].is_none() ? nullptr : &args.positional[0];
    return ok(py_strip(s, chars, name != "rstrip", name != "lstrip"));
  }
  if (name == "split" || name == "rsplit") {
    if (auto a = arity(r, args, 0, 2, name); !a) return std::unexpected(a.error());
    std::int64_t maxsplit = -1;
    if (args.positional.size() == 2) {
      if (!args.positional[1].is_int()) return std::unexpected(r.error(ErrorKind::invalid_operation, "maxsplit must be an integer"));
      maxsplit = args.positional[1].as_int();
    }
    if (args.positional.empty() || args.positional[0].is_none()) {
      if (name == "rsplit" && maxsplit >= 0) {
        return std::unexpected(r.error(ErrorKind::invalid_operation, "rsplit with a limit needs a separator"));
      }
      // at most one word per two bytes
      if (auto room = r.check_room((s.size() / 2 + 1) * sizeof(Value)); !room) return std::unexpected(room.error());
      return ok(split_whitespace(s, maxsplit));
    }
    auto sep = string_arg(r, args.positional[0], name);
    if (!sep) return std::unexpected(sep.error());
    if (sep->empty()) return std::unexpected(r.error(ErrorKind::invalid_operation, "empty separator"));
    std::size_t pieces = 1;
    for (auto at = s.find(*sep); at != std::string::npos; at = s.find(*sep, at + sep->size())) ++pieces;
    if (auto room = r.check_room(pieces * sizeof(Value)); !room) return std::unexpected(room.error());
    List out;
    if (name == "split") {
      std::size_t start = 0;
      while (true) {
        if (maxsplit >= 0 && static_cast<std::int64_t>(out.size()) == maxsplit) {
          out.emplace_back(s.substr(start));
          break;
        }
        auto at = s.find(*sep, start);
        if (at == std::string::npos) {
          out.emplace_back(s.substr(start));
          break;
        }
        out.emplace_back(s.substr(start, at - start));
        start = at + sep->size();
      }
      return ok(std::move(out));
    }
    std::size_t end = s.size();
    while (true) {
      if (maxsplit >= 0 && static_cast<std::int64_t>(out.size()) == maxsplit) {
        out.emplace_back(s.substr(0, end));
        break;
      }
      auto at = end >= sep->size() ? s.rfind(*sep, end - sep->size()) : std::string::npos;
      if (at == std::string::npos) {
        out.emplace_back(s.substr(0, end));
        break;
      }
      out.emplace_back(s.substr(at + sep->size(), end - at - sep->size()));
      end = at;
    }
    std::reverse(out.begin(), out.end());
    return ok(std::move(out));
  }
  if (name == "startswith" || name == "endswith") {
    if (auto a = arity(r, args, 1, 1, name); !a) return std::unexpected(a.error());
    std::vector<std::string> options;
    if (args.positional[0].is_list()) {
      for (const auto& o : args.positional[0].as_list()) {
        auto t = string_arg(r, o, name);
        if (!t) return std::unexpected(t.error());
        options.push_back(*t);
      }
    } else {
      auto t = string_arg(r, args.positional[0], name);
      if (!t) return std::unexpected(t.error());
      options.push_back(*t);
    }
    for (const auto& o : options) {
      if (name == "startswith" ? s.starts_with(o) : s.ends_with(o)) return ok(true);
    }
    return ok(false);
  }
  if (name == "replace") {
    if (auto a = arity(r, args, 2, 3, name); !a) return std::unexpected(a.error());
    auto from = string_arg(r, args.positional[0], name);
    if (!from) return std::unexpected(from.error());
    auto to = string_arg(r, args.positional[1], name);
    if (!to) return std::unexpected(to.error());
    std::int64_t count = args.positional.size() == 3 && args.positional[2].is_int() ? args.positional[2].as_int() : -1;
    std::string out;
    if (from->empty()) {
      // Python inserts the replacement between every character and at both ends.
      auto chars = utf8_chars(s);
      std::int64_t done = 0;
      for (std::size_t i = 0; i <= chars.size(); ++i) {
        if (count < 0 || done < count) {
          out += *to;
          ++done;
        }
        if (i < chars.size()) out += chars[i];
        if (auto size = r.check_text_size(out); !size) return std::unexpected(size.error());
      }
      return ok(std::move(out));
    }
    std::size_t start = 0;
    std::int64_t done = 0;
    while (count < 0 || done < count) {
      auto at = s.find(*from, start);
      if (at == std::string::npos) break;
      out.append(s, start, at - start);
      out += *to;
      start = at + from->size();
      ++done;
      if (auto size = r.check_text_size(out); !size) return std::unexpected(size.error());
    }
    out.append(s, start);
    return ok(std::move(out));
  }
  if (name == "find" || name == "count") {
    if (auto a = arity(r, args, 1, 1, name); !a) return std::unexpected(a.error());
    auto needle = string_arg(r, args.positional[0], name);
    if (!needle) return std::unexpected(needle.error());
    if (name == "find") {
      auto at = s.find(*needle);
      if (at == std::string::npos) return ok(std::int64_t{-1});
      return ok(static_cast<std::int64_t>(utf8_length(std::string_view(s).substr(0, at))));
    }
    if (needle->empty()) return ok(static_cast<std::int64_t>(utf8_length(s) + 1));
    std::int64_t n = 0;
    for (std::size_t at = s.find(*needle); at != std::string::npos; at = s.find(*needle, at + needle->size())) ++n;
    return ok(n);
  }
  if (name == "join") {
    if (auto a = arity(r, args, 1, 1, name); !a) return std::unexpected(a.error());
    auto items = r.iterate(args.positional[0]);
    if (!items) return std::unexpected(items.error());
    std::string out;
    bool first = true;
    for (const auto& item : **items) {
      if (!item.is_string()) return std::unexpected(r.error(ErrorKind::invalid_operation, "join needs strings"));
      if (!first) out += s;
      first = false;
      out += item.as_string();
      if (auto size = r.check_text_size(out); !size) return std::unexpected(size.error());
    }
    return ok(std::move(out));
  }
  if (name == "isdigit" || name == "isalpha" || name == "isalnum" || name == "isspace" || name == "islower" ||
      name == "isupper") {
    if (auto a = arity(r, args, 0, 0, name); !a) return std::unexpected(a.error());
    if (name == "islower" || name == "isupper") {
      bool found = false;
      auto t = apply_builtin_test(r, name.substr(2), Value(s), Args{}, found);
      if (!t) return std::unexpected(t.error());
      return ok(*t);
    }
    if (s.empty()) return ok(false);
    for (std::size_t i = 0; i < s.size(); ++i) {
      auto c = static_cast<unsigned char>(s[i]);
      std::size_t len = 0;
      bool pass = name == "isdigit"   ? std::isdigit(c) != 0
                  : name == "isalpha" ? std::isalpha(c) != 0
                  : name == "isalnum" ? std::isalnum(c) != 0
                                      : is_py_space(s, i, len);
      if (!pass) return ok(false);
      if (name == "isspace") i += len - 1;
    }
    return ok(true);
  }
  if (name == "splitlines") {
    if (auto a = arity(r, args, 0, 0, name); !a) return std::unexpected(a.error());
    const auto breaks = static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n') + std::count(s.begin(), s.end(), '\r'));
    if (auto room = r.check_room((breaks + 1) * sizeof(Value)); !room) return std::unexpected(room.error());
    List out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\n' || s[i] == '\r') {
        out.emplace_back(s.substr(start, i - start));
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
        start = i + 1;
      }
    }
    if (start < s.size()) out.emplace_back(s.substr(start));
    return ok(std::move(out));
  }
  return std::unexpected(r.error(ErrorKind::unknown_method, fmt::format("string has no method named {}", name)));
}

std::expected<Value, Error> map_method(Renderer& r, const Map& m, std::string_view name, const Args& args) {
  if (name == "items" || name == "keys" || name == "values") {
    if (auto a = arity(r, args, 0, 0, name); !a) return std::unexpected(a.error());
    List out;
    out.reserve(m.size());
    for (const auto& [k, v] : m.entries()) {
      if (name == "items") out.push_back(Value(List{Value(k), v}));
      else if (name == "keys") out.emplace_back(k);
      else out.push_back(v);
    }
    return Value(std::move(out));
  }
  if (name == "get") {
    if (auto a = arity(r, args, 1, 2, name); !a) return std::unexpected(a.error());
    if (args.positional[0].is_string()) {
      if (const Value* v = m.find(args.positional[0].as_string())) return *v;
    }
    return args.positional.size() == 2 ? args.positional[1] : Value(None{});
  }
  return std::unexpected(r.error(ErrorKind::unknown_method, fmt::format("map has no method named {}", name)));
}

std::expected<Value, Error> list_method(Renderer& r, const List& l, std::string_view name, const Args& args) {
  if (name == "count" || name == "index") {
    if (auto a = arity(r, args, 1, 1, name); !a) return std::unexpected(a.error());
    std::int64_t n = 0;
    for (std::size_t i = 0; i < l.size(); ++i) {
      if (l[i] == args.positional[0]) {
        if (name == "index") return Value(static_cast<std::int64_t>(i));
        ++n;
      }
    }
    if (name == "index") return std::unexpected(r.error(ErrorKind::invalid_operation, "value is not in list"));
    return Value(n);
  }
  return std::unexpected(r.error(ErrorKind::unknown_method, fmt::format("list has no method named {}", name)));
}

}  // namespace

std::expected<Value, Error> call_method(Renderer& r, const Value& obj, std::string_view name, const Args& args) {
  if (obj.is_string()) return string_method(r, obj.as_string(), name, args);
  if (obj.is_map()) return map_method(r, obj.as_map(), name, args);
  if (obj.is_list()) return list_method(r, obj.as_list(), name, args);
  return std::unexpected(r.error(ErrorKind::unknown_method, fmt::format("{} has no method named {}", obj.kind_name(), name)));
}

}  // namespace template_engine
