// Lexer and recursive-descent parser of the template syntax.
#include "ast.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstring>

namespace template_engine::ast {
namespace {

enum class Tok { data, var_begin, var_end, block_begin, block_end, name, string, integer, floating, op, eof };

// A token is a view of the source (which outlives the parse); literals become values only when the
// parser takes them, so that a long source costs a few words per token.
struct Token {
  Tok type;
  std::string_view text;  // names and operators; data; literals as written (a text with its quotes)
  std::size_t line;
};

// The digits of a number literal without its `_` separators.
std::string number_digits(std::string_view literal) {
  std::string digits;
  for (char ch : literal) {
    if (ch != '_') digits += ch;
  }
  return digits;
}

// A text literal's value: the text between the quotes with its escapes replaced.
std::string string_value(std::string_view literal) {
  std::string out;
  std::string_view inner = literal.substr(1, literal.size() - 2);
  for (std::size_t n = 0; n < inner.size();) {
    char c = inner[n];
    if (c == '\\' && n + 1 < inner.size()) {
      char e = inner[n + 1];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        case '\'': out += '\''; break;
        case '"': out += '"'; break;
        case '0': out += '\0'; break;
        default: out += '\\'; out += e; break;
      }
      n += 2;
      continue;
    }
    out += c;
    ++n;
  }
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

Error syntax_error(std::string detail, const std::string& name, std::size_t line) {
  return Error{ErrorKind::syntax, std::move(detail), name, line};
}

class Lexer {
 public:
  Lexer(std::string_view src, std::string name) : src_(src), name_(std::move(name)) {}

  std::expected<std::vector<Token>, Error> run() {
    std::size_t pos = 0;
    bool trim_next = false;
    while (pos < src_.size()) {
      std::size_t open = find_open(pos);
      std::string_view data = src_.substr(pos, open == std::string_view::npos ? std::string_view::npos : open - pos);
      if (trim_next) {
        std::size_t k = 0;
        while (k < data.size() && is_space(data[k])) ++k;
        count_lines(data.substr(0, k));
        data.remove_prefix(k);
        trim_next = false;
      }
      if (open == std::string_view::npos) {
        push_data(data);
        break;
      }
      char kind = src_[open + 1];
      bool trim_before = open + 2 < src_.size() && src_[open + 2] == '-';
      if (trim_before) {
        std::size_t end = data.size();
        while (end > 0 && is_space(data[end - 1])) --end;
        push_data(data.substr(0, end));
        count_lines(data.substr(end));
      } else {
        push_data(data);
      }
      pos = open + 2 + (trim_before ? 1 : 0);
      if (kind == '#') {
        std::size_t close = src_.find("#}", pos);
        if (close == std::string_view::npos) return std::unexpected(syntax_error("unexpected end of comment", name_, line_));
        trim_next = close > pos && src_[close - 1] == '-';
        count_lines(src_.substr(pos, close + 2 - pos));
        pos = close + 2;
        continue;
      }
      if (kind == '%' && is_raw(pos)) {
        auto raw = lex_raw(pos, trim_next);
        if (!raw) return std::unexpected(raw.error());
        continue;
      }
      tokens_.push_back({kind == '{' ? Tok::var_begin : Tok::block_begin, "", line_});
      auto inner = lex_inside(pos, kind == '{' ? '}' : '%', trim_next);
      if (!inner) return std::unexpected(inner.error());
    }
    tokens_.push_back({Tok::eof, "", line_});
    return std::move(tokens_);
  }

 private:
  std::size_t find_open(std::size_t from) const {
    for (std::size_t i = src_.find('{', from); i != std::string_view::npos; i = src_.find('{', i + 1)) {
      if (i + 1 < src_.size() && (src_[i + 1] == '{' || src_[i + 1] == '%' || src_[i + 1] == '#')) return i;
    }
    return std::string_view::npos;
  }
  void count_lines(std::string_view s) {
    for (char c : s) line_ += c == '\n';
  }
  void push_data(std::string_view data) {
    if (data.empty()) return;
    tokens_.push_back({Tok::data, data, line_});
    count_lines(data);
  }
  static std::string_view skip_ws(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    return s;
  }
  bool is_raw(std::size_t pos) const {
    auto rest = skip_ws(src_.substr(pos));
    if (!rest.starts_with("raw")) return false;
    rest = skip_ws(rest.substr(3));
    if (rest.starts_with("-")) rest.remove_prefix(1);
    return rest.starts_with("%}");
  }
  // {% raw %}...{% endraw %}: the text between is data as written.
  std::expected<void, Error> lex_raw(std::size_t& pos, bool& trim_next) {
    std::size_t close = src_.find("%}", pos);
    bool trim_after_open = src_[close - 1] == '-';
    count_lines(src_.substr(pos, close + 2 - pos));
    std::size_t body = close + 2;
    for (std::size_t i = src_.find("{%", body); i != std::string_view::npos; i = src_.find("{%", i + 2)) {
      std::size_t j = i + 2;
      bool trim_before_end = j < src_.size() && src_[j] == '-';
      if (trim_before_end) ++j;
      auto rest = skip_ws(src_.substr(j));
      if (!rest.starts_with("endraw")) continue;
      rest = skip_ws(rest.substr(6));
      bool trim_after = rest.starts_with("-");
      if (trim_after) rest.remove_prefix(1);
      if (!rest.starts_with("%}")) continue;
      std::string_view text = src_.substr(body, i - body);
      if (trim_after_open) {
        while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
      }
      if (trim_before_end) {
        while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
      }
      push_data(text);
      std::size_t end = static_cast<std::size_t>(rest.data() - src_.data()) + 2;
      count_lines(src_.substr(i, end - i));
      pos = end;
      trim_next = trim_after;
      return {};
    }
    return std::unexpected(syntax_error("unexpected end of raw block", name_, line_));
  }

  std::expected<void, Error> lex_inside(std::size_t& pos, char closer, bool& trim_next) {
    std::size_t depth = 0;  // brackets open, so that "}}" inside a dict literal does not end the tag
    while (true) {
      while (pos < src_.size() && is_space(src_[pos])) {
        line_ += src_[pos] == '\n';
        ++pos;
      }
      if (pos >= src_.size()) {
        return std::unexpected(syntax_error(
            closer == '}' ? "unexpected end of input, expected end of variable block"
                          : "unexpected end of input, expected end of block",
            name_, line_));
      }
      std::string_view rest = src_.substr(pos);
      bool trimmed = rest.size() >= 3 && rest[0] == '-' && rest[1] == closer && rest[2] == '}';
      if (depth == 0 && (trimmed || (rest.size() >= 2 && rest[0] == closer && rest[1] == '}'))) {
        tokens_.push_back({closer == '}' ? Tok::var_end : Tok::block_end, "", line_});
        pos += trimmed ? 3 : 2;
        trim_next = trimmed;
        return {};
      }
      char c = rest[0];
      if (is_name_start(c)) {
        std::size_t n = 1;
        while (n < rest.size() && is_name_char(rest[n])) ++n;
        tokens_.push_back({Tok::name, rest.substr(0, n), line_});
        pos += n;
      } else if (std::isdigit(static_cast<unsigned char>(c))) {
        auto number = lex_number(rest);
        if (!number) return std::unexpected(number.error());
        pos += *number;
      } else if (c == '"' || c == '\'') {
        auto str = lex_string(rest);
        if (!str) return std::unexpected(str.error());
        pos += *str;
      } else {
        static constexpr std::string_view ops3[] = {"//", "**", "==", "!=", "<=", ">="};
        std::string_view op = rest.substr(0, 1);
        for (auto candidate : ops3) {
          if (rest.starts_with(candidate)) op = rest.substr(0, candidate.size());
        }
        if (op.size() == 1 && !std::strchr("+-*/%~|.,:()[]{}=<>!", c)) {
          return std::unexpected(syntax_error(fmt::format("unexpected character `{}`", c), name_, line_));
        }
        if (op == "(" || op == "[" || op == "{") ++depth;
        if ((op == ")" || op == "]" || op == "}") && depth > 0) --depth;
        tokens_.push_back({Tok::op, op, line_});
        pos += op.size();
      }
    }
  }

  std::expected<std::size_t, Error> lex_number(std::string_view rest) {
    std::size_t n = 0;
    bool is_float = false;
    auto digits = [&] {
      while (n < rest.size() && (std::isdigit(static_cast<unsigned char>(rest[n])) || rest[n] == '_')) ++n;
    };
    digits();
    if (n + 1 < rest.size() && rest[n] == '.' && std::isdigit(static_cast<unsigned char>(rest[n + 1]))) {
      is_float = true;
      ++n;
      digits();
    }
    if (n < rest.size() && (rest[n] == 'e' || rest[n] == 'E')) {
      std::size_t k = n + 1;
      if (k < rest.size() && (rest[k] == '+' || rest[k] == '-')) ++k;
      if (k < rest.size() && std::isdigit(static_cast<unsigned char>(rest[k]))) {
        is_float = true;
        n = k;
        digits();
      }
    }
    if (!is_float) {
      const std::string text = number_digits(rest.substr(0, n));
      std::int64_t v = 0;
      auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      if (ec != std::errc()) return std::unexpected(syntax_error("integer literal too large", name_, line_));
    }
    tokens_.push_back({is_float ? Tok::floating : Tok::integer, rest.substr(0, n), line_});
    return n;
  }

  std::expected<std::size_t, Error> lex_string(std::string_view rest) {
    char quote = rest[0];
    std::size_t n = 1;
    std::size_t start_line = line_;
    while (n < rest.size() && rest[n] != quote) {
      char c = rest[n];
      if (c == '\n') ++line_;
      n += c == '\\' && n + 1 < rest.size() ? 2 : 1;
    }
    if (n >= rest.size()) return std::unexpected(syntax_error("unexpected end of string", name_, start_line));
    tokens_.push_back({Tok::string, rest.substr(0, n + 1), start_line});
    return n + 1;
  }

  std::string_view src_;
  std::string name_;
  std::size_t line_ = 1;
  std::vector<Token> tokens_;
};

class Parser {
 public:
  Parser(std::vector<Token> tokens, std::string name, const Limits& limits)
      : toks_(std::move(tokens)), name_(std::move(name)), limits_(limits) {}

  std::expected<std::shared_ptr<Module>, Error> run() {
    auto module = std::make_shared<Module>();
    module->name = name_;
    module_ = module.get();
    auto body = parse_body({});
    if (!body) return std::unexpected(body.error());
    if (!failed_.detail.empty()) return std::unexpected(failed_);
    module->body = std::move(body->first);
    return module;
  }

 private:
  using BodyEnd = std::pair<Body, std::string>;  // the body and the keyword that ended it

  const Token& peek(std::size_t ahead = 0) const { return toks_[std::min(pos_ + ahead, toks_.size() - 1)]; }
  const Token& next() { return toks_[pos_ < toks_.size() - 1 ? pos_++ : pos_]; }
  bool at_op(std::string_view op) const { return peek().type == Tok::op && peek().text == op; }
  bool at_name(std::string_view n) const { return peek().type == Tok::name && peek().text == n; }

  Error error_here(std::string detail) const { return syntax_error(std::move(detail), name_, peek().line); }
  std::string describe(const Token& t) const {
    switch (t.type) {
      case Tok::eof: return "end of input";
      case Tok::var_end: return "end of variable block";
      case Tok::block_end: return "end of block";
      case Tok::data: return "template data";
      case Tok::var_begin: return "start of variable block";
      case Tok::block_begin: return "start of block";
      case Tok::string: return "string";
      case Tok::integer: return "integer";
      case Tok::floating: return "float";
      default: return "`" + std::string(t.text) + "`";
    }
  }
  Error unexpected(std::string_view expected) const {
    return error_here(fmt::format("unexpected {}, expected {}", describe(peek()), expected));
  }
  std::expected<void, Error> expect_op(std::string_view op) {
    if (!at_op(op)) return std::unexpected(unexpected(fmt::format("`{}`", op)));
    next();
    return {};
  }
  std::expected<std::string, Error> expect_name() {
    if (peek().type != Tok::name) return std::unexpected(unexpected("identifier"));
    return std::string(next().text);
  }
  std::expected<void, Error> expect_block_end() {
    if (peek().type != Tok::block_end) return std::unexpected(unexpected("end of block"));
    next();
    return {};
  }

  struct DepthGuard {
    Parser& p;
    explicit DepthGuard(Parser& parser) : p(parser) { ++p.depth_; }
    ~DepthGuard() { --p.depth_; }
  };
  bool too_deep() const { return depth_ > limits_.max_nesting; }
  Error nesting_error() const {
    return Error{ErrorKind::limit, fmt::format("nesting deeper than {} levels", limits_.max_nesting), name_, peek().line};
  }

  // Statements up to one of `enders` (block keywords), which is consumed with its name only.
  std::expected<BodyEnd, Error> parse_body(std::initializer_list<std::string_view> enders) {
    DepthGuard guard(*this);
    if (too_deep()) return std::unexpected(nesting_error());
    Body body;
    while (true) {
      const Token& t = peek();
      if (t.type == Tok::eof) {
        if (enders.size() == 0) return BodyEnd{std::move(body), ""};
        std::string list;
        for (auto e : enders) list += (list.empty() ? "`" : " or `") + std::string(e) + "`";
        return std::unexpected(error_here(fmt::format("unexpected end of input, expected {}", list)));
      }
      if (t.type == Tok::data) {
        auto stmt = std::make_unique<Stmt>();
        stmt->kind = Stmt::Kind::data;
        stmt->line = t.line;
        stmt->text = t.text;
        next();
        body.push_back(std::move(stmt));
        continue;
      }
      if (t.type == Tok::var_begin) {
        next();
        auto stmt = std::make_unique<Stmt>();
        stmt->kind = Stmt::Kind::output;
        stmt->line = t.line;
        auto e = parse_tuple_or_expr();
        if (!e) return std::unexpected(e.error());
        stmt->expr = std::move(*e);
        if (peek().type != Tok::var_end) return std::unexpected(unexpected("end of variable block"));
        next();
        body.push_back(std::move(stmt));
        continue;
      }
      if (t.type != Tok::block_begin) return std::unexpected(unexpected("statement"));
      next();
      if (peek().type != Tok::name) return std::unexpected(unexpected("statement"));
      std::string keyword(peek().text);
      for (auto e : enders) {
        if (keyword == e) {
          next();
          return BodyEnd{std::move(body), keyword};
        }
      }
      auto stmt = parse_statement();
      if (!stmt) return std::unexpected(stmt.error());
      body.push_back(std::move(*stmt));
    }
  }

  std::expected<std::unique_ptr<Stmt>, Error> parse_statement() {
    const Token& t = next();
    auto stmt = std::make_unique<Stmt>();
    stmt->line = t.line;
    const std::string kw(t.text);
    if (kw == "if") return parse_if(std::move(stmt));
    if (kw == "for") return parse_for(std::move(stmt));
    if (kw == "set") return parse_set(std::move(stmt));
    if (kw == "macro") return parse_macro(std::move(stmt));
    if (kw == "import") return parse_import(std::move(stmt));
    if (kw == "from") return parse_from(std::move(stmt));
    if (kw == "include") return parse_include(std::move(stmt));
    if (kw == "extends") return parse_extends(std::move(stmt));
    if (kw == "block") return parse_block(std::move(stmt));
    if (kw == "with") return parse_with(std::move(stmt));
    return std::unexpected(syntax_error(fmt::format("unknown statement `{}`", kw), name_, t.line));
  }

  std::expected<std::unique_ptr<Stmt>, Error> parse_if(std::unique_ptr<Stmt> stmt) {
    stmt->kind = Stmt::Kind::if_;
    while (true) {
      auto cond = parse_expr();
      if (!cond) return std::unexpected(cond.error());
      if (auto e = expect_block_end(); !e) return std::unexpected(e.error());
      auto body = parse_body({"elif", "else", "endif"});
      if (!body) return std::unexpected(body.error());
      stmt->branches.emplace_back(std::move(*cond), std::move(body->first));
      if (body->second == "elif") continue;
      if (body->second == "else") {
        if (auto e = expect_block_end(); !e) return std::unexpected(e.error());
        auto rest = parse_body({"endif"});
        if (!rest) return std::unexpected(rest.error());
        stmt->else_body = std::move(rest->first);
      }
      break;
    }
    if (auto e = expect_block_end(); !e) return std::unexpected(e.error());
    return stmt;
  }

  std::expected<std::vector<std::string>, Error> parse_targets() {
    std::vector<std::string> targets;
    bool paren = at_op("(");
    if (paren) next();
    while (true) {
      auto name = expect_name();
      if (!name) return std::unexpected(name.error());
      targets.push_back(std::move(*name));
      if (!at_op(",")) break;
      next();
      if (peek().type != Tok::name) break;
    }
    if (paren) {
      if (auto e = expect_op(")"); !e) return std::unexpected(e.error());
    }
    return targets;
  }

  std::expected<std::unique_ptr<Stmt>, Error> parse_for(std::unique_ptr<Stmt> stmt) {
    stmt->kind = Stmt::Kind::for_;
    auto targets = parse_targets();
    if (!targets) return std::unexpected(targets.error());
    stmt->targets = std::move(*targets);
    if (!at_name("in")) return std::unexpected(unexpected("`in`"));
    next();
    auto iter = parse_tuple_or_expr(/*with_cond=*/false);
    if (!iter) return std::unexpected(iter.error());
    stmt->expr = std::move(*iter);
    if (at_name("if")) {
      next();
      auto cond = parse_expr();
      if (!cond) return std::unexpected(cond.error());
      stmt->cond = std::move(*cond);
    }
    if (auto e = expect_block_end(); !e) return std::unexpected(e.error());
    auto body = parse_body({"else", "endfor"});
    if (!body) return std::unexpected(body.error());
    stmt->body = std::move(body->first);
    if (body->second == "else") {
      if (auto e = expect_block_end(); !e) return std::unexpected(e.error());
      auto rest = parse_body({"endfor"});
      if (!rest) return std::unexpected(rest.error());
      stmt->else_body = std::move(rest->first);
    }
    if (auto e = expect_block_end(); !e) return std::unexpected(e.error());
    return stmt;
  }

  std::expected<std::unique_ptr<Stmt>, Error> parse_set(std::unique_ptr<Stmt> stmt) {
    auto targets = parse_targets();
    if (!targets) return std::unexpected(targets.error());
    if (peek().type == Tok::block_end && targets->size() == 1) {
      stmt->kind = Stmt::Kind::set_block;
      stmt->text = (*targets)[0];
      next();
      auto body = parse_body({"endset"});
      if (!body) return std::unexpected(body.error());
      stmt->body = std::move(body->first);
      if (auto e = expect_block_end(); !e) return std::unexpected(e.error());
      return stmt;
    }
    stmt->kind = Stmt::Kind::set;
    stmt->targets = std::move(*targets);
    if (auto e = expect_op("="); !e) return std::unexpected(e.error());
    auto value = parse_tuple_or_expr();
    if (!value) return std::unexpected(value.error());
    stmt->expr = std::move(*value);
    if (auto e = expect_block_end(); !e) return std::unexpected(e.error());
    return stmt;
  }

  std::expected<std::unique_ptr<Stmt>, Error> parse_macro(std::unique_ptr<Stmt> stmt) {
    stmt->kind = Stmt::Kind::macro;
    auto name = expect_name();
    if (!name) return std::unexpected(name.error());
    stmt->text = std::move(*name);
    if (auto e = expect_op("("); !e) return std::unexpected(e.error());
    while (!at_op(")")) {
      auto param = expect_name();
      if (!param) return std::unexpected(param.error());
      Param p{std::move(*param), nullptr};
      if (at_op("=")) {
        next();
        auto def = parse_expr();
        if (!def) return std::unexpected(def.error());
        p.default_value = std::move(*def);
      } else if (!stmt->params.empty() && stmt->params.back().default_value) {
        return std::unexpected(error_here("non-default argument follows default argument"));
      }
      stmt->params.push_back(std::move(p));
      if (!at_op(",")) break;
      next();
    }
    if (auto e = expect_op(")"); !e) return std::unexpected(e.error());
    if (auto e = expect_block_end(); !e) return std::unexpected(e.error());
    auto body = parse_body({"endmacro"});
    if (!body) return std::unexpected(body.error());
    stmt->body = std::move(body->first);
    if (peek().type == Tok::name) next();
    if (auto e = expect_block_end(); !e) return std::unexpected(e.error());
    return stmt;
  }

  void parse_context_modifier(Stmt& stmt) {
    if ((at_name("with") || at_name("without")) && peek(1).type == Tok::name && peek(1).text == "context") {
      stmt.with_context = next().text == "with";
      next();
    }
  }

  std::expected<std::unique_ptr<Stmt>, Error> parse_import(std::unique_ptr<Stmt> stmt) {
    stmt->kind = Stmt::Kind::import;
    auto name = parse_expr();
    if (!name) return std::unexpected(name.error());
    stmt->expr = std::move(*name);
    if (!at_name("as")) return std::unexpected(unexpected("`as`"));
    next();
    auto alias = expect_name();
    if (!alias) return std::unexpected(alias.error());
    stmt->text = std::move(*alias);
    parse_context_modifier(*stmt);
    if (auto e = expect_block_end(); !e) return std::unexpected(e.error());
    return stmt;
  }

  std::expected<std::unique_ptr<Stmt>, Error> parse_from(std::unique_ptr<Stmt> stmt) {
    stmt->kind = Stmt::Kind::from_import;
    auto name = parse_expr();
    if (!name) return std::unexpected(name.error());
    stmt->expr = std::move(*name);
    if (!at_name("import")) return std::unexpected(unexpected("`import`"));
    next();
    while (peek().type == Tok::name) {
      if ((at_name("with") || at_name("without")) && peek(1).type == Tok::name && peek(1).text == "context") break;
      std::string imported(next().text);
      std::string alias = imported;
      if (at_name("as")) {
        next();
        auto a = expect_name();
        if (!a) return std::unexpected(a.error());
        alias = std::move(*a);
      }
      stmt->names.emplace_back(std::move(imported), std::move(alias));
      if (!at_op(",")) break;
      next();
    }
    if (stmt->names.empty()) return std::unexpected(unexpected("identifier"));
    parse_context_modifier(*stmt);
    if (auto e = expect_block_end(); !e) return std::unexpected(e.error());
    return stmt;
  }

  std::expected<std::unique_ptr<Stmt>, Error> parse_include(std::unique_ptr<Stmt> stmt) {
    stmt->kind = Stmt::Kind::include;
    auto name = parse_expr();
    if (!name) return std::unexpected(name.error());
    stmt->expr = std::move(*name);
    if (at_name("ignore") && peek(1).type == Tok::name && peek(1).text == "missing") {
      next();
      next();
      stmt->ignore_missing = true;
    }
    stmt->with_context = true;
    parse_context_modifier(*stmt);
    if (auto e = expect_block_end(); !e) return std::unexpected(e.error());
    return stmt;
  }

  std::expected<std::unique_ptr<Stmt>, Error> parse_extends(std::unique_ptr<Stmt> stmt) {
    stmt->kind = Stmt::Kind::extends;
    auto name = parse_expr();
    if (!name) return std::unexpected(name.error());
    stmt->expr = std::move(*name);
    module_->extends = true;
    if (auto e = expect_block_end(); !e) return std::unexpected(e.error());
    return stmt;
  }

  std::expected<std::unique_ptr<Stmt>, Error> parse_block(std::unique_ptr<Stmt> stmt) {
    stmt->kind = Stmt::Kind::block;
    auto name = expect_name();
    if (!name) return std::unexpected(name.error());
    stmt->text = std::move(*name);
    if (at_name("scoped")) next();
    if (auto e = expect_block_end(); !e) return std::unexpected(e.error());
    auto body = parse_body({"endblock"});
    if (!body) return std::unexpected(body.error());
    stmt->body = std::move(body->first);
    if (peek().type == Tok::name) next();
    if (auto e = expect_block_end(); !e) return std::unexpected(e.error());
    if (module_->blocks.contains(stmt->text)) {
      return std::unexpected(syntax_error(fmt::format("block `{}` defined twice", stmt->text), name_, stmt->line));
    }
    module_->blocks[stmt->text] = stmt.get();
    return stmt;
  }

  std::expected<std::unique_ptr<Stmt>, Error> parse_with(std::unique_ptr<Stmt> stmt) {
    stmt->kind = Stmt::Kind::with;
    while (peek().type == Tok::name) {
      std::string name(next().text);
      if (auto e = expect_op("="); !e) return std::unexpected(e.error());
      auto value = parse_expr();
      if (!value) return std::unexpected(value.error());
      stmt->params.push_back({std::move(name), std::move(*value)});
      if (!at_op(",")) break;
      next();
    }
    if (auto e = expect_block_end(); !e) return std::unexpected(e.error());
    auto body = parse_body({"endwith"});
    if (!body) return std::unexpected(body.error());
    stmt->body = std::move(body->first);
    if (auto e = expect_block_end(); !e) return std::unexpected(e.error());
    return stmt;
  }

  // ---- expressions ----

  // An integer or float token's value (the lexer has checked that an integer fits).
  static Value literal_number(const Token& t) {
    const std::string digits = number_digits(t.text);
    if (t.type == Tok::floating) return Value(std::strtod(digits.c_str(), nullptr));
    std::int64_t v = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), v);
    return Value(v);
  }

  ExprPtr make(Expr::Kind kind, std::size_t line) {
    auto e = std::make_unique<Expr>();
    e->kind = kind;
    e->line = line;
    return e;
  }

  // A node is sealed once its kids are in place. Chains (`a.b.c`, `x|f|g`, `1+1+1`, `a and b and c`) build
  // trees as tall as they are long without nesting any bracket, so the tree's height counts against the
  // nesting limit here, as the parser builds it: rendering, walking and freeing a tree then stay within
  // the stack whatever the template.
  std::expected<ExprPtr, Error> seal(ExprPtr node) {
    std::size_t tallest = 0;
    for (const auto& kid : node->kids) {
      if (kid) tallest = std::max(tallest, kid->height);
    }
    node->height = tallest + 1;
    if (node->height > limits_.max_nesting) return std::unexpected(nesting_error());
    return node;
  }

  // A bare tuple "a, b" is a list.
  std::expected<ExprPtr, Error> parse_tuple_or_expr(bool with_cond = true) {
    std::size_t line = peek().line;
    auto first = with_cond ? parse_expr() : parse_or();
    if (!first) return first;
    if (!at_op(",")) return first;
    auto list = make(Expr::Kind::list, line);
    list->kids.push_back(std::move(*first));
    while (at_op(",")) {
      next();
      if (peek().type == Tok::var_end || peek().type == Tok::block_end) break;
      auto item = with_cond ? parse_expr() : parse_or();
      if (!item) return item;
      list->kids.push_back(std::move(*item));
    }
    return seal(std::move(list));
  }

  std::expected<ExprPtr, Error> parse_expr() {
    DepthGuard guard(*this);
    if (too_deep()) return std::unexpected(nesting_error());
    std::size_t line = peek().line;
    auto value = parse_or();
    if (!value) return value;
    while (at_name("if")) {
      next();
      auto cond = parse_or();
      if (!cond) return cond;
      ExprPtr otherwise;
      if (at_name("else")) {
        next();
        auto e = parse_expr();
        if (!e) return e;
        otherwise = std::move(*e);
      }
      auto node = make(Expr::Kind::cond, line);
      node->kids.push_back(std::move(*cond));
      node->kids.push_back(std::move(*value));
      node->kids.push_back(std::move(otherwise));
      value = seal(std::move(node));
      if (!value) return value;
    }
    return value;
  }

  std::expected<ExprPtr, Error> parse_or() {
    auto left = parse_and();
    if (!left) return left;
    while (at_name("or")) {
      std::size_t line = next().line;
      auto right = parse_and();
      if (!right) return right;
      auto node = make(Expr::Kind::or_, line);
      node->kids.push_back(std::move(*left));
      node->kids.push_back(std::move(*right));
      left = seal(std::move(node));
      if (!left) return left;
    }
    return left;
  }

  std::expected<ExprPtr, Error> parse_and() {
    auto left = parse_not();
    if (!left) return left;
    while (at_name("and")) {
      std::size_t line = next().line;
      auto right = parse_not();
      if (!right) return right;
      auto node = make(Expr::Kind::and_, line);
      node->kids.push_back(std::move(*left));
      node->kids.push_back(std::move(*right));
      left = seal(std::move(node));
      if (!left) return left;
    }
    return left;
  }

  std::expected<ExprPtr, Error> parse_not() {
    if (at_name("not")) {
      DepthGuard guard(*this);
      if (too_deep()) return std::unexpected(nesting_error());
      std::size_t line = next().line;
      auto inner = parse_not();
      if (!inner) return inner;
      auto node = make(Expr::Kind::not_, line);
      node->kids.push_back(std::move(*inner));
      return seal(std::move(node));
    }
    return parse_compare();
  }

  std::expected<ExprPtr, Error> parse_compare() {
    std::size_t line = peek().line;
    auto first = parse_math1();
    if (!first) return first;
    ExprPtr node;
    while (true) {
      std::string op;
      if (peek().type == Tok::op &&
          (peek().text == "==" || peek().text == "!=" || peek().text == "<" || peek().text == ">" ||
           peek().text == "<=" || peek().text == ">=")) {
        op = next().text;
      } else if (at_name("in")) {
        next();
        op = "in";
      } else if (at_name("not") && peek(1).type == Tok::name && peek(1).text == "in") {
        next();
        next();
        op = "notin";
      } else {
        break;
      }
      if (!node) {
        node = make(Expr::Kind::compare, line);
        node->kids.push_back(std::move(*first));
      }
      auto right = parse_math1();
      if (!right) return right;
      node->ops.push_back(op);
      node->kids.push_back(std::move(*right));
    }
    if (node) return seal(std::move(node));
    return first;
  }

  std::expected<ExprPtr, Error> binary_loop(std::initializer_list<std::string_view> ops,
                                            std::expected<ExprPtr, Error> (Parser::*sub)()) {
    auto left = (this->*sub)();
    if (!left) return left;
    while (peek().type == Tok::op) {
      bool match = false;
      for (auto op : ops) match = match || peek().text == op;
      if (!match) break;
      const Token& t = next();
      auto right = (this->*sub)();
      if (!right) return right;
      auto node = make(Expr::Kind::binary, t.line);
      node->name = t.text;
      node->kids.push_back(std::move(*left));
      node->kids.push_back(std::move(*right));
      left = seal(std::move(node));
      if (!left) return left;
    }
    return left;
  }
  std::expected<ExprPtr, Error> parse_math1() { return binary_loop({"+", "-"}, &Parser::parse_concat); }
  std::expected<ExprPtr, Error> parse_concat() {
    std::size_t line = peek().line;
    auto first = parse_math2();
    if (!first || !at_op("~")) return first;
    auto node = make(Expr::Kind::concat, line);
    node->kids.push_back(std::move(*first));
    while (at_op("~")) {
      next();
      auto item = parse_math2();
      if (!item) return item;
      node->kids.push_back(std::move(*item));
    }
    return seal(std::move(node));
  }
  std::expected<ExprPtr, Error> parse_math2() { return binary_loop({"*", "/", "//", "%"}, &Parser::parse_pow); }
  std::expected<ExprPtr, Error> parse_pow() { return binary_loop({"**"}, &Parser::parse_unary_filtered); }
  std::expected<ExprPtr, Error> parse_unary_filtered() { return parse_unary(true); }

  std::expected<ExprPtr, Error> parse_unary(bool with_filter) {
    DepthGuard guard(*this);
    if (too_deep()) return std::unexpected(nesting_error());
    std::size_t line = peek().line;
    std::expected<ExprPtr, Error> node;
    if (at_op("-") || at_op("+")) {
      bool neg = next().text == "-";
      auto inner = parse_unary(false);
      if (!inner) return inner;
      auto n = make(neg ? Expr::Kind::neg : Expr::Kind::pos, line);
      n->kids.push_back(std::move(*inner));
      node = seal(std::move(n));
    } else {
      node = parse_primary();
    }
    if (!node) return node;
    node = parse_postfix(std::move(*node));
    if (!node) return node;
    if (with_filter) node = parse_filter_expr(std::move(*node));
    return node;
  }

  std::expected<ExprPtr, Error> parse_primary() {
    const Token& t = peek();
    switch (t.type) {
      case Tok::name: {
        next();
        if (t.text == "true" || t.text == "True") return constant(Value(true), t.line);
        if (t.text == "false" || t.text == "False") return constant(Value(false), t.line);
        if (t.text == "none" || t.text == "None") return constant(Value(None{}), t.line);
        auto n = make(Expr::Kind::name, t.line);
        n->name = t.text;
        return n;
      }
      case Tok::string: {
        std::string s = string_value(next().text);
        while (peek().type == Tok::string) s += string_value(next().text);
        return constant(Value(std::move(s)), t.line);
      }
      case Tok::integer:
      case Tok::floating: {
        Value v = literal_number(next());
        return constant(std::move(v), t.line);
      }
      case Tok::op:
        if (t.text == "(") {
          next();
          if (at_op(")")) {
            next();
            return make(Expr::Kind::list, t.line);
          }
          auto inner = parse_tuple_or_expr();
          if (!inner) return inner;
          if (auto e = expect_op(")"); !e) return std::unexpected(e.error());
          return inner;
        }
        if (t.text == "[") {
          next();
          auto list = make(Expr::Kind::list, t.line);
          while (!at_op("]")) {
            auto item = parse_expr();
            if (!item) return item;
            list->kids.push_back(std::move(*item));
            if (!at_op(",")) break;
            next();
          }
          if (auto e = expect_op("]"); !e) return std::unexpected(e.error());
          return seal(std::move(list));
        }
        if (t.text == "{") {
          next();
          auto dict = make(Expr::Kind::dict, t.line);
          while (!at_op("}")) {
            auto key = parse_expr();
            if (!key) return key;
            if (auto e = expect_op(":"); !e) return std::unexpected(e.error());
            auto value = parse_expr();
            if (!value) return value;
            dict->kids.push_back(std::move(*key));
            dict->kids.push_back(std::move(*value));
            if (!at_op(",")) break;
            next();
          }
          if (auto e = expect_op("}"); !e) return std::unexpected(e.error());
          return seal(std::move(dict));
        }
        break;
      default:
        break;
    }
    return std::unexpected(unexpected("expression"));
  }

  std::expected<ExprPtr, Error> constant(Value v, std::size_t line) {
    auto n = make(Expr::Kind::constant, line);
    n->value = std::move(v);
    return n;
  }

  std::expected<void, Error> parse_call_args(Expr& node) {
    if (auto e = expect_op("("); !e) return e;
    while (!at_op(")")) {
      if (peek().type == Tok::name && peek(1).type == Tok::op && peek(1).text == "=") {
        std::string key(next().text);
        next();
        auto value = parse_expr();
        if (!value) return std::unexpected(value.error());
        node.keywords.push_back(std::move(key));
        node.kids.push_back(std::move(*value));
      } else {
        if (!node.keywords.empty()) return std::unexpected(error_here("positional argument follows keyword argument"));
        auto value = parse_expr();
        if (!value) return std::unexpected(value.error());
        node.kids.push_back(std::move(*value));
      }
      if (!at_op(",")) break;
      next();
    }
    return expect_op(")");
  }

  std::expected<ExprPtr, Error> parse_postfix(ExprPtr node) {
    while (true) {
      if (at_op(".")) {
        std::size_t line = next().line;
        auto attr = make(Expr::Kind::attr, line);
        if (peek().type == Tok::name) {
          attr->name = next().text;
        } else if (peek().type == Tok::integer) {
          attr->kind = Expr::Kind::item;
          auto idx = constant(literal_number(next()), line);
          attr->kids.push_back(std::move(node));
          attr->kids.push_back(std::move(*idx));
          auto sealed = seal(std::move(attr));
          if (!sealed) return sealed;
          node = std::move(*sealed);
          continue;
        } else {
          return std::unexpected(unexpected("identifier"));
        }
        attr->kids.push_back(std::move(node));
        auto sealed = seal(std::move(attr));
        if (!sealed) return sealed;
        node = std::move(*sealed);
      } else if (at_op("[")) {
        std::size_t line = next().line;
        ExprPtr parts[3];
        bool is_slice = false;
        for (int i = 0; i < 3; ++i) {
          if (!at_op(":") && !at_op("]")) {
            auto e = parse_expr();
            if (!e) return e;
            parts[i] = std::move(*e);
          }
          if (i < 2 && at_op(":")) {
            next();
            is_slice = true;
          } else {
            break;
          }
        }
        if (auto e = expect_op("]"); !e) return std::unexpected(e.error());
        auto item = make(is_slice ? Expr::Kind::slice : Expr::Kind::item, line);
        item->kids.push_back(std::move(node));
        if (is_slice) {
          for (auto& p : parts) item->kids.push_back(std::move(p));
        } else {
          if (!parts[0]) return std::unexpected(error_here("empty subscript"));
          item->kids.push_back(std::move(parts[0]));
        }
        auto sealed = seal(std::move(item));
        if (!sealed) return sealed;
        node = std::move(*sealed);
      } else if (at_op("(")) {
        auto call = make(Expr::Kind::call, peek().line);
        call->kids.push_back(std::move(node));
        if (auto e = parse_call_args(*call); !e) return std::unexpected(e.error());
        auto sealed = seal(std::move(call));
        if (!sealed) return sealed;
        node = std::move(*sealed);
      } else {
        return node;
      }
    }
  }

  bool test_arg_follows() const {
    const Token& t = peek();
    if (t.type == Tok::name) return t.text != "else" && t.text != "or" && t.text != "and" && t.text != "if";
    if (t.type == Tok::string || t.type == Tok::integer || t.type == Tok::floating) return true;
    return t.type == Tok::op && (t.text == "[" || t.text == "{" || t.text == "-");
  }

  std::expected<ExprPtr, Error> parse_filter_expr(ExprPtr node) {
    while (true) {
      if (at_op("|")) {
        std::size_t line = next().line;
        auto name = expect_name();
        if (!name) return std::unexpected(name.error());
        auto f = make(Expr::Kind::filter, line);
        f->name = std::move(*name);
        f->kids.push_back(std::move(node));
        if (at_op("(")) {
          if (auto e = parse_call_args(*f); !e) return std::unexpected(e.error());
        }
        auto sealed = seal(std::move(f));
        if (!sealed) return sealed;
        node = std::move(*sealed);
      } else if (at_name("is")) {
        std::size_t line = next().line;
        auto t = make(Expr::Kind::test, line);
        if (at_name("not")) {
          next();
          t->negated = true;
        }
        auto name = expect_name();
        if (!name) return std::unexpected(name.error());
        t->name = std::move(*name);
        t->kids.push_back(std::move(node));
        if (at_op("(")) {
          if (auto e = parse_call_args(*t); !e) return std::unexpected(e.error());
        } else if (test_arg_follows()) {
          auto arg = parse_primary();
          if (!arg) return arg;
          auto post = parse_postfix(std::move(*arg));
          if (!post) return post;
          t->kids.push_back(std::move(*post));
        }
        auto sealed = seal(std::move(t));
        if (!sealed) return sealed;
        node = std::move(*sealed);
      } else {
        return node;
      }
    }
  }

  std::vector<Token> toks_;
  std::size_t pos_ = 0;
  std::string name_;
  const Limits& limits_;
  std::size_t depth_ = 0;
  Module* module_ = nullptr;
  Error failed_;
};

}  // namespace

std::expected<std::shared_ptr<Module>, Error> parse(std::string_view source, std::string name, const Limits& limits) {
  if (source.size() > limits.max_source_bytes) {
    return std::unexpected(Error{ErrorKind::limit,
                                 fmt::format("template source larger than {} bytes", limits.max_source_bytes), name, 0});
  }
  // A single line break at the very end of the text is dropped.
  if (source.ends_with("\r\n")) {
    source.remove_suffix(2);
  } else if (source.ends_with("\n")) {
    source.remove_suffix(1);
  }
  auto tokens = Lexer(source, name).run();
  if (!tokens) return std::unexpected(tokens.error());
  return Parser(std::move(*tokens), std::move(name), limits).run();
}

}  // namespace template_engine::ast
