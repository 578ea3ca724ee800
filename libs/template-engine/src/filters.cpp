// The standard filters, tests and global functions.
#include "render.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace template_engine {

// ---- text helpers ----

std::size_t utf8_char_size(std::string_view s, std::size_t pos) {
  auto c = static_cast<unsigned char>(s[pos]);
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  return std::min(n, s.size() - pos);
}

std::size_t utf8_char_count(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); i += utf8_char_size(s, i)) ++count;
  return count;
}

std::vector<std::string_view> utf8_chars(std::string_view s) {
  std::vector<std::string_view> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8_char_size(s, i);
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

std::size_t utf8_length(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Python's str.isspace for one character at `pos`: ASCII white space, U+0085, U+00A0 and the Unicode
// spaces and separators.
bool is_py_space(std::string_view s, std::size_t pos, std::size_t& len) {
  auto c = static_cast<unsigned char>(s[pos]);
  len = 1;
  if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) return true;
  auto at = [&](std::size_t k) { return pos + k < s.size() ? static_cast<unsigned char>(s[pos + k]) : 0; };
  if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) {
    len = 2;
    return true;
  }
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) {
    len = 3;
    return true;
  }
  if (c == 0xE2 && at(1) == 0x80 && ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF)) {
    len = 3;
    return true;
  }
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) {
    len = 3;
    return true;
  }
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) {
    len = 3;
    return true;
  }
  return false;
}

std::string py_strip(std::string_view s, const Value* chars, bool left, bool right) {
  if (chars && chars->is_string()) {
    auto set = utf8_chars(chars->as_string());
    auto in_set = [&](std::string_view ch) { return std::find(set.begin(), set.end(), ch) != set.end(); };
    auto cs = utf8_chars(s);
    std::size_t b = 0, e = cs.size();
    if (left) {
      while (b < e && in_set(cs[b])) ++b;
    }
    if (right) {
      while (e > b && in_set(cs[e - 1])) --e;
    }
    std::string out;
    for (std::size_t i = b; i < e; ++i) out += cs[i];
    return out;
  }
  std::size_t b = 0, e = s.size(), len = 0;
  if (left) {
    while (b < e && is_py_space(s, b, len)) b += len;
  }
  if (right) {
    while (e > b) {
      // step back over one UTF-8 character
      std::size_t k = e - 1;
      while (k > b && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
      if (!is_py_space(s, k, len) || k + len != e) break;
      e = k;
    }
  }
  return std::string(s.substr(b, e - b));
}

const Value* find_kwarg(const Args& args, std::string_view name) {
  for (const auto& [k, v] : args.keyword) {
    if (k == name) return &v;
  }
  return nullptr;
}

const Value* arg_at(const Args& args, std::size_t index, std::string_view name) {
  if (index < args.positional.size()) return &args.positional[index];
  return find_kwarg(args, name);
}

std::expected<void, Error> expect_args(const Args& args, std::size_t max_positional, std::string_view what) {
  if (args.positional.size() > max_positional || !args.keyword.empty()) {
    return std::unexpected(Error{ErrorKind::too_many_arguments, fmt::format("too many arguments for {}", what), "", 0});
  }
  return {};
}

namespace {

std::string text_of(const Value& v) { return v.to_str(); }

std::expected<void, Error> check_args(const Renderer& r, const Args& args, std::initializer_list<std::string_view> names,
                                      std::string_view what) {
  if (args.positional.size() > names.size()) {
    return std::unexpected(r.error(ErrorKind::too_many_arguments, fmt::format("too many arguments for {}", what)));
  }
  for (const auto& [k, _] : args.keyword) {
    if (std::find(names.begin(), names.end(), k) == names.end()) {
      return std::unexpected(r.error(ErrorKind::too_many_arguments, fmt::format("{} got an unexpected argument `{}`", what, k)));
    }
  }
  return {};
}

bool arg_bool(const Args& args, std::size_t i, std::string_view name, bool def) {
  const Value* v = arg_at(args, i, name);
  return v ? v->truthy() : def;
}

std::expected<std::int64_t, Error> arg_int(const Renderer& r, const Args& args, std::size_t i, std::string_view name,
                                           std::int64_t def) {
  const Value* v = arg_at(args, i, name);
  if (!v || v->is_none()) return def;
  if (v->is_int()) return v->as_int();
  if (v->is_float()) return static_cast<std::int64_t>(v->as_float());
  return std::unexpected(r.error(ErrorKind::invalid_operation, fmt::format("`{}` must be an integer", name)));
}

// Follows a dotted attribute path ("a.b", "0") through maps and lists.
Value attribute_path(const Value& v, std::string_view path) {
  Value cur = v;
  while (true) {
    auto dot = path.find('.');
    std::string_view part = path.substr(0, dot);
    Value next;
    if (cur.is_map()) {
      if (const Value* m = cur.as_map().find(part)) next = *m;
    } else if (cur.is_list() && !part.empty() && std::all_of(part.begin(), part.end(), ::isdigit)) {
      auto idx = std::stoull(std::string(part));
      if (idx < cur.as_list().size()) next = cur.as_list()[idx];
    }
    cur = std::move(next);
    if (dot == std::string_view::npos || cur.is_undefined()) return cur;
    path.remove_prefix(dot + 1);
  }
}

std::expected<int, Error> sort_compare(const Renderer& r, const Value& a, const Value& b, bool case_sensitive) {
  if (!case_sensitive && a.is_string() && b.is_string()) {
    return compare_values(r, Value(ascii_lower(a.as_string())), Value(ascii_lower(b.as_string())));
  }
  return compare_values(r, a, b);
}

std::expected<List, Error> sorted(const Renderer& r, List items, bool reverse, bool case_sensitive,
                                  const Value* attribute) {
  std::optional<Error> failed;
  auto key = [&](const Value& v) { return attribute && attribute->is_string() ? attribute_path(v, attribute->as_string()) : v; };
  std::stable_sort(items.begin(), items.end(), [&](const Value& a, const Value& b) {
    if (failed) return false;
    auto c = sort_compare(r, key(a), key(b), case_sensitive);
    if (!c) {
      failed = c.error();
      return false;
    }
    return reverse ? *c > 0 : *c < 0;
  });
  if (failed) return std::unexpected(*failed);
  return items;
}

// JSON as Jinja's tojson writes it: keys sorted, ", " and ": " separators, non-ASCII and the HTML
// signs < > & ' as \u escapes.
void json_string(std::string_view s, std::string& out) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::uint32_t cp = c;
    std::size_t n = 1;
    if (c >= 0x80) {
      n = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
      cp = n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
      for (std::size_t k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    i += n;
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '<': out += "\\u003c"; continue;
      case '>': out += "\\u003e"; continue;
      case '&': out += "\\u0026"; continue;
      case '\'': out += "\\u0027"; continue;
      default: break;
    }
    if (cp < 0x20 || cp >= 0x7F) {
      if (cp >= 0x10000) {
        cp -= 0x10000;
        fmt::format_to(std::back_inserter(out), "\\u{:04x}\\u{:04x}", 0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF));
      } else {
        fmt::format_to(std::back_inserter(out), "\\u{:04x}", cp);
      }
    } else {
      out += static_cast<char>(cp);
    }
  }
  out += '"';
}

void to_json(const Value& v, std::string& out, int indent, int level) {
  auto newline = [&](int lvl) {
    if (indent < 0) return;
    out += '\n';
    out.append(static_cast<std::size_t>(indent * lvl), ' ');
  };
  if (v.is_string()) {
    json_string(v.as_string(), out);
  } else if (v.is_list()) {
    if (v.as_list().empty()) {
      out += "[]";
      return;
    }
    out += '[';
    bool first = true;
    for (const auto& item : v.as_list()) {
      if (!first) out += indent < 0 ? ", " : ",";
      first = false;
      newline(level + 1);
      to_json(item, out, indent, level + 1);
    }
    newline(level);
    out += ']';
  } else if (v.is_map()) {
    if (v.as_map().size() == 0) {
      out += "{}";
      return;
    }
    std::vector<const std::pair<std::string, Value>*> entries;
    for (const auto& e : v.as_map().entries()) entries.push_back(&e);
    std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
    out += '{';
    bool first = true;
    for (const auto* e : entries) {
      if (!first) out += indent < 0 ? ", " : ",";
      first = false;
      newline(level + 1);
      json_string(e->first, out);
      out += ": ";
      to_json(e->second, out, indent, level + 1);
    }
    newline(level);
    out += '}';
  } else if (v.is_none() || v.is_undefined()) {
    out += "null";
  } else if (v.is_float()) {
    double d = v.as_float();
    out += std::isnan(d) ? "NaN" : std::isinf(d) ? (d > 0 ? "Infinity" : "-Infinity") : float_text(d);
  } else {
    v.append_text(out);
  }
}

std::string html_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

bool is_word_sep(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '-' || c == '(' ||
         c == '{' || c == '[' || c == '<';
}

double py_round(double v, std::int64_t precision, std::string_view method) {
  double scale = std::pow(10.0, static_cast<double>(precision));
  double x = v * scale;
  double r;
  if (method == "ceil") r = std::ceil(x);
  else if (method == "floor") r = std::floor(x);
  else r = std::nearbyint(x);  // Python's round: ties to even
  return r / scale;
}

}  // namespace

std::expected<Value, Error> apply_builtin_filter(Renderer& r, std::string_view name, const Value& v, const Args& args,
                                                 bool& found) {
  found = true;
  auto fail = [&](std::string detail) { return std::unexpected(r.error(ErrorKind::invalid_operation, std::move(detail))); };
  auto check = [&](std::initializer_list<std::string_view> names) { return check_args(r, args, names, fmt::format("filter `{}`", name)); };
#define CHECK(...)                                                \
  if (auto ok = check({__VA_ARGS__}); !ok) return std::unexpected(ok.error())

  if (name == "default" || name == "d") {
    CHECK("default_value", "boolean");
    const Value* def = arg_at(args, 0, "default_value");
    bool boolean = arg_bool(args, 1, "boolean", false);
    if (v.is_undefined() || (boolean && !v.truthy())) return def ? *def : Value(std::string());
    return v;
  }
  if (name == "length" || name == "count") {
    CHECK();
    if (v.is_undefined()) return Value(std::int64_t{0});
    if (v.is_string()) return Value(static_cast<std::int64_t>(utf8_length(v.as_string())));
    if (v.is_list()) return Value(static_cast<std::int64_t>(v.as_list().size()));
    if (v.is_map()) return Value(static_cast<std::int64_t>(v.as_map().size()));
    return fail(fmt::format("{} has no length", v.kind_name()));
  }
  if (name == "upper" || name == "lower" || name == "capitalize" || name == "title" || name == "trim" ||
      name == "e" || name == "escape" || name == "string" || name == "wordcount" || name == "center" ||
      name == "indent" || name == "truncate" || name == "replace") {
    std::string s = text_of(v);
    if (name == "upper") {
      CHECK();
      return Value(ascii_upper(s));
    }
    if (name == "lower") {
      CHECK();
      return Value(ascii_lower(s));
    }
    if (name == "capitalize") {
      CHECK();
      std::string out = ascii_lower(s);
      if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
      return Value(std::move(out));
    }
    if (name == "title") {
      CHECK();
      std::string out;
      bool start = true;
      for (char c : s) {
        if (is_word_sep(c)) {
          out += c;
          start = true;
        } else {
          out += start ? ascii_upper(std::string(1, c)) : ascii_lower(std::string(1, c));
          start = false;
        }
      }
      return Value(std::move(out));
    }
    if (name == "trim") {
      CHECK("chars");
      return Value(py_strip(s, arg_at(args, 0, "chars"), true, true));
    }
    if (name == "e" || name == "escape") {
      CHECK();
      return Value(html_escape(s));
    }
    if (name == "string") {
      CHECK();
      return Value(std::move(s));
    }
    if (name == "wordcount") {
      CHECK();
      std::int64_t n = 0;
      bool in_word = false;
      for (char c : s) {
        bool word = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
        if (word && !in_word) ++n;
        in_word = word;
      }
      return Value(n);
    }
    if (name == "center") {
      CHECK("width");
      auto width = arg_int(r, args, 0, "width", 80);
      if (!width) return std::unexpected(width.error());
      auto len = static_cast<std::int64_t>(utf8_length(s));
      if (*width <= len) return Value(std::move(s));
      if (*width > static_cast<std::int64_t>(r.options().limits.max_output_bytes)) return fail("width too large");
      std::int64_t pad = *width - len;
      std::int64_t left = pad / 2 + (pad & *width & 1);
      return Value(std::string(static_cast<std::size_t>(left), ' ') + s +
                   std::string(static_cast<std::size_t>(pad - left), ' '));
    }
    if (name == "indent") {
      CHECK("width", "first", "blank");
      const Value* w = arg_at(args, 0, "width");
      std::string pad = w && w->is_string() ? w->as_string() : std::string(static_cast<std::size_t>(w && w->is_int() ? std::clamp<std::int64_t>(w->as_int(), 0, 1000) : 4), ' ');
      bool first = arg_bool(args, 1, "first", false);
      bool blank = arg_bool(args, 2, "blank", false);
      std::string out;
      std::size_t start = 0;
      bool first_line = true;
      while (true) {
        auto nl = s.find('\n', start);
        std::string_view line = std::string_view(s).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        bool indent_it = first_line ? first : (blank || !line.empty());
        if (indent_it && !(first_line && !first)) out += pad;
        out += line;
        if (auto ok = r.check_text_size(out); !ok) return std::unexpected(ok.error());
        if (nl == std::string::npos) break;
        out += '\n';
        start = nl + 1;
        first_line = false;
      }
      return Value(std::move(out));
    }
    if (name == "truncate") {
      CHECK("length", "killwords", "end", "leeway");
      auto length = arg_int(r, args, 0, "length", 255);
      if (!length) return std::unexpected(length.error());
      bool killwords = arg_bool(args, 1, "killwords", false);
      const Value* endv = arg_at(args, 2, "end");
      std::string end = endv && endv->is_string() ? endv->as_string() : "...";
      auto leeway = arg_int(r, args, 3, "leeway", 5);
      if (!leeway) return std::unexpected(leeway.error());
      auto chars = utf8_chars(s);
      auto n = static_cast<std::int64_t>(chars.size());
      auto end_len = static_cast<std::int64_t>(utf8_length(end));
      if (*length < end_len) return fail("expected length >= end length");
      if (n <= *length + *leeway) return Value(std::move(s));
      std::string cut;
      for (std::int64_t i = 0; i < *length - end_len; ++i) cut += chars[static_cast<std::size_t>(i)];
      if (!killwords) {
        auto sp = cut.rfind(' ');
        if (sp != std::string::npos) cut.resize(sp);
      }
      return Value(cut + end);
    }
    if (name == "replace") {
      CHECK("old", "new", "count");
      const Value* from = arg_at(args, 0, "old");
      const Value* to = arg_at(args, 1, "new");
      if (!from || !to) return std::unexpected(r.error(ErrorKind::missing_argument, "filter `replace` needs two arguments"));
      auto count = arg_int(r, args, 2, "count", -1);
      if (!count) return std::unexpected(count.error());
      return call_method(r, Value(std::move(s)), "replace",
                         Args{{Value(text_of(*from)), Value(text_of(*to)), Value(*count)}, {}});
    }
  }
  if (name == "safe") {
    CHECK();
    return v;
  }
  if (name == "abs") {
    CHECK();
    if (v.is_int()) {
      if (v.as_int() == INT64_MIN) return fail("integer overflow");
      return Value(v.as_int() < 0 ? -v.as_int() : v.as_int());
    }
    if (v.is_float()) return Value(std::fabs(v.as_float()));
    if (v.is_bool()) return Value(std::int64_t{v.as_bool() ? 1 : 0});
    return fail(fmt::format("cannot take abs of {}", v.kind_name()));
  }
  if ((name == "int" || name == "float") && v.is_undefined()) {
    // Jinja's undefined refuses to become a number, lenient or not
    return std::unexpected(r.error(ErrorKind::undefined, fmt::format("filter `{}` got an undefined value", name)));
  }
  if (name == "int") {
    CHECK("default", "base");
    const Value* def = arg_at(args, 0, "default");
    Value fallback = def ? *def : Value(std::int64_t{0});
    if (v.is_int()) return v;
    if (v.is_bool()) return Value(std::int64_t{v.as_bool() ? 1 : 0});
    if (v.is_float()) {
      if (!std::isfinite(v.as_float()) || std::fabs(v.as_float()) > 9.2e18) return fallback;
      return Value(static_cast<std::int64_t>(v.as_float()));
    }
    if (v.is_string()) {
      std::string t = py_strip(v.as_string(), nullptr, true, true);
      t.erase(std::remove(t.begin(), t.end(), '_'), t.end());
      try {
        std::size_t used = 0;
        long long i = std::stoll(t, &used, 10);
        if (used == t.size()) return Value(static_cast<std::int64_t>(i));
      } catch (...) {
      }
      try {
        std::size_t used = 0;
        double d = std::stod(t, &used);
        if (used == t.size() && std::isfinite(d) && std::fabs(d) < 9.2e18) return Value(static_cast<std::int64_t>(d));
      } catch (...) {
      }
    }
    return fallback;
  }
  if (name == "float") {
    CHECK("default");
    const Value* def = arg_at(args, 0, "default");
    Value fallback = def ? *def : Value(0.0);
    if (v.is_number()) return Value(v.as_number());
    if (v.is_bool()) return Value(v.as_bool() ? 1.0 : 0.0);
    if (v.is_string()) {
      std::string t = py_strip(v.as_string(), nullptr, true, true);
      try {
        std::size_t used = 0;
        double d = std::stod(t, &used);
        if (used == t.size()) return Value(d);
      } catch (...) {
      }
    }
    return fallback;
  }
  if (name == "round") {
    CHECK("precision", "method");
    auto precision = arg_int(r, args, 0, "precision", 0);
    if (!precision) return std::unexpected(precision.error());
    const Value* method = arg_at(args, 1, "method");
    std::string m = method && method->is_string() ? method->as_string() : "common";
    if (m != "common" && m != "ceil" && m != "floor") return fail("method must be common, ceil or floor");
    if (!v.is_number() && !v.is_bool()) return fail(fmt::format("cannot round {}", v.kind_name()));
    double d = v.is_bool() ? (v.as_bool() ? 1.0 : 0.0) : v.as_number();
    return Value(py_round(d, *precision, m));
  }
  if (name == "first" || name == "last") {
    CHECK();
    if (v.is_list()) {
      if (v.as_list().empty()) return Value(Undefined{});
      return name == "first" ? v.as_list().front() : v.as_list().back();
    }
    auto items = r.iterate(v);
    if (!items) return std::unexpected(items.error());
    if ((*items)->empty()) return Value(Undefined{});
    return name == "first" ? (*items)->front() : (*items)->back();
  }
  if (name == "list") {
    CHECK();
    auto items = r.iterate(v);
    if (!items) return std::unexpected(items.error());
    return Value(*items);
  }
  if (name == "reverse") {
    CHECK();
    if (v.is_string()) {
      auto chars = utf8_chars(v.as_string());
      std::string out;
      for (auto it = chars.rbegin(); it != chars.rend(); ++it) out += *it;
      return Value(std::move(out));
    }
    auto items = r.iterate(v);
    if (!items) return std::unexpected(items.error());
    List out((*items)->rbegin(), (*items)->rend());
    return Value(std::move(out));
  }
  if (name == "join") {
    CHECK("d", "attribute");
    const Value* sep = arg_at(args, 0, "d");
    const Value* attribute = arg_at(args, 1, "attribute");
    auto items = r.iterate(v);
    if (!items) return std::unexpected(items.error());
    std::string out;
    std::string separator = sep ? text_of(*sep) : "";
    bool first = true;
    for (const auto& item : **items) {
      if (!first) out += separator;
      first = false;
      Value x = attribute && attribute->is_string() ? attribute_path(item, attribute->as_string()) : item;
      if (auto ok = r.append_str(x, out); !ok) return std::unexpected(ok.error());
      if (auto ok = r.check_text_size(out); !ok) return std::unexpected(ok.error());
    }
    return Value(std::move(out));
  }
  if (name == "sum") {
    CHECK("attribute", "start");
    const Value* attribute = arg_at(args, 0, "attribute");
    const Value* start = arg_at(args, 1, "start");
    auto items = r.iterate(v);
    if (!items) return std::unexpected(items.error());
    Value total = start ? *start : Value(std::int64_t{0});
    for (const auto& item : **items) {
      Value x = attribute && attribute->is_string() ? attribute_path(item, attribute->as_string()) : item;
      if (total.is_int() && x.is_int()) {
        std::int64_t out = 0;
        if (__builtin_add_overflow(total.as_int(), x.as_int(), &out)) return fail("integer overflow");
        total = Value(out);
      } else if (total.is_number() && x.is_number()) {
        total = Value(total.as_number() + x.as_number());
      } else {
        return fail(fmt::format("cannot add {} to {}", x.kind_name(), total.kind_name()));
      }
    }
    return total;
  }
  if (name == "min" || name == "max") {
    CHECK("case_sensitive", "attribute");
    bool cs = arg_bool(args, 0, "case_sensitive", false);
    const Value* attribute = arg_at(args, 1, "attribute");
    auto items = r.iterate(v);
    if (!items) return std::unexpected(items.error());
    if ((*items)->empty()) return Value(Undefined{});
    auto sorted_items = sorted(r, **items, false, cs, attribute);
    if (!sorted_items) return std::unexpected(sorted_items.error());
    // the first of equal items, as Python's min and max give it
    if (name == "min") return sorted_items->front();
    const Value* best = &sorted_items->back();
    for (const auto& item : **items) {
      auto key = [&](const Value& x) { return attribute && attribute->is_string() ? attribute_path(x, attribute->as_string()) : x; };
      auto c = sort_compare(r, key(item), key(*best), cs);
      if (c && *c == 0) return item;
    }
    return *best;
  }
  if (name == "sort") {
    CHECK("reverse", "case_sensitive", "attribute");
    auto items = r.iterate(v);
    if (!items) return std::unexpected(items.error());
    auto out = sorted(r, **items, arg_bool(args, 0, "reverse", false), arg_bool(args, 1, "case_sensitive", false),
                      arg_at(args, 2, "attribute"));
    if (!out) return std::unexpected(out.error());
    return Value(std::move(*out));
  }
  if (name == "unique") {
    CHECK("case_sensitive", "attribute");
    bool cs = arg_bool(args, 0, "case_sensitive", false);
    const Value* attribute = arg_at(args, 1, "attribute");
    auto items = r.iterate(v);
    if (!items) return std::unexpected(items.error());
    List out;
    List seen;
    for (const auto& item : **items) {
      Value key = attribute && attribute->is_string() ? attribute_path(item, attribute->as_string()) : item;
      if (!cs && key.is_string()) key = Value(ascii_lower(key.as_string()));
      if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
      seen.push_back(key);
      out.push_back(item);
    }
    return Value(std::move(out));
  }
  if (name == "dictsort" || name == "items") {
    if (name == "items") {
      CHECK();
    } else {
      CHECK("case_sensitive", "by", "reverse");
    }
    if (v.is_undefined()) return Value(List{});
    if (!v.is_map()) return fail(fmt::format("{} is not a map", v.kind_name()));
    List pairs;
    for (const auto& [k, x] : v.as_map().entries()) pairs.push_back(Value(List{Value(k), x}));
    if (name == "items") return Value(std::move(pairs));
    bool cs = arg_bool(args, 0, "case_sensitive", false);
    const Value* by = arg_at(args, 1, "by");
    bool by_value = by && by->is_string() && by->as_string() == "value";
    if (by && !(by->is_string() && (by->as_string() == "key" || by->as_string() == "value"))) {
      return fail("You can only sort by either \"key\" or \"value\"");
    }
    Value attr(by_value ? "1" : "0");
    auto out = sorted(r, std::move(pairs), arg_bool(args, 2, "reverse", false), cs, &attr);
    if (!out) return std::unexpected(out.error());
    return Value(std::move(*out));
  }
  if (name == "attr") {
    CHECK("name");
    const Value* a = arg_at(args, 0, "name");
    if (!a) return std::unexpected(r.error(ErrorKind::missing_argument, "filter `attr` needs a name"));
    if (v.is_map() && a->is_string()) {
      if (const Value* x = v.as_map().find(a->as_string())) return *x;
    }
    return Value(Undefined{});
  }
  if (name == "map" || name == "select" || name == "reject" || name == "selectattr" || name == "rejectattr") {
    auto items = r.iterate(v);
    if (!items) return std::unexpected(items.error());
    List out;
    if (name == "map") {
      if (const Value* attribute = find_kwarg(args, "attribute")) {
        const Value* def = find_kwarg(args, "default");
        for (const auto& item : **items) {
          Value x = attribute->is_string() ? attribute_path(item, attribute->as_string()) : Value(Undefined{});
          out.push_back(x.is_undefined() && def ? *def : x);
        }
        return Value(std::move(out));
      }
      if (args.positional.empty() || !args.positional[0].is_string()) {
        return std::unexpected(r.error(ErrorKind::missing_argument, "filter `map` needs a filter name or attribute"));
      }
      std::string filter = args.positional[0].as_string();
      Args rest{{args.positional.begin() + 1, args.positional.end()}, args.keyword};
      for (const auto& item : **items) {
        std::expected<Value, Error> x;
        if (const Filter* f = r.env().find_filter(filter)) {
          x = (*f)(item, rest);
        } else {
          bool known = false;
          x = apply_builtin_filter(r, filter, item, rest, known);
          if (!known) return std::unexpected(r.error(ErrorKind::unknown_filter, fmt::format("filter `{}` is unknown", filter)));
        }
        if (!x) return x;
        out.push_back(std::move(*x));
      }
      return Value(std::move(out));
    }
    bool by_attr = name == "selectattr" || name == "rejectattr";
    bool keep_when = name == "select" || name == "selectattr";
    std::size_t at = 0;
    std::string attribute;
    if (by_attr) {
      if (args.positional.empty() || !args.positional[0].is_string()) {
        return std::unexpected(r.error(ErrorKind::missing_argument, fmt::format("filter `{}` needs an attribute", name)));
      }
      attribute = args.positional[0].as_string();
      at = 1;
    }
    std::string test;
    if (args.positional.size() > at) {
      if (!args.positional[at].is_string()) return fail("test name must be a string");
      test = args.positional[at].as_string();
    }
    Args rest{{args.positional.begin() + static_cast<std::ptrdiff_t>(std::min(at + 1, args.positional.size())),
               args.positional.end()},
              args.keyword};
    for (const auto& item : **items) {
      Value x = by_attr ? attribute_path(item, attribute) : item;
      bool pass;
      if (test.empty()) {
        pass = x.truthy();
      } else {
        std::expected<bool, Error> t;
        if (const Test* custom = r.env().find_test(test)) {
          t = (*custom)(x, rest);
        } else {
          bool known = false;
          t = apply_builtin_test(r, test, x, rest, known);
          if (!known) return std::unexpected(r.error(ErrorKind::unknown_test, fmt::format("test `{}` is unknown", test)));
        }
        if (!t) return std::unexpected(t.error());
        pass = *t;
      }
      if (pass == keep_when) out.push_back(item);
    }
    return Value(std::move(out));
  }
  if (name == "batch") {
    CHECK("linecount", "fill_with");
    auto size = arg_int(r, args, 0, "linecount", 1);
    if (!size) return std::unexpected(size.error());
    if (*size <= 0) return fail("batch size must be positive");
    const Value* fill = arg_at(args, 1, "fill_with");
    auto items = r.iterate(v);
    if (!items) return std::unexpected(items.error());
    List out;
    List cur;
    for (const auto& item : **items) {
      cur.push_back(item);
      if (static_cast<std::int64_t>(cur.size()) == *size) {
        out.push_back(Value(std::move(cur)));
        cur = List{};
      }
    }
    if (!cur.empty()) {
      if (fill) {
        const auto missing = static_cast<std::uint64_t>(*size) - cur.size();
        if (auto ok = r.check_room(missing > SIZE_MAX / sizeof(Value) ? SIZE_MAX : missing * sizeof(Value)); !ok) {
          return std::unexpected(ok.error());
        }
        while (static_cast<std::int64_t>(cur.size()) < *size) cur.push_back(*fill);
      }
      out.push_back(Value(std::move(cur)));
    }
    return Value(std::move(out));
  }
  if (name == "tojson") {
    CHECK("indent");
    auto indent = arg_int(r, args, 0, "indent", -1);
    if (!indent) return std::unexpected(indent.error());
    std::string out;
    to_json(v, out, static_cast<int>(std::clamp<std::int64_t>(*indent, -1, 64)), 0);
    return Value(std::move(out));
  }
#undef CHECK
  found = false;
  return Value();
}

std::expected<bool, Error> apply_builtin_test(Renderer& r, std::string_view name, const Value& v, const Args& args,
                                              bool& found) {
  found = true;
  auto check = [&](std::size_t n) -> std::expected<void, Error> {
    if (auto ok = check_args(r, args, {"value", "num", "seq", "other"}, fmt::format("test `{}`", name)); !ok) return ok;
    if (args.positional.size() + args.keyword.size() > n) {
      return std::unexpected(r.error(ErrorKind::too_many_arguments, fmt::format("too many arguments for test `{}`", name)));
    }
    return {};
  };
  auto other = [&]() -> std::expected<Value, Error> {
    if (auto ok = check(1); !ok) return std::unexpected(ok.error());
    if (args.positional.empty() && args.keyword.empty()) {
      return std::unexpected(r.error(ErrorKind::missing_argument, fmt::format("test `{}` needs an argument", name)));
    }
    return args.positional.empty() ? args.keyword[0].second : args.positional[0];
  };
  if (name == "defined" || name == "undefined" || name == "none" || name == "boolean" || name == "true" ||
      name == "false" || name == "integer" || name == "float" || name == "number" || name == "string" ||
      name == "mapping" || name == "sequence" || name == "iterable" || name == "callable" || name == "lower" ||
      name == "upper" || name == "even" || name == "odd" || name == "escaped") {
    if (auto ok = check(0); !ok) return std::unexpected(ok.error());
    if (name == "defined") return !v.is_undefined();
    if (name == "undefined") return v.is_undefined();
    if (name == "none") return v.is_none();
    if (name == "boolean") return v.is_bool();
    if (name == "true") return v.is_bool() && v.as_bool();
    if (name == "false") return v.is_bool() && !v.as_bool();
    if (name == "integer") return v.is_int();
    if (name == "float") return v.is_float();
    if (name == "number") return v.is_number() || v.is_bool();
    if (name == "string") return v.is_string();
    if (name == "mapping") return v.is_map();
    // Jinja's lenient undefined has a length and items; its strict one fails the check
    if (name == "sequence") return v.is_string() || v.is_list() || v.is_map() || (v.is_undefined() && !r.strict());
    if (name == "iterable") {
      if (auto ok = r.check_defined(v); !ok) return std::unexpected(ok.error());
      return v.is_string() || v.is_list() || v.is_map() || v.is_undefined();
    }
    if (name == "callable") return v.is_callable();
    if (name == "escaped") return false;
    if (name == "lower" || name == "upper") {
      if (auto ok = r.check_defined(v); !ok) return std::unexpected(ok.error());
      std::string s = text_of(v);
      bool cased = false;
      for (char c : s) {
        if (std::isalpha(static_cast<unsigned char>(c))) {
          cased = true;
          if (name == "lower" ? std::isupper(static_cast<unsigned char>(c)) : std::islower(static_cast<unsigned char>(c))) return false;
        }
      }
      return cased;
    }
    if (auto ok = r.check_defined(v); !ok) return std::unexpected(ok.error());
    if (!v.is_int() && !v.is_bool()) {
      if (v.is_float()) return name == "even" ? std::fmod(v.as_float(), 2.0) == 0 : std::fabs(std::fmod(v.as_float(), 2.0)) == 1;
      return std::unexpected(r.error(ErrorKind::invalid_operation, fmt::format("test `{}` needs a number", name)));
    }
    std::int64_t i = v.is_bool() ? v.as_bool() : v.as_int();
    return (i % 2 == 0) == (name == "even");
  }
  if (name == "divisibleby") {
    auto o = other();
    if (!o) return std::unexpected(o.error());
    if (!v.is_int() || !o->is_int()) return std::unexpected(r.error(ErrorKind::invalid_operation, "divisibleby needs integers"));
    if (o->as_int() == 0) return std::unexpected(r.error(ErrorKind::invalid_operation, "division by zero"));
    return v.as_int() % o->as_int() == 0;
  }
  if (name == "eq" || name == "equalto" || name == "==" || name == "ne" || name == "!=") {
    auto o = other();
    if (!o) return std::unexpected(o.error());
    return (v == *o) == (name == "eq" || name == "equalto" || name == "==");
  }
  if (name == "lt" || name == "lessthan" || name == "le" || name == "gt" || name == "greaterthan" || name == "ge") {
    auto o = other();
    if (!o) return std::unexpected(o.error());
    auto c = compare_values(r, v, *o);
    if (!c) return std::unexpected(c.error());
    if (name == "lt" || name == "lessthan") return *c < 0;
    if (name == "le") return *c <= 0;
    if (name == "gt" || name == "greaterthan") return *c > 0;
    return *c >= 0;
  }
  if (name == "in") {
    auto o = other();
    if (!o) return std::unexpected(o.error());
    return contains(r, *o, v);
  }
  if (name == "sameas") {
    auto o = other();
    if (!o) return std::unexpected(o.error());
    if (v.storage().index() != o->storage().index()) return false;
    if (v.is_none() || v.is_bool()) return v == *o;
    return false;
  }
  found = false;
  return false;
}

bool is_global_function(std::string_view name) { return name == "range" || name == "dict"; }

std::expected<Value, Error> call_global(Renderer& r, std::string_view name, const Args& args, bool& found) {
  found = true;
  if (name == "range") {
    if (!args.keyword.empty() || args.positional.empty() || args.positional.size() > 3) {
      return std::unexpected(r.error(ErrorKind::invalid_operation, "range takes one to three integers"));
    }
    std::int64_t p[3] = {0, 0, 1};
    for (std::size_t i = 0; i < args.positional.size(); ++i) {
      if (!args.positional[i].is_int()) return std::unexpected(r.error(ErrorKind::invalid_operation, "range takes integers"));
    }
    if (args.positional.size() == 1) {
      p[1] = args.positional[0].as_int();
    } else {
      p[0] = args.positional[0].as_int();
      p[1] = args.positional[1].as_int();
      if (args.positional.size() == 3) p[2] = args.positional[2].as_int();
    }
    if (p[2] == 0) return std::unexpected(r.error(ErrorKind::invalid_operation, "range step cannot be zero"));
    // the element count, in unsigned arithmetic so that extreme bounds cannot overflow
    const bool up = p[2] > 0;
    const bool empty = up ? p[1] <= p[0] : p[1] >= p[0];
    const std::uint64_t span = empty ? 0 : (up ? static_cast<std::uint64_t>(p[1]) - static_cast<std::uint64_t>(p[0])
                                               : static_cast<std::uint64_t>(p[0]) - static_cast<std::uint64_t>(p[1]));
    const std::uint64_t step = up ? static_cast<std::uint64_t>(p[2]) : 0 - static_cast<std::uint64_t>(p[2]);
    const std::uint64_t count = span / step + (span % step != 0);
    if (count > static_cast<std::uint64_t>(r.options().limits.max_range)) {
      return std::unexpected(r.error(ErrorKind::limit, fmt::format("range has more than {} elements", r.options().limits.max_range)));
    }
    List out;
    out.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) out.emplace_back(p[0] + static_cast<std::int64_t>(i) * p[2]);
    return Value(std::move(out));
  }
  if (name == "dict") {
    if (!args.positional.empty()) return std::unexpected(r.error(ErrorKind::invalid_operation, "dict takes keyword arguments"));
    Map m;
    for (const auto& [k, v] : args.keyword) m.set(k, v);
    return Value(std::move(m));
  }
  found = false;
  return Value();
}

}  // namespace template_engine
